// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopHarness.h"

#include "TestHooks.h"
#include "support/ProcessStop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tokavane::test::desktop
{

namespace
{

    const QString serviceName = QStringLiteral("io.github.tokavane.Tokavane");

    // Only builds the message. state() and the two callHook() functions send it, each blocking
    // with a time limit of its own.
    QDBusMessage hookCall(const QString &method)
    {
        return QDBusMessage::createMethodCall(serviceName, QString::fromLatin1(TestHooks::objectPath),
            QString::fromLatin1(TestHooks::interfaceName), method);
    }

    // For failure messages only: the parts are joined with plain spaces and nothing is quoted, so
    // an argument holding a space looks like two.
    QString commandLine(const QString &program, const QStringList &arguments)
    {
        return (QStringList{ program } + arguments).join(QLatin1Char(' '));
    }

    // Shared by two sides: setCodexPercent() writes this file, and hookedEnvironment() hands its
    // path to the program in TOKAVANE_FAKE_CODEX_PERCENT. Both must keep using the same path.
    QString percentFile()
    {
        return workDir() + QStringLiteral("/codex-percent");
    }

} // namespace

QString shippedProgram()
{
    return QStringLiteral(TOKAVANE_PROGRAM);
}

QString hookedProgram()
{
    return QStringLiteral(TOKAVANE_HOOKED_PROGRAM);
}

QString fakeCodex()
{
    return QStringLiteral(TOKAVANE_FAKE_CODEX);
}

QString systemPython()
{
    return QStringLiteral(TOKAVANE_PYTHON);
}

QString workDir()
{
    return qEnvironmentVariable("TOKAVANE_DESKTOP_WORK");
}

::testing::AssertionResult runsUnderXvfb()
{
    if (workDir().isEmpty())
        return ::testing::AssertionFailure() << "run through run-under-xvfb.sh";
    // A work folder alone is not enough: state(), callHook() and nameOwned() all go over this
    // connection.
    if (!QDBusConnection::sessionBus().isConnected())
        return ::testing::AssertionFailure() << "no session bus";
    return ::testing::AssertionSuccess();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    // qWaitFor handles this process's own events between checks, so a condition may depend on
    // something Qt learns from an event. The condition is called many times and has to bear that.
    return QTest::qWaitFor(condition, timeoutMs);
}

bool run(const QString &program, const QStringList &arguments, const RunOptions &options)
{
    QProcess process;
    process.setProcessEnvironment(options.environment);
    process.start(program, arguments);
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        // Reaps the killed process before `process` goes out of scope; a QProcess must not be
        // destroyed while its program runs.
        process.waitForFinished(2000);
        ADD_FAILURE() << qPrintable(commandLine(program, arguments)) << ": timed out";
        return false;
    }
    // Filled before the exit status is looked at, so the caller also gets what a failing command
    // printed. After a time-out it is left untouched.
    if (options.output)
        *options.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // Both are needed: after a crash the exit code means nothing, and a normal exit can still
    // carry a code other than 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << qPrintable(commandLine(program, arguments)) << ": "
                      << process.readAllStandardError().constData();
        return false;
    }
    return true;
}

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments, const ProcessSetup &setup)
{
    // The environment and the channel mode take effect only when the process starts, so both are
    // set before start().
    m_process.setProcessEnvironment(setup.environment);
    m_process.setProcessChannelMode(setup.channels);
    m_process.start(program, arguments);
    m_started = m_process.waitForStarted(5000);
}

ChildProcess::~ChildProcess()
{
    stop();
}

