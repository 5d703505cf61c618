// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndex.h"

#include "TestFiles.h"
#include "ZstdStream.h"
#include "core/LocalUsageScanner.h"
#include "core/LogRoots.h"
#include "core/UsageIndexFile.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tokavane;
using namespace tokavane::test;
namespace fs = std::filesystem;

namespace
{

std::string compressed(const std::string &text, int level = 3)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
    return out;
}

std::map<std::string, std::int64_t> perDay(const std::vector<UsageSample> &samples)
{
    std::map<std::string, std::int64_t> days;
    for (const UsageSample &s : samples)
        days[date::format("%F", date::floor<date::days>(s.timestamp))] += s.totalTokens;
    return days;
}

std::multiset<std::string> models(const std::vector<UsageSample> &samples)
{
    std::multiset<std::string> out;
    for (const UsageSample &s : samples)
        out.insert(s.model.value_or("-"));
    return out;
}

/// The small home folder of tests/core/data, with its compressed rollout made at run time.
struct FixtureHome {
    TempDir dir;
    fs::path home = dir.path() / "home";

    FixtureHome()
    {
        fs::copy(fs::path(TOKAVANE_CORE_TEST_DATA) / "home", home, fs::copy_options::recursive);
        writeFile(home / ".codex/sessions/2026/12/18/rollout-2026-12-18T21-24-38-01a28b0d-cccc.jsonl.zst",
            compressed(readFile(fs::path(TOKAVANE_CORE_TEST_DATA) / "rollout-compressed.jsonl")));
    }
    std::vector<fs::path> roots(Provider p) const { return logRoots(p, home, {}); }
};

} // namespace

// The tools' own shapes: a message written as two lines, a fork that copies its parent's lines, a sub-agent's file,
// a compaction boundary, the older config folder; Codex's turn models, the repeat around a compaction, the archive
// and a compressed rollout.
TEST(UsageIndex, CountsEveryFolderAndEveryRecordOnce)
{
    FixtureHome fixture;
    UsageIndex index;
    const UsageIndexResult claude = index.update(Provider::claude, fixture.roots(Provider::claude));
    EXPECT_EQ(
        perDay(*claude.samples), (std::map<std::string, std::int64_t>{ { "2026-12-18", 1619 }, { "2026-12-19", 25 } }));
    EXPECT_EQ(claude.samples->size(), 7u);
    for (const UsageSample &s : *claude.samples)
        EXPECT_EQ(s.model, "claude-test-1");
    EXPECT_EQ(claude.files, 5u);
    EXPECT_FALSE(claude.isPartial);

    const UsageIndexResult codex = index.update(Provider::codex, fixture.roots(Provider::codex));
    EXPECT_EQ(
        perDay(*codex.samples), (std::map<std::string, std::int64_t>{ { "2026-12-18", 2127 + 2330 + 550 + 770 } }));
    EXPECT_EQ(
        models(*codex.samples), (std::multiset<std::string>{ "gpt-test-a", "gpt-test-b", "gpt-test-a", "gpt-test-c" }));
    EXPECT_EQ(codex.files, 3u);
    EXPECT_FALSE(codex.isPartial);
    EXPECT_TRUE(std::is_sorted(codex.samples->begin(), codex.samples->end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; }));
}

namespace
{

/// One line of a generated log, with what a reader of the whole file must make of it.
struct Line {
    std::string text;
    bool usable = false;
    std::int64_t timestampUs = 0;
    std::int64_t total = 0;
    std::string model; ///< Claude: the message's; Codex: the model of the turn the line is in
    std::string key; ///< Claude: message id and request id, empty for none
    std::string runningTotal; ///< Codex: the running total, which tells a repeat
};

struct Log {
    Provider provider = Provider::claude;
    std::vector<Line> lines;
    std::string unfinished; ///< a last line still being written, no line feed yet
    Line pending; ///< that line once finished

