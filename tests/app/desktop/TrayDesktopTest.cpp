// SPDX-License-Identifier: GPL-3.0-or-later
// Where the icon lives, for real: run by run-under-xvfb.sh on a private X display and session bus. A StatusNotifier
// watcher (status-notifier-watcher.py) or trayer comes and goes around the program, the test plays the panel's part
// over D-Bus (Activate, the exported menu) or clicks with xdotool, and reads the program's state from its test hooks.
// One suite starts the program with --toggle while trayer runs. The last suite puts desktop services that own their
// names but never answer on the bus and measures how long the program takes to answer meanwhile.
#include "DesktopHarness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

using namespace tokavane::test::desktop;

namespace
{

// What "within a few seconds of the watcher" allows.
constexpr int registrationWaitMs = 5000;

std::unique_ptr<ChildProcess> startWatcher()
{
    auto watcher = std::make_unique<ChildProcess>(systemPython(), QStringList{ QStringLiteral(TOKAVANE_SNI_WATCHER) });
    EXPECT_TRUE(watcher->isStarted());
    EXPECT_EQ(watcher->nextLine(), QStringLiteral("ready"));
    return watcher;
}

/// The X window that has the input focus, as the X server says.
qulonglong focusedWindow()
{
    QString window;
    return run(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }, { .output = &window })
        ? window.toULongLong()
        : 0;
}

/// Gives the input focus to the root window, as a window manager may when a person clicks the bare desktop.
bool focusRootWindow()
{
    QString info;
    if (!run(QStringLiteral("xwininfo"), { QStringLiteral("-root") }, { .output = &info }))
        return false;
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
    if (!id.hasMatch()) {
        ADD_FAILURE() << "no root window in: " << qPrintable(info);
        return false;
    }
    return xdotool({ QStringLiteral("windowfocus"), id.captured(1) });
}

/// The program with the test hooks, waiting `trayWaitMs` for a tray host.
std::unique_ptr<HookedApp> startApp(int trayWaitMs)
{
    return std::make_unique<HookedApp>(QProcessEnvironment::systemEnvironment(), trayWaitMs);
}

/// The item's unique bus name from the watcher's "registered <name> /StatusNotifierItem" line.
QString registeredItem(ChildProcess &watcher, int timeoutMs = registrationWaitMs)
{
    const QStringList words = watcher.nextLine(timeoutMs).split(QLatin1Char(' '));
    if (words.size() != 3 || words[0] != QLatin1String("registered")
        || words[2] != QLatin1String("/StatusNotifierItem"))
        return {};
    return words[1];
}

QVariant itemProperty(const QString &item, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({ interface, name });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

bool callItem(const QString &item, const QString &path, const QString &interface, const QString &method,
    const QVariantList &arguments, QDBusMessage *reply = nullptr)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply)
        *reply = answer;
    return answer.type() == QDBusMessage::ReplyMessage;
}

/// The exported menu as a panel reads it: each top-level entry's id with its label ("-" for a separator, a
/// trailing " (disabled)" when it cannot be chosen).
QList<std::pair<int, QString>> menuEntries(const QString &item)
{
    QDBusMessage reply;
    if (!callItem(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"), { 0, -1, QStringList() }, &reply)
        || reply.arguments().size() != 2)
        return {};
    QList<std::pair<int, QString>> entries;
    const QDBusArgument root = qvariant_cast<QDBusArgument>(reply.arguments().at(1));
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant wrapped;
        root >> wrapped;
        const QDBusArgument child = qvariant_cast<QDBusArgument>(wrapped.variant());
        int childId = 0;
        QVariantMap childProperties;
        child.beginStructure();
        child >> childId >> childProperties;
        child.endStructure();
        QString label = childProperties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
            ? QStringLiteral("-")
            : childProperties.value(QStringLiteral("label")).toString();
        if (childProperties.contains(QStringLiteral("enabled"))
            && !childProperties.value(QStringLiteral("enabled")).toBool())
            label += QStringLiteral(" (disabled)");
        entries.append({ childId, label });
    }
    root.endArray();
    root.endStructure();
    return entries;
}

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