QString ChildProcess::nextLine(int timeoutMs)
{
    // One deadline for the whole line: output that arrives in pieces does not start the wait
    // again. The loop also ends when the program does, so a dead program does not cost the full
    // time.
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    // Also reached without a complete line: whatever is buffered is returned then, such as a last
    // line with no line end. A blank line and no line at all both come back empty.
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

void ChildProcess::stop()
{
    stopProcess(m_process);
}

QProcessEnvironment hookedEnvironment(QProcessEnvironment environment, std::optional<int> trayWaitMs)
{
    environment.insert(QStringLiteral("TOKAVANE_TEST_CODEX"), fakeCodex());
    environment.insert(QStringLiteral("TOKAVANE_FAKE_CODEX_PERCENT"), percentFile());
    // Without a value the variable is not touched, so one already in `environment` stays in force.
    if (trayWaitMs)
        environment.insert(QStringLiteral("TOKAVANE_TEST_TRAY_WAIT_MS"), QString::number(*trayWaitMs));
    return environment;
}

HookedApp::HookedApp(QProcessEnvironment environment, std::optional<int> trayWaitMs, const QStringList &arguments)
    : m_child(hookedProgram(), arguments,
        ProcessSetup{ hookedEnvironment(std::move(environment), trayWaitMs), QProcess::ForwardedChannels })
{
}

HookedApp::~HookedApp()
{
    quit();
}

bool HookedApp::isUp(int timeoutMs)
{
    // A program that failed to start is reported at once instead of after the full wait. One that
    // did start counts as up with the first state that is not empty.
    return m_child.isStarted() && waitFor([] { return !state().isEmpty(); }, timeoutMs);
}

void HookedApp::quit()
{
    QProcess &process = m_child.process();
    // Makes a second call harmless: the destructor calls quit() again after a test has already
    // ended the program, as from its tray menu.
    if (process.state() == QProcess::NotRunning)
        return;
    // Only this instance: another one may hold the name by now.
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    // The process id behind the bus name is compared with this child's. When they differ, no Quit
    // is sent, and the child has only the wait below to end by itself.
    if (owner.isValid() && qint64(owner.value()) == process.processId())
        callHook("Quit");
    if (!process.waitForFinished(longWaitMs)) {
        ADD_FAILURE() << "the program did not quit";
        m_child.stop();
    }
}

QVariantMap state(int timeoutMs)
{
    const QDBusMessage reply
        = QDBusConnection::sessionBus().call(hookCall(QStringLiteral("State")), QDBus::Block, timeoutMs);
    // An error reply, which is also what a time-out or a missing program gives, becomes an empty
    // map. Callers that poll read that as "not there yet".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // A map can arrive still marshalled, inside a QDBusArgument; qdbus_cast unpacks it, and takes
    // a plain map as well.
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

QVariant stateOf(const char *key)
{
    // Each call is a bus round trip of its own, so two values read this way may belong to
    // different moments; use one state() where they must agree. A missing key, or no answer, gives
    // an invalid QVariant, which converts to 0, false or an empty string.
    return state().value(QString::fromLatin1(key));
}

QRect rectOf(const QVariant &value)
{
    const QVariantList list = qdbus_cast<QVariantList>(value);
    // Four numbers or nothing: [1000, 0, 24, 24] becomes a rectangle whose last column is 1023,
    // and any other length the invalid QRect that callers test for.
    if (list.size() != 4)
        return {};
    return QRect(list[0].toInt(), list[1].toInt(), list[2].toInt(), list[3].toInt());
}

QRect stateRect(const char *key)
{
    return rectOf(stateOf(key));
}

bool callHook(const char *method)
{
    // A reply says that the call was answered, not that its effect can be seen yet. After
    // ShowSettings, for instance, a test still waits for settingsVisible.
    return QDBusConnection::sessionBus().call(hookCall(QString::fromLatin1(method)), QDBus::Block, 3000).type()
        == QDBusMessage::ReplyMessage;
}

bool callHook(const char *method, const QVariantList &arguments)
{
    QDBusMessage call = hookCall(QString::fromLatin1(method));
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

bool waitForPopoverOnScreen()
{
    return waitFor([] {
        // One snapshot for both flags, so that they describe the same moment.
        const QVariantMap s = state();
        return s.value(QStringLiteral("popoverVisible")).toBool() && s.value(QStringLiteral("popoverExposed")).toBool();
    }) && !state().isEmpty();
}

QRect waitForDockedIcon()
{
    QRect icon;
    const bool shown = waitFor([&] {
        // Read again on every pass, so the badge is looked for where the icon is now and not where
        // it was first reported.
        icon = stateRect("trayGeometry");
        return icon.isValid() && badgeShownAt(icon);
    });
    // After a time-out `icon` may still hold a valid place whose badge was never seen, so it is
    // not returned.
    return shown ? icon : QRect();
}

bool waitForTrayLabel(const QString &label)
{
    // The menu's first line is the label; the tooltip gives each service's window instead.
    return waitFor([&] { return stateOf("menuLine").toString() == label; });
}

bool nameOwned()
{
    // True for any holder of the name, whichever process it is; HookedApp::quit() compares process
    // ids because of that.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName);
}

bool xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

bool requestClose(qulonglong window)
{
    // Null when this test process does not run on Qt's X11 platform.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window) {
        ADD_FAILURE() << "no X11 connection, or no window to close";
        return false;
    }
    xcb_connection_t *c = x11->connection();
    // The 0 lets the server create an atom that does not exist yet, so XCB_ATOM_NONE comes back
    // only when the request failed. The reply belongs to the caller and is freed here.
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    // Zeroed as a whole, so the data words not set below go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // The data is read as 32-bit words, which is why data32 is filled: first the protocol's atom,
    // then a timestamp.
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the window's own client, as ICCCM has a window manager do.
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // Waits for the server's verdict; null means the event was accepted. A window that is already
    // gone gives an error here, and the error is freed by the caller. The program acts on the
    // message later, so a test waits for the result separately.
    if (xcb_generic_error_t *error = xcb_request_check(c, sent)) {
        ADD_FAILURE() << "WM_DELETE_WINDOW not sent, X error " << int(error->error_code);
        std::free(error);
        return false;
    }
    return true;
}

bool clickAt(const QPoint &point, int button)
{
    // Both actions go in one xdotool command, which carries them out in order, so the click lands
    // where the pointer was just put.
    return xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
        QStringLiteral("click"), QString::number(button) });
}

