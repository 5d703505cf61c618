// SPDX-License-Identifier: GPL-3.0-or-later
// The usage index against floors measured in the same run:
//  - a refresh with nothing changed over 10,000 files, against walking the folders and reading each file's
//    size and time (what telling "unchanged" needs at least), and against its 5 ms CPU budget;
//  - one appended line: the bytes the update reads, against the line's size;
//  - the first build of a generated history, against reading every file whole and splitting it into lines on as
//    many threads; its peak memory above the process's idle size; the index file against the log bytes.
#include "BenchCorpus.h"

#include "core/Provider.h"
#include "core/UsageIndex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

using tokavane::Provider;
using tokavane::UsageIndex;
using tokavane::UsageIndexOptions;
using tokavane::UsageIndexResult;
namespace fs = std::filesystem;

// Times updates of the usage index and prints each result beside a floor measured in the same run.
// main() fills the options, then steadyState() and firstBuild() run in turn, each on a tree it
// generates itself. Repeated measurements keep the smallest value, because interference from the
// machine only adds time. Refreshes are timed in CPU seconds, while the build, which is spread
// over threads, is timed in elapsed seconds. A missed target is printed but does not change the
// exit status.
struct Options {
    // Total for both services; each gets half, so an odd number loses one file.
    std::size_t steadyFiles = 10000;
    // A size to reach, not a cap: the generated files are kept even when they already exceed it.
    std::size_t historyMiB = 2048;
    std::size_t fileKiB = 800;
    // Zero means one thread per hardware thread.
    unsigned threads = 0;
    // Applies to the steady-state loops; the first build has its own fixed three rounds. It needs
    // to be at least 1, or the minimums keep their starting value of 1e9.
    int rounds = 20;
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Uses the steady clock, so a change of the system time cannot distort a measurement. Its zero
// point is arbitrary; only differences mean anything.
double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `field` must include the colon, as the number is parsed right after it: "VmHWM:" on a line
// reading "VmHWM:   20480 kB" gives 20480. Returns -1 when no line matches.
long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// rchar counts bytes handed over by read calls, including those served from the page cache, so it
// still shows what an update reads when the files are cached. Returns -1 when the counter is not
// there.
long long readBytesSoFar()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// The floor of an unchanged refresh: every folder listed and every log file's size and time read, nothing else.
std::size_t walk(const std::string &dir)
{
    std::size_t files = 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Owns the descriptor from here on; closedir() closes it.
    DIR *d = ::fdopendir(fd);
    while (const dirent *e = ::readdir(d)) {
        // Keeps "." and ".." out of the recursion, along with hidden entries. The starting
        // folder's own name is not checked.
        if (e->d_name[0] == '.')
            continue;
        struct stat st {
        };
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            files += walk(dir + "/" + e->d_name);
        else if (S_ISREG(st.st_mode))
            ++files;
    }
    ::closedir(d);
    return files;
}

// The floor of a first build: every file read whole in 1 MiB blocks and split at line feeds, on `threads` threads.
std::size_t readAndSplit(const std::vector<fs::path> &files, unsigned threads)
{
    // The work queue: each fetch_add hands out one index, so no file is read twice and faster
    // threads simply take more.
    std::atomic<std::size_t> next{ 0 };
    std::atomic<std::size_t> lines{ 0 };
    const auto work = [&] {
        // One buffer per thread, reused from file to file, so allocation hardly weighs on the
        // floor.
        std::vector<char> buffer(1 << 20);
        std::vector<std::string_view> split;
        std::size_t count = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Length of the unfinished line kept at the front of the buffer. If a read ends in
            // "ab\ncd", "ab" is split off, carry becomes 2 and the next read continues behind
            // "cd".
            std::size_t carry = 0;
            ssize_t n;
            while ((n = ::read(fd, buffer.data() + carry, buffer.size() - carry)) > 0) {
                const char *p = buffer.data();
                const char *end = p + carry + std::size_t(n);
                // The views point into the buffer, which the next read overwrites, so they last
                // for one block only.
                split.clear();
                while (const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) {
                    // Empty lines are not counted.
                    if (nl != p)
                        split.emplace_back(p, std::size_t(nl - p));
                    p = nl + 1;
                }
                count += split.size();
                carry = std::size_t(end - p);
                if (carry == buffer.size())
                    buffer.resize(buffer.size() * 2);
                std::memmove(buffer.data(), p, carry);
            }
            ::close(fd);
        }
        // Added once per thread, which keeps the threads from contending for the counter at each
        // line.
        lines += count;
    };
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread works too; with one thread none is started.
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    // Destroying the jthreads joins them. This has to happen before `lines` is read, since they
    // add their counts last.
    workers.clear();
    return lines;
}

