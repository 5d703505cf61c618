// SPDX-License-Identifier: GPL-3.0-or-later
// A new user's first run, done as a person does it: run by run-under-xvfb.sh on a private X display and session bus,
// with trayer as the tray host. The program starts with an empty home folder that holds only a small Claude log; the
// test reads and presses its controls through the accessibility bus (a11y-user.py), types into the folder dialog
// with xdotool, and looks for the figures a person would read. It needs nothing of the program but what it ships.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace
{

constexpr int longWaitMs = 30000;

QString workDir()
{
    return qEnvironmentVariable("TOKAVANE_DESKTOP_WORK") + QStringLiteral("/first-run");
}

QString homeDir()
{
    return workDir() + QStringLiteral("/home");
}

/// Another folder a user might choose instead, with a log of its own.
QString otherDir()
{
    return workDir() + QStringLiteral("/other");
}

/// A Claude log below `home` with one assistant record of `input` + `output` tokens, written ten minutes ago.
void writeClaudeLog(const QString &home, int input, int output)
{
    const QString folder = home + QStringLiteral("/.claude/projects/demo");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/session.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString when = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs);
    file.write(QStringLiteral(R"({"type":"user","timestamp":"%1","message":{"content":"hello"}})"
                              "\n"
                              R"({"type":"assistant","timestamp":"%1","message":{"id":"m1","usage":)"
                              R"({"input_tokens":%2,"output_tokens":%3}}})"
                              "\n")
                   .arg(when)
                   .arg(input)
                   .arg(output)
                   .toUtf8());
}

/// The environment of every program the test starts: the test's own home and XDG folders, accessibility on.
QProcessEnvironment appEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), homeDir());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), workDir() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), workDir() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), workDir() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

/// Runs `program` to completion within `timeoutMs`; its standard output goes to `output`.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutMs = 45000)
{
    QProcess process;
    process.setProcessEnvironment(appEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(QLatin1Char(' '))) << ": timed out";
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(QLatin1Char(' '))) << ": "
                      << errors.constData();
        return false;
    }
    return true;
}

/// One action of a11y-user.py (see there); `rect` receives what "wait" prints.
bool user(const QStringList &arguments, QRect *rect = nullptr)
{
    QString output;
    if (!run(QStringLiteral("/usr/bin/python3"),
            QStringList{ QStringLiteral(TOKAVANE_A11Y_USER) } + arguments
                + QStringList{ QStringLiteral("--timeout"), QString::number(longWaitMs / 1000) },
            &output))
        return false;
    if (rect) {
        const QStringList parts = output.split(QLatin1Char(' '));
        if (parts.size() == 4)
            *rect = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    return true;
}

bool xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

void screenshot(const QString &name, const QRect &crop)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QPixmap shot = screen->grabWindow(0);
    if (crop.isValid())
        shot = shot.copy(crop.adjusted(-8, -8, 8, 8));
    const QString path = QStringLiteral(TOKAVANE_SCREENSHOT_DIR "/") + name;
    EXPECT_TRUE(shot.save(path)) << qPrintable(path);
}

const QString pickerTitle = QStringLiteral("Choose your home folder to read Claude and Codex usage metadata.");

/// In the open folder dialog, types `folder` into its name field and presses Return, as a person would; without a
/// folder, presses "Choose" on the folder the dialog opened in.
void chooseInDialog(const std::optional<QString> &folder, QRect *dialogRect = nullptr)
{
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), pickerTitle, QStringLiteral("--role"), QStringLiteral("dialog") }, dialogRect));
    if (dialogRect)
        screenshot(QStringLiteral("first-run-folder-dialog.png"), *dialogRect);
    if (folder) {
        ASSERT_TRUE(user({ QStringLiteral("focus"), QStringLiteral("Directory:"), QStringLiteral("--role"),
            QStringLiteral("text") }));
        ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), *folder }));
        ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    } else {
        ASSERT_TRUE(
            user({ QStringLiteral("press"), QStringLiteral("Choose"), QStringLiteral("--within"), pickerTitle }));
    }
    ASSERT_TRUE(user({ QStringLiteral("gone"), pickerTitle }));
}

class FirstRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("TOKAVANE_DESKTOP_WORK")) << "run through run-under-xvfb.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        for (const QString &dir : { homeDir(), otherDir() })
            ASSERT_TRUE(QDir().mkpath(dir));
        writeClaudeLog(homeDir(), 1200, 300);
        writeClaudeLog(otherDir(), 4000, 200);

        // The accessibility bus is started on demand; a program only joins it if it is there when it starts.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 10000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());

        tray = new QProcess;
        tray->start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
                QStringLiteral("0xffffff") });
        ASSERT_TRUE(tray->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, longWaitMs));

        app = new QProcess;
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->setProcessEnvironment(appEnvironment());
        app->start(QStringLiteral(TOKAVANE_EXECUTABLE), {});
        ASSERT_TRUE(app->waitForStarted(5000));
        // Until the program holds its name on the bus, `tokavane --toggle` would start a second one.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(QStringLiteral("io.github.tokavane.Tokavane"))
                    .value();
            },
            longWaitMs));
        ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"),
            QStringLiteral("application") }));
    }

    static void TearDownTestSuite()
    {
        for (QProcess *process : { app, tray }) {
            if (!process)
                continue;
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished(3000);
                }
            }
            delete process;
        }
        app = tray = nullptr;
    }

    void SetUp() override { ASSERT_EQ(app->state(), QProcess::Running); }

    /// Opens the popover the way a user's own shortcut would (`tokavane --toggle`) and waits for the Overview.
    static QRect openPopover()
    {
        QRect popover;
        EXPECT_TRUE(run(QStringLiteral(TOKAVANE_EXECUTABLE), { QStringLiteral("--toggle") }));
        EXPECT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
        EXPECT_TRUE(user(
            { QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"), QStringLiteral("filler") },
            &popover));
        return popover;
    }

    static inline QProcess *tray = nullptr;
    static inline QProcess *app = nullptr;
};