    std::string text() const
    {
        std::string out;
        for (const Line &l : lines)
            out += l.text + "\n";
        return out + unfinished;
    }
};

using Sampled = std::tuple<std::int64_t, std::int64_t, std::string>;

/// What reading every whole file gives: Claude's records counted once over all files (largest total, then the
/// earliest), Codex's by the repeat rule of each file.
std::vector<Sampled> fullParse(const std::map<std::string, Log> &logs, Provider provider)
{
    std::vector<Sampled> out;
    std::map<std::string, Sampled> byKey;
    for (const auto &[path, log] : logs) {
        if (log.provider != provider)
            continue;
        std::optional<std::string> previous;
        for (const Line &l : log.lines) {
            if (!l.usable)
                continue;
            const Sampled s{ l.timestampUs, l.total, l.model };
            if (provider == Provider::codex) {
                if (previous && *previous == l.runningTotal)
                    continue;
                previous = l.runningTotal;
                out.push_back(s);
            } else if (l.key.empty()) {
                out.push_back(s);
            } else {
                auto [it, inserted] = byKey.emplace(l.key, s);
                if (!inserted
                    && (std::get<1>(s) > std::get<1>(it->second)
                        || (std::get<1>(s) == std::get<1>(it->second) && std::get<0>(s) < std::get<0>(it->second))))
                    it->second = s;
            }
        }
    }
    for (const auto &[key, s] : byKey)
        out.push_back(s);
    std::sort(out.begin(), out.end());
    return out;
}

/// Checks a result's aggregates against those of its samples: the rows by name with their tokens and records (a
/// row's first and last instants may be wider where a sample gave way to a later line of its message), and the
/// recent records.
void expectAggregatesOf(const UsageIndexResult &r)
{
    ASSERT_TRUE(r.aggregates && r.samples);
    const UsageAggregates &got = *r.aggregates;
    const UsageAggregates want = UsageAggregates::fromSamples(got.provider, *r.samples, got.recentSince);
    using Key = std::tuple<std::int64_t, std::string_view, std::string_view, std::string_view, bool>;
    const auto rows = [](const UsageAggregates &a) {
        std::map<Key, const UsageRow *> out;
        for (const UsageRow &row : a.rows)
            out.emplace(Key{ row.bucket, a.modelOf(row), a.projectOf(row), a.sessionOf(row), row.longPrompt }, &row);
        return out;
    };
    const auto g = rows(got), w = rows(want);
    ASSERT_EQ(g.size(), w.size());
    for (auto i = g.begin(), j = w.begin(); i != g.end(); ++i, ++j) {
        ASSERT_EQ(i->first, j->first);
        EXPECT_EQ(i->second->kinds, j->second->kinds);
        EXPECT_EQ(i->second->totalTokens, j->second->totalTokens);
        EXPECT_EQ(i->second->records, j->second->records);
        EXPECT_LE(i->second->firstAt, j->second->firstAt);
        EXPECT_GE(i->second->lastAt, j->second->lastAt);
    }
    std::multiset<std::tuple<std::int64_t, std::int64_t, std::string>> gotRecent, wantRecent;
    for (const UsageSample &s : got.recent)
        gotRecent.emplace(s.timestamp.time_since_epoch().count(), s.totalTokens, s.model.value_or(""));
    for (const UsageSample &s : want.recent)
        wantRecent.emplace(s.timestamp.time_since_epoch().count(), s.totalTokens, s.model.value_or(""));
    EXPECT_EQ(gotRecent, wantRecent);
}

std::vector<Sampled> sampled(const std::vector<UsageSample> &samples)
{
    std::vector<Sampled> out;
    for (const UsageSample &s : samples)
        out.emplace_back(s.timestamp.time_since_epoch().count(), s.totalTokens, s.model.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
}

/// Writes logs with the tools' shapes at random: Claude messages written as several lines with one id, copies of
/// them, records without an id, long user lines; Codex turns with their models, token counts and repeats.
class LogWriter
{
public:
    explicit LogWriter(std::uint32_t seed)
        : m_random(seed)
    {
    }

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }

    std::string timestamp(std::int64_t us)
    {
        return date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(us / 1000)));
    }

    Line claudeLine(Log &log)
    {
        m_time += uniform(1, 5000) * 1000;
        Line l;
        l.timestampUs = m_time;
        const int kind = uniform(0, 9);
        if (kind < 3) {
            l.text = R"({"parentUuid":null,"isSidechain":false,"type":"user","message":{"role":"user","content":")"
                + std::string(std::size_t(uniform(10, 3000)), 'x') + R"("},"timestamp":")" + timestamp(m_time)
                + R"(","sessionId":"s"})";
            return l;
        }
        // A message id seen before (its next line, or a copy from another file) or a new one.
        const bool repeat = kind < 6 && !m_messages.empty();
        std::string id, request, model;
        std::int64_t total;
        if (repeat) {
            const auto &m = m_messages[std::size_t(uniform(0, int(m_messages.size()) - 1))];
            std::tie(id, request, total, model, l.timestampUs) = m;
            total += uniform(0, 1) * uniform(1, 50); // streamed lines may end with a larger total
        } else {
            id = "msg_" + std::to_string(++m_ids);
            request = uniform(0, 4) == 0 ? "" : "req_" + std::to_string(m_ids);
            total = uniform(0, 100000);
            model = uniform(0, 1) ? "claude-a" : "claude-b";
            if (uniform(0, 9) == 0)
                id.clear();
            else
                m_messages.emplace_back(id, request, total, model, l.timestampUs);
        }
        const std::int64_t cacheRead = total / 3;
        const std::int64_t input = total - cacheRead - 7;
        l.text = R"({"parentUuid":"p",)" + (request.empty() ? std::string() : R"("requestId":")" + request + R"(",)")
            + R"("type":"assistant","timestamp":")" + timestamp(l.timestampUs) + R"(","message":{)"
            + (id.empty() ? std::string() : R"("id":")" + id + R"(",)") + R"("model":")" + model
            + R"(","usage":{"input_tokens":)" + std::to_string(input)
            + R"(,"output_tokens":7,"cache_read_input_tokens":)" + std::to_string(cacheRead) + "}}}";
        l.usable = true;
        l.total = total;
        l.model = model;
        l.key = id.empty() ? "" : id + "/" + request;
        (void)log;
        return l;
    }

    Line codexLine(Log &log, std::string &model, std::int64_t &running)
    {
        m_time += uniform(1, 5000) * 1000;
        Line l;
        l.timestampUs = m_time;
        const int kind = uniform(0, 9);
        const std::string head = R"({"timestamp":")" + timestamp(m_time) + R"(","ordinal":1,)";
        if (kind < 2) {
            model = "gpt-" + std::to_string(uniform(1, 3));
            l.text = head + R"("type":"turn_context","payload":{"turn_id":"t","model":")" + model + R"("}})";
            l.model = model;
            return l;
        }
        if (kind < 4) {
            l.text = head + R"("type":"response_item","payload":{"type":"function_call_output","output":")"
                + std::string(std::size_t(uniform(10, 3000)), 'y') + R"("}})";
            return l;
        }
        // A repeat writes the running total again.
        const bool repeat = kind < 6 && running > 0;
        const std::int64_t last = repeat ? 0 : uniform(1, 9000);
        if (!repeat)
            running += last;
        l.text = head
            + R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)"
            + std::to_string(running) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(last)
            + R"(,"total_tokens":)" + std::to_string(last) + "}}}}";
        l.usable = true;
        l.total = last;
        l.model = model;
        l.runningTotal = std::to_string(running);
        (void)log;
        return l;
    }

    /// Appends `count` lines to `log`, which may be left with an unfinished last line; an unfinished line
    /// written before is finished first.
    void grow(Log &log, int count, bool leaveUnfinished)
    {
        if (!log.unfinished.empty()) {
            log.lines.push_back(log.pending);
            log.unfinished.clear();
        }
        std::string model;
        std::int64_t running = 0;
        for (auto it = log.lines.rbegin(); it != log.lines.rend(); ++it) {
            if (model.empty())
                model = it->model;
            if (!it->runningTotal.empty()) {
                running = std::stoll(it->runningTotal);
                break;
            }
        }
        for (auto it = log.lines.rbegin(); it != log.lines.rend() && model.empty(); ++it)
            model = it->model;
        for (int i = 0; i < count; ++i) {
            Line l = log.provider == Provider::claude ? claudeLine(log) : codexLine(log, model, running);
            if (leaveUnfinished && i == count - 1) {
                log.pending = l;
                log.unfinished = l.text.substr(0, l.text.size() / 2);
            } else {
                log.lines.push_back(l);
            }
        }
    }

private:
    std::mt19937 m_random;
    std::int64_t m_time = 1'780'000'000'000'000;
    int m_ids = 0;
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::string, std::int64_t>> m_messages;
};

} // namespace

