// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>

class QDBusMessage;

namespace tokavane
{

/// Registers Ctrl+Alt+B with KDE Plasma's shortcut daemon (org.kde.kglobalaccel); users may rebind it there.
/// Registration is a short conversation with the daemon, all asynchronous: `registerShortcut()` starts it and
/// `registrationFinished` tells how it ended.
class KGlobalAccelShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    static constexpr auto service = "org.kde.kglobalaccel";

    explicit KGlobalAccelShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr,
        int callTimeoutMs = defaultCallTimeoutMs);

    static constexpr int defaultCallTimeoutMs = 3000;

    /// Starts registering; false when that cannot even start (no bus). True means "asked".
    bool registerShortcut() override;
    QString backendName() const override { return QStringLiteral("kglobalaccel"); }

private Q_SLOTS:
    void onPressed(const QString &component, const QString &action, qlonglong timestamp);

private:
    using Next = void (KGlobalAccelShortcut::*)(const QDBusMessage &reply);
    void call(const QString &method, const QVariantList &arguments, Next next);
    void onRegistered(const QDBusMessage &reply);
    void onShortcutSet(const QDBusMessage &reply);
    void onComponent(const QDBusMessage &reply);
    void finish(bool registered);

    QDBusConnection m_bus;
    int m_callTimeoutMs;
    bool m_asked = false;
};

} // namespace tokavane