/// One entry of a dbusmenu EventGroup call, (isvu): what hosts built on libdbusmenu-glib send for a click.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(MenuEvent)

TEST(StatusNotifier, aWatcherAtLaunchGetsTheItemAndThePanelDrivesIt)
{
    auto watcher = startWatcher();
    const auto app = startApp(60000);
    ASSERT_TRUE(app->isUp());
    const QString item = registeredItem(*watcher);
    ASSERT_FALSE(item.isEmpty()) << "no item registered within a few seconds";
    ASSERT_TRUE(waitFor([] { return stateOf("trayHost").toString() == QLatin1String("statusnotifier"); }));
    EXPECT_FALSE(stateOf("popoverVisible").toBool()) << "no window at start-up";

    // What the panel reads: a title, a tooltip that follows the store, and the icon at several sizes.
    EXPECT_EQ(
        itemProperty(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("Title")).toString(),
        QStringLiteral("Tokavane"));
    ASSERT_TRUE(waitFor([&] {
        const QDBusArgument tip = qvariant_cast<QDBusArgument>(
            itemProperty(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("ToolTip")));
        QString icon, title, text;
        QDBusArgument images;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            tip.beginStructure();
            int w = 0, h = 0;
            QByteArray pixels;
            tip >> w >> h >> pixels;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        // Below the title, one line per service, each naming it; nothing repeats the title.
        return title == QLatin1String("Tokavane") && text.section(u'\n', 0, 0).startsWith(QLatin1String("Claude: "))
            && text.section(u'\n', 1, 1).startsWith(QLatin1String("Codex: 42% of the 5-hour window"));
    })) << "the tooltip never showed the fake codex's 42%";
    const QDBusArgument pixmaps = qvariant_cast<QDBusArgument>(
        itemProperty(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("IconPixmap")));
    QList<int> sizes;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> pixels;
        pixmaps.endStructure();
        EXPECT_EQ(pixels.size(), width * height * 4);
        sizes << width;
    }
    pixmaps.endArray();
    EXPECT_TRUE(sizes.contains(16) && sizes.contains(22)) << sizes.size();

    // The panel's click on the item opens and closes the popover. The pointer is where the panel's icon would be.
    const auto movePointer = [](int x, int y) {
        return xdotool({ QStringLiteral("mousemove"), QString::number(x), QString::number(y) });
    };
    ASSERT_TRUE(movePointer(1200, 12));
    ASSERT_TRUE(
        callItem(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("Activate"), { 0, 0 }));
    ASSERT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool(); }));
    const QRect clicked = stateRect("popoverGeometry");
    ASSERT_TRUE(
        callItem(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("Activate"), { 0, 0 }));
    ASSERT_TRUE(waitFor([] { return !stateOf("popoverVisible").toBool(); }));

    // Its menu, as the panel shows it, with the status line first; choosing "Settings…" opens the settings.
    const auto entries = menuEntries(item);
    QStringList labels;
    for (const auto &entry : entries)
        labels << entry.second;
    EXPECT_EQ(labels,
        (QStringList{ QStringLiteral("Tokavane, 42 percent used (disabled)"), QStringLiteral("-"),
            QStringLiteral("Open Tokavane"), QStringLiteral("Refresh"), QStringLiteral("Settings…"),
            QStringLiteral("-"), QStringLiteral("Quit Tokavane") }));
    for (const auto &entry : entries) {
        if (entry.second == QString::fromUtf8("Settings…")) {
            ASSERT_TRUE(callItem(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("Event"),
                { entry.first, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u }));
        }
    }
    ASSERT_TRUE(waitFor([] { return stateOf("settingsVisible").toBool(); }));

    // Hosts built on libdbusmenu-glib send their clicks in groups: "Open Tokavane" chosen so opens the popover, where
    // a click on the icon opens it: the menu opened at the icon, and its entry is further down.
    ASSERT_TRUE(callHook("CloseSettings"));
    ASSERT_TRUE(movePointer(1200, 12));
    ASSERT_TRUE(callItem(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
        QStringLiteral("AboutToShow"), { 0 }));
    ASSERT_TRUE(movePointer(1150, 90));
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<QList<MenuEvent>>();
    for (const auto &entry : entries) {
        if (entry.second == QLatin1String("Open Tokavane")) {
            const QList<MenuEvent> group{ { entry.first, QStringLiteral("clicked"), QDBusVariant(0), 0u } };
            QDBusMessage reply;
            ASSERT_TRUE(callItem(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("EventGroup"), { QVariant::fromValue(group) }, &reply))
                << reply.errorMessage().toStdString();
        }
    }
    ASSERT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool(); }));
    EXPECT_EQ(stateRect("popoverGeometry"), clicked) << "opened from the menu somewhere else than from a click";
}

