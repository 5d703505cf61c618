// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/Analytics.h"

#include "AnalyticsFixture.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/ServiceRow.h"

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::testing;

namespace
{

// Claude comes first and Codex second, both with readable local history. The whole amount falls on
// the newest day, so each argument is that service's total for today and for each range that ends
// today.
std::vector<ProviderState> twoStates(std::int64_t claudeTotal, std::int64_t codexTotal)
{
    return { stateOf(Provider::claude, summaryWithTotal(claudeTotal)),
        stateOf(Provider::codex, summaryWithTotal(codexTotal)) };
}

} // namespace

TEST(AnalyticsTest, HypotheticalCostAtThreeDollarsPerMillion)
{
    // One row gives the two services' 30-day tokens and the exact text expected for their joint
    // cost.
    struct Case {
        std::int64_t claude;
        std::int64_t codex;
        const char *expected;
    };
    // The tokens of both services are summed before the price is applied: 600,000 + 400,000 is one
    // million, so $3.00. 1,234,567 tokens cost 3.703701 and show as $3.70. The pair 1,666 and
    // 1,667 sits on either side of half a cent, which pins rounding to the nearest cent rather
    // than cutting off.
    const Case cases[] = {
        { 0, 0, "$0.00" }, { 600000, 400000, "$3.00" }, { 1234567, 0, "$3.70" }, { 999, 0, "$0.00" },
        { 1666, 0, "$0.00" }, // 0.004998 rounds down
        { 1667, 0, "$0.01" }, // 0.005001 rounds up
        { 1000000000, 234000000, "$3702.00" }, // no thousands separator
    };
    for (const Case &c : cases)
        EXPECT_EQ(Analytics::hypotheticalCost(twoStates(c.claude, c.codex)), QString::fromLatin1(c.expected))
            << c.claude << " + " << c.codex;
    // An empty list costs zero and is not an error.
    EXPECT_EQ(Analytics::hypotheticalCost({}), QStringLiteral("$0.00"));
}

