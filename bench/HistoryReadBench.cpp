// SPDX-License-Identifier: GPL-3.0-or-later
// The store's history read when nothing changed, over 10,000 files (half each service's), against the floor of
// walking the folders and reading each file's size and time, measured in the same run: without a folder watch
// (every log listed) and with one that saw nothing change, which has a budget of 5 ms of CPU.
#include "BenchCorpus.h"

#include "store/UsageHistory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{

using tokavane::LogChanges;
using tokavane::Provider;
using tokavane::UsageHistory;
namespace fs = std::filesystem;

} // namespace

int main(int argc, char **argv)
{
    std::size_t files = 10000;
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("--files="))
            files = std::strtoul(argv[i] + 8, nullptr, 10);
        else if (arg.starts_with("--rounds="))
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else {
            std::fprintf(stderr, "usage: %s [--files=N] [--rounds=N]\n", argv[0]);
            return 2;
        }
    }
    const auto corpus = tokavane::bench::BenchCorpus::generate(files / 2, 2048);
    const std::vector<fs::path> claudeRoots{ corpus.claudeRoot };
    const std::vector<fs::path> codexRoots{ corpus.codexRoot };
    UsageHistory history{ fs::path() };
    if (!history.build({ claudeRoots, codexRoots }, {})) {
        std::fprintf(stderr, "the first build did not finish\n");
        return 1;
    }

    const auto readBoth = [&](bool watched) {
        if (watched) {
            history.noteChanges(Provider::claude, LogChanges{ claudeRoots, {} });
            history.noteChanges(Provider::codex, LogChanges{ codexRoots, {} });
        }
        const auto records = [](const tokavane::HistoryRead &read) {
            std::size_t n = 0;
            for (const tokavane::UsageRow &row : read.aggregates->rows)
                n += std::size_t(row.records);
            return n;
        };
        return records(history.read(Provider::claude, claudeRoots, watched))
            + records(history.read(Provider::codex, codexRoots, watched));
    };
    double floor = 1e9, listing = 1e9, quiet = 1e9;
    std::size_t walked = 0, samples = 0, quietSamples = 0;
    // The first watched read lists everything; the ones after look only at what changed.
    readBoth(true);
    for (int r = 0; r < rounds; ++r) {
        double t = tokavane::bench::cpuSeconds();
        walked = tokavane::bench::listAndStat(corpus.claudeRoot.native())
            + tokavane::bench::listAndStat(corpus.codexRoot.native());
        floor = std::min(floor, tokavane::bench::cpuSeconds() - t);
        t = tokavane::bench::cpuSeconds();
        samples = readBoth(false);
        listing = std::min(listing, tokavane::bench::cpuSeconds() - t);
        readBoth(true); // the read after an unwatched one lists everything again
        t = tokavane::bench::cpuSeconds();
        quietSamples = readBoth(true);
        quiet = std::min(quiet, tokavane::bench::cpuSeconds() - t);
    }
    std::printf(
        "history read, nothing changed: %zu files, %zu samples (watched: %zu)\n", walked, samples, quietSamples);
    std::printf("  every log listed: CPU %.2f ms, floor (list and stat) %.2f ms, ratio %.2f\n", listing * 1e3,
        floor * 1e3, listing / floor);
    std::printf("  with a watch that saw nothing: CPU %.3f ms, %.3f of the floor; budget 5 ms: %s\n", quiet * 1e3,
        quiet / floor, quiet <= 0.005 ? "met" : "MISSED");
    return samples == quietSamples ? 0 : 1;
}
