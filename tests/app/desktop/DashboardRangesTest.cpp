// SPDX-License-Identifier: GPL-3.0-or-later
// The Dashboard's range picker as a person uses it: run by run-under-xvfb.sh on a private X display and session bus,
// with trayer as the tray host. The test opens the popover from the tray icon, clicks the Dashboard tab and each
// range's segment with xdotool where the accessibility bus (a11y-user.py) says they are, and reads the figures card
// through the accessibility bus: today's tokens, the range's total and its cost at list prices.
#include "DesktopHarness.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

/// One assistant record of a Claude log, `daysAgo` days and ten minutes before now.
QString claudeRecord(int n, int daysAgo, const QString &model, const QString &cwd, const QString &usage)
{
    const QString when = QDateTime::currentDateTimeUtc().addDays(-daysAgo).addSecs(-600).toString(Qt::ISODateWithMs);
    return QStringLiteral(R"({"type":"assistant","timestamp":"%1","cwd":"%2","sessionId":"s1","requestId":"r%3",)"
                          R"("message":{"id":"m%3","model":"%4","usage":%5}})"
                          "\n")
        .arg(when, cwd, QString::number(n), model, usage);
}

/// Clicks the segment named `text` in the popover where the accessibility bus places it on the screen.
::testing::AssertionResult clickOn(const QString &text)
{
    QRect where;
    if (!user({ QStringLiteral("wait"), text }, &where))
        return ::testing::AssertionFailure() << "no button " << qPrintable(text);
    if (!clickAt(where.center()))
        return ::testing::AssertionFailure() << "could not click " << qPrintable(text);
    return ::testing::AssertionSuccess();
}

TEST(DashboardRanges, eachRangeClickedShowsItsTotalAndItsCostAtListPrices)
{
    const TestHome home(QStringLiteral("dashboard-ranges"));
    ASSERT_TRUE(home.create());
    // Hand-worked at the list prices (USD per million tokens) of Claude Sonnet 4.5:
    //   today: 1,000 input x 3 + 2,000 output x 15 + 10,000 5-minute cache writes x 3.75 + 100,000 cache reads x 0.30
    //          = $0.1005, and 11,100 tokens of a model without a price;
    //   10 days ago: a prompt of 1,000,000 input tokens, past 200,000, so at the long-context rate: x 6 = $6.00;
    //   100 days ago: 1,000,000 output x 15 = $15.00.
    const QString sonnet = QStringLiteral("claude-sonnet-4-5-20250929");
    const QString app = home.home() + QStringLiteral("/src/app");
    const QString folder = home.home() + QStringLiteral("/.claude/projects/app");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile log(folder + QStringLiteral("/session.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(
        (claudeRecord(1, 0, sonnet, app,
             QStringLiteral(R"({"input_tokens":1000,"output_tokens":2000,"cache_creation_input_tokens":10000,)"
                            R"("cache_read_input_tokens":100000,"cache_creation":{"ephemeral_5m_input_tokens":10000,)"
                            R"("ephemeral_1h_input_tokens":0}})"))
            + claudeRecord(2, 0, QStringLiteral("claude-unlisted-model"), app,
                QStringLiteral(R"({"input_tokens":11100,"output_tokens":0})"))
            + claudeRecord(3, 10, sonnet, app, QStringLiteral(R"({"input_tokens":1000000,"output_tokens":0})"))
            + claudeRecord(4, 100, sonnet, app, QStringLiteral(R"({"input_tokens":0,"output_tokens":1000000})")))
            .toUtf8());
    log.close();
    ASSERT_TRUE(home.writePreferences({ { QStringLiteral("homeFolderBookmark"), home.home().toUtf8() } }));
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.start(hookedProgram(), hookedEnvironment(home.environment())));

    const QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(clickOn(QStringLiteral("Dashboard")));

    const QString figures = QStringLiteral("Usage figures");
    const QString unpriced = QStringLiteral(" + 11.1K unpriced tokens");
    const struct {
        const char *segment;
        const char *total;
        QString cost;
    } ranges[] = {
        { "7D", "7D Total: 124.1K", QStringLiteral("API list price: $0.10") + unpriced },
        { "6M", "6M Total: 2.1M", QStringLiteral("API list price: $21.10") + unpriced },
        { "30D", "30D Total: 1.1M", QStringLiteral("API list price: $6.10") + unpriced },
    };
    for (const auto &range : ranges) {
        SCOPED_TRACE(range.segment);
        ASSERT_TRUE(clickOn(QString::fromLatin1(range.segment)));
        EXPECT_TRUE(
            user({ QStringLiteral("wait"), QString::fromLatin1(range.total), QStringLiteral("--within"), figures }));
        EXPECT_TRUE(user({ QStringLiteral("wait"), range.cost, QStringLiteral("--within"), figures }));
        EXPECT_TRUE(user(
            { QStringLiteral("wait"), QStringLiteral("Today Tokens: 124.1K"), QStringLiteral("--within"), figures }))
            << "today stays today";
        screenshot(QStringLiteral("dashboard-range-%1.png").arg(QString::fromLatin1(range.segment)),
            stateRect("popoverGeometry"));
    }
}

} // namespace
