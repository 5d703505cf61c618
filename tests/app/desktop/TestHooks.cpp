// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestHooks.h"

#include "app/PopoverWindow.h"
#include "app/TrayApplication.h"
#include "platform/CaffeineController.h"
#include "platform/GlobalShortcut.h"
#include "platform/TrayIndicator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QVariantList>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tokavane
{

namespace
{

    // Flattens a rectangle into the four integers a D-Bus caller can read: QRect(10, 20, 300, 400)
    // becomes [10, 20, 300, 400]. A default QRect() becomes [0, 0, 0, 0], which callers take for
    // "not there".
    QVariantList rect(const QRect &r)
    {
        return { r.x(), r.y(), r.width(), r.height() };
    }

    /// Whether a menu of the program (the tray icon's, when the tray host leaves it to us) is on screen.
    bool menuOpen()
    {
        // Qt lists hidden top-level widgets too, so a menu that exists but is closed has to be
        // ruled out by isVisible().
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
            [](const QWidget *w) { return qobject_cast<const QMenu *>(w) && w->isVisible(); });
    }

} // namespace

// The delegate is kept as a plain pointer, neither owned nor checked later, so it must outlive
// this object.
TestHooks::TestHooks(TrayApplication *delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
{
}

std::atomic<qint64> &TestHooks::clockOffsetSeconds()
{
    // Made on first use and shared by the whole process; atomic, so a reader on another thread
    // sees a whole value.
    static std::atomic<qint64> offset{ 0 };
    return offset;
}

void TestHooks::AdvanceClock(qlonglong seconds)
{
    // Steps add up: 60 and then 30 leave the clock 90 seconds ahead.
    clockOffsetSeconds() += seconds;
}

bool TestHooks::registerOn(QDBusConnection bus)
{
    // Exports just the slots marked Q_SCRIPTABLE. False when the bus refuses, for instance because
    // the path is already taken.
    return bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
}

// Puts every key in each reply, with a false, zero or empty value where the popover, settings,
// tray or shortcut is null. The store and the caffeine controller have no such fallback and must
// exist before the first call.
QVariantMap TestHooks::State()
{
    QVariantMap state;
    PopoverWindow *popover = m_delegate->popover();
    QWidget *settings = m_delegate->settingsWindow();
    TrayIndicator *tray = m_delegate->tray();
    state[QStringLiteral("popoverVisible")] = popover && popover->isVisible();
    state[QStringLiteral("popoverGeometry")] = rect(popover ? popover->frameGeometry() : QRect());
    // winId() creates the native window if there is none yet, so the windowHandle() checks below
    // come after that. 0 means no popover.
    state[QStringLiteral("popoverWindowId")] = popover ? qulonglong(popover->winId()) : 0ull;
    // Without the windowHandle() check, two null pointers would compare equal and count as focus.
    state[QStringLiteral("popoverFocused")]
        = popover && popover->windowHandle() && QGuiApplication::focusWindow() == popover->windowHandle();
    state[QStringLiteral("popoverHidePending")] = popover && popover->isHidePending();
    state[QStringLiteral("popoverExposed")]
        = popover && popover->windowHandle() && popover->windowHandle()->isExposed();
    state[QStringLiteral("togglesHandled")] = m_delegate->togglesHandled();
    state[QStringLiteral("refreshesStarted")] = m_delegate->refreshesStarted();
    state[QStringLiteral("isRefreshing")] = m_delegate->store()->isRefreshing();
    state[QStringLiteral("toolTip")] = tray ? tray->toolTip() : QString();
    state[QStringLiteral("menuLine")] = tray ? tray->menuLine() : QString();
    state[QStringLiteral("trayVisible")] = tray && tray->isVisible();
    state[QStringLiteral("trayGeometry")] = rect(tray ? tray->geometry() : QRect());
    state[QStringLiteral("iconPaints")] = tray ? tray->paintCount() : 0;
    state[QStringLiteral("settingsWindowsMade")] = m_delegate->settingsWindowsMade();
    state[QStringLiteral("settingsVisible")] = settings && settings->isVisible();
    state[QStringLiteral("settingsTitle")] = settings ? settings->windowTitle() : QString();
    state[QStringLiteral("settingsWindowId")] = settings ? qulonglong(settings->winId()) : 0ull;
    state[QStringLiteral("shortcutBackend")]
        = m_delegate->shortcut() ? m_delegate->shortcut()->backendName() : QString();
    state[QStringLiteral("shortcutRegistered")] = m_delegate->isShortcutRegistered();
    state[QStringLiteral("withoutTray")] = m_delegate->isWithoutTray();
    state[QStringLiteral("keepAwake")] = m_delegate->caffeine()->isEnabled();
    state[QStringLiteral("keepAwakePending")] = m_delegate->caffeine()->isPending();
    state[QStringLiteral("trayHost")] = tray ? tray->hostKind() : QString();
    const auto *cup = popover ? popover->findChild<QWidget *>(QStringLiteral("keepAwakeButton")) : nullptr;
    // isVisible() is also false while the popover around the button is hidden, so a valid
    // rectangle means there is something to click.
    state[QStringLiteral("keepAwakeButtonGeometry")]
        = rect(cup && cup->isVisible() ? QRect(cup->mapToGlobal(QPoint(0, 0)), cup->size()) : QRect());
    state[QStringLiteral("keepAwakeButtonToolTip")] = cup ? cup->toolTip() : QString();
    state[QStringLiteral("inTaskbar")] = m_delegate->isInTaskbar();
    state[QStringLiteral("menuOpen")] = menuOpen();
    return state;
}

void TestHooks::ShowSettings()
{
    m_delegate->showSettings();
}

void TestHooks::CloseSettings()
{
    // Null until a settings window exists; the call then does nothing.
    if (QWidget *settings = m_delegate->settingsWindow())
        settings->close();
}

void TestHooks::Refresh()
{
    m_delegate->store()->refresh();
}

void TestHooks::ToggleKeepAwake()
{
    m_delegate->caffeine()->toggle();
}

void TestHooks::Quit()
{
    // Queued, so this slot returns and its caller can be answered before the event loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace tokavane
