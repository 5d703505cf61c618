// SPDX-License-Identifier: GPL-3.0-or-later
// A setting a person changes while the settings file cannot be written, done as a person does it: run by
// run-under-xvfb.sh on a private X display and session bus, with trayer as the tray host. A FIFO stands where the
// settings file should be; the program must start on the defaults without opening it, and a toggle pressed through
// the accessibility bus (a11y-user.py) must say beside itself that nothing was saved.
#include "DesktopHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

using namespace tokavane::test::desktop;

class SettingsSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.create());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(home.preferencesFile()).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(home.preferencesFile()).constData(), 0600), 0);

        // A program stuck opening the FIFO never takes its name on the bus.
        ASSERT_TRUE(desktop.start(shippedProgram(), home.environment(), QProcess::SeparateChannels));
    }

    const TestHome home{ QStringLiteral("settings-save") };
    AccessibleDesktop desktop;
};

TEST_F(SettingsSave, AToggleThatCannotBeSavedSaysSoBesideItself)
{
    ASSERT_TRUE(run(shippedProgram(), { QStringLiteral("--toggle") }, { .environment = home.environment() }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Show in Taskbar") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Not saved: the settings file cannot be written."),
        QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));

    QProcess &program = desktop.program();
    EXPECT_EQ(program.state(), QProcess::Running);
    QFileInfo still(home.preferencesFile());
    EXPECT_FALSE(still.isFile()) << "the FIFO was replaced";
    EXPECT_TRUE(still.exists());
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("tokavane: %1 is not a regular file; using the default preferences\n")
                                 .arg(home.preferencesFile())))
        << qPrintable(err);
}

} // namespace
