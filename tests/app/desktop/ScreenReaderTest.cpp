// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears of the popover, read through the accessibility bus as an assistive technology reads it:
// run by run-under-xvfb.sh on a private X display and session bus, with trayer as the tray host and the fake codex
// answering 41 percent.
#include "DesktopHarness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

QJsonObject described(const QString &name, const QString &role = {})
{
    QStringList arguments{ QStringLiteral("describe"), name };
    if (!role.isEmpty())
        arguments << QStringLiteral("--role") << role;
    QString output;
    if (!user(arguments, output))
        return {};
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

TEST(ScreenReader, thePopoverSaysItsTabsCardsAndBarsAsTheyAre)
{
    const TestHome home(QStringLiteral("screen-reader"));
    ASSERT_TRUE(home.create());
    ASSERT_TRUE(setCodexPercent(41));
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.start(hookedProgram(), hookedEnvironment(home.environment())));
    const QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("41%"), QStringLiteral("--within"), QStringLiteral("Codex") }));

    // The views: a page tab list of four page tabs, the one shown selected.
    const QJsonObject list = described(QStringLiteral("View"), QStringLiteral("page tab list"));
    ASSERT_FALSE(list.isEmpty()) << "no page tab list named View";
    EXPECT_EQ(list.value(QStringLiteral("children")).toArray().size(), 4);
    for (const QJsonValue role : list.value(QStringLiteral("children")).toArray())
        EXPECT_EQ(role.toString(), QStringLiteral("page tab"));
    const QJsonObject overview = described(QStringLiteral("Overview"), QStringLiteral("page tab"));
    EXPECT_TRUE(overview.value(QStringLiteral("selected")).toBool()) << QJsonDocument(overview).toJson().toStdString();
    EXPECT_FALSE(
        described(QStringLiteral("Dashboard"), QStringLiteral("page tab")).value(QStringLiteral("selected")).toBool());

    // Codex's card says its figure in words; its bar has a name and a value.
    QString card;
    ASSERT_TRUE(waitFor([&] {
        QString output;
        if (!user({ QStringLiteral("describe"), QStringLiteral("Codex") }, output))
            return false;
        card = output;
        return true;
    }));
    const QJsonObject codexCard = QJsonDocument::fromJson(card.toUtf8()).object();
    EXPECT_TRUE(codexCard.value(QStringLiteral("name"))
                    .toString()
                    .startsWith(QStringLiteral("Codex, 41 percent of the 5-hour window")))
        << card.toStdString();
    const QJsonObject bar = described(QStringLiteral("Codex usage"), QStringLiteral("progress bar"));
    ASSERT_FALSE(bar.isEmpty()) << "no progress bar named \"Codex usage\"";
    EXPECT_EQ(bar.value(QStringLiteral("value")).toDouble(), 41);

    // A press on a tab chooses it.
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Services") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Manage AI Services") }));
    EXPECT_TRUE(
        described(QStringLiteral("Services"), QStringLiteral("page tab")).value(QStringLiteral("selected")).toBool());
}

} // namespace