// The order is whatever the file system gives. A missing root throws.
std::vector<fs::path> filesBelow(const fs::path &root)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out.push_back(e.path());
    }
    return out;
}

void steadyState(const Options &options)
{
    // Half of the files each service's.
    const auto corpus = tokavane::bench::BenchCorpus::generate(options.steadyFiles / 2, 2048);
    UsageIndex index;
    // These first updates read the whole corpus and stay outside the timing, so the loop below
    // measures an index that is already up to date.
    index.update(Provider::claude, { corpus.claudeRoot });
    index.update(Provider::codex, { corpus.codexRoot });

    double floor = 1e9, refresh = 1e9;
    std::size_t walked = 0, listed = 0, read = 0;
    for (int r = 0; r < options.rounds; ++r) {
        // Floor and refresh alternate within a round, so both meet similar machine conditions.
        double t = cpuSeconds();
        walked = walk(corpus.claudeRoot.native()) + walk(corpus.codexRoot.native());
        floor = std::min(floor, cpuSeconds() - t);
        t = cpuSeconds();
        const UsageIndexResult a = index.update(Provider::claude, { corpus.claudeRoot });
        const UsageIndexResult b = index.update(Provider::codex, { corpus.codexRoot });
        refresh = std::min(refresh, cpuSeconds() - t);
        listed = a.files + b.files;
        // Printed with the result, so a run in which files were read again despite no change can
        // be recognised.
        read = a.filesRead + b.filesRead;
    }
    std::printf("steady state, nothing changed: %zu files (walk saw %zu), %zu read\n", listed, walked, read);
    std::printf("  refresh listing every file: CPU %.2f ms, floor (list and stat) %.2f ms, ratio %.2f\n", refresh * 1e3,
        floor * 1e3, refresh / floor);
    // With a folder watch, a refresh with nothing changed looks at nothing.
    const std::vector<fs::path> nothing;
    UsageIndexOptions watched;
    // The options keep a pointer to the list, so the list must live until the updates that use it
    // have returned. An empty list says that nothing changed.
    watched.changed = &nothing;
    double quiet = 1e9;
    for (int r = 0; r < options.rounds; ++r) {
        const double t = cpuSeconds();
        index.update(Provider::claude, { corpus.claudeRoot }, watched);
        index.update(Provider::codex, { corpus.codexRoot }, watched);
        quiet = std::min(quiet, cpuSeconds() - t);
    }
    std::printf("  refresh of a watched history: CPU %.3f ms, %.3f of the floor; budget 5 ms: %s\n", quiet * 1e3,
        quiet / floor, quiet <= 0.005 ? "met" : "MISSED");

    // One appended line.
    const fs::path file = corpus.codexFiles[corpus.codexFiles.size() / 2];
    const std::string line
        = R"({"timestamp":"2025-06-28T12:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":999999},"last_token_usage":{"input_tokens":5,"total_tokens":5}}}})"
          "\n";
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the update looks at it.
    std::ofstream(file, std::ios::app) << line;
    const std::vector<fs::path> changedFile{ file };
    watched.changed = &changedFile;
    const long long before = readBytesSoFar();
    const double t = cpuSeconds();
    const UsageIndexResult r = index.update(Provider::codex, { corpus.codexRoot }, watched);
    const double appendCpu = cpuSeconds() - t;
    const long long after = readBytesSoFar();
    // Reading the counter reads bytes too.
    const long long bytes = (after - before) - (readBytesSoFar() - after);
    std::printf("one appended line of %zu bytes: %zu file read, %llu log bytes parsed, %lld bytes read in all "
                "(ratio %.2f; the rest are the two checks of at most 256 bytes each)\n",
        line.size(), r.filesRead, static_cast<unsigned long long>(r.bytesRead), bytes,
        double(bytes) / double(line.size()));
    std::printf("  that update, watched: CPU %.2f ms (re-counting %zu samples)\n", appendCpu * 1e3, r.samples->size());
    corpus.remove();
}

