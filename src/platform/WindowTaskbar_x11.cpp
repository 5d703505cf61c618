// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WindowTaskbar.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tokavane::WindowTaskbar
{

namespace
{

    // Sets or clears the skip-taskbar and skip-pager states of an X11 window. setSkipTaskbar looks
    // up the atoms here, rewrites the window's state property and, for a visible window, also
    // sends a request to the root window. Each lookup waits for the server's reply, which xcb
    // allocates and the caller frees; without a reply the result is XCB_ATOM_NONE.
    xcb_atom_t atom(xcb_connection_t *c, const char *name)
    {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

} // namespace

bool setSkipTaskbar(QWindow *window, bool skip)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    xcb_connection_t *c = x11->connection();
    // winId() creates the native window if there is none yet, so the property has a window to sit
    // on.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hints[] = { atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER") };

    // The property, for an unmapped window and for window managers that read it again.
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t *reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    // A property that is not set comes back with format 0, and the list then starts empty.
    if (reply && reply->format == 32) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The length is in bytes, four to an atom: 12 bytes are three atoms.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (xcb_atom_t hint : hints) {
        // Removed in both cases, so a repeated true does not list the hint twice; other states
        // stay as they were.
        atoms.erase(std::remove(atoms.begin(), atoms.end(), hint), atoms.end());
        if (skip)
            atoms.push_back(hint);
    }
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()), atoms.data());

    // A mapped window is changed by asking the window manager.
    if (window->isVisible()) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        // 1 asks to add and 0 to remove, for both hints in one message.
        event.data.data32[0] = skip ? 1 : 0;
        event.data.data32[1] = hints[0];
        event.data.data32[2] = hints[1];
        event.data.data32[3] = 1;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&event));
    }
    // xcb buffers requests, so without the flush they could wait there.
    xcb_flush(c);
    return true;
}

} // namespace tokavane::WindowTaskbar