// A figure is a measurement once a log was read, unless the grant has gone; until then "—". A chart without a
// token says why in one line.
TEST(AnalyticsTest, UnknownHistoryGivesDashesAndEmptyChartsSaySo)
{
    // A zero summary alone doesn't mean "unknown". This state becomes unknown only when hasHistory
    // is cleared on the next line, because stateOf() sets it to true.
    ProviderState unread = stateOf(Provider::claude, summaryWithTotal(0), SourceHealth::unavailable);
    unread.hasHistory = false;
    // hasHistory stays true here, so the lost permission alone has to make the figure unknown.
    ProviderState denied = stateOf(Provider::codex, summaryWithTotal(0), SourceHealth::permissionRequired);
    // The same health as the unread state, but with history: a service that is unavailable still
    // counts as measured once its log was read.
    const ProviderState readEmpty = stateOf(Provider::codex, summaryWithTotal(0), SourceHealth::unavailable);
    const ProviderState used = stateOf(Provider::claude, summaryWithTotal(1500));
    // Day 300 is 64 days before today (364 - 300). It lies outside the 30-day window, days 335 to
    // 364, and inside the 180-day one, days 185 to 364.
    const ProviderState usedLongAgo = stateOf(Provider::claude, summaryOf([](int i) { return i == 300 ? 9 : 0; }));
    // Each row checks one set of states against the figure and against the notes for a short and a
    // long range. An empty note means that the chart has something to draw.
    struct Case {
        const char *name;
        std::vector<ProviderState> states;
        const char *figure; ///< knownTokenText of 1500
        const char *trendNote; ///< emptyChartText over 30 days
        const char *halfYearNote; ///< over 180 days
    };
    // One readable service is enough to turn the dash into a figure, as the second and third rows
    // show. An empty list counts as known, not as unread, so it gets the figure and the "No
    // tokens" notes.
    const Case cases[] = {
        { "nothing read yet", { unread, denied }, "\u2014", "No usage read yet", "No usage read yet" },
        { "read and found nothing", { unread, readEmpty }, "1.5K", "No tokens in the last 30 days",
            "No tokens in the last 6 months" },
        { "tokens today", { used, denied }, "1.5K", "", "" },
        { "tokens only two months ago", { usedLongAgo }, "1.5K", "No tokens in the last 30 days", "" },
        { "no states at all", {}, "1.5K", "No tokens in the last 30 days", "No tokens in the last 6 months" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The amount is always 1500, whatever the states hold, so only the choice between the dash
        // and the formatted number is tested.
        EXPECT_EQ(Analytics::knownTokenText(c.states, 1500), QString::fromUtf8(c.figure));
        EXPECT_EQ(Analytics::emptyChartText(c.states, 30), QString::fromUtf8(c.trendNote));
        // 180 days are worded as "6 months", while 30 above and 7 below are given in days.
        EXPECT_EQ(Analytics::emptyChartText(c.states, 180), QString::fromUtf8(c.halfYearNote));
    }
    EXPECT_EQ(Analytics::emptyChartText({ readEmpty }, 7), QStringLiteral("No tokens in the last 7 days"));
}

// A day without tokens gets a fixed 0.08. From the first token on the value is 0.2 + 0.8 * tokens
// / max, so half of the maximum gives 0.2 + 0.4 = 0.6. The step from 0.08 to just over 0.2 keeps a
// day with a single token apart from an empty one.
TEST(AnalyticsTest, HeatIntensityIsContinuous)
{
    struct Case {
        std::int64_t tokens;
        std::int64_t max;
        double expected;
    };
    // With a maximum of 1 a single token already reaches full intensity. Three tokens against a
    // maximum of 1 would give 2.6 by the formula, and the result stays at 1.0.
    const Case cases[] = {
        { 0, 1, 0.08 }, { 0, 1000000, 0.08 }, { 1, 1000000, 0.2000008 }, { 500000, 1000000, 0.6 },
        { 1000000, 1000000, 1.0 }, { 1, 1, 1.0 }, { 3, 1, 1.0 }, // capped
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(Analytics::heatIntensity(c.tokens, c.max), c.expected) << c.tokens << "/" << c.max;
}

TEST(AnalyticsTest, CombinedDaysAddByPositionAndMaxTokens)
{
    // No states, or a first state without days: nothing to show, and the scale still divides by 1.
    EXPECT_TRUE(Analytics::combinedDays({}).empty());
    // The state exists, but a default UsageSummary has no days, so the result is as empty as for
    // no states at all.
    EXPECT_TRUE(Analytics::combinedDays({ stateOf(Provider::claude, UsageSummary()) }).empty());
    EXPECT_EQ(Analytics::maxTokens({}), 1);

    // The two series differ by a factor of two, so day i must add up to i + 2i = 3i. A sum that
    // dropped or repeated a service would show at once: day 100 gives 100 + 200 = 300.
    const std::vector<ProviderState> states{ stateOf(Provider::claude, summaryOf([](int i) { return i; })),
        stateOf(Provider::codex, summaryOf([](int i) { return 2 * i; })) };
    const std::vector<DailyUsage> days = Analytics::combinedDays(states);
    // Fatal on a mismatch, since the lines below index up to 364.
    ASSERT_EQ(days.size(), 365u);
    // The combined days carry the dates of the first state.
    EXPECT_EQ(days[0].date, states[0].summary.last365Days[0].date);
    EXPECT_EQ(days[0].tokens, 0);
    EXPECT_EQ(days[100].tokens, 300);
    EXPECT_EQ(days[364].tokens, 3 * 364);
    EXPECT_EQ(Analytics::maxTokens(days), 3 * 364);

    // Every day empty: maxTokens is 1 and every cell is at the empty opacity.
    const auto zero = Analytics::combinedDays({ stateOf(Provider::claude, summaryOf([](int) { return 0; })) });
    EXPECT_EQ(Analytics::maxTokens(zero), 1);

    // Sums go by position: a shorter later series adds its entries to the first positions and nothing after.
    UsageSummary shorter = summaryOf([](int) { return 5; });
    // resize() keeps the front of the series, which is the oldest ten days. Position 9 is
    // therefore the last to receive 1 + 5 = 6, and position 10 holds only the first state's 1.
    shorter.last365Days.resize(10);
    const auto mixed = Analytics::combinedDays(
        { stateOf(Provider::claude, summaryOf([](int) { return 1; })), stateOf(Provider::codex, shorter) });
    ASSERT_EQ(mixed.size(), 365u);
    EXPECT_EQ(mixed[9].tokens, 6);
    EXPECT_EQ(mixed[10].tokens, 1);
    EXPECT_EQ(mixed.back().tokens, 1);
}

// The points come as one block per service in the order of the states, each block running from the
// oldest to the newest day of the range. For 30 days, indices 0 to 29 are Claude's and 30 to 59
// Codex's.
TEST(AnalyticsTest, ChartPointsPerRange)
{
    // Claude's tokens equal the day index, so a point's value tells which day it came from.
    // Codex's constant 7 tells its block apart at the end.
    const std::vector<ProviderState> states{ stateOf(Provider::claude, summaryOf([](int i) { return i; })),
        stateOf(Provider::codex, summaryOf([](int) { return 7; })) };
    for (int range : Analytics::dashboardRanges) {
        const std::vector<ChartPoint> points = Analytics::chartPoints(states, range);
        // Fatal on a mismatch, because front(), back() and the indices below need a filled vector.
        ASSERT_EQ(points.size(), std::size_t(2 * range)) << range;
        EXPECT_EQ(points.front().provider, QStringLiteral("Claude"));
        // The first day of the range has index 365 - range, for example 335 for 30 days, and its
        // token count is the same number.
        EXPECT_EQ(points.front().tokens, 365 - range);
        // The last point of the first block must be today, so the range ends at the newest day
        // without a gap.
        EXPECT_EQ(points[std::size_t(range) - 1].date, states[0].summary.last365Days.back().date);
        EXPECT_EQ(points[std::size_t(range)].provider, QStringLiteral("Codex"));
        EXPECT_EQ(points.back().tokens, 7);
    }
    EXPECT_TRUE(Analytics::chartPoints({}, 30).empty());
}

// "Overall" adds up the services, and a service's board counts that service alone. A board that
// matches no state gives 0, and the match is case-sensitive: "claude" finds nothing although
// "Claude" does.
TEST(AnalyticsTest, MonthlyTotalPerBoard)
{
    const auto states = twoStates(1200000, 300000);
    struct Case {
        const char *board;
        std::int64_t expected;
    };
    const Case cases[]
        = { { "Overall", 1500000 }, { "Claude", 1200000 }, { "Codex", 300000 }, { "Gemini", 0 }, { "claude", 0 } };
    for (const Case &c : cases)
        EXPECT_EQ(Analytics::monthlyTotal(states, QString::fromLatin1(c.board)), c.expected) << c.board;
    // Walks the list that the code itself offers, so a board added there is also checked against
    // an empty list of states.
    for (const QString &board : Analytics::rankingBoards())
        EXPECT_EQ(Analytics::monthlyTotal({}, board), 0) << board.toStdString();
}

TEST(AnalyticsTest, SumsSaturateInsteadOfOverflowing)
{
    // Each service already holds the largest 64-bit value, so adding the second one would
    // overflow, which is undefined for signed integers. The sum has to stay at that maximum.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const auto states = twoStates(max, max);
    EXPECT_EQ(Analytics::thirtyDayTotal(states), max);
    EXPECT_EQ(Analytics::monthlyTotal(states, QStringLiteral("Overall")), max);
}

TEST(AnalyticsTest, ConnectedCountAndServiceRows)
{
    // One row ties a health value to its label, its colour and its share in the connected count.
    struct Case {
        SourceHealth health;
        const char *status;
        QColor color;
        int connected;
    };
    // Only SourceHealth::connected counts as a connected account. Local history, though readable,
    // counts 0, and so does a stale quota. Those two share a colour, so the label is what tells
    // them apart.
    const Case cases[] = {
        { SourceHealth::connected, "Connected", TokavaneTheme::success(), 1 },
        { SourceHealth::localOnly, "Local history", TokavaneTheme::claude(), 0 },
        { SourceHealth::stale, "Stale", TokavaneTheme::claude(), 0 },
        { SourceHealth::permissionRequired, "Permission", TokavaneTheme::warning(), 0 },
        { SourceHealth::unavailable, "Unavailable", TokavaneTheme::muted(), 0 },
    };
    for (const Case &c : cases) {
        // The summary is empty because the row depends on provider, health and detail. The detail
        // text is arbitrary and must come through unchanged.
        const ProviderState state = stateOf(Provider::codex, UsageSummary(), c.health, QStringLiteral("any detail"));
        const ServiceRow row = ServiceRow::fromState(state);
        EXPECT_EQ(row.name, QStringLiteral("Codex"));
        EXPECT_EQ(row.symbol, QStringLiteral("chevron.left.forwardslash.chevron.right"));
        EXPECT_EQ(row.detail, QStringLiteral("any detail"));
        EXPECT_EQ(row.status, QString::fromLatin1(c.status));
        EXPECT_EQ(row.statusColor, c.color) << c.status;
        // A list of one state makes the count either 0 or 1, so each health value is judged by
        // itself.
        EXPECT_EQ(Analytics::connectedCount({ state }), c.connected) << c.status;
    }
    EXPECT_EQ(Analytics::connectedCountText(0), QStringLiteral("Connected Accounts (0)"));
    EXPECT_EQ(Analytics::connectedCountText(12), QStringLiteral("Connected Accounts (12)"));

    // These rows are built from no ProviderState at all. Their order is part of the check, as the
    // services page shows them in the same order.
    const auto announced = ServiceRow::announced();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].name, QStringLiteral("Gemini"));
    EXPECT_EQ(announced[0].symbol, QStringLiteral("diamond"));
    EXPECT_EQ(announced[0].detail, QStringLiteral("CLI support staged"));
    EXPECT_EQ(announced[1].name, QStringLiteral("Windsurf"));
    EXPECT_EQ(announced[1].symbol, QStringLiteral("wind"));
    EXPECT_EQ(announced[1].detail, QStringLiteral("Credential boundary staged"));
    for (const ServiceRow &row : announced)
        EXPECT_EQ(row.status, QStringLiteral("Coming Soon"));
}