TEST(StatusNotifier, aWatcherAfterTheAppTakesTheWindowIntoTheTrayAndAfterARestartGetsTheItemAgain)
{
    const auto app = startApp(1500);
    ASSERT_TRUE(app->isUp());
    // No tray at all: after the wait the popover is an ordinary window.
    ASSERT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool(); }));
    EXPECT_TRUE(stateOf("withoutTray").toBool());
    EXPECT_EQ(stateOf("trayHost").toString(), QStringLiteral("none"));

    // The panel starts: the item is registered within a few seconds and the window goes into the tray.
    QElapsedTimer sinceWatcher;
    sinceWatcher.start();
    auto watcher = startWatcher();
    ASSERT_FALSE(registeredItem(*watcher).isEmpty()) << "no item registered within a few seconds";
    std::cout << "item registered " << sinceWatcher.elapsed() << " ms after the watcher started\n";
    ASSERT_TRUE(waitFor([] {
        const QVariantMap s = state();
        return s.value(QStringLiteral("trayHost")).toString() == QLatin1String("statusnotifier")
            && !s.value(QStringLiteral("withoutTray")).toBool() && !s.value(QStringLiteral("popoverVisible")).toBool();
    }));

    // The panel restarts: the watcher goes and a new one comes; the item registers with it.
    watcher->stop();
    ASSERT_TRUE(waitFor([] { return stateOf("trayHost").toString() == QLatin1String("none"); }));
    watcher = startWatcher();
    const QString item = registeredItem(*watcher);
    ASSERT_FALSE(item.isEmpty()) << "not registered again after the watcher came back";
    ASSERT_TRUE(waitFor([] { return stateOf("trayHost").toString() == QLatin1String("statusnotifier"); }));
    EXPECT_FALSE(stateOf("withoutTray").toBool()) << "back within the wait: no window";
    ASSERT_TRUE(
        callItem(item, QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("Activate"), { 0, 0 }));
    ASSERT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool(); }));

    // The panel goes for good: after the same wait the program is a window again, shown.
    watcher->stop();
    ASSERT_TRUE(waitFor([] {
        const QVariantMap s = state();
        return s.value(QStringLiteral("withoutTray")).toBool() && s.value(QStringLiteral("popoverVisible")).toBool();
    })) << "no window after the tray went away";
}

