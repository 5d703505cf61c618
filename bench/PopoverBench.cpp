// SPDX-License-Identifier: GPL-3.0-or-later
// The whole popover on its Overview tab: publishing a refresh with two full 365-day histories and a Codex quota,
// then painting the 420 x 680 popover, against the floor of painting an empty widget of the same size in the
// same run. Also the switch from the Overview to the Dashboard and back, which builds each tab afresh.
#include "BenchStates.h"
#include "WidgetBench.h"
#include "core/Calendar.h"
#include "platform/CaffeineController.h"
#include "platform/KeepAwake.h"
#include "store/UsageStore.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/ProviderCard.h"
#include "ui/popover/TrendCard.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{

using namespace tokavane;
using namespace std::chrono;

using BenchStates::benchNow;

std::vector<ProviderState> statesOf(unsigned seed)
{
    return BenchStates::statesOf(seed, true);
}

class NoKeepAwake : public KeepAwake
{
public:
    void begin(const QString &, Answer answer) override { answer(true); }
    void end() override { }
};

/// A store to publish into and the popover on it, shown on its Overview tab and laid out with `states`.
struct Popover : BenchStates::BenchStore {
    explicit Popover(const std::vector<ProviderState> &states)
    {
        source->publish(states, benchNow(), true);
        view = std::make_unique<PopoverView>(store.get(), &caffeine);
        view->show();
        QApplication::processEvents();
    }
    CaffeineController caffeine{ std::make_unique<NoKeepAwake>() };
    std::unique_ptr<PopoverView> view;
};

double g_floor = 0;
double g_redraw = 0;
double g_switch = 0;

/// Painting an empty widget of the popover's size into an image: what any redraw costs at least.
void BM_PaintFloor(benchmark::State &state)
{
    g_floor = WidgetBench::paintFloor(state, QSize(420, 680));
}

/// A refresh publishes new states; the Overview rebuilds its cards and trend lines and the popover is painted.
void BM_RedrawAfterRefresh(benchmark::State &state)
{
    const std::vector<ProviderState> a = statesOf(17);
    const std::vector<ProviderState> b = statesOf(91);
    Popover popover(a);
    QImage image(420, 680, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    const auto begin = steady_clock::now();
    for (auto _ : state) {
        popover.source->publish(flip ? a : b, benchNow(), true);
        flip = !flip;
        QApplication::processEvents();
        popover.view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    g_redraw = WidgetBench::secondsPerIteration(begin, state);
}

/// The parts of the redraw: publishing alone (cards and lines rebuilt, laid out on the next turn), and painting
/// alone (nothing changed).
void BM_PublishOnly(benchmark::State &state)
{
    const std::vector<ProviderState> a = statesOf(17);
    const std::vector<ProviderState> b = statesOf(91);
    Popover popover(a);
    bool flip = false;
    for (auto _ : state) {
        popover.source->publish(flip ? a : b, benchNow(), true);
        flip = !flip;
        QApplication::processEvents();
    }
}

void BM_TrendSetStates(benchmark::State &state)
{
    const std::vector<ProviderState> a = statesOf(17);
    const std::vector<ProviderState> b = statesOf(91);
    TrendCard card(a);
    card.resize(396, 140);
    card.show();
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        card.setStates(flip ? a : b);
        flip = !flip;
        QApplication::processEvents();
    }
}

void BM_ProviderCards(benchmark::State &state)
{
    const std::vector<ProviderState> a = statesOf(17);
    QWidget host;
    host.resize(396, 600);
    host.show();
    for (auto _ : state) {
        for (const ProviderState &s : a) {
            auto *card = new ProviderCard(s, benchNow(), Calendar::utc(), &host);
            card->show();
            QApplication::processEvents();
            delete card;
        }
    }
}

void BM_PaintOnly(benchmark::State &state)
{
    Popover popover(statesOf(17));
    QImage image(420, 680, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        popover.view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

/// Overview to Dashboard and back, each tab built afresh and painted.
void BM_SwitchTabs(benchmark::State &state)
{
    Popover popover(statesOf(17));
    QImage image(420, 680, QImage::Format_ARGB32_Premultiplied);
    const auto begin = steady_clock::now();
    for (auto _ : state) {
        for (PopoverTab tab : { PopoverTab::dashboard, PopoverTab::overview }) {
            popover.view->setSelectedTab(tab);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            popover.view->render(&image);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    g_switch = WidgetBench::secondsPerIteration(begin, state) / 2;
}

BENCHMARK(BM_PaintFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawAfterRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrendSetStates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProviderCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchTabs)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    WidgetBench::runWidgetBenchmarks(argc, argv);
    const double ratio = g_floor > 0 ? g_redraw / g_floor : 0.0;
    std::printf("Popover (Overview) redraw after a refresh: %.3f ms, %.1f x the empty-widget paint floor (%.3f ms); "
                "a 60 Hz frame is 16.7 ms\n",
        g_redraw * 1e3, ratio, g_floor * 1e3);
    std::printf("Tab switch (build the new tab and paint the popover): %.3f ms, %.1f x the floor\n", g_switch * 1e3,
        g_floor > 0 ? g_switch / g_floor : 0.0);
    return 0;
}