// A history that changes between refreshes as the tools change it: files created, grown (a line left half written
// and finished later), cut, replaced, rewritten in place, forked, compressed, archived and deleted. After every
// refresh the index, kept on disk and read back now and then, gives what reading every whole file gives, the
// deleted ones as they last were.
TEST(UsageIndex, MatchesAFullParseOfAChangingHistory)
{
    for (const std::uint32_t seed : { 1u, 2u, 3u, 4u }) {
        SCOPED_TRACE(seed);
        TempDir dir;
        const fs::path home = dir.path() / "home";
        const fs::path indexFile = dir.path() / "cache/usage-index";
        LogWriter writer(seed);
        std::map<std::string, Log> onDisk; // by path
        std::map<std::string, Log> history; // everything that counts: what is on disk and what was deleted
        int files = 0;
        const auto newPath = [&](Provider provider) {
            ++files;
            return provider == Provider::claude
                ? (home / ".claude/projects/p" / ("s" + std::to_string(files) + ".jsonl")).native()
                : (home / ".codex/sessions/2026/12/18" / ("rollout-" + std::to_string(files) + ".jsonl")).native();
        };
        const auto write = [&](const std::string &path, const Log &log) {
            const fs::path p(path);
            if (p.extension() == ".zst")
                writeFile(p, compressed(log.text()));
            else
                writeFile(p, log.text());
            onDisk[path] = log;
            history[path] = log;
        };
        const auto pick = [&](bool plainOnly) -> std::string {
            std::vector<std::string> paths;
            for (const auto &[path, log] : onDisk) {
                if (!plainOnly || fs::path(path).extension() == ".jsonl")
                    paths.push_back(path);
            }
            return paths.empty() ? std::string() : paths[std::size_t(writer.uniform(0, int(paths.size()) - 1))];
        };

        std::optional<UsageIndex> index = UsageIndex::open(indexFile);
        for (int step = 0; step < 60; ++step) {
            const int op = step < 6 ? 0 : writer.uniform(0, 9);
            const std::string path = pick(op != 0 && op != 7);
            if (op == 0 || path.empty()) { // a new session
                Log log;
                log.provider = writer.uniform(0, 1) ? Provider::claude : Provider::codex;
                writer.grow(log, writer.uniform(1, 30), writer.uniform(0, 3) == 0);
                write(newPath(log.provider), log);
            } else if (op <= 3) { // it grows
                Log log = onDisk[path];
                writer.grow(log, writer.uniform(1, 10), writer.uniform(0, 2) == 0);
                const std::string before = onDisk[path].text();
                const std::string after = log.text();
                if (after.compare(0, before.size(), before) == 0) {
                    appendFile(path, after.substr(before.size()));
                    onDisk[path] = log;
                    history[path] = log;
                } else {
                    write(path, log);
                }
            } else if (op == 4) { // cut at a line and, now and then, written again past its old size
                Log log = onDisk[path];
                log.lines.resize(std::size_t(writer.uniform(0, int(log.lines.size()))), Line{});
                log.unfinished.clear();
                if (writer.uniform(0, 1))
                    writer.grow(log, writer.uniform(5, 40), false);
                ::truncate(path.c_str(), 0);
                appendFile(path, log.text());
                onDisk[path] = log;
                history[path] = log;
            } else if (op == 5) { // replaced by a new file of the same name
                Log log;
                log.provider = onDisk[path].provider;
                writer.grow(log, writer.uniform(1, 20), false);
                const std::string temp = path + ".new";
                writeFile(temp, log.text());
                fs::rename(temp, path);
                onDisk[path] = log;
                history[path] = log;
            } else if (op == 6) { // compressed in place, its modification time kept
                const Log log = onDisk[path];
                if (!log.unfinished.empty())
                    continue;
                const auto time = fs::last_write_time(path);
                write(path + ".zst", log);
                fs::last_write_time(path + ".zst", time);
                fs::remove(path);
                onDisk.erase(path);
                history.erase(path);
            } else if (op == 7) { // deleted: what it held still counts
                fs::remove(path);
                onDisk.erase(path);
            } else if (op == 8) { // a Codex session archived, or a Claude session forked
                const Log log = onDisk[path];
                if (log.provider == Provider::codex) {
                    const std::string to = (home / ".codex/archived_sessions" / fs::path(path).filename()).native();
                    fs::create_directories(fs::path(to).parent_path());
                    fs::rename(path, to);
                    onDisk.erase(path);
                    history.erase(path);
                    onDisk[to] = log;
                    history[to] = log;
                } else {
                    Log fork;
                    for (const Line &l : log.lines) {
                        if (l.usable)
                            fork.lines.push_back(l);
                    }
                    writer.grow(fork, 2, false);
                    write(newPath(Provider::claude), fork);
                }
            } else { // kept on disk and read back, as at the next start
                std::error_code error;
                ASSERT_TRUE(index->save(
                    error, writer.uniform(0, 3) == 0 ? UsageIndex::SaveMode::whole : UsageIndex::SaveMode::changes))
                    << error.message();
                index.emplace(UsageIndex::open(indexFile));
                ASSERT_EQ(index->loadStatus(), UsageIndex::LoadStatus::loaded);
            }

            for (const Provider provider : allProviders) {
                SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " " << keyOf(provider));
                UsageIndexOptions options;
                options.threads = unsigned(writer.uniform(1, 4));
                const UsageIndexResult result = index->update(provider, logRoots(provider, home, {}), options);
                const std::vector<Sampled> got = sampled(*result.samples);
                const std::vector<Sampled> want = fullParse(history, provider);
                std::vector<Sampled> extra, missing;
                std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
                std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
                ASSERT_EQ(extra, std::vector<Sampled>{}) << "counted but not in the logs";
                ASSERT_EQ(missing, std::vector<Sampled>{}) << "in the logs but not counted";
                EXPECT_FALSE(result.isPartial);
                expectAggregatesOf(result);
                // Saved now and then between refreshes too, as the application does after one that read.
                if (writer.uniform(0, 2) == 0) {
                    std::error_code error;
                    ASSERT_TRUE(index->save(error)) << error.message();
                }
            }
        }
    }
}

namespace
{

std::string codexCount(int second, std::int64_t total)
{
    return R"({"timestamp":"2026-12-18T10:00:)" + std::string(second < 10 ? "0" : "") + std::to_string(second)
        + R"(.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)"
        + std::to_string(total) + R"(},"last_token_usage":{"total_tokens":)" + std::to_string(total) + "}}}}\n";
}

/// How far the peak of this process's resident memory rose while `body` ran, above what was resident before; -1
/// where the kernel cannot reset the peak.
std::int64_t peakMemoryGrowth(const std::function<void()> &body)
{
    const auto kib = [](const char *field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field))
                return std::int64_t(std::stoll(line.substr(std::strlen(field)))) * 1024;
        }
        return std::int64_t(-1);
    };
    const std::int64_t before = kib("VmRSS:");
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    body();
    if (!reset || before < 0 || kib("VmHWM:") < 0)
        return -1;
    return kib("VmHWM:") - before;
}

/// The totals of a result, with its flags, as one line that a child process can hand back.
std::string summary(const UsageIndexResult &r)
{
    std::ostringstream out;
    for (const UsageSample &s : *r.samples)
        out << s.totalTokens << " ";
    out << (r.isPartial ? "partial" : "whole") << " unreadable " << r.unreadableFiles << "+" << r.unreadableFolders
        << " kept " << r.keptFiles;
    return out.str();
}

} // namespace

