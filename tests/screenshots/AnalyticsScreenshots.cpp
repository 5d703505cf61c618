// SPDX-License-Identifier: GPL-3.0-or-later
// Each analytics tab with a realistic year of history.
#include "AnalyticsFixture.h"
#include "Screenshots.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedStore.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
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
    unsigned x = unsigned(day) * 2654435761u ^ seed;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const double noise = double(x % 1000) / 1000.0;
    if (day % 7 == 5 || day % 7 == 6)
        return noise < 0.6 ? 0 : std::int64_t(scale * 0.2 * noise);
    if (noise < 0.08)
        return 0;
    const double growth = 0.3 + 0.7 * double(day) / 364.0;
    return std::int64_t(scale * growth * (0.4 + noise));
}

std::vector<ProviderState> realisticStates()
{
    ProviderState claude
        = stateOf(Provider::claude, summaryOf([](int day) { return realisticTokens(day, 4'000'000, 17); }),
            SourceHealth::localOnly, QStringLiteral("Observed from local history"));
    ProviderState codex = stateOf(Provider::codex,
        summaryOf([](int day) { return day < 120 ? 0 : realisticTokens(day, 1'500'000, 91); }), SourceHealth::connected,
        QStringLiteral("Official usage API"));
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    quota.primary = QuotaWindow{ 42, fixtureNow() + std::chrono::hours(3), 300 };
    quota.secondary = QuotaWindow{ 61, fixtureNow() + std::chrono::hours(80), 10080 };
    codex.quota = quota;
    codex.updatedAt = fixtureNow();
    claude.updatedAt = fixtureNow();
    // Each service's days shared out among its models, so the card by model has rows to show.
    const auto split = [](const ProviderState &state, const std::vector<std::pair<const char *, double>> &shares) {
        std::vector<ModelUsage> models;
        for (const auto &[name, share] : shares) {
            ModelUsage model;
            if (name)
                model.model = std::string(name);
            model.summary = state.summary;
            for (DailyUsage &day : model.summary.last365Days)
                day.tokens = std::int64_t(double(day.tokens) * share);
            model.summary.last30Days.assign(model.summary.last365Days.end() - 30, model.summary.last365Days.end());
            models.push_back(model);
        }
        return models;
    };
    claude.models
        = split(claude, { { "claude-sonnet-4-5", 0.62 }, { "claude-opus-4-1", 0.31 }, { "claude-haiku-4-5", 0.07 } });
    codex.models = split(codex, { { "gpt-5-codex", 0.8 }, { "gpt-5", 0.2 } });
    return { claude, codex };
}

/// The tab as the popover shows it: 420 wide below the header and the tab picker, on the canvas.
template <typename View>
void shoot(UsageStore *store, const QString &file, const char *press = nullptr, int height = 560)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = TokavaneTheme::palette();
    host.setPalette(palette);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new View(store, &host);
    layout->addWidget(view);
    if (press)
        view->template findChild<QAbstractButton *>(QString::fromLatin1(press))->click();
    host.resize(420, height);
    host.show();
    QApplication::processEvents();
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
    shoot<DashboardView>(store, QStringLiteral("dashboard-6m.png"), "rangePicker_6M");
    // The whole tab at once, the card by model included.
    shoot<DashboardView>(store, QStringLiteral("dashboard-whole.png"), "rangePicker_7D", 820);
    shoot<RankingView>(store, QStringLiteral("ranking.png"));
    shoot<ServicesView>(store, QStringLiteral("services.png"));
    env.source->publish(realisticStates(), fixtureNow(), false);
    shoot<ServicesView>(store, QStringLiteral("services-no-access.png"));
    env.source->publish({}, fixtureNow(), true);
    shoot<DashboardView>(store, QStringLiteral("dashboard-empty.png"));
}
