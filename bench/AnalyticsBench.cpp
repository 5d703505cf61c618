// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw of the Dashboard and Services tabs after a refresh that publishes two full 365-day histories,
// against the floor of painting an empty widget of the same 420 x 560 size in the same run.
#include "BenchStates.h"
#include "WidgetBench.h"
#include "core/Calendar.h"
#include "store/UsageStore.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/ServicesView.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{

using namespace tokavane;

using BenchStates::benchNow;

std::vector<ProviderState> statesOf(unsigned seed)
{
    return BenchStates::statesOf(seed, false);
}

using Fixture = BenchStates::BenchStore;

double g_floorSeconds = 0;
double g_redrawSeconds[2] = { 0, 0 };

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
    const std::vector<ProviderState> a = statesOf(17);
    const std::vector<ProviderState> b = statesOf(91);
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

} // namespace

int main(int argc, char **argv)
{
    WidgetBench::runWidgetBenchmarks(argc, argv);
    const char *names[] = { "Dashboard", "Services" };
    for (int i = 0; i < 2; ++i) {
        std::printf("%s redraw after a refresh: %.3f ms, %.1f x the empty-widget paint floor (%.3f ms); "
                    "a 60 Hz frame is 16.7 ms\n",
            names[i], g_redrawSeconds[i] * 1e3, g_floorSeconds > 0 ? g_redrawSeconds[i] / g_floorSeconds : 0.0,
            g_floorSeconds * 1e3);
    }
    return 0;
}