// Each fault costs only the file or folder it hits; a file that did not change is not even opened.
TEST(UsageIndex, AFaultCostsOnlyItsOwnFile)
{
    using Step = std::function<void(const fs::path &)>;
    struct Row {
        const char *what;
        Step before; // before the first update, which reads what is there
        Step after; // between it and the update checked, which runs where file modes apply
        const char *expected;
    };
    const auto log = [](const char *name, int second, std::int64_t total) {
        return [=](const fs::path &root) { writeFile(root / name, codexCount(second, total)); };
    };
    const Step none = [](const fs::path &) {};
    const Row rows[] = {
        { "an unreadable file", none,
            [&](const fs::path &root) {
                log("x.jsonl", 2, 2)(root);
                fs::permissions(root / "x.jsonl", fs::perms::none);
            },
            "1 partial unreadable 1+0 kept 0" },
        { "a file read before, grown and now unreadable, keeps what it gave", log("x.jsonl", 2, 2),
            [](const fs::path &root) {
                appendFile(root / "x.jsonl", codexCount(3, 3));
                fs::permissions(root / "x.jsonl", fs::perms::none);
            },
            "1 2 partial unreadable 1+0 kept 0" },
        // Its change time tells: it is looked at again (that an unchanged file is not, ReadsOnlyWhatChanged shows).
        { "a file whose mode changed, unreadable now, keeps what it gave", log("x.jsonl", 2, 2),
            [](const fs::path &root) { fs::permissions(root / "x.jsonl", fs::perms::none); },
            "1 2 partial unreadable 1+0 kept 0" },
        { "a vanished file keeps what it gave", log("x.jsonl", 2, 2),
            [](const fs::path &root) { fs::remove(root / "x.jsonl"); }, "1 2 whole unreadable 0+0 kept 1" },
        { "a FIFO under a log's name", none,
            [](const fs::path &root) { ASSERT_EQ(::mkfifo((root / "x.jsonl").c_str(), 0666), 0); },
            "1 whole unreadable 0+0 kept 0" },
        { "a FIFO in place of a log read before", log("x.jsonl", 2, 2),
            [](const fs::path &root) {
                fs::remove(root / "x.jsonl");
                ASSERT_EQ(::mkfifo((root / "x.jsonl").c_str(), 0666), 0);
            },
            "1 2 whole unreadable 0+0 kept 1" },
        { "a damaged compressed log", none,
            [](const fs::path &root) { writeFile(root / "x.jsonl.zst", "\x28\xb5\x2f\xfd garbage"); },
            "1 partial unreadable 1+0 kept 0" },
        { "an empty compressed log", none, [](const fs::path &root) { writeFile(root / "x.jsonl.zst", ""); },
            "1 whole unreadable 0+0 kept 0" },
        { "a log compressed with a 128 MiB window", none,
            [](const fs::path &root) { writeFile(root / "x.jsonl.zst", compressedAsStream(codexCount(2, 2), 27)); },
            "1 2 whole unreadable 0+0 kept 0" },
        { "a log compressed with a larger window", none,
            [](const fs::path &root) { writeFile(root / "x.jsonl.zst", compressedAsStream(codexCount(2, 2), 28)); },
            "1 partial unreadable 1+0 kept 0, 1 for its window" },
        { "a compressed log cut short", none,
            [](const fs::path &root) {
                std::string z = compressed(codexCount(2, 2) + codexCount(3, 3));
                z.resize(z.size() - 6);
                writeFile(root / "x.jsonl.zst", z);
            },
            "1 partial unreadable 1+0 kept 0" },
        { "an unreadable folder", none,
            [&](const fs::path &root) {
                log("sub/x.jsonl", 2, 2)(root);
                fs::permissions(root / "sub", fs::perms::none);
            },
            "1 partial unreadable 0+1 kept 0" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path root = dir.path() / "logs";
        const fs::path indexFile = dir.path() / "index";
        log("a.jsonl", 1, 1)(root);
        row.before(root);
        {
            UsageIndex index = UsageIndex::open(indexFile);
            index.update(Provider::codex, { root });
            std::error_code error;
            ASSERT_TRUE(index.save(error)) << error.message();
        }
        row.after(root);
        const std::string seen = asUnprivileged(dir.path(), [&] {
            UsageIndex index = UsageIndex::open(indexFile);
            const UsageIndexResult r = index.update(Provider::codex, { root });
            return summary(r)
                + (r.largeWindowFiles ? ", " + std::to_string(r.largeWindowFiles) + " for its window" : "");
        });
        EXPECT_EQ(seen, row.expected);
    }

    // A device under a log's name is no log either (only root may make one).
    TempDir dir;
    writeFile(dir.path() / "a.jsonl", codexCount(1, 1));
    if (::mknod((dir.path() / "null.jsonl").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        UsageIndex index;
        EXPECT_EQ(summary(index.update(Provider::codex, { dir.path() })), "1 whole unreadable 0+0 kept 0");
    } else {
        std::cout << "[ NOTE     ] no device made (not root): that case did not run\n";
    }

    // A file deleted after the listing, before its read (the first progress report comes between the two), is
    // simply gone: not unreadable, and the history whole.
    TempDir raced;
    writeFile(raced.path() / "a.jsonl", codexCount(1, 1));
    writeFile(raced.path() / "b.jsonl", codexCount(2, 2));
    UsageIndexOptions options;
    options.threads = 1;
    bool deleted = false;
    options.progress = [&](const UsageIndexProgress &p) {
        if (p.filesDone == 0 && !deleted)
            deleted = fs::remove(raced.path() / "b.jsonl");
    };
    UsageIndex index;
    const UsageIndexResult result = index.update(Provider::codex, { raced.path() }, options);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(summary(result), "1 whole unreadable 0+0 kept 0");
}

namespace
{

/// A chain of folders below `dir`, made one below the other by descriptor since no single path names the deepest
/// (nor can the usual tools make or remove it). Each link is a name of 200 characters; the chain is deep enough that
/// the files at its bottom have paths longer than PATH_MAX. Removed, bottom up, with everything in it afterwards.
class DeepFolder
{
public:
    explicit DeepFolder(const fs::path &dir)
        : m_top(dir)
    {
        m_path = dir.native();
        int at = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        while (at >= 0 && m_path.size() < PATH_MAX + 200) {
            const int made = ::mkdirat(at, m_link.c_str(), 0700);
            const int next = made == 0 ? ::openat(at, m_link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
            ::close(at);
            at = next;
            m_path += "/" + m_link;
            ++m_depth;
        }
        m_fd = at;
    }
    ~DeepFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        removeBelow(::open(m_top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), m_depth);
    }
    bool made() const { return m_fd >= 0; }
    std::string path(const std::string &name) const { return m_path + "/" + name; }
    bool write(const std::string &name, const std::string &content) const
    {
        const int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) == ssize_t(content.size());
        if (fd >= 0)
            ::close(fd);
        return written;
    }

private:
    // Empties the link below `at`, the bottom one of its files too, and removes it; closes `at`.
    void removeBelow(int at, int depth) const
    {
        if (at < 0)
            return;
        if (depth > 1)
            removeBelow(::openat(at, m_link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), depth - 1);
        else if (const int bottom = ::openat(at, m_link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); bottom >= 0) {
            if (DIR *dir = ::fdopendir(bottom)) {
                while (const dirent *entry = ::readdir(dir)) {
                    if (entry->d_name[0] != '.')
                        ::unlinkat(::dirfd(dir), entry->d_name, 0);
                }
                ::closedir(dir);
            }
        }
        ::unlinkat(at, m_link.c_str(), AT_REMOVEDIR);
        ::close(at);
    }

    fs::path m_top;
    std::string m_link = std::string(200, 'd');
    std::string m_path;
    int m_depth = 0;
    int m_fd = -1;
};

} // namespace

// Logs kept deeper than a path can name are listed and read like any other: by the index (plain and compressed,
// in a full update and when a watch names the file), and by the bounded scan that stands in for it.
TEST(UsageIndex, ReadsLogsDeeperThanAPathCanName)
{
    TempDir dir;
    const DeepFolder deep(dir.path());
    ASSERT_TRUE(deep.made());
    ASSERT_GT(deep.path("a.jsonl").size(), std::size_t(PATH_MAX));
    ASSERT_TRUE(deep.write("a.jsonl", codexCount(1, 1)));
    ASSERT_TRUE(deep.write("b.jsonl.zst", compressed(codexCount(2, 2))));

    UsageIndex index;
    EXPECT_EQ(summary(index.update(Provider::codex, { dir.path() })), "1 2 whole unreadable 0+0 kept 0");

    ASSERT_TRUE(deep.write("a.jsonl", codexCount(1, 1) + codexCount(3, 3)));
    const std::vector<fs::path> changed{ deep.path("a.jsonl") };
    UsageIndexOptions options;
    options.changed = &changed;
    EXPECT_EQ(summary(index.update(Provider::codex, { dir.path() }, options)), "1 2 3 whole unreadable 0+0 kept 0");

    std::error_code error;
    const auto scanned = LocalUsageScanner::scanResult(Provider::codex, dir.path(), error);
    ASSERT_TRUE(scanned);
    std::vector<std::int64_t> totals;
    for (const UsageSample &s : scanned->samples)
        totals.push_back(s.totalTokens);
    EXPECT_EQ(totals, (std::vector<std::int64_t>{ 1, 3 }));
    EXPECT_EQ(scanned->unreadableFiles, 0u);
}

// Reading only what changed: an appended line costs its own bytes, plus the two small checks that tell a grown file
// from a rewritten one, and an update with nothing changed reads nothing.
TEST(UsageIndex, ReadsOnlyWhatChanged)
{
    TempDir dir;
    for (int i = 0; i < 20; ++i)
        writeFile(dir.path() / ("f" + std::to_string(i) + ".jsonl"), codexCount(i, 1000 + i));
    UsageIndex index;
    UsageIndexResult r = index.update(Provider::codex, { dir.path() });
    EXPECT_EQ(r.filesRead, 20u);
    EXPECT_EQ(r.samples->size(), 20u);

    r = index.update(Provider::codex, { dir.path() });
    EXPECT_EQ(r.filesRead, 0u);
    EXPECT_EQ(r.bytesRead, 0u);
    const auto unchanged = r.samples;
    EXPECT_EQ(index.update(Provider::codex, { dir.path() }).samples, unchanged) << "the same list, not a copy";

    const std::string line = codexCount(59, 7);
    appendFile(dir.path() / "f3.jsonl", line);
    r = index.update(Provider::codex, { dir.path() });
    EXPECT_EQ(r.filesRead, 1u);
    EXPECT_EQ(r.bytesRead, line.size());
    EXPECT_EQ(r.samples->size(), 21u);
}

// A log rewritten in place to the same size, its first bytes and those before where reading stopped as they were, is
// read again: with a new modification time, or with the old one set back. Its change time, kept in the index's
// file, tells.
TEST(UsageIndex, ALogRewrittenInPlaceToTheSameSizeIsReadAgain)
{
    for (const bool timeSetBack : { false, true }) {
        SCOPED_TRACE(timeSetBack ? "modification time set back" : "new modification time");
        TempDir dir;
        const fs::path log = dir.path() / "logs/a.jsonl";
        const fs::path file = dir.path() / "index";
        const std::string first = codexCount(1, 1000);
        const std::string rest = codexCount(3, 3000) + codexCount(4, 4000);
        writeFile(log, first + codexCount(2, 2000) + rest);
        {
            UsageIndex index = UsageIndex::open(file);
            ASSERT_EQ(summary(index.update(Provider::codex, { log.parent_path() })),
                "1000 2000 3000 4000 whole unreadable 0+0 kept 0");
            std::error_code error;
            ASSERT_TRUE(index.save(error)) << error.message();
        }
        struct stat before {
        };
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        // The second line's count, in place: the first and last 256 bytes stay as they were.
        const std::string changed = codexCount(2, 2500);
        ASSERT_GT(first.size() + changed.find("2500"), UsageIndexFile::fingerprintBytes);
        ASSERT_GT(rest.size(), UsageIndexFile::fingerprintBytes);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), off_t(first.size())), ssize_t(changed.size()));
        if (timeSetBack) {
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            ASSERT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);

        UsageIndex index = UsageIndex::open(file);
        ASSERT_EQ(index.loadStatus(), UsageIndex::LoadStatus::loaded);
        EXPECT_EQ(summary(index.update(Provider::codex, { log.parent_path() })),
            "1000 2500 3000 4000 whole unreadable 0+0 kept 0");
    }
}

