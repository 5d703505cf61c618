// SPDX-License-Identifier: GPL-3.0-or-later
// The provider card: texts, badges, colours, the usage bar and the estimated window.
#include "OverviewFixture.h"

#include "store/ProviderMerge.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/OverviewView.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/ProviderCard.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/ServicesView.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TrendCard.h"
#include "ui/popover/UsageBar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ctime>

using namespace tokavane;
using namespace tokavane::overviewtest;

namespace
{

struct CardCase {
    const char *name;
    ProviderState state;
    std::vector<std::pair<const char *, const char *>> texts; ///< label object name -> text; "" means "not present"
    std::vector<std::pair<const char *, const char *>> metrics; ///< metric object name -> value
    const char *health;
    QColor healthColor;
    const char *confidence;
    QColor confidenceColor;
};

std::vector<CardCase> cardCases()
{
    const Instant now = fixtureNow();
    std::vector<CardCase> cases;

    ProviderState codex = stateOf(Provider::codex, summaryOf([](int i) { return i >= 335 ? 50'000 : 0; }),
        SourceHealth::connected, QStringLiteral("Official usage API"));
    codex.quota = codexQuota(42.5, now + 3h, std::nullopt);
    cases.push_back({ "codex 42.5% resetting in three hours", codex,
        { { "percentLabel", "43%" }, { "usedLabel", "used" }, { "resetLabel", "Resets in 3 hr." },
            { "weeklyLabel", "" }, { "providerTitle", "Codex" }, { "providerSubtitle", "ChatGPT" } },
        { { "tokensMetric", "1.5M" }, { "todayMetric", "50.0K" }, { "sourceMetric", "Official usage API" } },
        "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState low = codex;
    low.quota = codexQuota(0.4, std::nullopt, QuotaWindow{ 60.5, std::nullopt, 10080 });
    cases.push_back({ "0.4% without a reset date, weekly 60.5% without one", low,
        { { "percentLabel", "0%" }, { "resetLabel", "Reset not reported" }, { "weeklyLabel", "Weekly 61% used" },
            { "weeklyResetLabel", "" } },
        {}, "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState high = codex;
    high.quota = codexQuota(99.5, now - 5min, QuotaWindow{ 12, now + days(2) + 1h, 10080 });
    cases.push_back({ "99.5% with a past reset and a weekly reset", high,
        { { "percentLabel", "100%" }, { "resetLabel", "Resets 5 min. ago" }, { "weeklyLabel", "Weekly 12% used" },
            { "weeklyResetLabel", "Resets in 2 days" } },
        {}, "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState stale = codex;
    stale.health = SourceHealth::stale;
    stale.detail = QStringLiteral("Showing last successful quota");
    stale.isQuotaStale = true;
    cases.push_back({ "stale codex keeps its quota", stale, { { "percentLabel", "43%" }, { "localTokenLabel", "" } },
        { { "sourceMetric", "Showing last successful quota" } }, "Stale", TokavaneTheme::claude(), "Exact",
        TokavaneTheme::success() });

    ProviderState nan = codex;
    nan.quota = codexQuota(std::nan(""), now + 1h, std::nullopt);
    cases.push_back({ "a percentage that is not a number", nan, { { "percentLabel", "\u2014" } }, {}, "Connected",
        TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState permission = stateOf(Provider::claude, summaryOf([](int) { return 0; }),
        SourceHealth::permissionRequired, QStringLiteral("Home folder access required"));
    cases.push_back({ "claude without permission", permission,
        { { "localTokenLabel", "\u2014" }, { "tokensCaptionLabel", "tokens / 30D" },
            { "detailLabel", "Home folder access required" }, { "percentLabel", "" }, { "providerTitle", "Claude" },
            { "providerSubtitle", "Claude Code" } },
        { { "todayMetric", "\u2014" }, { "historyMetric", "Not enabled" }, { "confidenceMetric", "Unknown" } },
        "Permission", TokavaneTheme::warning(), "Unknown", TokavaneTheme::muted() });

    // Before any log was read (the first refresh runs, or no folder is granted) no figure looks measured.
    ProviderState waiting = ProviderMerge::initialState(Provider::claude, now, Calendar::utc());
    cases.push_back({ "claude before the first refresh", waiting, { { "localTokenLabel", "\u2014" } },
        { { "todayMetric", "\u2014" }, { "confidenceMetric", "Unknown" } }, "Unavailable", TokavaneTheme::muted(),
        "Unknown", TokavaneTheme::muted() });
    ProviderState quotaFirst = waiting;
    quotaFirst.provider = Provider::codex;
    quotaFirst.health = SourceHealth::connected;
    quotaFirst.quota = codexQuota(42, now + 3h, std::nullopt);
    cases.push_back({ "a codex quota before any log was read", quotaFirst, { { "percentLabel", "42%" } },
        { { "tokensMetric", "\u2014" }, { "todayMetric", "\u2014" } }, "Connected", TokavaneTheme::success(), "Exact",
        TokavaneTheme::success() });

    ProviderState observed = stateOf(Provider::claude, summaryOf([](int i) { return i == 364 ? 1250 : 0; }),
        SourceHealth::localOnly, QStringLiteral("Observed from local history"));
    cases.push_back({ "claude from local history", observed, { { "localTokenLabel", "1.2K" } },
        { { "todayMetric", "1.2K" }, { "historyMetric", "Local metadata" }, { "confidenceMetric", "Observed" } },
        "Local history", TokavaneTheme::claude(), "Observed", TokavaneTheme::accent() });

    ProviderState partial = observed;
    partial.isPartialHistory = true;
    partial.detail = QStringLiteral("Partial local history");
    cases.push_back({ "a partial scan", partial, { { "detailLabel", "Partial local history" } },
        { { "historyMetric", "Partial local scan" } }, "Local history", TokavaneTheme::claude(), "Observed",
        TokavaneTheme::accent() });

    ProviderState nothing = stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::unavailable,
        QStringLiteral("Log in via CLI and refresh"));
    cases.push_back(
        { "codex with nothing", nothing, { { "localTokenLabel", "0" } }, { { "confidenceMetric", "Unknown" } },
            "Unavailable", TokavaneTheme::muted(), "Unknown", TokavaneTheme::muted() });
    return cases;
}

} // namespace

TEST(ProviderCardTest, textsBadgesAndColours)
{
    for (const CardCase &c : cardCases()) {
        SCOPED_TRACE(c.name);
        ProviderCard card(c.state, fixtureNow(), Calendar::utc());
        for (const auto &[name, text] : c.texts) {
            if (!*text)
                EXPECT_FALSE(child(&card, QString::fromUtf8(name))) << name;
            else
                EXPECT_EQ(labelText(&card, QString::fromUtf8(name)), QString::fromUtf8(text)) << name;
        }
        for (const auto &[name, value] : c.metrics)
            EXPECT_EQ(metricValue(&card, QString::fromUtf8(name)), QString::fromUtf8(value)) << name;
        EXPECT_EQ(labelText(&card, QStringLiteral("healthBadge")), QString::fromUtf8(c.health));
        EXPECT_EQ(textColor(&card, QStringLiteral("healthBadge")), c.healthColor);
        EXPECT_EQ(labelText(&card, QStringLiteral("confidenceBadge")), QString::fromUtf8(c.confidence));
        EXPECT_EQ(textColor(&card, QStringLiteral("confidenceBadge")), c.confidenceColor);
        EXPECT_EQ(child<QLabel>(&card, QStringLiteral("providerIcon"))->property("symbol").toString(),
            providerSymbol(c.state.provider));
        // The quota branch and the local branch never mix.
        EXPECT_EQ(bool(child(&card, QStringLiteral("usageBar"))), c.state.quota.has_value());
        EXPECT_EQ(bool(child(&card, QStringLiteral("historyMetric"))), !c.state.quota.has_value());
    }
}

TEST(ProviderCardTest, theBarShowsTheExactShareInTheProviderColour)
{
    const struct {
        double percent;
        double fraction;
        const char *value; ///< what assistive technologies read: the percent text
    } cases[] = { { 42.5, 0.425, "43%" }, { 0.4, 0.004, "0%" }, { 99.5, 0.995, "100%" }, { 130.2, 1.0, "130%" },
        { -3, 0.0, "-3%" }, { std::nan(""), 0.0, "\u2014" } };
    for (const auto &c : cases) {
        ProviderState state = stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::connected,
            QStringLiteral("Official usage API"));
        state.quota = codexQuota(c.percent, std::nullopt, std::nullopt);
        ProviderCard card(state, fixtureNow(), Calendar::utc());
        auto *bar = child<QProgressBar>(&card, QStringLiteral("usageBar"));
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction) << c.percent;
        EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::codex());
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("Codex usage"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf8(c.value)) << c.percent;
    }
}

// Beneath Claude's 30-day figure: the estimated window's line, its "est." mark, and a bar when a reference exists.
TEST(ProviderCardTest, claudesEstimatedWindowBelowThe30DayFigure)
{
    using K = WindowReferenceKind;
    const Instant now = fixtureNow();
    ProviderState running = realisticStates()[0]; // 1.2M tokens, resets in 2 h 30 min, 12K/min, largest 2M
    ProviderState quiet = running;
    quiet.window->current.reset();
    ProviderState noHistory = running;
    noHistory.window->largestCompleted.reset();
    ProviderState permission = running;
    permission.health = SourceHealth::permissionRequired;
    ProviderState codex = realisticStates()[1];

    const struct {
        const char *what;
        const ProviderState &state;
        Instant at;
        K kind;
        std::optional<std::int64_t> budget;
        const char *line; ///< nullptr: no window rows
        const char *percent; ///< nullptr: no bar
        const char *reference;
        double fraction;
    } cases[] = {
        { "running, against the largest window", running, now, K::largestWindow, std::nullopt,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", "est. 60%",
            "of your largest window (2.0M)", 0.6 },
        { "running, against a typed budget", running, now, K::budget, 1'000'000,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", "est. 120%", "of your budget (1.0M)",
            1.0 },
        { "seen after the reset", running, now + 2h + 30min, K::largestWindow, std::nullopt, "Window: none running",
            "est. 0%", "of your largest window (2.0M)", 0.0 },
        { "no window running", quiet, now, K::largestWindow, std::nullopt, "Window: none running", "est. 0%",
            "of your largest window (2.0M)", 0.0 },
        { "no completed window yet and no budget", noHistory, now, K::largestWindow, std::nullopt,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", nullptr, nullptr, 0 },
        { "no permission", permission, now, K::largestWindow, std::nullopt, nullptr, nullptr, nullptr, 0 },
        { "codex has no estimate", codex, now, K::largestWindow, std::nullopt, nullptr, nullptr, nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProviderCard card(c.state, c.at, Calendar::utc(), EstimatedWindow::of(c.state, c.kind, c.budget, c.at));
        EXPECT_EQ(bool(child(&card, QStringLiteral("windowLabel"))), c.line != nullptr);
        EXPECT_EQ(bool(child(&card, QStringLiteral("windowEstimateBadge"))), c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowLabel")), QString::fromUtf8(c.line));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowEstimateBadge")), QStringLiteral("est."));
            EXPECT_EQ(textColor(&card, QStringLiteral("windowEstimateBadge")), TokavaneTheme::muted());
        }
        auto *bar = child<UsageBar>(&card, QStringLiteral("windowBar"));
        ASSERT_EQ(bool(bar), c.percent != nullptr);
        if (c.percent) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowPercentLabel")), QString::fromUtf8(c.percent));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowReferenceLabel")), QString::fromUtf8(c.reference));
            EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction);
            EXPECT_EQ(bar->valueText(), QString::fromUtf8(c.percent));
            EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::claude());
        }
        // The spec's rows are all still there.
        if (!c.state.quota) {
            EXPECT_EQ(labelText(&card, QStringLiteral("tokensCaptionLabel")), QStringLiteral("tokens / 30D"));
        }
    }
}
