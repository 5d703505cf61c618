// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

namespace tokavane
{

/// Grabs Ctrl+Alt+B on the X root window, once for each state of NumLock and CapsLock.
class X11GlobalShortcut : public GlobalShortcut, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit X11GlobalShortcut(QObject *parent = nullptr);
    ~X11GlobalShortcut() override;

    bool registerShortcut() override;
    QString backendName() const override { return QStringLiteral("x11"); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void ungrab();

    std::vector<std::uint8_t> m_keycodes;
    bool m_installed = false;
};

} // namespace tokavane