// A log renamed in its folder is the same log: counted once, not once more as deleted history under its old name;
// also when it grew since, and when a watch names the two paths.
TEST(UsageIndex, ARenamedLogIsCountedOnce)
{
    const auto claudeLine = [](int second, int tokens) {
        // No message id: only its place in its file tells it from another.
        return R"({"type":"assistant","timestamp":"2026-12-18T10:00:0)" + std::to_string(second)
            + R"(.000Z","message":{"usage":{"input_tokens":)" + std::to_string(tokens) + "}}}\n";
    };
    struct Row {
        Provider provider;
        std::string log;
        std::string appended;
        const char *before;
        const char *after;
    };
    const Row rows[] = {
        { Provider::codex, codexCount(1, 10) + codexCount(2, 30), codexCount(3, 60), "10 30", "10 30 60" },
        { Provider::claude, claudeLine(1, 7) + claudeLine(2, 8), claudeLine(3, 9), "7 8", "7 8 9" },
    };
    for (const Row &row : rows) {
        for (const bool grown : { false, true }) {
            for (const bool watched : { false, true }) {
                SCOPED_TRACE(testing::Message()
                    << keyOf(row.provider) << (grown ? ", grown" : "") << (watched ? ", watched" : ""));
                TempDir dir;
                const fs::path root = dir.path() / "logs";
                writeFile(root / "p/old-name.jsonl", row.log);
                UsageIndex index;
                ASSERT_EQ(summary(index.update(row.provider, { root })),
                    std::string(row.before) + " whole unreadable 0+0 kept 0");
                fs::rename(root / "p/old-name.jsonl", root / "p/new-name.jsonl");
                if (grown)
                    appendFile(root / "p/new-name.jsonl", row.appended);
                const std::vector<fs::path> changed{ root / "p/old-name.jsonl", root / "p/new-name.jsonl" };
                UsageIndexOptions options;
                if (watched)
                    options.changed = &changed;
                const UsageIndexResult r = index.update(row.provider, { root }, options);
                EXPECT_EQ(summary(r), std::string(grown ? row.after : row.before) + " whole unreadable 0+0 kept 0");
                EXPECT_EQ(r.files, 1u);
            }
        }
    }

    // The same file renamed and written anew from its first byte is another log: what the old name held stays.
    TempDir dir;
    writeFile(dir.path() / "old-name.jsonl", codexCount(1, 10));
    UsageIndex index;
    index.update(Provider::codex, { dir.path() });
    fs::rename(dir.path() / "old-name.jsonl", dir.path() / "new-name.jsonl");
    ::truncate((dir.path() / "new-name.jsonl").c_str(), 0);
    appendFile(dir.path() / "new-name.jsonl", codexCount(2, 20));
    EXPECT_EQ(summary(index.update(Provider::codex, { dir.path() })), "10 20 whole unreadable 0+0 kept 1");
}

// Only the folders looked at count, with what files deleted from them left behind: a log still on disk below a folder
// no longer looked at (a variable now names another folder) is not deleted history, and counts again when its folder
// does.
TEST(UsageIndex, CountsOnlyTheFoldersLookedAt)
{
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    writeFile(a / "x.jsonl", codexCount(1, 100));
    writeFile(b / "y.jsonl", codexCount(2, 20));
    struct Step {
        const char *what;
        std::vector<fs::path> roots;
        bool deleteY;
        std::int64_t total;
        std::size_t kept;
    };
    const Step steps[] = {
        { "both folders", { a, b }, false, 120, 0 },
        { "only b", { b }, false, 20, 0 },
        { "both again", { a, b }, false, 120, 0 },
        { "y deleted", { a, b }, true, 120, 1 },
        { "only a, y's history kept", { a }, false, 120, 1 },
    };
    UsageIndex index;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.deleteY)
            fs::remove(b / "y.jsonl");
        const UsageIndexResult r = index.update(Provider::codex, step.roots);
        std::int64_t total = 0;
        for (const UsageSample &sample : *r.samples)
            total += sample.totalTokens;
        EXPECT_EQ(total, step.total);
        EXPECT_EQ(r.keptFiles, step.kept);
    }
}

