// SPDX-License-Identifier: GPL-3.0-or-later
// The program started on a settings file of an earlier version, as a person finds it after an upgrade: run by
// run-under-xvfb.sh on a private X display and session bus, with trayer as the tray host. The rows read through the
// accessibility bus show the old values under the new words, and the file holds them under the new keys.
#include "DesktopHarness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

/// What a screen reader is told of the control named `name` in the settings window.
QJsonObject described(const QString &name)
{
    QString output;
    if (!user({ QStringLiteral("describe"), name, QStringLiteral("--within"), QStringLiteral("Tokavane Settings") },
            output))
        return {};
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

TEST(MigratedSettings, anOldFileShowsItsValuesUnderTheNewWordsAndIsWrittenUnderTheNewKeys)
{
    const TestHome home(QStringLiteral("migrated-settings"));
    ASSERT_TRUE(home.create());
    ASSERT_TRUE(home.writePreferences({ { QStringLiteral("homeFolderBookmark"), home.home().toUtf8() },
        { QStringLiteral("showDockIcon"), true }, { QStringLiteral("refreshMinutes"), 15 } }));
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.start(shippedProgram(), home.environment()));
    ASSERT_TRUE(run(shippedProgram(), { QStringLiteral("--toggle") }, { .environment = home.environment() }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(openSettings());

    const QJsonObject taskbar = described(QStringLiteral("Show in Taskbar"));
    ASSERT_FALSE(taskbar.isEmpty()) << "no \"Show in Taskbar\" row";
    EXPECT_TRUE(taskbar.value(QStringLiteral("checked")).toBool())
        << "the old showDockIcon=true was lost: " << QJsonDocument(taskbar).toJson().toStdString();
    EXPECT_FALSE(described(QStringLiteral("Start at Login")).isEmpty()) << "no \"Start at Login\" row";
    EXPECT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Show Dock Icon"), QStringLiteral("--within"),
        QStringLiteral("Tokavane Settings") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Accounts"), QStringLiteral("--within"),
        QStringLiteral("Tokavane Settings") }));
    EXPECT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Allowed"), QStringLiteral("--within"),
        QStringLiteral("Tokavane Settings") }))
        << "the granted folder was lost";

    EXPECT_EQ(home.preference(QStringLiteral("homeFolder")).toString(), home.home());
    EXPECT_EQ(home.preference(QStringLiteral("showInTaskbar")).toString(), QStringLiteral("true"));
    EXPECT_EQ(home.preference(QStringLiteral("refreshMinutes")).toInt(), 15);
    for (const char *old : { "homeFolderBookmark", "showDockIcon" })
        EXPECT_FALSE(home.preference(QLatin1String(old)).isValid()) << old << " is still in the file";
}

} // namespace