TEST(TrayLater, anXEmbedTrayAfterTheWindowTakesTheProgramInAndItsPopoverHidesOnFocusLoss)
{
    const auto app = startApp(1000);
    ASSERT_TRUE(app->isUp());
    ASSERT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool() && stateOf("withoutTray").toBool(); }));
    screenshot(QStringLiteral("tray-later-window.png"));

    std::unique_ptr<ChildProcess> trayer;
    ASSERT_TRUE(startTrayer(trayer));
    ASSERT_TRUE(waitFor([] {
        const QVariantMap s = state();
        return s.value(QStringLiteral("trayHost")).toString() == QLatin1String("xembed")
            && rectOf(s.value(QStringLiteral("trayGeometry"))).isValid()
            && !s.value(QStringLiteral("withoutTray")).toBool() && !s.value(QStringLiteral("popoverVisible")).toBool();
    })) << "the program did not move into the tray";
    screenshot(QStringLiteral("tray-later-docked.png"));

    // Now it is a tray program: a click on the icon, once the tray shows it, opens the popover below it.
    const QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    const int handled = stateOf("togglesHandled").toInt();
    ASSERT_TRUE(clickAt(icon.center()));
    // And it stays open: nothing left over from the window it was hides it. Once the click is dealt with and the
    // popover holds the focus, on the X server too, with no hide pending, only a focus loss still to come could.
    ASSERT_TRUE(waitFor([&] {
        const QVariantMap s = state();
        return s.value(QStringLiteral("togglesHandled")).toInt() > handled
            && s.value(QStringLiteral("popoverFocused")).toBool()
            && !s.value(QStringLiteral("popoverHidePending")).toBool()
            && focusedWindow() == s.value(QStringLiteral("popoverWindowId")).toULongLong();
    })) << "the popover did not open, or did not keep the focus";
    EXPECT_TRUE(stateOf("popoverVisible").toBool());
    EXPECT_GT(stateRect("popoverGeometry").top(), icon.bottom());
    ASSERT_TRUE(waitForPopoverOnScreen());
    screenshot(QStringLiteral("tray-later-popover.png"));

    // And it is a popover again: the focus going elsewhere hides it. Opened this soon after the move, the window
    // was hidden while it had the focus and shown again before Qt Widgets saw it lose that focus.
    ASSERT_TRUE(focusRootWindow());
    EXPECT_TRUE(waitFor([] { return !stateOf("popoverVisible").toBool(); }))
        << "the popover stayed open after it lost the focus";

    // Closed by the window system while the tray holds the program, the popover only hides: the window it was is
    // gone, and with it the quitting on close.
    // Opened by starting the program again: a click this soon after the popover hid itself would be dropped.
    ASSERT_TRUE(run(hookedProgram(), {}, { .timeoutMs = 15000 }));
    ASSERT_TRUE(waitForPopoverOnScreen());
    ASSERT_TRUE(requestClose(stateOf("popoverWindowId").toULongLong()));
    EXPECT_TRUE(waitFor([] { return !stateOf("popoverVisible").toBool(); })) << "the close request did nothing";
    EXPECT_EQ(app->process().state(), QProcess::Running) << "closing the popover ended the program";
}

TEST(FirstToggle, toggleWithNoneRunningOpensThePopoverBelowTheIconOnceTheTrayPlacedIt)
{
    // Bound to a key, `tokavane --toggle` is often what starts the program: it opens the popover straight away,
    // while the tray is still taking the icon in.
    std::unique_ptr<ChildProcess> trayer;
    ASSERT_TRUE(startTrayer(trayer));
    ASSERT_FALSE(nameOwned());
    HookedApp app(QProcessEnvironment::systemEnvironment(), 60000, { QStringLiteral("--toggle") });
    ASSERT_TRUE(app.isUp());
    ASSERT_TRUE(waitForPopoverOnScreen()) << "--toggle did not open the popover";
    QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    // Below the icon, and across from it: the popover is centred under it, as far as the screen's edge allows. The
    // tray may still move the icon it just took in; the popover follows it there.
    QRect popover;
    waitFor([&] {
        icon = stateRect("trayGeometry");
        popover = stateRect("popoverGeometry");
        return popover.top() > icon.bottom() && popover.left() <= icon.center().x()
            && popover.right() >= icon.center().x();
    });
    screenshot(QStringLiteral("first-toggle-popover.png"));
    EXPECT_GT(popover.top(), icon.bottom()) << popover.x() << "," << popover.y();
    EXPECT_LE(popover.left(), icon.center().x()) << popover.x() << "," << popover.y();
    EXPECT_GE(popover.right(), icon.center().x()) << popover.x() << "," << popover.y();
}

