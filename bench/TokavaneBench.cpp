// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of a local log scan against the floor of reading the same file tails and splitting them into lines,
// and the peak memory of a full scan of both services' roots.
#include "BenchCorpus.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/LocalUsageScanner.h"
#include "core/LogFileList.h"
#include "core/LogTailReader.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

using tokavane::Provider;
using tokavane::bench::BenchCorpus;

constexpr std::size_t tailBytes = 524288;

BenchCorpus g_corpus;
double g_floorRate[2] = { 0, 0 };
double g_scanRate[2] = { 0, 0 };

const std::vector<std::filesystem::path> &filesOf(Provider p)
{
    return p == Provider::claude ? g_corpus.claudeFiles : g_corpus.codexFiles;
}

const std::filesystem::path &rootOf(Provider p)
{
    return p == Provider::claude ? g_corpus.claudeRoot : g_corpus.codexRoot;
}

std::size_t tailSize(const std::filesystem::path &file)
{
    const auto size = std::filesystem::file_size(file);
    return size < tailBytes ? size : tailBytes;
}

// The floor: open each file, read its last 512 KiB into one reused buffer and split it at line feeds,
// dropping empty pieces and, for a cut file, the first line. No decoding and no parsing.
std::size_t readAndSplitTails(
    const std::vector<std::filesystem::path> &files, std::vector<char> &buffer, std::vector<std::string_view> &lines)
{
    std::size_t count = 0;
    for (const auto &file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const off_t start = size >= static_cast<off_t>(tailBytes) ? size - static_cast<off_t>(tailBytes) : 0;
        // The tail as it is when opened, like the scanner reads it; the buffer is sized once, so no read pays
        // for clearing it.
        const std::size_t wanted = static_cast<std::size_t>(size - start);
        if (buffer.size() < wanted)
            buffer.resize(wanted);
        std::size_t length = 0;
        while (length < wanted) {
            const ssize_t n = ::pread(fd, buffer.data() + length, wanted - length, start + static_cast<off_t>(length));
            if (n <= 0)
                break;
            length += static_cast<std::size_t>(n);
        }
        ::close(fd);
        lines.clear();
        const char *p = buffer.data();
        const char *end = p + length;
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char *stop = nl ? nl : end;
            if (stop != p)
                lines.emplace_back(p, static_cast<std::size_t>(stop - p));
            p = stop + 1;
        }
        if (size > static_cast<off_t>(tailBytes) && !lines.empty())
            lines.erase(lines.begin());
        count += lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    return count;
}

std::size_t tailBytesOf(Provider p)
{
    std::size_t bytes = 0;
    for (const auto &file : filesOf(p))
        bytes += tailSize(file);
    return bytes;
}

void BM_Floor(benchmark::State &state)
{
    const auto provider = static_cast<Provider>(state.range(0));
    const std::size_t bytes = tailBytesOf(provider);
    std::vector<char> buffer;
    std::vector<std::string_view> lines;
    std::size_t lineCount = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        lineCount = readAndSplitTails(filesOf(provider), buffer, lines);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["lines"] = static_cast<double>(lineCount);
    g_floorRate[state.range(0)] = static_cast<double>(state.iterations() * bytes) / elapsed.count();
}

