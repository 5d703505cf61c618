// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

/// What the desktop tests share. Each runs under run-under-xvfb.sh, on an X display, a private session bus and a
/// throw-away home of its own; it starts the program, a tray host, and acts as a person would, with xdotool and
/// through the accessibility bus (a11y-user.py). The program is either the one that ships or tokavane_desktop_app,
/// the same with its test hooks on the bus (TestHooks.h), where a test reads the program's state.
namespace tokavane::test::desktop
{

/// How long a step may take on a loaded machine before it counts as never happening.
constexpr int longWaitMs = 30000;

/// The program as it ships.
QString shippedProgram();
/// tokavane_desktop_app: the program with its test hooks and the codex the test chooses.
QString hookedProgram();
/// fake-codex.sh, a stand-in for `codex app-server`.
QString fakeCodex();
/// Debian's own Python, which has the gi and dbus modules the helper scripts use.
QString systemPython();

/// The folder run-under-xvfb.sh made for this run; empty when the test was started some other way.
QString workDir();
/// Whether the test runs under run-under-xvfb.sh, with its session bus.
::testing::AssertionResult runsUnderXvfb();

/// Runs the event loop until `condition` holds (true) or `timeoutMs` passed (false).
bool waitFor(const std::function<bool()> &condition, int timeoutMs = longWaitMs);

struct RunOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    /// Receives what the program printed on its standard output, trimmed.
    QString *output = nullptr;
    int timeoutMs = 45000;
};

/// Runs `program` to completion. False, with a failure that says why, when it timed out or did not exit with 0.
bool run(const QString &program, const QStringList &arguments, const RunOptions &options = {});

struct ProcessSetup {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
};

/// A program the test started and that runs beside it, stopped (SIGTERM, then SIGKILL) when this goes.
class ChildProcess
{
public:
    ChildProcess(const QString &program, const QStringList &arguments, const ProcessSetup &setup = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool isStarted() const { return m_started; }
    /// The next line it printed, or empty after `timeoutMs` without one.
    QString nextLine(int timeoutMs = longWaitMs);
    void stop();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

/// `environment` for tokavane_desktop_app: its codex is fake-codex.sh answering what setCodexPercent() wrote (42
/// before that), and with `trayWaitMs` it waits that long for a tray host instead of its default.
QProcessEnvironment hookedEnvironment(QProcessEnvironment environment, std::optional<int> trayWaitMs = std::nullopt);

/// tokavane_desktop_app in hookedEnvironment(), started with `arguments`, its output going to the test's. When this
/// goes, the program is quit through its hooks.
class HookedApp
{
public:
    explicit HookedApp(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
        std::optional<int> trayWaitMs = std::nullopt, const QStringList &arguments = {});
    ~HookedApp();

    /// Whether it started and its hooks answer, waiting for them up to `timeoutMs`.
    bool isUp(int timeoutMs = longWaitMs);
    /// Quits it through its hooks while it holds the program's name on the bus, and waits for it to end; kills it,
    /// with a failure, when it does not.
    void quit();
    QProcess &process() { return m_child.process(); }

private:
    ChildProcess m_child;
};

/// The running program's state from its test hooks (TestHooks::State()); empty while none answers within
/// `timeoutMs`.
QVariantMap state(int timeoutMs = 3000);
QVariant stateOf(const char *key);
/// A rectangle of the state (x, y, width, height); invalid when it is empty.
QRect rectOf(const QVariant &value);
QRect stateRect(const char *key);
/// Calls the hook `method` (ShowSettings, Refresh, Quit, ...); true when the program answered.
bool callHook(const char *method);
/// The same with `arguments` (AdvanceClock takes the seconds, as a 64-bit integer).
bool callHook(const char *method, const QVariantList &arguments);
/// Waits until the popover shows on screen: exposed (so painted), and a round trip to the program later, so that
/// what it drew has gone to the X server.
bool waitForPopoverOnScreen();
/// Where the tray icon is, once the tray shows it with its badge drawn; invalid when it never does.
QRect waitForDockedIcon();
/// Waits until the tray label (the first line of the icon's menu) reads `label`.
bool waitForTrayLabel(const QString &label);

/// Whether a program holds the single-instance name on the session bus.
bool nameOwned();

bool xdotool(const QStringList &arguments);
/// Asks the X window `window` to close as a window manager does for its close button or Alt+F4: a WM_DELETE_WINDOW
/// message, which the program gets as a close request (xdotool's windowclose destroys the window instead).
bool requestClose(qulonglong window);
/// Moves the pointer to `point` and clicks `button` (1 the left, 3 the right one).
bool clickAt(const QPoint &point, int button = 1);
/// One action of a11y-user.py (see there), with the time limit longWaitMs; `rect` receives the screen rectangle
/// that "wait" prints.
bool user(const QStringList &arguments, QRect *rect = nullptr);
/// One action of a11y-user.py, its printed answer in `output` ("describe" prints one JSON object).
bool user(const QStringList &arguments, QString &output);

/// In the open popover, presses Settings and waits for the settings window, whose screen rectangle goes to
/// `window`; then, given a `tab`, presses it.
::testing::AssertionResult openSettings(QRect *window = nullptr, const QString &tab = {});
/// trayer at the top right of the screen, white, as a panel's tray; waits until it holds the tray selection.
::testing::AssertionResult startTrayer(std::unique_ptr<ChildProcess> &trayer);

/// What a test that acts through the accessibility bus runs beside it: that bus, trayer, and the program with its
/// accessibility on. Stopped, the program first, when this goes.
class AccessibleDesktop
{
public:
    /// Starts them all, `program` in `environment`, and waits until the program holds its name on the session bus,
    /// so that `tokavane --toggle` reaches it, and shows on the accessibility bus.
    ::testing::AssertionResult start(const QString &program, const QProcessEnvironment &environment,
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);
    void stop();
    QProcess &program() { return m_program->process(); }

private:
    std::unique_ptr<ChildProcess> m_tray;
    std::unique_ptr<ChildProcess> m_program;
};

/// A home folder with XDG folders of its own below the run's work folder, for the program a test starts.
class TestHome
{
public:
    explicit TestHome(const QString &name);

    QString root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    QString preferencesFile() const;
    /// Makes the home folder; fails unless the test runs under run-under-xvfb.sh, whose folder it is in.
    ::testing::AssertionResult create() const;
    /// HOME and the XDG folders pointing here.
    QProcessEnvironment environment() const;
    /// Stores `values` in the preferences file, as an earlier run of the program would have.
    ::testing::AssertionResult writePreferences(const QVariantMap &values) const;
    /// What the preferences file holds under `key` now.
    QVariant preference(const QString &key) const;

private:
    QString m_root;
};

/// A Claude log below `projects` (a folder like ~/.claude/projects) with one assistant record of `input` +
/// `output` tokens, written ten minutes ago.
::testing::AssertionResult writeClaudeLog(const QString &projects, int input, int output);
/// What fake-codex.sh answers from now on as the used percentage.
::testing::AssertionResult setCodexPercent(int percent);

/// Saves the screen, or the part `crop` of it with `margin` pixels around, as `name` in the build folder, for a
/// person to look at.
void screenshot(const QString &name, const QRect &crop = {}, int margin = 0);
/// Whether the screen shows the tray icon's badge colour over a good part of `area`.
bool badgeShownAt(const QRect &area);

} // namespace tokavane::test::desktop