::testing::AssertionResult openSettings(QRect *window, const QString &tab)
{
    const QString title = QStringLiteral("Tokavane Settings");
    // The order matters: the button is in the popover, the window exists only after the press, and
    // the tab is looked for inside that window. A step that fails has already reported its command
    // through run().
    if (!user({ QStringLiteral("press"), QStringLiteral("Settings") }))
        return ::testing::AssertionFailure() << "no Settings button to press";
    if (!user({ QStringLiteral("wait"), title }, window))
        return ::testing::AssertionFailure() << "no settings window";
    if (!tab.isEmpty() && !user({ QStringLiteral("press"), tab, QStringLiteral("--within"), title }))
        return ::testing::AssertionFailure() << "no " << qPrintable(tab) << " tab";
    return ::testing::AssertionSuccess();
}

bool user(const QStringList &arguments, QRect *rect)
{
    QString output;
    // The script counts in seconds: 30000 / 1000 gives 30. That is below the 45 seconds run()
    // allows by default, so the script can give up and say why before it is killed.
    const QStringList command = QStringList{ QStringLiteral(TOKAVANE_A11Y_USER) } + arguments
        + QStringList{ QStringLiteral("--timeout"), QString::number(longWaitMs / 1000) };
    if (!run(systemPython(), command, { .output = &output }))
        return false;
    if (rect) {
        const QStringList parts = output.split(QLatin1Char(' '));
        // Any other output leaves `rect` as the caller set it, and the action still counts as
        // done.
        if (parts.size() == 4)
            *rect = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    return true;
}

bool user(const QStringList &arguments, QString &output)
{
    const QStringList command = QStringList{ QStringLiteral(TOKAVANE_A11Y_USER) } + arguments
        + QStringList{ QStringLiteral("--timeout"), QString::number(longWaitMs / 1000) };
    return run(systemPython(), command, { .output = &output });
}

::testing::AssertionResult startTrayer(std::unique_ptr<ChildProcess> &trayer)
{
    trayer = std::make_unique<ChildProcess>(QStringLiteral("trayer"),
        QStringList{ QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
            QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
            QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
            QStringLiteral("0xffffff") });
    if (!trayer->isStarted())
        return ::testing::AssertionFailure() << "trayer did not start";
    // A running trayer is not yet a tray host. A program started before the selection is taken
    // would find no tray and begin its wait for one.
    if (!waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        return ::testing::AssertionFailure() << "trayer did not take the tray selection";
    return ::testing::AssertionSuccess();
}

namespace
{

    /// Starts the accessibility bus. It is started on demand, and a program only joins it when it is there as the
    /// program starts.
    ::testing::AssertionResult startAccessibilityBus()
    {
        // Calling a service that can be activated makes the session bus start it. Only the fact
        // that it replied counts; the address in the reply is not used.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return ::testing::AssertionFailure() << "no accessibility bus: " << qPrintable(reply.errorMessage());
        return ::testing::AssertionSuccess();
    }

    QProcessEnvironment withAccessibility(QProcessEnvironment environment)
    {
        // Makes Qt switch its accessibility support on without waiting for a screen reader or
        // similar to announce itself.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return environment;
    }

    ::testing::AssertionResult waitUntilReachable()
    {
        if (!waitFor(nameOwned))
            return ::testing::AssertionFailure() << "the program never took its name on the bus";
        if (!user({ QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"),
                QStringLiteral("application") }))
            return ::testing::AssertionFailure() << "the program never showed on the accessibility bus";
        return ::testing::AssertionSuccess();
    }

} // namespace

::testing::AssertionResult AccessibleDesktop::start(
    const QString &program, const QProcessEnvironment &environment, QProcess::ProcessChannelMode channels)
{
    // Bus and tray come before the program, which looks for both as it starts. After a failure the
    // parts already started keep running until stop() or the destructor. program() may be called
    // only once m_program has been made.
    if (const auto bus = startAccessibilityBus(); !bus)
        return bus;
    if (const auto tray = startTrayer(m_tray); !tray)
        return tray;
    m_program = std::make_unique<ChildProcess>(
        program, QStringList{}, ProcessSetup{ withAccessibility(environment), channels });
    if (!m_program->isStarted())
        return ::testing::AssertionFailure() << qPrintable(program) << " did not start";
    return waitUntilReachable();
}

void AccessibleDesktop::stop()
{
    // The destructor keeps the same order without calling this, because members are destroyed in
    // reverse and m_program is declared after m_tray.
    m_program.reset();
    m_tray.reset();
}

TestHome::TestHome(const QString &name)
    : m_root(workDir() + QLatin1Char('/') + name)
{
}

QString TestHome::preferencesFile() const
{
    // Must match the XDG_CONFIG_HOME that environment() sets, or the test and the program would
    // use different files.
    return m_root + QStringLiteral("/config/Tokavane/Tokavane.conf");
}

::testing::AssertionResult TestHome::create() const
{
    // Comes first because without a work folder m_root would be "/" and the name, directly below
    // the file system's root.
    if (const auto underXvfb = runsUnderXvfb(); !underXvfb)
        return underXvfb;
    // Succeeds as well when the folder exists, and empties nothing: two TestHome objects with one
    // name share their files.
    if (!QDir().mkpath(home()))
        return ::testing::AssertionFailure() << "cannot make " << qPrintable(home());
    return ::testing::AssertionSuccess();
}

QProcessEnvironment TestHome::environment() const
{
    // Starts from the test's own environment, since the program needs the same display and session
    // bus; only the folders below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root + QStringLiteral("/state"));
    return environment;
}

::testing::AssertionResult TestHome::writePreferences(const QVariantMap &values) const
{
    QSettings preferences(preferencesFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        preferences.setValue(it.key(), it.value());
    // Writes the values out now. Before this, status() could not tell of a failed write, and a
    // program started next might not find them.
    preferences.sync();
    if (preferences.status() != QSettings::NoError)
        return ::testing::AssertionFailure() << "cannot write " << qPrintable(preferencesFile());
    return ::testing::AssertionSuccess();
}

QVariant TestHome::preference(const QString &key) const
{
    return QSettings(preferencesFile(), QSettings::IniFormat).value(key);
}

::testing::AssertionResult writeClaudeLog(const QString &projects, int input, int output)
{
    const QString folder = projects + QStringLiteral("/demo");
    QFile file(folder + QStringLiteral("/session.jsonl"));
    // The folder is made first, as open() does not create one. Truncating means that a second call
    // replaces the log instead of adding to it.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ::testing::AssertionFailure() << "cannot write " << qPrintable(file.fileName());
    const QString when = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs);
    // Two records, one JSON object per line. Both take %1, the same time; the next arg() calls
    // fill %2 and %3, so input 1200 and output 300 give "input_tokens":1200,"output_tokens":300.
    // The line ends stand outside the raw strings, where \n would stay two characters.
    file.write(QStringLiteral(R"({"type":"user","timestamp":"%1","message":{"content":"hello"}})"
                              "\n"
                              R"({"type":"assistant","timestamp":"%1","message":{"id":"m1","usage":)"
                              R"({"input_tokens":%2,"output_tokens":%3}}})"
                              "\n")
                   .arg(when)
                   .arg(input)
                   .arg(output)
                   .toUtf8());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult setCodexPercent(int percent)
{
    QFile file(percentFile());
    // Writes the bare digits, 73 as "73". The file is closed, and so flushed, as this function
    // returns, before the test can ask for a refresh.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray::number(percent)) < 0)
        return ::testing::AssertionFailure() << "cannot write " << qPrintable(percentFile());
    return ::testing::AssertionSuccess();
}

void screenshot(const QString &name, const QRect &crop, int margin)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // ASSERT_NE returns from the function it stands in, which therefore has to return void; the
    // calling test goes on.
    ASSERT_NE(screen, nullptr);
    QPixmap shot = screen->grabWindow(0);
    // The default crop is invalid and keeps the whole screen. With margin 10, a crop at (50, 40)
    // of 200 x 60 becomes one at (40, 30) of 220 x 80.
    if (crop.isValid())
        shot = shot.copy(crop.adjusted(-margin, -margin, margin, margin));
    const QString path = QStringLiteral(TOKAVANE_SCREENSHOT_DIR "/") + name;
    EXPECT_TRUE(shot.save(path)) << qPrintable(path);
}

bool badgeShownAt(const QRect &area)
{
    // Grabs the screen anew on each call, so it can be polled. `area` must be valid: for a null
    // rectangle copy() returns the whole image. waitForDockedIcon() checks that first.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel may be off by at most 29: red 94 to 152, green 50 to 108, blue 24 to
            // 82. A white panel, 255 in each, is far outside.
            if (std::abs(p.red() - 123) < 30 && std::abs(p.green() - 79) < 30 && std::abs(p.blue() - 53) < 30)
                ++count;
        }
    // More than an eighth of the area: for a 24 x 24 icon 576 / 8 is 72, so 73 matching pixels are
    // enough.
    return count > area.width() * area.height() / 8;
}

} // namespace tokavane::test::desktop