/// Calls State() until `done` holds and returns the longest the program took to answer one call.
qint64 longestAnswerUntil(const std::function<bool(const QVariantMap &)> &done, int timeoutMs, bool *held)
{
    qint64 longest = 0;
    *held = waitFor(
        [&] {
            QElapsedTimer one;
            one.start();
            const QVariantMap s = state(10000);
            longest = std::max(longest, one.elapsed());
            return !s.isEmpty() && done(s);
        },
        timeoutMs);
    return longest;
}

TEST(SilentDesktop, keepAwakeAndTheShortcutWaitForServicesThatNeverAnswerWithoutStalling)
{
    // Portal, GNOME session manager, power management and kglobalaccel own their names and never answer.
    ChildProcess silent(QStringLiteral(TOKAVANE_FAKE_DESKTOP), { QStringLiteral("--unresponsive") });
    ASSERT_EQ(silent.nextLine(), QStringLiteral("ready"));
    std::unique_ptr<ChildProcess> trayer;
    ASSERT_TRUE(startTrayer(trayer));
    const auto app = startApp(60000);
    ASSERT_TRUE(app->isUp());

    // The shortcut: kglobalaccel is asked first and never answers; meanwhile the program answers at once, and after
    // the time-out the X11 grab takes over.
    bool held = false;
    const qint64 duringShortcut = longestAnswerUntil(
        [](const QVariantMap &s) {
            return s.value(QStringLiteral("shortcutRegistered")).toBool()
                && s.value(QStringLiteral("shortcutBackend")).toString() == QLatin1String("x11");
        },
        longWaitMs, &held);
    ASSERT_TRUE(held) << "the X11 grab never took over from the silent kglobalaccel";

    // Keep-awake: open the popover and press the cup, as a person does.
    const QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(waitFor([] { return stateRect("keepAwakeButtonGeometry").isValid(); }));
    ASSERT_TRUE(clickAt(stateRect("keepAwakeButtonGeometry").center()));
    ASSERT_TRUE(waitFor([] { return stateOf("keepAwakePending").toBool(); }, 5000)) << "the press did not ask";
    EXPECT_EQ(stateOf("keepAwakeButtonToolTip").toString(),
        QString::fromUtf8("Asking the system to keep the computer awake…"))
        << "the button shows it waits";
    // A second press while it waits asks nothing more.
    ASSERT_TRUE(clickAt(stateRect("keepAwakeButtonGeometry").center()));
    screenshot(QStringLiteral("keep-awake-pending.png"));
    const qint64 duringKeepAwake = longestAnswerUntil(
        [](const QVariantMap &s) { return !s.value(QStringLiteral("keepAwakePending")).toBool(); }, 30000, &held);
    ASSERT_TRUE(held) << "keep-awake never gave up";
    const QVariantMap after = state();
    EXPECT_FALSE(after.value(QStringLiteral("keepAwake")).toBool()) << "nothing granted it";
    EXPECT_TRUE(after.value(QStringLiteral("keepAwakeButtonToolTip"))
                    .toString()
                    .startsWith(QStringLiteral("Keep Computer Awake\nThe system did not allow")))
        << "the refusal is said at the button";

    std::cout << "longest answer while the shortcut was looked for: " << duringShortcut
              << " ms; while keep-awake waited: " << duringKeepAwake << " ms\n";
    // A blocking call would hold the program for a whole 3 s time-out; answers come in a round trip.
    EXPECT_LT(duringShortcut, 1000);
    EXPECT_LT(duringKeepAwake, 1000);
}
