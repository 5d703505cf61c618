// SPDX-License-Identifier: GPL-3.0-or-later
// Each analytics tab with a realistic year of history.
#include "AnalyticsFixture.h"
#include "Screenshots.h"
#include "core/UsageAggregates.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedStore.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/OverviewView.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/ServicesView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tokavane;
using namespace tokavane::testing;

namespace
{

/// A working developer's year: quiet weekends, a few days off, growing use towards today.
std::int64_t realisticTokens(int day, double scale, unsigned seed)
{
    // The mixing uses no random source, so the same day and seed give the same count on each run
    // and the pictures stay comparable. Unsigned arithmetic wraps by definition, which the
    // multiplications rely on.
    unsigned x = unsigned(day) * 2654435761u ^ seed;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // A value from 0.000 to 0.999 in steps of a thousandth.
    const double noise = double(x % 1000) / 1000.0;
    // Weekends are counted from the day index, not from the calendar. Six in ten values of the
    // noise give nothing; the rest give 12 to 20 percent of the scale.
    if (day % 7 == 5 || day % 7 == 6)
        return noise < 0.6 ? 0 : std::int64_t(scale * 0.2 * noise);
    if (noise < 0.08)
        return 0;
    // Rises from 0.3 on day 0 to 1.0 on day 364. With a scale of 16,000,000 and a noise of 0.5,
    // that is about 4.3 million tokens on the first day and 14.4 million on the last.
    const double growth = 0.3 + 0.7 * double(day) / 364.0;
    return std::int64_t(scale * growth * (0.4 + noise));
}

/// One service's share of the day: its model, the folder it ran in and its part of the day's tokens.
struct Share {
    // Borrowed, not owned: the callers pass string literals, and each sample gets its own copy.
    const char *model;
    QString folder;
    // A fraction of the day; the parts in each list below add up to 1, so the day's total is
    // handed out whole apart from rounding.
    double part;
};

/// A heavy year of one service's requests: each day's tokens shared out among models and folders and cut into
/// requests of at most 120,000 tokens, most of them read from the prompt cache as an agent's are.
std::vector<UsageSample> realisticRequests(
    Provider provider, double scale, unsigned seed, int firstDay, const std::vector<Share> &shares)
{
    std::vector<UsageSample> samples;
    // Midnight in UTC, the same calendar the summaries are computed with, so a request falls on
    // the same day in both.
    const Instant today = Calendar::utc().startOfDay(fixtureNow());
    // Day 364 is today. A later first day shortens the history: 120 starts it 244 days ago.
    for (int day = firstDay; day < 365; ++day) {
        const std::int64_t total = realisticTokens(day, scale, seed);
        for (std::size_t s = 0; s < shares.size(); ++s) {
            std::int64_t left = std::int64_t(double(total) * shares[s].part);
            // A day without tokens yields no request at all. The counter also places the requests
            // 37 seconds apart, starting over after four hours.
            for (int n = 0; left > 0; ++n) {
                // The last request carries the remainder: 300,000 tokens become 120,000, 120,000
                // and 60,000.
                const std::int64_t tokens = std::min<std::int64_t>(left, 120'000);
                left -= tokens;
                UsageSample sample;
                sample.provider = provider;
                // Working hours, one request after another; today's all before noon.
                sample.timestamp = today - std::chrono::days(364 - day) + std::chrono::hours(8)
                    + std::chrono::seconds((n * 37 + int(s) * 11) % (4 * 3600));
                sample.model = std::string(shares[s].model);
                sample.project = shares[s].folder.toStdString();
                // For a full request of 120,000 tokens, the Codex split gives 24,000 and 6,000,
                // which leaves 90,000 to the cache.
                if (provider == Provider::claude)
                    sample.kinds = TokenKinds{ tokens / 100, tokens * 3 / 100, tokens * 6 / 100, tokens * 2 / 100, 0 };
                else
                    sample.kinds = TokenKinds{ tokens / 5, tokens / 20, 0, 0, 0 };
                // Set last because it takes whatever the other kinds leave, including what their
                // integer divisions drop. The kinds therefore add up to the request's total.
                sample.kinds.cacheRead = tokens - sample.kinds.sum();
                sample.totalTokens = tokens;
                samples.push_back(sample);
            }
        }
    }
    return samples;
}

// Summary, model list and the attached aggregates all come from the same samples, so the cards of
// one picture cannot contradict each other.
ProviderState stateOfRequests(
    Provider provider, const std::vector<UsageSample> &samples, SourceHealth health, const QString &detail)
{
    auto aggregates = std::make_shared<const UsageAggregates>(
        UsageAggregates::fromSamples(provider, samples, UsageAggregates::recentStart(fixtureNow())));
    // The fixture's time and UTC stand in for the real clock and the local zone, which keeps the
    // figures the same wherever the target runs.
    ProviderState state = stateOf(provider, aggregates->summary(fixtureNow(), Calendar::utc()), health, detail);
    state.models = aggregates->modelUsage(fixtureNow(), Calendar::utc());
    state.aggregates = aggregates;
    state.updatedAt = fixtureNow();
    return state;
}

std::vector<ProviderState> realisticStates()
{
    // The projects lie in the home folder of whoever runs this, with the home folder itself and
    // one folder outside it as further cases.
    const QString home = QDir::homePath();
    ProviderState claude = stateOfRequests(Provider::claude,
        realisticRequests(Provider::claude, 16'000'000, 17, 0,
            { { "claude-sonnet-4-5-20250929", home + QStringLiteral("/src/tokavane"), 0.40 },
                { "claude-sonnet-4-5-20250929", home + QStringLiteral("/src/webshop"), 0.22 },
                { "claude-opus-4-1-20250805", home + QStringLiteral("/src/tokavane"), 0.21 },
                { "claude-opus-4-1-20250805", QStringLiteral("/srv/infra"), 0.10 },
                { "claude-haiku-4-5-20251001", home, 0.07 } }),
        SourceHealth::localOnly, QStringLiteral("Observed from local history"));
    // Another seed than Claude's, so that the two services do not rest on the same days.
    ProviderState codex = stateOfRequests(Provider::codex,
        realisticRequests(Provider::codex, 5'000'000, 91, 120,
            { { "gpt-5-codex", home + QStringLiteral("/src/webshop"), 0.7 },
                { "gpt-5", home + QStringLiteral("/src/tokavane"), 0.2 },
                // A model newer than the price table: its tokens are unpriced.
                { "gpt-5.2-codex", home + QStringLiteral("/src/webshop"), 0.1 } }),
        SourceHealth::connected, QStringLiteral("Official usage API"));
    // Both reset times lie after the fixture's time, 3 and 80 hours ahead, so neither window has
    // run out in the picture.
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    quota.primary = QuotaWindow{ 42, fixtureNow() + std::chrono::hours(3), 300 };
    quota.secondary = QuotaWindow{ 61, fixtureNow() + std::chrono::hours(80), 10080 };
    codex.quota = quota;
    return { claude, codex };
}

/// The tab as the popover shows it: 420 wide below the header and the tab picker, on the canvas.
template <typename View>
void shoot(UsageStore *store, const QString &file, const char *press = nullptr, int height = 560)
{
    // Built anew for each shot, so a button pressed for one picture is not still pressed in the
    // view of the next.
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = TokavaneTheme::palette();
    host.setPalette(palette);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The host owns the view as its parent and deletes it when this function returns.
    auto *view = new View(store, &host);
    layout->addWidget(view);
    // The name must be the object name of a button inside the view. It is pressed before the host
    // is shown, so the layout below already fits the chosen state.
    if (press)
        view->template findChild<QAbstractButton *>(QString::fromLatin1(press))->click();
    host.resize(420, height);
    host.show();
    // Lets Qt deliver the pending layout and paint events before the picture is taken.
    QApplication::processEvents();
    // A failed assertion in here returns from the saving function only; the shots after it are
    // still taken.
    save(host, file);
}

} // namespace

TEST(Screenshots, analyticsTabsWithAYearOfHistory)
{
    test::RecordedStore env(fixtureNow());
    ASSERT_TRUE(env.dir.isValid());
    UsageStore *store = env.store.get();
    env.source->publish(realisticStates(), fixtureNow(), true);
    shoot<DashboardView>(store, QStringLiteral("dashboard.png"));
    // The whole tab at once at each range, the cards by model and project included.
    shoot<DashboardView>(store, QStringLiteral("dashboard-7d.png"), "rangePicker_7D", 860);
    shoot<DashboardView>(store, QStringLiteral("dashboard-30d.png"), "rangePicker_30D", 860);
    shoot<DashboardView>(store, QStringLiteral("dashboard-6m.png"), "rangePicker_6M", 860);
    shoot<RankingView>(store, QStringLiteral("ranking.png"));
    shoot<ServicesView>(store, QStringLiteral("services.png"));
    // The same states again with only the access flag turned off, so the two pictures of the
    // services differ by nothing else.
    env.source->publish(realisticStates(), fixtureNow(), false);
    shoot<ServicesView>(store, QStringLiteral("services-no-access.png"));
    // Access is back on, so the dashboard is empty for want of states and not for want of
    // permission.
    env.source->publish({}, fixtureNow(), true);
    shoot<DashboardView>(store, QStringLiteral("dashboard-empty.png"));
}

TEST(Screenshots, rankingOfThreeMachinesOfTwoPeople)
{
    test::RecordedStore env(fixtureNow());
    ASSERT_TRUE(env.dir.isValid());
    UsageStore *store = env.store.get();
    // The preferences are set before a view exists, so each view is built with sharing already on.
    // The folder is only a name here; the test does not create it.
    env.preferences().setShareFolder(QStringLiteral("/home/ann/Sync"));
    env.preferences().setSharePersonName(QStringLiteral("Ann"));
    env.preferences().setRankingPrivate(false);
    const auto machine
        = [](const char *id, const char *name, const char *person, std::int64_t claude, std::int64_t codex, bool own) {
              SharedMachine m;
              m.id = QString::fromLatin1(id);
              m.machineName = QString::fromLatin1(name);
              m.personName = QString::fromLatin1(person);
              m.isThisMachine = own;
              // Claude's count comes first, then Codex's.
              m.tokens30Days = { claude, codex };
              return m;
          };
    // Ann's two machines make 54,000,000 Claude tokens against Bo's 38,000,000, while Bo leads in
    // Codex with 22,500,000 against 6,300,000. The two boards thus have different leaders.
    UsageSnapshot snapshot{ realisticStates(), fixtureNow(), true, std::nullopt,
        { machine("a1", "ann-laptop", "Ann", 41'200'000, 6'300'000, true),
            machine("a2", "ann-desktop", "Ann", 12'800'000, 0, false),
            machine("b1", "bo-workstation", "Bo", 38'000'000, 22'500'000, false) },
        std::nullopt };
    env.source->publish(snapshot);
    shoot<RankingView>(store, QStringLiteral("ranking-team.png"), nullptr, 680);
    shoot<RankingView>(store, QStringLiteral("ranking-team-codex.png"), "boardPicker_Codex", 680);
    shoot<DashboardView>(store, QStringLiteral("dashboard-machines.png"), "machineScopePicker_All machines", 1100);
    shoot<OverviewView>(store, QStringLiteral("overview-all-machines.png"), "machineScopePicker_All machines", 680);
    // A copy, so the added machine does not alter the first snapshot.
    UsageSnapshot skipped = snapshot;
    skipped.sharedMachines.push_back(machine("c1", "old-mac", "Cy", 0, 0, false));
    // The text is the reason the machine's file was passed over; its counts stay at zero.
    skipped.sharedMachines.back().skipped = QStringLiteral("Written by a newer version of Tokavane");
    env.source->publish(skipped);
    shoot<ServicesView>(store, QStringLiteral("services-shared.png"), nullptr, 680);
    // Comes last because the shots above need the folder. The snapshot published before still
    // lists the machines.
    env.preferences().setShareFolder({});
    shoot<RankingView>(store, QStringLiteral("ranking-no-folder.png"), "submitRankingButton", 680);
    // No state for Gemini is published in this test, so this board has no usage of its own to draw
    // on.
    shoot<RankingView>(store, QStringLiteral("ranking-gemini.png"), "boardPicker_Gemini", 680);
}
