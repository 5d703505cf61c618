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

// One row of the table that textsBadgeAndStatusLine walks. The two lists are partial: a label or
// metric a row does not name is not checked. The status line, its dot, the badge and the badge's
// colour are compared in every row. An em dash is a real expected text, a label that is there but
// has no figure, so it is a different claim from "".
struct CardCase {
    const char *name;
    ProviderState state;
    std::vector<std::pair<const char *, const char *>> texts; ///< label object name -> text; "" means "not present"
    std::vector<std::pair<const char *, const char *>> metrics; ///< metric object name -> value; "" means "not present"
    const char *status; ///< the one status line
    QColor statusColor; ///< its dot: the health colour
    const char *confidence;
    QColor confidenceColor;
};

// Most rows start as a copy of an earlier state and change only what the row is about, so a
// failing row points at that one difference. The copies are values: changing `low` or `stale`
// leaves `codex` as it was for the rows after it.
std::vector<CardCase> cardCases()
{
    // All times in the rows are offsets from this one instant, and the test hands the same instant
    // to the card. "Resets in 3 h" is therefore exact and does not depend on when the test runs.
    const Instant now = fixtureNow();
    std::vector<CardCase> cases;

    // Thirty entries, 335 to 364, hold 50,000 tokens each. That gives 30 x 50,000 = 1.5M for the
    // 30-day metric and 50.0K for today, which is the last entry.
    ProviderState codex = stateOf(Provider::codex, summaryOf([](int i) { return i >= 335 ? 50'000 : 0; }),
        SourceHealth::connected, QStringLiteral("Official usage API"));
    // 42.5 sits exactly on a half and is expected as "43%", so the text rounds up here. The
    // missing second window is why the weekly label must be absent.
    codex.quota = codexQuota(42.5, now + 3h, std::nullopt);
    cases.push_back({ "codex 42.5% resetting in three hours", codex,
        { { "percentLabel", "43%" }, { "usedLabel", "used" }, { "resetLabel", "Resets in 3 h" }, { "weeklyLabel", "" },
            { "providerTitle", "Codex" }, { "providerSubtitle", "ChatGPT" } },
        { { "tokensMetric", "1.5M" }, { "todayMetric", "50.0K" } }, "Official usage API", TokavaneTheme::success(),
        "Exact", TokavaneTheme::success() });

    // Both windows lack a reset date, but the card treats them differently: the main one says that
    // none was reported, the weekly one simply has no reset label. The shares round to 0% and 61%.
    ProviderState low = codex;
    low.quota = codexQuota(0.4, std::nullopt, QuotaWindow{ 60.5, std::nullopt, 10080 });
    cases.push_back({ "0.4% without a reset date, weekly 60.5% without one", low,
        { { "percentLabel", "0%" }, { "resetLabel", "Reset not reported" }, { "weeklyLabel", "Weekly 61% used" },
            { "weeklyResetLabel", "" } },
        {}, "Official usage API", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    // The reset lies five minutes back and the share still stands, because this quota is live.
    // Claude's recorded figures further down lose their share in the same situation. 99.5 rounds
    // to "100%".
    ProviderState high = codex;
    high.quota = codexQuota(99.5, now - 5min, QuotaWindow{ 12, now + days(2) + 1h, 10080 });
    cases.push_back({ "a live 99.5% with a past reset and a weekly reset", high,
        { { "percentLabel", "100%" }, { "resetLabel", "Resets 5 min ago" }, { "weeklyLabel", "Weekly 12% used" },
            { "weeklyResetLabel", "Resets in 2 days 1 h" } },
        {}, "Official usage API", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    // A stale source changes the status line and its dot, not the figure: 43% stays and the badge
    // remains "Exact". The localTokenLabel must be absent, which shows that the card did not fall
    // back to the token total.
    ProviderState stale = codex;
    stale.health = SourceHealth::stale;
    stale.detail = QStringLiteral("Showing last successful quota");
    stale.isQuotaStale = true;
    cases.push_back({ "stale codex keeps its quota", stale, { { "percentLabel", "43%" }, { "localTokenLabel", "" } },
        {}, "Showing last successful quota", TokavaneTheme::claude(), "Exact", TokavaneTheme::success() });

    // Not a number must not reach the rounding. The label stays on the card with a dash, and
    // source, dot and badge read as for any connected quota.
    ProviderState nan = codex;
    nan.quota = codexQuota(std::nan(""), now + 1h, std::nullopt);
    cases.push_back({ "a percentage that is not a number", nan, { { "percentLabel", "\u2014" } }, {},
        "Official usage API", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    // Claude with Claude Code's figures: the 5-hour share is the figure, the weekly one below, the source in words.
    const ProviderState recorded = claudeWithRecordedFigures();
    // This state can also yield an estimate, as the next row shows. The empty windowPercentLabel
    // and windowLabel check that recorded figures win over it, so the card never carries two
    // competing shares. The 30-day total moves to tokensMetric because the share takes the main
    // place.
    cases.push_back({ "claude with figures from Claude Code", recorded,
        { { "percentLabel", "41%" }, { "resetLabel", "Resets in 2 h 30 min" }, { "weeklyLabel", "Weekly 62% used" },
            { "weeklyResetLabel", "Resets in 3 days" }, { "windowPercentLabel", "" }, { "windowLabel", "" },
            { "localTokenLabel", "" } },
        { { "todayMetric", "1.2M" }, { "tokensMetric", "36.3M" } }, "from Claude Code, 3 min ago",
        TokavaneTheme::claude(), "Exact", TokavaneTheme::success() });

    // Recorded figures whose window has reset since are no current share: the estimate stands in.
    ProviderState reset = recorded;
    // One minute past the reset is enough. The 41% goes, the estimate's 60% takes its place, the
    // badge drops from "Exact" to "Estimated", and the status line no longer names Claude Code as
    // the source.
    reset.quota->primary.resetsAt = now - 1min;
    cases.push_back({ "claude's recorded 5-hour window has reset", reset,
        { { "percentLabel", "" }, { "windowPercentLabel", "60%" } }, {}, "Local history", TokavaneTheme::claude(),
        "Estimated", TokavaneTheme::muted() });
    // Once the 5-hour window has reset the week alone is known (the store makes it the primary window): the
    // estimate is the figure again and the week is shown below it, never as a 5-hour share.
    ProviderState weekAlone = recorded;
    // The order matters: the weekly window is copied into the primary place before the secondary
    // is cleared. The other way round would read from an empty optional.
    weekAlone.quota->primary = *weekAlone.quota->secondary;
    weekAlone.quota->secondary.reset();
    // Two sources meet on one card here. The badge says "Estimated" because it speaks for the main
    // figure, while the status line still names Claude Code, where the weekly 62% comes from.
    cases.push_back({ "claude's 5-hour window has reset, its week runs", weekAlone,
        { { "percentLabel", "" }, { "windowPercentLabel", "60%" }, { "weeklyLabel", "Weekly 62% used" },
            { "weeklyResetLabel", "Resets in 3 days" } },
        {}, "from Claude Code, 3 min ago", TokavaneTheme::claude(), "Estimated", TokavaneTheme::muted() });
    ProviderState weekOver = recorded;
    // The boundary case: a reset at exactly the current instant already counts as past. Only the
    // weekly labels go; the 5-hour share has its own reset and stays at 41%.
    weekOver.quota->secondary->resetsAt = now;
    cases.push_back({ "claude's recorded week has reset", weekOver,
        { { "percentLabel", "41%" }, { "weeklyLabel", "" }, { "weeklyResetLabel", "" } }, {},
        "from Claude Code, 3 min ago", TokavaneTheme::claude(), "Exact", TokavaneTheme::success() });

    // Figures read from a log get a badge of their own, "Observed" in the accent colour, between
    // the "Exact" of a reported quota and the "Estimated" of a computed share.
    const ProviderState fromLog = codexFromItsLog();
    cases.push_back(
        { "codex from its log", fromLog, { { "percentLabel", "42%" }, { "weeklyLabel", "Weekly 61% used" } }, {},
            "from the Codex log, 12 min ago", TokavaneTheme::claude(), "Observed", TokavaneTheme::accent() });

    // The base state has a running window and would normally show an estimated 60%. The flag has
    // to suppress that, so the 30-day total becomes the main figure. With the total there,
    // tokensMetric must be absent or the same number would appear twice.
    ProviderState apiKey = realisticStates()[0];
    apiKey.hasNoWindows = true;
    cases.push_back({ "claude with an API key", apiKey,
        { { "localTokenLabel", "36.3M" }, { "noWindowsLabel", "Your account has no 5-hour or weekly limit (API key)" },
            { "windowPercentLabel", "" }, { "windowLabel", "" }, { "percentLabel", "" } },
        { { "todayMetric", "1.2M" }, { "tokensMetric", "" } }, "Local history", TokavaneTheme::claude(), "Observed",
        TokavaneTheme::accent() });

    // The summary adds up to zero, yet the card must show dashes: without access to the folder,
    // zero would be a claim nobody measured. Compare the last row, where the same empty summary is
    // shown as "0".
    ProviderState permission = stateOf(Provider::claude, summaryOf([](int) { return 0; }),
        SourceHealth::permissionRequired, QStringLiteral("Home folder access required"));
    cases.push_back({ "claude without permission", permission,
        { { "localTokenLabel", "\u2014" }, { "tokensCaptionLabel", "tokens / 30D" }, { "percentLabel", "" },
            { "providerTitle", "Claude" }, { "providerSubtitle", "Claude Code" } },
        { { "todayMetric", "\u2014" } }, "Home folder access required", TokavaneTheme::warning(), "Unknown",
        TokavaneTheme::muted() });

    // Before any log was read (the first refresh runs, or no folder is granted) no figure looks measured.
    ProviderState waiting = ProviderMerge::initialState(Provider::claude, now, Calendar::utc());
    cases.push_back({ "claude before the first refresh", waiting, { { "localTokenLabel", "\u2014" } },
        { { "todayMetric", "\u2014" } }, "Waiting for first refresh", TokavaneTheme::muted(), "Unknown",
        TokavaneTheme::muted() });
    // Built from the waiting state so that the token history is still unread while a quota has
    // already arrived. The share is shown as exact, but both token metrics stay dashes. The detail
    // text is carried over too, hence "Waiting for first refresh" beside a green dot.
    ProviderState quotaFirst = waiting;
    quotaFirst.provider = Provider::codex;
    quotaFirst.health = SourceHealth::connected;
    quotaFirst.quota = codexQuota(42, now + 3h, std::nullopt);
    cases.push_back({ "a codex quota before any log was read", quotaFirst, { { "percentLabel", "42%" } },
        { { "tokensMetric", "\u2014" }, { "todayMetric", "\u2014" } }, "Waiting for first refresh",
        TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    // "Observed from local history" would say the health's word again: the word alone stands.
    ProviderState observed = stateOf(Provider::claude, summaryOf([](int i) { return i == 364 ? 1250 : 0; }),
        SourceHealth::localOnly, QStringLiteral("Observed from local history"));
    // All 1,250 tokens fall on the last entry, so today and the 30-day total agree at "1.2K". The
    // total is the main figure and therefore not repeated as a metric.
    cases.push_back({ "claude from local history", observed, { { "localTokenLabel", "1.2K" } },
        { { "todayMetric", "1.2K" }, { "tokensMetric", "" } }, "Local history", TokavaneTheme::claude(), "Observed",
        TokavaneTheme::accent() });

    // The counterpart of the permission row: the history counts as read and is empty, so "0" is
    // the right text and not a dash.
    ProviderState nothing = stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::unavailable,
        QStringLiteral("Log in via CLI and refresh"));
    cases.push_back({ "codex with nothing", nothing, { { "localTokenLabel", "0" } }, {}, "Log in via CLI and refresh",
        TokavaneTheme::muted(), "Unknown", TokavaneTheme::muted() });
    return cases;
}

} // namespace

// Builds a real card for each row and reads it back through object names. Those names are part of
// what the test relies on: renaming a label in the card breaks the lookups here.
TEST(ProviderCardTest, textsBadgeAndStatusLine)
{
    for (const CardCase &c : cardCases()) {
        SCOPED_TRACE(c.name);
        // The estimate is computed outside the card and passed in, with the same state and the
        // same instant the card gets. With different instants the two could disagree on whether a
        // window is still running.
        const std::optional<EstimatedWindow> window
            = EstimatedWindow::of(c.state, WindowReferenceKind::largestWindow, std::nullopt, fixtureNow());
        ProviderCard card(c.state, fixtureNow(), Calendar::utc(), window);
        for (const auto &[name, text] : c.texts) {
            // Tests the first character, so only "" takes the branch that expects no label. The
            // dash is a non-empty string and is compared as text.
            if (!*text)
                EXPECT_FALSE(child(&card, QString::fromUtf8(name))) << name;
            else
                EXPECT_EQ(labelText(&card, QString::fromUtf8(name)), QString::fromUtf8(text)) << name;
        }
        for (const auto &[name, value] : c.metrics) {
            if (!*value)
                EXPECT_FALSE(child(&card, QString::fromUtf8(name))) << name;
            else
                EXPECT_EQ(metricValue(&card, QString::fromUtf8(name)), QString::fromUtf8(value)) << name;
        }
        // The state is said once: one badge (the figure's confidence) and one status line.
        EXPECT_EQ(labelText(&card, QStringLiteral("statusLabel")), QString::fromUtf8(c.status));
        EXPECT_EQ(child(&card, QStringLiteral("statusDot"))->property("tint").value<QColor>(), c.statusColor);
        EXPECT_EQ(labelText(&card, QStringLiteral("confidenceBadge")), QString::fromUtf8(c.confidence));
        EXPECT_EQ(textColor(&card, QStringLiteral("confidenceBadge")), c.confidenceColor);
        // Counts labels whose whole text is the health word or the detail. A label matching both
        // counts once, and a longer text that merely contains one of them does not count. None at
        // all is allowed, since the status line may be worded differently from both.
        int mentions = 0;
        for (const QLabel *label : card.findChildren<QLabel *>()) {
            if (label->text() == healthLabel(c.state.health) || label->text() == c.state.detail)
                ++mentions;
        }
        EXPECT_LE(mentions, 1);
        EXPECT_EQ(child<QLabel>(&card, QStringLiteral("providerIcon"))->property("symbol").toString(),
            providerSymbol(c.state.provider));
    }
}

// Text and bar follow different rules. The bar takes the unrounded share, clamped to the range 0
// to 1; the text is rounded but not clamped. So 42.5 fills 0.425 of the bar and reads "43%", while
// 130.2 fills it completely and still reads "130%".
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
        // No estimated window is passed, so the bar found below can only come from the quota.
        ProviderCard card(state, fixtureNow(), Calendar::utc());
        auto *bar = child<QProgressBar>(&card, QStringLiteral("usageBar"));
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction) << c.percent;
        EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::codex());
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("Codex usage"));
        // Asks Qt for what a screen reader would be given, not for a member of the bar. The
        // interface belongs to Qt's accessibility cache and must not be deleted here.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf8(c.value)) << c.percent;
    }
}

// Without current figures, Claude's card is built around its estimated window while one runs: the share of the
// reference with its bar, then the window's tokens, pace and reset. With no window running there is no estimate row,
// no empty bar and no pace: the 30-day total is the figure.
// What a screen reader hears first of each card: the service, then its figure in words and when its window resets.
TEST(ProviderCardTest, aCardIsNamedByItsFigureInWords)
{
    const Instant now = fixtureNow(); // 14:30 UTC
    ProviderState codex = stateOf(Provider::codex, summaryOf([](int i) { return i >= 335 ? 50'000 : 0; }),
        SourceHealth::connected, QStringLiteral("Official usage API"));
    // The weekly window is filled in with a different share and reset, so a name built from the
    // wrong window would show up at once. 41.4 is spoken as 41, and 14:30 plus four hours gives
    // 18:30.
    codex.quota = codexQuota(41.4, now + 4h, QuotaWindow{ 5, now + days(3), 10080 });
    ProviderState unknown = codex;
    unknown.quota = codexQuota(std::nan(""), now + 4h, std::nullopt);
    // Without the quota the name has to fall back to the token total, again 30 x 50,000 = 1.5M.
    // The health changes with it, as a connected source would not fit a state that has only local
    // history.
    ProviderState tokens = codex;
    tokens.quota.reset();
    tokens.health = SourceHealth::localOnly;
    const struct {
        const char *what;
        ProviderState state;
        const char *name;
    } cases[] = {
        { "a live quota", codex, "Codex, 41 percent of the 5-hour window, resets at 18:30" },
        { "Claude Code's figures", claudeWithRecordedFigures(),
            "Claude, 41 percent of the 5-hour window, resets at 17:00" },
        { "Claude's estimate", realisticStates()[0],
            "Claude, an estimated 60 percent of your largest window, resets at 17:00" },
        { "the 30-day total", tokens, "Codex, 1.5M tokens in the last 30 days" },
        { "a percentage that is not a number", unknown, "Codex, usage not known" },
        { "before the first refresh", ProviderMerge::initialState(Provider::claude, now, Calendar::utc()),
            "Claude, Waiting for first refresh" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto window = EstimatedWindow::of(c.state, WindowReferenceKind::largestWindow, std::nullopt, now);
        ProviderCard card(c.state, now, Calendar::utc(), window);
        // Converted to std::string so that the comparison is by content and a mismatch is printed
        // as readable text.
        EXPECT_EQ(card.accessibleName().toStdString(), c.name);
    }
}

TEST(ProviderCardTest, claudesEstimatedWindowOnlyWhileOneRuns)
{
    using K = WindowReferenceKind;
    const Instant now = fixtureNow();
    ProviderState running = realisticStates()[0]; // 1.2M tokens, resets in 2 h 30 min, 12K/min, largest 2M
    // Each variant removes one thing the estimate needs: the running window, the largest completed
    // window to measure against, or the permission. All are copied from `running`, which itself
    // stays unchanged.
    ProviderState quiet = running;
    quiet.window->current.reset();
    ProviderState noHistory = running;
    noHistory.window->largestCompleted.reset();
    ProviderState permission = running;
    permission.health = SourceHealth::permissionRequired;
    ProviderState codex = realisticStates()[1];

    const char *pace = "Window: 1.2M tokens \u00b7 12.0K/min";
    // The percentage and the pace line are separate expectations. With no completed window and no
    // budget there is nothing to divide by, so the percentage and bar are missing, but the window
    // still runs and its tokens, pace and reset are shown. The states are held by reference, so
    // the locals above must outlive this table.
    const struct {
        const char *what;
        const ProviderState &state;
        Instant at;
        K kind;
        std::optional<std::int64_t> budget;
        const char *percent; ///< nullptr: the 30-day total is the figure, no bar
        const char *reference;
        double fraction;
        const char *paceLine; ///< nullptr: no window row
        const char *reset;
    } cases[] = {
        { "running, against the largest window", running, now, K::largestWindow, std::nullopt, "60%",
            "est. of your largest window (2.0M)", 0.6, pace, "Resets in 2 h 30 min" },
        { "running, against a typed budget", running, now, K::budget, 1'000'000, "120%", "est. of your budget (1.0M)",
            1.0, pace, "Resets in 2 h 30 min" },
        { "seen after the reset", running, now + 2h + 30min, K::largestWindow, std::nullopt, nullptr, nullptr, 0,
            nullptr, nullptr },
        { "no window running", quiet, now, K::largestWindow, std::nullopt, nullptr, nullptr, 0, nullptr, nullptr },
        { "no completed window yet and no budget", noHistory, now, K::largestWindow, std::nullopt, nullptr, nullptr, 0,
            pace, "Resets in 2 h 30 min" },
        { "no permission", permission, now, K::largestWindow, std::nullopt, nullptr, nullptr, 0, nullptr, nullptr },
        { "codex has no estimate", codex, now, K::largestWindow, std::nullopt, nullptr, nullptr, 0, nullptr, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's own instant goes to both the card and the estimate. In "seen after the reset"
        // it is exactly the reset time, 2 h 30 min on, and the window already counts as over.
        ProviderCard card(c.state, c.at, Calendar::utc(), EstimatedWindow::of(c.state, c.kind, c.budget, c.at));
        auto *bar = child<UsageBar>(&card, QStringLiteral("windowBar"));
        // Has to be an ASSERT: the checks below dereference the bar whenever a percentage is
        // expected.
        ASSERT_EQ(bool(bar), c.percent != nullptr);
        if (c.percent) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowPercentLabel")), QString::fromUtf8(c.percent));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowReferenceLabel")), QString::fromUtf8(c.reference));
            // Against the largest window this is 1.2M / 2.0M = 0.6. Against the 1.0M budget it is
            // 1.2, which the text shows as 120% and the bar caps at 1.0.
            EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction);
            EXPECT_EQ(bar->valueText(), QStringLiteral("est. ") + QString::fromUtf8(c.percent));
            EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::claude());
            EXPECT_EQ(labelText(&card, QStringLiteral("confidenceBadge")), QStringLiteral("Estimated"));
            EXPECT_FALSE(child(&card, QStringLiteral("localTokenLabel")));
        } else if (!c.state.quota) {
            // Reached only by states without a quota. Where there is one, the main figure may be
            // the quota's share, and the 30-day caption cannot be expected.
            EXPECT_FALSE(child(&card, QStringLiteral("windowPercentLabel")));
            EXPECT_EQ(labelText(&card, QStringLiteral("tokensCaptionLabel")), QStringLiteral("tokens / 30D"));
        }
        // Checked for every row, whatever the percentage, because the window row can appear
        // without a bar.
        EXPECT_EQ(bool(child(&card, QStringLiteral("windowLabel"))), c.paceLine != nullptr);
        if (c.paceLine) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowLabel")), QString::fromUtf8(c.paceLine));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowResetLabel")), QString::fromUtf8(c.reset));
        }
    }
}