TEST_F(FirstRun, allowAccessOnTheOverviewThenChooseTheHomeFolder)
{
    const QRect popover = openPopover();
    EXPECT_EQ(popover.size(), QSize(420, 680));
    // Nothing is known yet: no figure pretends to be a measurement.
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Home folder access required"),
        QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("\u2014"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("No usage read yet") }));
    screenshot(QStringLiteral("first-run-overview.png"), popover);

    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Allow Access") }));
    QRect dialog;
    // The dialog opens in the home folder, which is the one to choose.
    chooseInDialog(std::nullopt, &dialog);

    // 1,200 + 300 tokens as the card's 30-day figure, and the invitation has gone. The popover stayed open through
    // the dialog.
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("1.5K"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Allow Access") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    screenshot(QStringLiteral("first-run-figure.png"), popover);
}

// After the first case: the folder is granted.
TEST_F(FirstRun, settingsShowTheGrantedFolderAndChangeIt)
{
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Settings") }));
    QRect settings;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane Settings") }, &settings));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Accounts") }));
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), homeDir(), QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Allowed") }));
    screenshot(QStringLiteral("first-run-settings-folder.png"), settings);
    // The window carries the program's icon for the taskbar and the window switcher.
    QString windows;
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Tokavane Settings$") }, &windows));
    QString icon;
    ASSERT_TRUE(run(QStringLiteral("xprop"),
        { QStringLiteral("-id"), windows.split(QLatin1Char('\n')).constFirst(), QStringLiteral("_NET_WM_ICON") },
        &icon));
    EXPECT_TRUE(icon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL)"))) << qPrintable(icon.left(80));

    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Change Folder") }));
    chooseInDialog(otherDir());
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), otherDir(), QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));

    // The other folder's log: 4,000 + 200 tokens.
    openPopover();
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("4.2K"), QStringLiteral("--within"), QStringLiteral("Claude") }));
}

// After the previous case: the other folder's 4,200 tokens, written ten minutes before the start, are in a 5-hour
// window that still runs. Measured against a budget of 8,400 chosen and typed in Settings with the pointer and the
// keyboard, the Claude card reads est. 50%.
TEST_F(FirstRun, claudesWindowAgainstABudgetTypedInSettings)
{
    const auto click = [](const QRect &at) {
        return xdotool(
                   { QStringLiteral("mousemove"), QString::number(at.center().x()), QString::number(at.center().y()) })
            && xdotool({ QStringLiteral("click"), QStringLiteral("1") });
    };
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Settings") }));
    QRect settings;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane Settings") }, &settings));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Accounts") }));
    // The Claude Window section is below the fold: scroll the page down with the wheel.
    ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QString::number(settings.center().x()),
        QString::number(settings.center().y()) }));
    ASSERT_TRUE(xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("30"),
        QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5") }));
    // A combo box is named by the choice it shows.
    QRect picker;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Your largest past window"), QStringLiteral("--role"),
                         QStringLiteral("combo box") },
        &picker));
    ASSERT_TRUE(settings.contains(picker.center())) << picker.x() << "," << picker.y();
    ASSERT_TRUE(click(picker));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Down") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("A token budget"), QStringLiteral("--role"),
        QStringLiteral("combo box") }));
    QRect field;
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("Token budget"), QStringLiteral("--role"), QStringLiteral("text") },
        &field));
    ASSERT_TRUE(click(field));
    ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("8400") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    screenshot(QStringLiteral("first-run-settings-budget.png"), settings);

    const QRect popover = openPopover();
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("est. 50%"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("of your budget (8.4K)"), QStringLiteral("--within"),
        QStringLiteral("Claude") }));
    screenshot(QStringLiteral("first-run-claude-window.png"), popover);
}

// The popover is open after the previous case.
TEST_F(FirstRun, escapeClosesThePopover)
{
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Usage Overview") }));
    EXPECT_EQ(app->state(), QProcess::Running);
}

// After the cases before, the popover closed. No codex is installed where Tokavane looks, until the user names one
// in the settings.
TEST_F(FirstRun, settingsNameTheCodexExecutableAndTheQuotaArrives)
{
    openPopover();
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Connect Services") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Unavailable"), QStringLiteral("--within"),
        QStringLiteral("Codex") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Settings") }));
    QRect settings;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane Settings") }, &settings));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Accounts") }));
    ASSERT_TRUE(user({ QStringLiteral("focus"), QStringLiteral("Codex executable"), QStringLiteral("--role"),
        QStringLiteral("text") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
        QStringLiteral(TOKAVANE_FAKE_CODEX) }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Used for the live Codex quota.") }));
    screenshot(QStringLiteral("first-run-settings-codex.png"), settings);

    // The refresh that followed found it: the Services tab shows Codex connected.
    openPopover();
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Connect Services") }));
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("Connected"), QStringLiteral("--within"), QStringLiteral("Codex") }));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
