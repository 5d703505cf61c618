// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the line filter's vectorised searches pay for themselves: each against what the C and C++ libraries
// offer for the same job, on the lines of a generated corpus, in paired rounds (one pass of each back to back, so
// that the machine's load tilts neither). A ratio above 1 means the library contender takes longer.
//
// - The marker search, run on a whole line when its first members do not settle it: LineSearch::findCandidate
//   against memmem and std::string_view::find (the string, then an escape \u00 before it) and a byte loop.
// - The string reader's stop, run on every key and string value it reads: LineSearch::findQuoteOrBackslash against
//   two memchr calls, std::string_view::find_first_of and a byte loop.
#include "BenchCorpus.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/LineFilter.h"
#include "core/LineSearch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using tokavane::bench::BenchCorpus;
namespace LineSearch = tokavane::LineSearch;

bool letterEscapeAt(std::string_view text, std::size_t at)
{
    return at + 5 <= text.size() && text[at + 4] >= '2' && text[at + 4] <= '7';
}

// The first occurrence of `quoted`, then the first escape \u00X (X from 2 to 7) before it, with memmem.
std::size_t memmemCandidate(std::string_view text, std::string_view quoted)
{
    const void *hit = ::memmem(text.data(), text.size(), quoted.data(), quoted.size());
    const std::size_t end = hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : text.size();
    for (std::size_t from = 0; from < end;) {
        const void *escape = ::memmem(text.data() + from, std::min(text.size(), end + 4) - from, "\\u00", 4);
        if (!escape)
            break;
        const std::size_t at = std::size_t(static_cast<const char *>(escape) - text.data());
        if (at >= end)
            break;
        if (letterEscapeAt(text, at))
            return at;
        from = at + 1;
    }
    return end;
}

// The same with std::string_view::find.
std::size_t findCandidateWithFind(std::string_view text, std::string_view quoted)
{
    std::size_t end = text.find(quoted);
    if (end == std::string_view::npos)
        end = text.size();
    const std::string_view head = text.substr(0, std::min(text.size(), end + 4));
    for (std::size_t from = 0;;) {
        const std::size_t at = head.find("\\u00", from);
        if (at == std::string_view::npos || at >= end)
            return end;
        if (letterEscapeAt(text, at))
            return at;
        from = at + 1;
    }
}

std::size_t loopCandidate(std::string_view text, std::string_view quoted)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] == '\\' || text[i] == quoted[0]) && LineSearch::isCandidateAt(text, i, quoted))
            return i;
    }
    return text.size();
}

std::size_t memchrQuoteOrBackslash(std::string_view text)
{
    const auto *quote = static_cast<const char *>(std::memchr(text.data(), '"', text.size()));
    const std::size_t end = quote ? std::size_t(quote - text.data()) : text.size();
    const auto *backslash = static_cast<const char *>(std::memchr(text.data(), '\\', end));
    return backslash ? std::size_t(backslash - text.data()) : end;
}

std::size_t findFirstOfQuoteOrBackslash(std::string_view text)
{
    return std::min(text.find_first_of("\"\\"), text.size());
}

std::size_t loopQuoteOrBackslash(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] != '"' && text[i] != '\\')
        ++i;
    return i;
}

using CandidateSearch = std::size_t (*)(std::string_view, std::string_view);
using StopSearch = std::size_t (*)(std::string_view);

// One marker search on every line; the sum of the offsets, so that the work cannot be left out.
std::size_t searchEveryLine(CandidateSearch search, const std::vector<std::string_view> &lines, std::string_view quoted)
{
    std::size_t sum = 0;
    for (const std::string_view line : lines)
        sum += search(line, quoted);
    return sum;
}

// Every stop of the string reader along every line: from each quote or backslash on to the next.
std::size_t stopEverywhere(StopSearch search, const std::vector<std::string_view> &lines)
{
    std::size_t sum = 0;
    for (const std::string_view line : lines) {
        for (std::size_t at = 0; at < line.size();) {
            at += search(line.substr(at)) + 1;
            sum += at;
        }
    }
    return sum;
}