// The floor plus the parser on its lines: what the scan costs beyond the floor when the scanner adds nothing.
void BM_FloorAndParse(benchmark::State &state)
{
    const auto provider = static_cast<Provider>(state.range(0));
    const std::size_t bytes = tailBytesOf(provider);
    std::vector<char> buffer;
    std::vector<std::string_view> lines;
    std::size_t samples = 0;
    for (auto _ : state) {
        samples = 0;
        for (const auto &file : filesOf(provider)) {
            readAndSplitTails({ file }, buffer, lines);
            samples += provider == Provider::claude ? tokavane::ClaudeUsageParser::parse(lines).size()
                                                    : tokavane::CodexUsageParser::parse(lines).size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_Scan(benchmark::State &state)
{
    const auto provider = static_cast<Provider>(state.range(0));
    const std::size_t bytes = tailBytesOf(provider);
    std::size_t samples = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::error_code error;
        const auto result = tokavane::LocalUsageScanner::scanResult(provider, rootOf(provider), error);
        if (!result) {
            state.SkipWithError(("scan failed: " + error.message()).c_str());
            return;
        }
        samples = result->samples.size();
        benchmark::DoNotOptimize(result->samples.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["samples"] = static_cast<double>(samples);
    g_scanRate[state.range(0)] = static_cast<double>(state.iterations() * bytes) / elapsed.count();
    if (g_floorRate[state.range(0)] > 0)
        state.counters["ratio"] = g_scanRate[state.range(0)] / g_floorRate[state.range(0)];
}

BENCHMARK(BM_Floor)->Name("Floor/claude")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorAndParse)->Name("FloorAndParse/claude")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->Name("Scan/claude")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Name("Floor/codex")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorAndParse)->Name("FloorAndParse/codex")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->Name("Scan/codex")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs in a fresh process: scans both roots, keeping both results as the application does, and prints the
// peak resident size before and after.
int memoryProbe(const char *claudeRoot, const char *codexRoot)
{
    const long before = maxRssKiB();
    std::error_code error;
    const auto claude = tokavane::LocalUsageScanner::scanResult(Provider::claude, claudeRoot, error);
    const auto codex = tokavane::LocalUsageScanner::scanResult(Provider::codex, codexRoot, error);
    if (!claude || !codex)
        return 1;
    std::printf("%ld %ld %zu\n", before, maxRssKiB(), claude->samples.size() + codex->samples.size());
    return 0;
}

void reportMemory()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    const std::string command = "'" + self.string() + "' --tokavane-memory-probe '" + g_corpus.claudeRoot.string()
        + "' '" + g_corpus.codexRoot.string() + "'";
    FILE *probe = ::popen(command.c_str(), "r");
    long before = 0, after = 0;
    std::size_t samples = 0;
    const bool read = probe && std::fscanf(probe, "%ld %ld %zu", &before, &after, &samples) == 3;
    if (probe)
        ::pclose(probe);
    if (!read) {
        std::printf("memory: the probe process failed\n");
        return;
    }
    const double mib = static_cast<double>(after - before) / 1024.0;
    std::printf("memory: full scan of both roots (%zu samples) raised peak RSS by %.1f MiB (%.1f MiB -> %.1f MiB), "
                "target < 32 MiB: %s\n",
        samples, mib, before / 1024.0, after / 1024.0, mib < 32 ? "met" : "MISSED");
}

// A bound for any scan that validates every line it parses with simdjson: the scanner's own reading and selection,
// then only simdjson's first stage (the UTF-8 and structure pass) on the selected lines, with no second stage and
// no record reading at all. Its ratio to the floor is the most a fully validating scan on simdjson could reach.
double firstStageBoundSeconds(Provider provider)
{
    std::unique_ptr<simdjson::internal::dom_parser_implementation> stage;
    if (simdjson::get_active_implementation()->create_dom_parser_implementation(
            tokavane::LogTailReader::tailBytes, simdjson::DEFAULT_MAX_DEPTH, stage)
        != simdjson::SUCCESS)
        return 0;
    const tokavane::LineFilter::RecordShape &shape
        = provider == Provider::claude ? tokavane::ClaudeUsageParser::lineShape : tokavane::CodexUsageParser::lineShape;
    tokavane::LogTailReader reader;
    std::size_t valid = 0;
    const auto begin = std::chrono::steady_clock::now();
    const tokavane::LogFileList files = tokavane::jsonlFiles(rootOf(provider));
    for (const std::string &path : files.paths) {
        std::error_code error;
        if (!reader.read(path, error, shape))
            return 0;
        for (const std::uint32_t i : reader.selected()) {
            const std::string_view line = reader.lines()[i];
            valid += stage->stage1(reinterpret_cast<const std::uint8_t *>(line.data()), line.size(),
                         simdjson::stage1_mode::regular)
                == simdjson::SUCCESS;
        }
    }
    benchmark::DoNotOptimize(valid);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The ratio again, as the median of many rounds that each time one floor pass and one scan back to back, so that
// a change in the machine's load between two long benchmarks does not tilt it.
struct PairedRatio {
    double median = 0;
    double low = 0;
    double high = 0;
    double firstStageBound = 0; // the median ratio of the floor to firstStageBoundSeconds()
};

PairedRatio pairedRatio(Provider provider, int rounds)
{
    std::vector<char> buffer;
    std::vector<std::string_view> lines;
    std::vector<double> ratios;
    std::vector<double> bounds;
    using Clock = std::chrono::steady_clock;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(readAndSplitTails(filesOf(provider), buffer, lines));
        const auto t1 = Clock::now();
        std::error_code error;
        const auto result = tokavane::LocalUsageScanner::scanResult(provider, rootOf(provider), error);
        const auto t2 = Clock::now();
        if (!result)
            return {};
        benchmark::DoNotOptimize(result->samples.data());
        const double floorSeconds = std::chrono::duration<double>(t1 - t0).count();
        ratios.push_back(floorSeconds / std::chrono::duration<double>(t2 - t1).count());
        if (const double bound = firstStageBoundSeconds(provider); bound > 0)
            bounds.push_back(floorSeconds / bound);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(bounds.begin(), bounds.end());
    return { ratios[ratios.size() / 2], ratios.front(), ratios.back(), bounds.empty() ? 0 : bounds[bounds.size() / 2] };
}

bool takeFlag(std::string_view arg, std::string_view name, std::size_t &value)
{
    if (arg.substr(0, name.size()) != name)
        return false;
    value = std::stoul(std::string(arg.substr(name.size())));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--tokavane-memory-probe")
        return memoryProbe(argv[2], argv[3]);

    std::size_t files = 256;
    std::size_t fileKiB = 600;
    std::vector<char *> rest{ argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (!takeFlag(argv[i], "--files=", files) && !takeFlag(argv[i], "--file-kib=", fileKiB))
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;

    std::printf("corpus: %zu Claude and %zu Codex files of %zu KiB each\n", files, files, fileKiB);
    g_corpus = BenchCorpus::generate(files, fileKiB * 1024);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Provider p : tokavane::allProviders) {
        const int i = static_cast<int>(p);
        if (g_floorRate[i] <= 0 || g_scanRate[i] <= 0)
            continue;
        const PairedRatio paired = pairedRatio(p, 21);
        // The targets: Claude's lines are read on demand (their UTF-8 and structure checked, the members used
        // parsed, the rest skipped), Codex's token counts parsed whole.
        const double guard = p == Provider::claude ? 0.40 : 0.55;
        std::printf("%s: scan %.2f GB/s, floor %.2f GB/s, ratio scan/floor %.2f; paired rounds: median %.2f "
                    "(%.2f to %.2f) (guard >= %.2f: %s)\n",
            std::string(tokavane::keyOf(p)).c_str(), g_scanRate[i] / 1e9, g_floorRate[i] / 1e9,
            g_scanRate[i] / g_floorRate[i], paired.median, paired.low, paired.high, guard,
            paired.median >= guard ? "met" : "MISSED");
        std::printf("%s: bound for a scan validating with simdjson (its first stage only, no second stage): %.2f\n",
            std::string(tokavane::keyOf(p)).c_str(), paired.firstStageBound);
    }
    reportMemory();
    g_corpus.remove();
    return 0;
}