TEST(AnalyticsTest, ServiceRowSaysWhyTheQuotaIsMissing)
{
    // The home folder is passed in, so the shortened paths don't depend on the account that runs
    // the test.
    const QString home = QStringLiteral("/home/ada");
    using Reason = QuotaFailure::Reason;
    // The note is compared as a whole sentence, punctuation included, so a change of wording has
    // to be made here as well.
    struct Case {
        const char *name;
        QuotaFailure failure;
        QString note;
    };
    // A searched path that ends in /codex is shown as its folder, while /srv/my-codex stays whole.
    // /home/adam must not turn into "~m", since only the complete folder name counts as home. Of
    // seven places five are named and "2 more" counted. A line break in the tool's message becomes
    // a space, and 400 characters are cut to 159 plus the ellipsis, 160 in all.
    const Case cases[] = {
        { "not found, folders once each and home as ~",
            { Reason::notFound,
                { QStringLiteral("/srv/my-codex"), QStringLiteral("/home/ada/.local/bin/codex"),
                    QStringLiteral("/usr/bin/codex"), QStringLiteral("/usr/bin/codex"),
                    QStringLiteral("/home/adam/bin/codex") },
                {} },
            QStringLiteral("No live quota: the codex CLI was not found (looked in /srv/my-codex, ~/.local/bin, "
                           "/usr/bin, /home/adam/bin). Name it in Settings \u2192 Accounts.") },
        { "not found on a long PATH: the first places, then how many more",
            { Reason::notFound,
                { QStringLiteral("/home/ada/.local/bin/codex"), QStringLiteral("/usr/local/bin/codex"),
                    QStringLiteral("/usr/bin/codex"), QStringLiteral("/a/codex"), QStringLiteral("/b/codex"),
                    QStringLiteral("/c/codex"), QStringLiteral("/d/codex") },
                {} },
            QStringLiteral("No live quota: the codex CLI was not found (looked in ~/.local/bin, /usr/local/bin, "
                           "/usr/bin, /a, /b and 2 more places). Name it in Settings \u2192 Accounts.") },
        { "not found, nothing searched", { Reason::notFound, {}, {} },
            QStringLiteral("No live quota: the codex CLI was not found. Name it in Settings \u2192 Accounts.") },
        { "not logged in, in the tool's words",
            { Reason::notLoggedIn, {}, QStringLiteral("codex account authentication\nrequired to read rate limits") },
            QStringLiteral("No live quota: the codex CLI is not logged in (\u201Ccodex account authentication "
                           "required to read rate limits\u201D). Run \u201Ccodex login\u201D, then refresh.") },
        { "not logged in, no words", { Reason::notLoggedIn, {}, {} },
            QStringLiteral(
                "No live quota: the codex CLI is not logged in. Run \u201Ccodex login\u201D, then refresh.") },
        { "timed out", { Reason::timedOut, {}, {} },
            QStringLiteral("No live quota: the codex CLI did not answer in time.") },
        { "no answer", { Reason::noAnswer, {}, QStringLiteral("the output ended without an answer") },
            QStringLiteral("No live quota: the codex CLI gave no answer (the output ended without an answer).") },
        { "a long message is cut", { Reason::noAnswer, {}, QString(400, QLatin1Char('x')) },
            QStringLiteral("No live quota: the codex CLI gave no answer (") + QString(159, QLatin1Char('x'))
                + QChar(0x2026) + QStringLiteral(").") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServiceRow::quotaNote(c.failure, home), c.note);
        // The same failure also goes through a state, which checks that fromState() takes its note
        // from quotaFailure and passes the home folder on.
        ProviderState state = stateOf(Provider::codex, UsageSummary(), SourceHealth::unavailable);
        state.quotaFailure = c.failure;
        EXPECT_EQ(ServiceRow::fromState(state, home).note, c.note);
    }
    // Without a quotaFailure the note is empty, which is how a row says that there is nothing to
    // explain.
    EXPECT_TRUE(ServiceRow::fromState(stateOf(Provider::codex, UsageSummary()), home).note.isEmpty());
}

