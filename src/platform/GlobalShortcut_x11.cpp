// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GlobalShortcut_x11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace tokavane
{

namespace
{

    // Grabs the key combination on the X root window and picks its presses out of Qt's native
    // event stream. `registerShortcut()` looks up the keycodes, grabs them all or none, then
    // installs the event filter; `nativeEventFilter()` turns a matching press into a queued
    // `activated`. `m_keycodes` ties these together: it is filled while the shortcut is held, and
    // `ungrab()` empties it.
    constexpr xcb_keysym_t keysymB = 0x0062;
    constexpr std::uint16_t wantedModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    // Modifiers that must not be down: Shift, Super (Mod4) and the others; NumLock (Mod2) and CapsLock are ignored.
    constexpr std::uint16_t relevantModifiers
        = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // X matches a grab against the exact modifier state, so each lock combination needs its own:
    // one keycode takes 4 grabs, two take 8.
    constexpr std::uint16_t lockVariants[]
        = { 0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK };

    // The connection belongs to Qt and must not be closed here. Null without an application or
    // when Qt is not running on X11.
    xcb_connection_t *connection()
    {
        auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return x11 ? x11->connection() : nullptr;
    }

    xcb_window_t rootWindow(xcb_connection_t *c)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
    }

} // namespace

X11GlobalShortcut::X11GlobalShortcut(QObject *parent)
    : GlobalShortcut(parent)
{
}

X11GlobalShortcut::~X11GlobalShortcut()
{
    ungrab();
    if (m_installed && qApp)
        qApp->removeNativeEventFilter(this);
}

bool X11GlobalShortcut::registerShortcut()
{
    xcb_connection_t *c = connection();
    // Keycodes already present mean the shortcut is held, so a repeated call succeeds without
    // grabbing again.
    if (!c || !m_keycodes.empty())
        return c && !m_keycodes.empty();
    const xcb_window_t root = rootWindow(c);
    if (root == XCB_WINDOW_NONE)
        return false;

    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    if (!symbols)
        return false;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysymB);
    xcb_key_symbols_free(symbols);
    if (!codes)
        return false;
    // Stored before grabbing, because `ungrab()` relies on this list to roll back. The array ends
    // with XCB_NO_SYMBOL and is ours to free.
    for (xcb_keycode_t *code = codes; *code != XCB_NO_SYMBOL; ++code)
        m_keycodes.push_back(*code);
    std::free(codes);
    if (m_keycodes.empty())
        return false;

    bool taken = false;
    for (std::uint8_t code : m_keycodes) {
        for (std::uint16_t lock : lockVariants) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                c, 1, root, wantedModifiers | lock, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's verdict on this single grab.
            if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
                // BadAccess: another client holds this combination.
                taken = true;
                std::free(error);
            }
        }
    }
    if (taken) {
        // One refused variant gives up the whole set, since the shortcut would otherwise depend on
        // the lock keys.
        ungrab();
        return false;
    }
    if (!m_installed) {
        qApp->installNativeEventFilter(this);
        m_installed = true;
    }
    return true;
}

void X11GlobalShortcut::ungrab()
{
    xcb_connection_t *c = connection();
    if (c && !m_keycodes.empty()) {
        const xcb_window_t root = rootWindow(c);
        for (std::uint8_t code : m_keycodes)
            for (std::uint16_t lock : lockVariants)
                xcb_ungrab_key(c, code, root, wantedModifiers | lock);
        // Ungrabbing waits for no reply, so the buffered requests have to be pushed out.
        xcb_flush(c);
    }
    m_keycodes.clear();
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || m_keycodes.empty())
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    // With NumLock on, Ctrl+Alt gives 0x1C, which masks to the wanted 0x0C; adding Shift gives
    // 0x0D and is rejected.
    if ((press->state & relevantModifiers) != wantedModifiers)
        return false;
    for (std::uint8_t code : m_keycodes) {
        if (press->detail == code) {
            // Leave the X event handler first; the action runs on the next turn of the event loop.
            QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

} // namespace tokavane