// A history of about `mib` MiB: `distinct` generated files per service, copied under new names up to the size.
struct History {
    fs::path directory;
    fs::path claudeRoot, codexRoot;
    std::vector<fs::path> files;
    // Sum of the log sizes, and the base for the index file's percentage.
    std::uint64_t bytes = 0;
};

History makeHistory(const Options &options)
{
    // Gives 96 generated files over both services. At the default 800 KiB they make up about 75
    // MiB, so roughly 25 copies of each are needed for 2048 MiB.
    const std::size_t distinct = 48;
    auto corpus = tokavane::bench::BenchCorpus::generate(distinct, options.fileKiB * 1024);
    History h{ corpus.directory, corpus.claudeRoot, corpus.codexRoot, {}, 0 };
    std::vector<fs::path> sources = corpus.claudeFiles;
    sources.insert(sources.end(), corpus.codexFiles.begin(), corpus.codexFiles.end());
    for (const fs::path &f : sources)
        h.bytes += fs::file_size(f);
    // Widened before the shift, so MiB to bytes is computed in 64 bits.
    const std::uint64_t target = std::uint64_t(options.historyMiB) << 20;
    for (std::size_t copy = 1; h.bytes < target; ++copy) {
        for (const fs::path &f : sources) {
            // Tested before each copy, so the history passes the target by less than one file.
            if (h.bytes >= target)
                break;
            // The round number keeps names unique, which matters because copy_file throws if the
            // target exists. The copy stays in its source's folder and keeps the extension.
            const fs::path to = f.parent_path() / ("copy" + std::to_string(copy) + "-" + f.filename().native());
            fs::copy_file(f, to);
            h.bytes += fs::file_size(to);
        }
    }
    h.files = filesBelow(h.directory);
    return h;
}