// Tokens per model over each range, added up by hand: Claude's opus 400 today, sonnet 100 today and 5,000 ten days
// ago; Codex's gpt-5 1,000 three days ago and 200 unnamed a hundred days ago.
TEST(AnalyticsTest, ModelRowsPerRangeMostFirst)
{
    // The ages are chosen so that each wider range brings in something new: the record of ten days
    // ago enters at 30 days, the one of a hundred days ago at 180.
    const std::vector<ProviderState> states = {
        stateWithModels(Provider::claude,
            { { "claude-opus-4-1", 0, 400 }, { "claude-sonnet-4-5", 0, 100 }, { "claude-sonnet-4-5", 10, 5000 } }),
        stateWithModels(Provider::codex, { { "gpt-5", 3, 1000 }, { std::nullopt, 100, 200 } }),
    };
    using R = Analytics::ModelRow;
    // Each share is the row's tokens divided by the sum over all rows of that range: 1,500, then
    // 6,500, then 6,700. Sonnet's two records merge into one row of 5,100 from 30 days on, which
    // moves it from last place to first. Tokens without a model name get a row of their own
    // instead of being dropped.
    const struct {
        int range;
        std::vector<R> rows;
    } cases[] = {
        { 7,
            { R{ Provider::codex, QStringLiteral("gpt-5"), 1000, 1000.0 / 1500 },
                R{ Provider::claude, QStringLiteral("claude-opus-4-1"), 400, 400.0 / 1500 },
                R{ Provider::claude, QStringLiteral("claude-sonnet-4-5"), 100, 100.0 / 1500 } } },
        { 30,
            { R{ Provider::claude, QStringLiteral("claude-sonnet-4-5"), 5100, 5100.0 / 6500 },
                R{ Provider::codex, QStringLiteral("gpt-5"), 1000, 1000.0 / 6500 },
                R{ Provider::claude, QStringLiteral("claude-opus-4-1"), 400, 400.0 / 6500 } } },
        { 180,
            { R{ Provider::claude, QStringLiteral("claude-sonnet-4-5"), 5100, 5100.0 / 6700 },
                R{ Provider::codex, QStringLiteral("gpt-5"), 1000, 1000.0 / 6700 },
                R{ Provider::claude, QStringLiteral("claude-opus-4-1"), 400, 400.0 / 6700 },
                R{ Provider::codex, QStringLiteral("Model not logged"), 200, 200.0 / 6700 } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        EXPECT_EQ(Analytics::modelRows(states, c.range), c.rows);
    }
    // A service whose history cannot be read adds nothing; ties go by service, then name.
    std::vector<ProviderState> blocked = states;
    // The Codex records stay in the state and only its health changes, so the missing gpt-5 row is
    // due to the permission alone. Claude's two models remain.
    blocked[1].health = SourceHealth::permissionRequired;
    EXPECT_EQ(Analytics::modelRows(blocked, 7).size(), 2u);
    // Both orders are reversed on purpose: Codex stands before Claude, and "z" before "a". The
    // expected order can then come only from sorting, not from the input.
    const std::vector<ProviderState> ties = { stateWithModels(Provider::codex, { { "b", 0, 5 } }),
        stateWithModels(Provider::claude, { { "z", 0, 5 }, { "a", 0, 5 } }) };
    // A range of 1 covers today alone, where all three records lie with 5 tokens each.
    const auto tied = Analytics::modelRows(ties, 1);
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].model, QStringLiteral("a"));
    EXPECT_EQ(tied[1].model, QStringLiteral("z"));
    EXPECT_EQ(tied[2].provider, Provider::codex);
}
