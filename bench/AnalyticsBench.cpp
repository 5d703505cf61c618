// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw of the Dashboard and Services tabs after a refresh that publishes two full 365-day histories,
// against the floor of painting an empty widget of the same 420 x 560 size in the same run. The Dashboard also with
// the histories kept as the store keeps them, by kind in aggregates, so that its cost, models and folders are priced
// through the query over them at every redraw.
#include "BenchStates.h"
#include "WidgetBench.h"
#include "core/Calendar.h"
#include "core/UsageAggregates.h"
#include "store/UsageStore.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/ServicesView.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace
{

using namespace tokavane;

using BenchStates::benchNow;

std::vector<ProviderState> statesOf(unsigned seed)
{
    return BenchStates::statesOf(seed, false);
}

std::size_t g_rows = 0;

/// A heavy year of one service: 48 requests a working day over three models, four folders and a session a day,
/// spread over the day's quarter-hours, each with every kind of token.
std::shared_ptr<const UsageAggregates> yearOfRequests(Provider provider, unsigned seed)
{
    using namespace std::chrono;
    static const char *const claudeModels[]
        = { "claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001" };
    static const char *const codexModels[] = { "gpt-5-codex", "gpt-5", "gpt-5.2-codex" };
    std::vector<UsageSample> samples;
    const auto today = floor<days>(benchNow());
    for (int day = 0; day < 365; ++day) {
        for (int n = 0; n < 48; ++n) {
            const unsigned x = (unsigned(day * 48 + n) * 2654435761u) ^ seed;
            UsageSample sample;
            sample.provider = provider;
            sample.timestamp = Instant(today - days(364 - day) + hours(8) + minutes(n * 11));
            sample.model = (provider == Provider::claude ? claudeModels : codexModels)[x % 3];
            sample.project = "/home/dev/src/project-" + std::to_string(x % 4);
            sample.sessionId = "session-" + std::to_string(day);
            const std::int64_t tokens = 20'000 + std::int64_t(x % 100'000);
            sample.kinds = TokenKinds{ tokens / 100, tokens * 3 / 100, tokens * 6 / 100, tokens * 2 / 100, 0 };
            sample.kinds.cacheRead = tokens - sample.kinds.sum();
            sample.totalTokens = tokens;
            samples.push_back(std::move(sample));
        }
    }
    return std::make_shared<const UsageAggregates>(
        UsageAggregates::fromSamples(provider, samples, UsageAggregates::recentStart(benchNow())));
}

std::vector<ProviderState> pricedStatesOf(unsigned seed)
{
    std::vector<ProviderState> states = statesOf(seed);
    g_rows = 0;
    for (ProviderState &state : states) {
        state.aggregates = yearOfRequests(state.provider, seed);
        state.summary = state.aggregates->summary(benchNow(), Calendar::utc());
        state.models = state.aggregates->modelUsage(benchNow(), Calendar::utc());
        state.hasHistory = true;
        g_rows += state.aggregates->rows.size();
    }
    return states;
}

using Fixture = BenchStates::BenchStore;

double g_floorSeconds = 0;
double g_redrawSeconds[3] = { 0, 0, 0 };

/// Painting an empty widget of the tab's size into an image: what any redraw costs at least.
void BM_PaintFloor(benchmark::State &state)
{
    g_floorSeconds = WidgetBench::paintFloor(state, QSize(420, 560));
}

/// Publishing new states and painting the tab again, as after a refresh.
template <typename View>
void BM_Redraw(benchmark::State &state)
{
    Fixture fixture;
    const bool priced = state.range(0) == 2;
    const std::vector<ProviderState> a = priced ? pricedStatesOf(17) : statesOf(17);
    const std::vector<ProviderState> b = priced ? pricedStatesOf(91) : statesOf(91);
    fixture.source->publish(a, benchNow(), true);
    View view(fixture.store.get());
    view.resize(420, 560);
    view.show();
    QApplication::processEvents();
    QImage image(420, 560, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fixture.source->publish(flip ? a : b, benchNow(), true);
        flip = !flip;
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    g_redrawSeconds[state.range(0)] = WidgetBench::secondsPerIteration(begin, state);
}

BENCHMARK(BM_PaintFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw<DashboardView>)->Arg(0)->Name("BM_Redraw/Dashboard")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw<ServicesView>)->Arg(1)->Name("BM_Redraw/Services")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw<DashboardView>)->Arg(2)->Name("BM_Redraw/DashboardPriced")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    WidgetBench::runWidgetBenchmarks(argc, argv);
    const std::string priced = "Dashboard priced from " + std::to_string(g_rows) + " aggregate rows";
    const char *names[] = { "Dashboard", "Services", priced.c_str() };
    for (int i = 0; i < 3; ++i) {
        std::printf("%s redraw after a refresh: %.3f ms, %.1f x the empty-widget paint floor (%.3f ms); "
                    "a 60 Hz frame is 16.7 ms\n",
            names[i], g_redrawSeconds[i] * 1e3, g_floorSeconds > 0 ? g_redrawSeconds[i] / g_floorSeconds : 0.0,
            g_floorSeconds * 1e3);
    }
    return 0;
}
