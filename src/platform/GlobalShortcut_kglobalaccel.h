// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>

namespace tokavane
{

/// Registers Ctrl+Alt+B with KDE Plasma's shortcut daemon (org.kde.kglobalaccel); users may rebind it there.
class KGlobalAccelShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    explicit KGlobalAccelShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    /// Whether the daemon is on the bus.
    static bool isAvailable(const QDBusConnection &bus = QDBusConnection::sessionBus());

    bool registerShortcut() override;
    QString backendName() const override { return QStringLiteral("kglobalaccel"); }

private Q_SLOTS:
    void onPressed(const QString &component, const QString &action, qlonglong timestamp);

private:
    QDBusConnection m_bus;
};

} // namespace tokavane