void firstBuild(const Options &options)
{
    const double made = wallSeconds();
    const History history = makeHistory(options);
    // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
    const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    std::printf("first build: %zu files, %.1f MiB (generated in %.1f s), %u threads\n", history.files.size(),
        double(history.bytes) / (1 << 20), wallSeconds() - made, threads);
    // Warm the page cache the same way for both.
    readAndSplit(history.files, threads);

    double floor = 1e9, build = 1e9;
    long peakAbove = 0, peakAboveAfter = 0;
    std::uintmax_t indexBytes = 0;
    std::size_t samples = 0;
    for (int round = 0; round < 3; ++round) {
        double t = wallSeconds();
        readAndSplit(history.files, threads);
        floor = std::min(floor, wallSeconds() - t);

        // In a child, so that its peak resident size is the build's alone.
        int channel[2];
        if (::pipe(channel) != 0)
            return;
        // readAndSplit() has joined its threads by now, so the process is forked with none of them
        // running.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const fs::path file = history.directory / "index";
            // Removes the index saved by the previous round, so each round starts from nothing.
            fs::remove(file);
            // Taken before the index exists, as the baseline for the peak.
            const long idle = statusKiB("VmRSS:");
            const double start = wallSeconds();
            UsageIndex index = UsageIndex::open(file);
            UsageIndexOptions o;
            o.threads = threads;
            const UsageIndexResult a = index.update(Provider::claude, { history.claudeRoot }, o);
            const UsageIndexResult b = index.update(Provider::codex, { history.codexRoot }, o);
            std::error_code error;
            index.save(error);
            const double elapsed = wallSeconds() - start;
            const long peak = statusKiB("VmHWM:");
            // Read while the index and both results are still alive, so peak minus this value is
            // memory the build needed only for a time.
            const long after = statusKiB("VmRSS:");
            char out[256];
            // The parent parses these six values by position, so both format strings must change
            // together.
            const int n = std::snprintf(out, sizeof out, "%f %ld %ld %ld %ju %zu", elapsed, idle, peak, after,
                fs::file_size(file), a.samples->size() + b.samples->size());
            ::_exit(::write(channel[1], out, std::size_t(n)) == n ? 0 : 1);
        }
        ::close(channel[1]);
        // Zero-filled and read one byte short, so the text is terminated for sscanf. The parent
        // has closed its own write end, so a child that dies without writing gives end of file
        // instead of a hang.
        char in[256] = {};
        const ssize_t got = ::read(channel[0], in, sizeof in - 1);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        double elapsed = 0;
        long idle = 0, peak = 0, after = 0;
        if (got <= 0
            || std::sscanf(in, "%lf %ld %ld %ld %ju %zu", &elapsed, &idle, &peak, &after, &indexBytes, &samples) != 6)
            return;
        // The memory figures come from the fastest round, while the index size and sample count
        // are those of the last one.
        if (elapsed < build) {
            build = elapsed;
            peakAbove = peak - idle;
            peakAboveAfter = peak - after;
        }
    }
    std::printf("  build %.2f s (with the index saved), floor (parallel read and split) %.2f s, ratio %.2f; "
                "target 2: %s\n",
        build, floor, build / floor, build <= 2 * floor ? "met" : "MISSED");
    std::printf("  peak memory %.1f MiB above the idle process (%.1f MiB above the process holding the result of "
                "%zu samples); target 32 MiB: %s\n",
        double(peakAbove) / 1024, double(peakAboveAfter) / 1024, samples, peakAbove <= 32 * 1024 ? "met" : "MISSED");
    std::printf("  index file %.2f MiB, %.3f %% of the log bytes; target 2 %%: %s\n", double(indexBytes) / (1 << 20),
        100.0 * double(indexBytes) / double(history.bytes),
        double(indexBytes) <= 0.02 * double(history.bytes) ? "met" : "MISSED");
    fs::remove_all(history.directory);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // Returns the text behind `name` inside argv[i], or null when the argument does not match.
        // Pointing into argv keeps it null-terminated, as strtoul and atoi require.
        const auto value = [&](std::string_view name) -> const char * {
            return arg.starts_with(name) ? argv[i] + name.size() : nullptr;
        };
        if (const char *v = value("--steady-files="))
            options.steadyFiles = std::strtoul(v, nullptr, 10);
        else if (const char *v = value("--history-mib="))
            options.historyMiB = std::strtoul(v, nullptr, 10);
        else if (const char *v = value("--file-kib="))
            options.fileKiB = std::strtoul(v, nullptr, 10);
        else if (const char *v = value("--threads="))
            options.threads = unsigned(std::strtoul(v, nullptr, 10));
        else if (const char *v = value("--rounds="))
            options.rounds = std::atoi(v);
        else {
            std::fprintf(stderr,
                "usage: %s [--steady-files=N] [--history-mib=N] [--file-kib=N] [--threads=N] [--rounds=N]\n", argv[0]);
            return 2;
        }
    }
    steadyState(options);
    firstBuild(options);
    return 0;
}