// What is on disk can be damaged, foreign, older, or written by another process at the same time; none of it is
// trusted into wrong figures, and a file one process saw is not lost by another's save.
TEST(UsageIndex, TheFileOnDiskIsCheckedAndShared)
{
    TempDir dir;
    const fs::path root = dir.path() / "logs";
    const fs::path file = dir.path() / "cache/index";
    writeFile(root / "a.jsonl", codexCount(1, 1));
    writeFile(root / "b.jsonl", codexCount(2, 2));
    {
        UsageIndex index = UsageIndex::open(file);
        EXPECT_EQ(index.loadStatus(), UsageIndex::LoadStatus::absent);
        index.update(Provider::codex, { root });
        std::error_code error;
        ASSERT_TRUE(index.save(error)) << error.message();
    }
    const std::string good = readFile(file);
    EXPECT_EQ(UsageIndex::open(file).loadStatus(), UsageIndex::LoadStatus::loaded);

    std::string older = good;
    older[8] = char(UsageIndexFile::version - 1);
    std::string flipped = good;
    flipped[flipped.size() / 2 + 20] ^= 0x10;
    struct Row {
        const char *what;
        std::string bytes;
        std::uintmax_t sparseSize = 0; ///< made that long without writing anything
    };
    const Row rows[] = {
        { "one bit flipped", flipped },
        { "cut short", good.substr(0, good.size() - 3) },
        { "empty", "" },
        { "another program's file", "[Desktop Entry]\nName=x\n" },
        { "an older version", older },
        { "longer than written", good + "x" },
        // Neither is read nor held in memory.
        { "1 GiB in its place", good, std::uintmax_t(1) << 30 },
        { "128 MiB, its header giving a few hundred bytes", good, std::uintmax_t(128) << 20 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(file, row.bytes);
        if (row.sparseSize)
            fs::resize_file(file, row.sparseSize);
        std::optional<UsageIndex> opened;
        const std::int64_t growth = peakMemoryGrowth([&] { opened.emplace(UsageIndex::open(file)); });
        if (growth >= 0) {
            EXPECT_LT(growth, std::int64_t(16) << 20) << "bytes of memory to refuse it";
        }
        UsageIndex &index = *opened;
        EXPECT_EQ(index.loadStatus(), UsageIndex::LoadStatus::rebuilt);
        const UsageIndexResult r = index.update(Provider::codex, { root });
        EXPECT_EQ(summary(r), "1 2 whole unreadable 0+0 kept 0");
        EXPECT_EQ(r.filesRead, 2u) << "read again, not trusted";
    }

    // Two users of one file: the one that never saw a file does not drop it, and a forgetting is not undone.
    writeFile(file, good);
    UsageIndex gui = UsageIndex::open(file);
    UsageIndex report = UsageIndex::open(file);
    writeFile(root / "c.jsonl", codexCount(3, 3));
    gui.update(Provider::codex, { root });
    std::error_code error;
    ASSERT_TRUE(gui.save(error));
    fs::remove(root / "c.jsonl");
    fs::remove(root / "a.jsonl");
    EXPECT_EQ(summary(report.update(Provider::codex, { root })), "1 2 3 whole unreadable 0+0 kept 2")
        << "takes what the other saved";
    ASSERT_TRUE(report.save(error));
    EXPECT_EQ(summary(UsageIndex::open(file).update(Provider::codex, { root })), "1 2 3 whole unreadable 0+0 kept 2");

    gui.forget();
    EXPECT_EQ(summary(gui.update(Provider::codex, { root })), "2 whole unreadable 0+0 kept 0");
    ASSERT_TRUE(gui.save(error));
    ASSERT_TRUE(report.save(error));
    EXPECT_EQ(summary(UsageIndex::open(file).update(Provider::codex, { root })), "2 whole unreadable 0+0 kept 0");
    EXPECT_EQ(summary(report.update(Provider::codex, { root })), "2 whole unreadable 0+0 kept 0");

    // Processes saving at once leave a whole file that every one of them could have written.
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0; i < 15; ++i) {
                UsageIndex index = UsageIndex::open(file);
                writeFile(
                    root / ("p" + std::to_string(c) + "-" + std::to_string(i) + ".jsonl"), codexCount(c, 10 * c + i));
                index.update(Provider::codex, { root });
                std::error_code e;
                if (!index.save(e))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UsageIndex after = UsageIndex::open(file);
    EXPECT_EQ(after.loadStatus(), UsageIndex::LoadStatus::loaded);
    const UsageIndexResult r = after.update(Provider::codex, { root });
    EXPECT_EQ(r.samples->size(), 61u);
    EXPECT_LT(r.filesRead, 61u) << "the others' work was kept";
}

// A first build reports its progress and can be stopped; what it read is kept and the next update reads the rest.
TEST(UsageIndex, ProgressAndCancel)
{
    TempDir dir;
    std::uint64_t bytes = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string text = codexCount(i, i + 1);
        writeFile(dir.path() / ("f" + std::to_string(i) + ".jsonl"), text);
        bytes += text.size();
    }
    UsageIndex index;
    std::vector<UsageIndexProgress> seen;
    std::atomic<bool> cancel{ false };
    UsageIndexOptions options;
    options.threads = 3;
    options.cancel = &cancel;
    options.progress = [&](const UsageIndexProgress &p) {
        seen.push_back(p);
        if (p.filesDone == 10)
            cancel = true;
    };
    UsageIndexResult r = index.update(Provider::codex, { dir.path() }, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.isPartial);
    EXPECT_GE(r.filesRead, 10u);
    EXPECT_LT(r.filesRead, 40u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().filesDone, 0u);
    EXPECT_EQ(seen.front().filesTotal, 40u);
    EXPECT_EQ(seen.front().bytesTotal, bytes);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].filesDone, seen[i - 1].filesDone);

    const std::size_t first = r.filesRead;
    cancel = false;
    seen.clear();
    options.progress = [&](const UsageIndexProgress &p) { seen.push_back(p); };
    r = index.update(Provider::codex, { dir.path() }, options);
    EXPECT_FALSE(r.isPartial);
    EXPECT_EQ(r.filesRead, 40 - first);
    EXPECT_EQ(r.samples->size(), 40u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().filesDone, seen.back().filesTotal);
    EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
}

namespace
{

std::string rolloutLine(const char *type, const std::string &payload, int second = 0)
{
    return R"({"timestamp":"2026-12-18T10:00:)" + std::string(second < 10 ? "0" : "") + std::to_string(second)
        + R"(.000Z","type":")" + type + R"(","payload":)" + payload + "}\n";
}

std::string sessionHeader(const std::string &id, const std::string &cwd = "/home/u/work")
{
    return rolloutLine("session_meta", R"({"id":")" + id + R"(","cwd":")" + cwd + R"("})");
}

/// A response's usage record (when `response` is given) and its token count, after a running total of `before`.
std::string turn(const char *response, int second, std::int64_t before, std::int64_t input, std::int64_t cached)
{
    const auto usage = [](std::int64_t in, std::int64_t c, std::int64_t out) {
        return R"({"input_tokens":)" + std::to_string(in) + R"(,"cached_input_tokens":)" + std::to_string(c)
            + R"(,"output_tokens":)" + std::to_string(out) + R"(,"total_tokens":)" + std::to_string(in + out) + "}";
    };
    std::string out;
    if (response)
        out += rolloutLine("token_usage_record", R"({"response_id":")" + std::string(response) + R"("})", second);
    out += rolloutLine("event_msg",
        R"({"type":"token_count","info":{"total_token_usage":)" + usage(before + input, cached, 10 + before / 100)
            + R"(,"last_token_usage":)" + usage(input, cached, 10) + "}}",
        second);
    return out;
}

} // namespace

