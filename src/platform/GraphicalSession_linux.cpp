// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GraphicalSession.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <xcb/xcb.h>

namespace tokavane::GraphicalSession
{

namespace
{

    // Checks for a usable display without Qt's help: first for a Wayland socket file, then by
    // actually connecting to the X server. `isAvailable()` needs just one to succeed.
    bool waylandSocketExists()
    {
        const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
        if (display.isEmpty())
            return false;
        if (QDir::isAbsolutePath(display))
            return QFileInfo::exists(display);
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // For example, "wayland-0" in "/run/user/1000" is looked up as "/run/user/1000/wayland-0".
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1Char('/') + display);
    }

    bool x11Answers()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        // xcb_connect returns an object even when connecting fails, so the error state decides.
        const bool ok = connection && xcb_connection_has_error(connection) == 0;
        if (connection)
            xcb_disconnect(connection);
        return ok;
    }

} // namespace

bool isAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // These Qt platforms draw without a display.
    if (platform == "offscreen" || platform == "minimal")
        return true;
    return waylandSocketExists() || x11Answers();
}

} // namespace tokavane::GraphicalSession