template <typename Run>
double seconds(Run run)
{
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

struct Paired {
    double median = 0, low = 0, high = 0;
    double ourRate = 0, theirRate = 0; // bytes a second, at the median round
};

template <typename Ours, typename Theirs>
Paired pair(std::size_t bytes, int rounds, Ours ours, Theirs theirs)
{
    std::vector<std::pair<double, double>> times;
    for (int i = 0; i < rounds; ++i) {
        const double a = seconds(ours);
        const double b = seconds(theirs);
        times.emplace_back(a, b);
    }
    std::sort(times.begin(), times.end(),
        [](const auto &x, const auto &y) { return x.second / x.first < y.second / y.first; });
    const auto &mid = times[times.size() / 2];
    return { mid.second / mid.first, times.front().second / times.front().first,
        times.back().second / times.back().first, double(bytes) / mid.first, double(bytes) / mid.second };
}

void report(const char *what, const char *contender, const Paired &p)
{
    std::printf("  %-22s vs %-32s %6.2f GB/s vs %6.2f GB/s, paired median %.2f (%.2f to %.2f): %s\n", what, contender,
        p.ourRate / 1e9, p.theirRate / 1e9, p.median, p.low, p.high, p.median > 1 ? "ours is faster" : "NOT FASTER");
}

std::size_t takeNumber(std::string_view arg, std::string_view name, std::size_t fallback)
{
    return arg.substr(0, name.size()) == name ? std::stoul(std::string(arg.substr(name.size()))) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t files = 32;
    std::size_t rounds = 21;
    for (int i = 1; i < argc; ++i) {
        files = takeNumber(argv[i], "--files=", files);
        rounds = takeNumber(argv[i], "--rounds=", rounds);
    }
    const BenchCorpus corpus = BenchCorpus::generate(files, 600 * 1024);
    int failures = 0;
    for (const bool codex : { false, true }) {
        std::string text;
        for (const auto &file : codex ? corpus.codexFiles : corpus.claudeFiles) {
            std::ifstream in(file, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<std::string_view> lines;
        tokavane::LineFilter::splitLines(text, lines);
        const std::string_view marker
            = codex ? tokavane::CodexUsageParser::lineShape.marker : tokavane::ClaudeUsageParser::lineShape.marker;
        std::printf("%s: %zu lines, %.1f MB, marker %.*s\n", codex ? "codex" : "claude", lines.size(),
            text.size() / 1e6, int(marker.size()), marker.data());

        const auto ours = [&] { return searchEveryLine(LineSearch::findCandidate, lines, marker); };
        const std::pair<const char *, CandidateSearch> candidates[] = { { "memmem", memmemCandidate },
            { "std::string_view::find", findCandidateWithFind }, { "a byte loop", loopCandidate } };
        // Plain names rather than a structured binding, which clang 14 cannot capture in a lambda.
        for (const auto &candidate : candidates) {
            const char *name = candidate.first;
            const CandidateSearch search = candidate.second;
            const auto theirs = [&] { return searchEveryLine(search, lines, marker); };
            if (ours() != theirs()) {
                std::printf("  findCandidate and %s disagree\n", name);
                ++failures;
            }
            report("findCandidate", name, pair(text.size(), int(rounds), ours, theirs));
        }

        const auto ourStops = [&] { return stopEverywhere(LineSearch::findQuoteOrBackslash, lines); };
        const std::pair<const char *, StopSearch> stops[] = { { "two memchr", memchrQuoteOrBackslash },
            { "std::string_view::find_first_of", findFirstOfQuoteOrBackslash },
            { "a byte loop", loopQuoteOrBackslash } };
        for (const auto &stop : stops) {
            const char *name = stop.first;
            const StopSearch search = stop.second;
            const auto theirs = [&] { return stopEverywhere(search, lines); };
            if (ourStops() != theirs()) {
                std::printf("  findQuoteOrBackslash and %s disagree\n", name);
                ++failures;
            }
            report("findQuoteOrBackslash", name, pair(text.size(), int(rounds), ourStops, theirs));
        }
    }
    corpus.remove();
    return failures == 0 ? 0 : 1;
}