// The same rollout in the home folder and in an added folder (a synced copy from another machine) counts each model
// response once: by the response's id, or where the rollout gives none by its own id and the running total. In the
// index and in the bounded scan alike.
TEST(UsageIndex, CountsACodexResponseOnceInEveryFolderItIsIn)
{
    const std::string withIds
        = sessionHeader("r-1") + turn("resp_1", 1, 0, 1000, 400) + turn("resp_2", 2, 1000, 500, 0);
    const std::string withoutIds
        = sessionHeader("r-1") + turn(nullptr, 1, 0, 1000, 400) + turn(nullptr, 2, 1000, 500, 0);
    struct Row {
        const char *name;
        std::string home;
        std::string added;
        std::int64_t total;
    };
    const Row rows[] = {
        { "by response id", withIds, withIds, 1010 + 510 },
        { "by the rollout and its running total", withoutIds, withoutIds, 1010 + 510 },
        { "a copy that grew further", withIds, withIds + turn("resp_3", 3, 1500, 200, 0), 1010 + 510 + 210 },
        { "a copy behind the home's", withoutIds, sessionHeader("r-1") + turn(nullptr, 1, 0, 1000, 400), 1010 + 510 },
        { "two rollouts with equal totals", withoutIds,
            sessionHeader("r-2") + turn(nullptr, 1, 0, 1000, 400) + turn(nullptr, 2, 1000, 500, 0), 2 * (1010 + 510) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::vector<fs::path> roots{ dir.path() / "home/.codex/sessions", dir.path() / "synced" };
        writeFile(roots[0] / "2026/12/18/rollout-a.jsonl", row.home);
        writeFile(roots[1] / "rollout-a.jsonl", row.added);
        const auto total = [](const std::vector<UsageSample> &samples) {
            std::int64_t sum = 0;
            for (const UsageSample &s : samples)
                sum += s.totalTokens;
            return sum;
        };
        UsageIndex index;
        EXPECT_EQ(total(*index.update(Provider::codex, roots).samples), row.total) << "index";
        std::error_code error;
        const std::optional<LocalUsageScanResult> scanned = LocalUsageScanner::scanRoots(Provider::codex, roots, error);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(total(scanned->samples), row.total) << "bounded scan";
    }
}

// What the index keeps of a sample besides its counts, its kinds and where it ran, reads back from its file as the
// logs gave it.
TEST(UsageIndex, KeepsTokenKindsAndSessionsInItsFile)
{
    TempDir dir;
    const fs::path codex = dir.path() / "codex";
    const fs::path claude = dir.path() / "claude";
    const fs::path file = dir.path() / "cache/index";
    // The second turn's usage record is still to come when the first read stops: where the first read stopped, the
    // state kept says which session and folder the rest belongs to.
    writeFile(codex / "rollout-a.jsonl", sessionHeader("r-1", "/home/u/a") + turn("resp_1", 1, 0, 1000, 400));
    writeFile(claude / "s.jsonl",
        R"({"type":"assistant","timestamp":"2026-12-18T10:00:00Z","cwd":"/home/u/b","sessionId":"s-1","message":{"id":"m","usage":{"input_tokens":3,"output_tokens":4,"cache_read_input_tokens":5,"cache_creation_input_tokens":9,"cache_creation":{"ephemeral_5m_input_tokens":2,"ephemeral_1h_input_tokens":7}}}})"
        "\n");
    {
        UsageIndex index = UsageIndex::open(file);
        index.update(Provider::codex, { codex });
        index.update(Provider::claude, { claude });
        std::error_code error;
        ASSERT_TRUE(index.save(error)) << error.message();
    }
    appendFile(codex / "rollout-a.jsonl", turn("resp_2", 2, 1000, 500, 0));
    UsageIndex index = UsageIndex::open(file);
    ASSERT_EQ(index.loadStatus(), UsageIndex::LoadStatus::loaded);
    const UsageIndexResult c = index.update(Provider::codex, { codex });
    ASSERT_EQ(c.samples->size(), 2u);
    for (const UsageSample &s : *c.samples) {
        EXPECT_EQ(s.project, "/home/u/a");
        EXPECT_EQ(s.sessionId, "r-1");
    }
    EXPECT_EQ((*c.samples)[0].kinds, (TokenKinds{ 600, 10, 0, 0, 400 }));
    EXPECT_EQ((*c.samples)[1].kinds, (TokenKinds{ 500, 10, 0, 0, 0 }));
    const UsageIndexResult a = index.update(Provider::claude, { claude });
    ASSERT_EQ(a.samples->size(), 1u);
    EXPECT_EQ(a.filesRead, 0u) << "from the file, not read again";
    EXPECT_EQ((*a.samples)[0].kinds, (TokenKinds{ 3, 4, 2, 7, 5 }));
    EXPECT_EQ((*a.samples)[0].totalTokens, 21);
    EXPECT_EQ((*a.samples)[0].project, "/home/u/b");
    EXPECT_EQ((*a.samples)[0].sessionId, "s-1");
}

namespace
{

/// The copies that saves write before renaming them over `file`, as found beside it.
std::vector<std::string> savedCopies(const fs::path &file)
{
    std::vector<std::string> out;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(file.filename().native() + ".") && name != file.filename().native() + ".lock"
            && name != file.filename().native() + ".journal")
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Processes killed while they save (the tray application at logout, say) leave the index whole, and the copy each
// was writing is gone once the index is next opened.
TEST(UsageIndex, SavesKilledAtAnyMomentLeaveNoCopies)
{
    TempDir dir;
    const fs::path root = dir.path() / "logs";
    const fs::path file = dir.path() / "cache/usage-index";
    std::string log;
    for (int i = 0; i < 30000; ++i)
        log += codexCount(i % 60, i + 1);
    writeFile(root / "a.jsonl", log);
    int copiesLeft = 0;
    for (int attempt = 0; attempt < 200 && copiesLeft < 5; ++attempt) {
        const std::vector<std::string> before = savedCopies(file);
        const auto newCopy = [&] {
            for (const std::string &name : savedCopies(file)) {
                if (std::find(before.begin(), before.end(), name) == before.end())
                    return name;
            }
            return std::string();
        };
        const pid_t child = ::fork();
        if (child == 0) {
            UsageIndex index = UsageIndex::open(file);
            index.update(Provider::codex, { root });
            for (;;) {
                std::error_code error;
                index.save(error, UsageIndex::SaveMode::whole);
            }
        }
        // Killed while its copy is there, as near as the test can tell.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string copy;
        while ((!fs::exists(file) || (copy = newCopy()).empty()) && std::chrono::steady_clock::now() < giveUp) { }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (!copy.empty() && fs::exists(file.parent_path() / copy))
            ++copiesLeft;
    }
    ASSERT_GT(copiesLeft, 0) << "no save was ever killed before its rename";
    // Each start removes what the one before left: there is never more than one.
    EXPECT_EQ(savedCopies(file).size(), 1u);

    UsageIndex index = UsageIndex::open(file);
    EXPECT_EQ(savedCopies(file), std::vector<std::string>{});
    EXPECT_EQ(index.loadStatus(), UsageIndex::LoadStatus::loaded);
    const UsageIndexResult r = index.update(Provider::codex, { root });
    EXPECT_EQ(r.samples->size(), 30000u);
    EXPECT_EQ(r.filesRead, 0u);
}

// Only those copies go: not a copy a save of another process is writing now, nor files that only look alike.
TEST(UsageIndex, OnlyTheCopiesOfKilledSavesAreRemoved)
{
    TempDir dir;
    const fs::path file = dir.path() / "usage-index";
    const std::string begun = UsageIndexFile::encode({}).substr(0, 20);
    const auto leaveFiles = [&] {
        writeFile(dir.path() / "usage-index.Ab3xY9", begun); // killed as it wrote
        writeFile(dir.path() / "usage-index.000000", ""); // killed before it wrote
        writeFile(dir.path() / "usage-index.backup", "the user's own copy");
        writeFile(dir.path() / "other.Ab3xY9", begun);
        writeFile(dir.path() / "linked", begun);
        fs::create_symlink(dir.path() / "linked", dir.path() / "usage-index.Lnk123");
        fs::create_directory(dir.path() / "usage-index.Dir456");
        writeFile(dir.path() / "usage-index.theirs", begun);
        if (::geteuid() == 0)
            EXPECT_EQ(::lchown((dir.path() / "usage-index.theirs").c_str(), 65534, 65534), 0);
        else
            fs::remove(dir.path() / "usage-index.theirs");
    };
    std::vector<std::string> others{ "usage-index.Dir456", "usage-index.Lnk123", "usage-index.backup" };
    if (::geteuid() == 0)
        others.push_back("usage-index.theirs");
    std::vector<std::string> all = others;
    all.insert(all.end(), { "usage-index.000000", "usage-index.Ab3xY9" });
    std::sort(all.begin(), all.end());
    leaveFiles();

    // Another process is saving: its copy may be among them, so all stay.
    const int held = ::open((file.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    UsageIndex index = UsageIndex::open(file);
    EXPECT_EQ(savedCopies(file), all);
    ::close(held);
    // This process's first save, which holds the lock, removes them.
    std::error_code error;
    ASSERT_TRUE(index.save(error)) << error.message();
    EXPECT_EQ(savedCopies(file), others);
    EXPECT_TRUE(fs::exists(dir.path() / "linked"));
    EXPECT_TRUE(fs::exists(dir.path() / "other.Ab3xY9"));

    // And so does the next start.
    for (const std::string &name : others)
        fs::remove(dir.path() / name);
    fs::remove(dir.path() / "linked");
    leaveFiles();
    EXPECT_EQ(UsageIndex::open(file).loadStatus(), UsageIndex::LoadStatus::loaded);
    EXPECT_EQ(savedCopies(file), others);
}

namespace
{

/// The file form of the first version, written as that version wrote it: what an index of an older release holds.
class VersionOneFile
{
public:
    struct Entry {
        std::string path;
        bool present = true;
        std::vector<std::string> models;
        /// timestamp (µs), input, output, cached, total, model, key
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::uint32_t,
            std::uint64_t>>
            samples;
    };
    std::array<std::vector<Entry>, 2> providers;

    std::string bytes() const
    {
        std::string payload;
        for (std::size_t p = 0; p < 2; ++p) {
            varint(payload, providers[p].size());
            for (const Entry &e : providers[p]) {
                varint(payload, e.path.size());
                payload += e.path;
                varint(payload, 1); // device
                varint(payload, 2); // inode
                zigzag(payload, 100); // size
                zigzag(payload, 5); // modification time
                fixed(payload, 0, 8); // fingerprint
                varint(payload, 0);
                payload.push_back(char(e.present ? 2 : 0));
                varint(payload, 100); // resume offset
                fixed(payload, 0, 8);
                varint(payload, 0); // tail samples
                varint(payload, 0); // line count
                varint(payload, 0); // state model
                varint(payload, e.models.size());
                for (const std::string &m : e.models) {
                    varint(payload, m.size());
                    payload += m;
                }
                varint(payload, e.samples.size());
                std::int64_t previous = 0;
                for (const auto &[at, input, output, cached, total, model, key] : e.samples) {
                    zigzag(payload, at - previous);
                    previous = at;
                    zigzag(payload, input);
                    zigzag(payload, output);
                    zigzag(payload, cached);
                    zigzag(payload, 0);
                    zigzag(payload, total - input - output - (p == 0 ? cached : 0));
                    varint(payload, model);
                    if (p == 0)
                        fixed(payload, key, 8);
                }
            }
        }
        std::string out = "TKVUIDX\n";
        fixed(out, 1, 4);
        fixed(out, 0, 4);
        fixed(out, 77, 8); // epoch
        fixed(out, payload.size(), 8);
        fixed(out, UsageIndexFile::hash(payload, 77), 8);
        return out + payload;
    }

private:
    static void varint(std::string &out, std::uint64_t v)
    {
        while (v >= 0x80) {
            out.push_back(char(std::uint8_t(v) | 0x80));
            v >>= 7;
        }
        out.push_back(char(v));
    }
    static void zigzag(std::string &out, std::int64_t v)
    {
        varint(out, (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63));
    }
    static void fixed(std::string &out, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char(std::uint8_t(v >> (8 * i))));
    }
};

std::int64_t totalOf(const UsageIndexResult &r)
{
    std::int64_t sum = 0;
    for (const UsageSample &s : *r.samples)
        sum += s.totalTokens;
    return sum;
}

} // namespace

// An index of the first version: what deleted logs left in it is kept (as totals, the kinds it did not keep
// unknown), and the logs still there are read again for what this version keeps; saved, it reads back the same.
TEST(UsageIndex, ConvertsAnIndexOfTheFirstVersion)
{
    TempDir dir;
    const fs::path file = dir.path() / "cache/usage-index";
    const fs::path codex = dir.path() / "codex";
    const std::string rollout = codex / "rollout-a.jsonl";
    writeFile(rollout, sessionHeader("r-1", "/home/u/a") + turn("resp_1", 1, 0, 1000, 400));
    const std::int64_t june = 1'780'000'000'000'000;
    VersionOneFile old;
    old.providers[0].push_back({ (dir.path() / "claude/deleted.jsonl").native(), true, { "claude-test-1" },
        { { june, 100, 50, 600, 1000, 1, 11 }, { june + 1'000'000, 100, 50, 600, 1000, 1, 12 } } });
    old.providers[1].push_back({ rollout, true, {}, { { june, 3, 2, 0, 5, 0, 0 } } });
    writeFile(file, old.bytes());

    for (const bool reopened : { false, true }) {
        SCOPED_TRACE(reopened ? "saved and opened again" : "converted");
        UsageIndex index = UsageIndex::open(file);
        EXPECT_EQ(index.loadStatus(), reopened ? UsageIndex::LoadStatus::loaded : UsageIndex::LoadStatus::converted);
        const UsageIndexResult claude = index.update(Provider::claude, { dir.path() / "claude" });
        EXPECT_EQ(totalOf(claude), 2000);
        EXPECT_EQ(claude.keptFiles, 1u);
        ASSERT_EQ(claude.aggregates->rows.size(), 1u);
        const UsageRow &row = claude.aggregates->rows[0];
        EXPECT_EQ(row.kinds, (TokenKinds{ 200, 100, 0, 0, 1200 }));
        EXPECT_EQ(row.unknownKindTokens(), 500) << "its cache writes, of no known duration";
        EXPECT_EQ(claude.aggregates->modelOf(row), "claude-test-1");

        const UsageIndexResult c = index.update(Provider::codex, { codex });
        EXPECT_EQ(c.filesRead, reopened ? 0u : 1u) << "a log still there is read again once";
        EXPECT_EQ(totalOf(c), 1010) << "as the log gives it, not as the old index had it";
        ASSERT_EQ(c.samples->size(), 1u);
        EXPECT_EQ((*c.samples)[0].project, "/home/u/a");
        expectAggregatesOf(claude);
        expectAggregatesOf(c);
        std::error_code error;
        ASSERT_TRUE(index.save(error)) << error.message();
    }
}

// A save cut short at any byte (a crash, a full disk) leaves an index that opens and, once the logs are read
// again, counts what they hold; a whole write leaves the journal of the file it replaced unused. One appended line
// adds a frame to the journal and does not write the file again.
TEST(UsageIndex, SurvivesASaveCutShortAnywhere)
{
    TempDir dir;
    const fs::path root = dir.path() / "logs";
    const fs::path file = dir.path() / "cache/usage-index";
    const fs::path journal = file.native() + ".journal";
    writeFile(root / "a.jsonl", codexCount(1, 1));
    writeFile(root / "b.jsonl", codexCount(2, 2));
    std::string journalBefore;
    {
        UsageIndex index = UsageIndex::open(file);
        index.update(Provider::codex, { root });
        std::error_code error;
        ASSERT_TRUE(index.save(error)) << error.message();
        journalBefore = readFile(journal);
        const std::string whole = readFile(file);
        struct stat before {
        };
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        for (int i = 3; i < 6; ++i) {
            appendFile(root / "a.jsonl", codexCount(i, i));
            index.update(Provider::codex, { root });
            const std::size_t journalSize = fs::file_size(journal);
            ASSERT_TRUE(index.save(error)) << error.message();
            EXPECT_LT(fs::file_size(journal) - journalSize, 1024u) << "a frame for one record";
        }
        struct stat after {
        };
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(readFile(file), whole) << "the file itself is not written again";
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    const std::string frames = readFile(journal);
    const std::string good = readFile(file);
    ASSERT_GT(frames.size(), journalBefore.size());
    const std::string want = "1 2 3 4 5 whole unreadable 0+0 kept 0";

    const auto check = [&](const std::string &what) {
        SCOPED_TRACE(what);
        UsageIndex index = UsageIndex::open(file);
        ASSERT_EQ(index.loadStatus(), UsageIndex::LoadStatus::loaded);
        const UsageIndexResult r = index.update(Provider::codex, { root });
        EXPECT_EQ(summary(r), want);
        expectAggregatesOf(r);
        std::error_code error;
        ASSERT_TRUE(index.save(error)) << error.message();
        EXPECT_EQ(summary(UsageIndex::open(file).update(Provider::codex, { root })), want) << "saved after it";
    };
    for (std::size_t cut = 0; cut <= frames.size(); ++cut) {
        writeFile(file, good);
        writeFile(journal, frames.substr(0, cut));
        check("journal cut at " + std::to_string(cut));
    }
    std::string flipped = frames;
    flipped[frames.size() - 5] ^= 0x20;
    writeFile(file, good);
    writeFile(journal, flipped);
    check("last frame damaged");

    // The whole file written, but the crash came before its journal started again.
    {
        UsageIndex index = UsageIndex::open(file);
        index.update(Provider::codex, { root });
        std::error_code error;
        ASSERT_TRUE(index.save(error, UsageIndex::SaveMode::whole)) << error.message();
    }
    writeFile(journal, frames);
    check("the replaced file's journal");
}
