// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/TokavaneTheme.h"

#include <QApplication>
#include <QImage>
#include <QSize>
#include <QStyleFactory>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>

namespace tokavane::WidgetBench
{

/// The seconds each iteration of `state`'s loop took, the loop having begun at `begin`.
inline double secondsPerIteration(std::chrono::steady_clock::time_point begin, const benchmark::State &state)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / double(state.iterations());
}

/// Paints an empty widget of `size` into an image, each iteration: what any redraw of that size costs at least.
/// Returns the seconds per paint.
inline double paintFloor(benchmark::State &state, QSize size)
{
    QWidget widget;
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        widget.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    return secondsPerIteration(begin, state);
}

/// Runs the benchmarks the command line asks for on the offscreen platform, drawn with Fusion and the app's palette.
inline void runWidgetBenchmarks(int &argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication app(argc, argv);
    QApplication::setPalette(TokavaneTheme::palette());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

} // namespace tokavane::WidgetBench
