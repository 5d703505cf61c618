// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LocalUsageScanner.h"
#include "TestFiles.h"
#include "core/LogFileList.h"
#include "core/LogTailReader.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tokavane;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace
{

using test::asUnprivileged;
using test::TempDir;

const fs::file_time_type baseTime = fs::file_time_type::clock::now() - hours{ 24 * 30 };

void writeFile(const fs::path &path, const std::string &content, seconds age = seconds{ 0 })
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, baseTime - age);
}

std::string timestamp(int secondsAfter)
{
    return date::format(
        "%FT%TZ", sys_seconds{ date::sys_days{ date::year{ 2025 } / 6 / 1 } } + seconds{ secondsAfter });
}

std::string codexLine(int secondsAfter, std::int64_t total)
{
    return R"({"timestamp":")" + timestamp(secondsAfter)
        + R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":)"
        + std::to_string(total) + "}}}}";
}

std::string claudeLine(
    const std::string &time, const std::string &id, std::int64_t input, const std::string &model = "m")
{
    const std::string idMember = id.empty() ? "" : R"("id":")" + id + R"(",)";
    return R"({"timestamp":")" + time + R"(","type":"assistant","message":{)" + idMember + R"("model":")" + model
        + R"(","usage":{"input_tokens":)" + std::to_string(input) + "}}}";
}

LocalUsageScanResult scanOK(Provider provider, const fs::path &root)
{
    std::error_code error = std::make_error_code(std::errc::interrupted);
    std::optional<LocalUsageScanResult> result = LocalUsageScanner::scanResult(provider, root, error);
    EXPECT_TRUE(result) << error.message();
    EXPECT_FALSE(error);
    return result.value_or(LocalUsageScanResult{});
}

std::multiset<std::int64_t> totals(const LocalUsageScanResult &result)
{
    std::multiset<std::int64_t> set;
    for (const UsageSample &s : result.samples)
        set.insert(s.totalTokens);
    return set;
}

/// `count` lines of exactly `width` bytes each, line feed included, numbered from `first`.
std::string numberedLines(int first, int count, std::size_t width)
{
    std::string out;
    for (int i = first; i < first + count; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "L%06d", i);
        std::string line(head);
        line.resize(width - 1, 'x');
        out += line + '\n';
    }
    return out;
}

std::string numberedLine(int i, std::size_t width)
{
    std::string line = numberedLines(i, 1, width);
    line.pop_back();
    return line;
}

} // namespace

TEST(LocalUsageScanner, ReadsThe256MostRecentlyModifiedFiles)
{
    struct Row {
        int files;
        int firstRead;
        bool partial;
    };
    for (const Row row : { Row{ 300, 44, true }, Row{ 256, 0, false } }) {
        SCOPED_TRACE(row.files);
        TempDir dir;
        // File i is i seconds newer than file 0; names run against age so that name order cannot pass for mtime order.
        for (int i = 0; i < row.files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%d/f%03d.jsonl", i % 7, row.files - i);
            writeFile(dir.path() / name, codexLine(i, i) + "\n", seconds{ row.files - i });
        }
        const LocalUsageScanResult result = scanOK(Provider::codex, dir.path());
        std::multiset<std::int64_t> expected;
        for (int i = row.firstRead; i < row.files; ++i)
            expected.insert(i);
        EXPECT_EQ(totals(result), expected);
        EXPECT_EQ(result.isPartial, row.partial);
    }
}

TEST(LocalUsageScanner, SelectsOnlyVisibleJsonlRegularFiles)
{
    TempDir dir;
    TempDir outside;
    const fs::path &root = dir.path();
    writeFile(root / "a.jsonl", codexLine(1, 1) + "\n");
    writeFile(root / "sub/deeper/b.jsonl", codexLine(2, 2) + "\n");
    writeFile(root / "y.jsonl/inner.jsonl", codexLine(3, 3) + "\n"); // a folder with the extension is still entered
    writeFile(root / "x..jsonl", codexLine(4, 4) + "\n");
    writeFile(root / "notes.JSONL", codexLine(5, 100) + "\n");
    writeFile(root / "x.jsonl.bak", codexLine(6, 101) + "\n");
    writeFile(root / "jsonl", codexLine(7, 102) + "\n");
    writeFile(root / ".hidden/c.jsonl", codexLine(8, 103) + "\n");
    writeFile(root / ".d.jsonl", codexLine(9, 104) + "\n");
    writeFile(outside.path() / "e.jsonl", codexLine(10, 105) + "\n");
    // Links are not followed, whether to a file already read, to a folder outside or round in a loop.
    fs::create_symlink(root / "a.jsonl", root / "link.jsonl");
    fs::create_symlink(outside.path() / "e.jsonl", root / "outside.jsonl");
    fs::create_directory_symlink(outside.path(), root / "outsideDir");
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink("..", root / "sub/up");
    fs::create_symlink("missing.jsonl", root / "dangling.jsonl");
    ASSERT_EQ(::mkfifo((root / "pipe.jsonl").c_str(), 0600), 0);

    const std::multiset<std::int64_t> expected{ 1, 2, 3, 4 };
    LocalUsageScanResult result = scanOK(Provider::codex, root);
    EXPECT_EQ(totals(result), expected);
    EXPECT_FALSE(result.isPartial);

    // The root itself may be reached through a link.
    fs::create_directory_symlink(root, outside.path() / "rootLink");
    result = scanOK(Provider::codex, outside.path() / "rootLink");
    EXPECT_EQ(totals(result), expected);
}

TEST(LocalUsageScanner, MissingOrEmptyRootGivesAnEmptyResult)
{
    TempDir dir;
    writeFile(dir.path() / "file.jsonl", codexLine(1, 1) + "\n");
    for (const fs::path &root :
        { dir.path() / "missing", dir.path() / "file.jsonl", fs::path(), dir.path() / "empty" }) {
        SCOPED_TRACE(root.native());
        if (root.filename() == "empty")
            fs::create_directory(root);
        const LocalUsageScanResult result = scanOK(Provider::claude, root);
        EXPECT_TRUE(result.samples.empty());
        EXPECT_FALSE(result.isPartial);
    }
}

TEST(LogTailReader, SplitsTheTailIntoLines)
{
    const std::size_t tail = LogTailReader::tailBytes;
    // 6,000 lines of 100 bytes: the tail starts 12 bytes into line 757, whose end is dropped.
    const std::string big = numberedLines(0, 6000, 100);
    // Exactly the tail's size: 5,242 lines of 100 bytes and one of 88.
    const std::string exact = numberedLines(0, 5242, 100) + numberedLines(5242, 1, 88);
    std::vector<std::string> bigLines, exactLines;
    for (int i = 758; i < 6000; ++i)
        bigLines.push_back(numberedLine(i, 100));
    for (int i = 0; i < 5242; ++i)
        exactLines.push_back(numberedLine(i, 100));
    exactLines.push_back(numberedLine(5242, 88));
    ASSERT_EQ(big.size(), 600000u);
    ASSERT_EQ(exact.size(), tail);
    // One byte more, and the tail starts exactly at a line start: that line is dropped all the same.
    const std::string exactPlusOne = "\n" + exact;
    const std::vector<std::string> exactLinesButFirst(exactLines.begin() + 1, exactLines.end());

    struct Row {
        const char *what;
        std::string content;
        std::vector<std::string> lines;
        bool partial;
    };
    const Row rows[] = {
        { "plain", "a\nb\n", { "a", "b" }, false },
        { "blank lines and no final line feed", "\n\na\n\n\nb", { "a", "b" }, false },
        { "CRLF, one CR stripped", "a\r\nb\r\n\r\nc\r\r\nd\r", { "a", "b", "c\r", "d" }, false },
        { "a lone CR inside a line is kept", "a\rb\n", { "a\rb" }, false },
        { "empty", "", {}, false },
        { "only line feeds", "\n\n\n", {}, false },
        { "600,000 bytes", big, bigLines, true },
        { "exactly 524,288 bytes", exact, exactLines, false },
        { "524,289 bytes, tail at a line start", exactPlusOne, exactLinesButFirst, true },
        { "longer than the tail, one line only", std::string(tail + 10, 'z'), {}, true },
        // The bytes are split undecoded (the parsers replace invalid UTF-8 in the lines they read).
        { "invalid UTF-8", "ok \xC3\xA9\n[\xFF]\n[\xE2\x82]\n", { "ok \xC3\xA9", "[\xFF]", "[\xE2\x82]" }, false },
        { "a character cut at the end", "a\n\xE2\x82", { "a", "\xE2\x82" }, false },
    };

    TempDir dir;
    LogTailReader reader; // one reader for all rows: its buffers are reused from file to file
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path path = dir.path() / "log.jsonl";
        writeFile(path, row.content);
        std::error_code error;
        ASSERT_TRUE(reader.read(path.native(), error)) << error.message();
        const std::vector<std::string> lines(reader.lines().begin(), reader.lines().end());
        EXPECT_EQ(lines.size(), row.lines.size());
        EXPECT_TRUE(lines == row.lines);
        EXPECT_EQ(reader.isPartial(), row.partial);
        for (std::string_view line : reader.lines())
            EXPECT_EQ(line.find('\n'), std::string_view::npos);
    }

    // A cut character at the start of the tail only ever costs the dropped first line.
    const std::string cut = "\xE2\x82\xAC" + std::string(tail - 5, 'a') + "\nb\n";
    ASSERT_EQ(cut.size(), tail + 1);
    writeFile(dir.path() / "cut.jsonl", cut);
    std::error_code error;
    ASSERT_TRUE(reader.read((dir.path() / "cut.jsonl").native(), error));
    ASSERT_EQ(reader.lines().size(), 1u);
    EXPECT_EQ(reader.lines()[0], "b");
}

// Blank lines, LF or CRLF, are not lines at all: they take no position, so a record without a message id on the
// third line of the file has position 1, and its fallback key collides with a message id chosen to match it.
TEST(LocalUsageScanner, BlankLinesTakeNoLinePosition)
{
    const std::string time = "2025-06-01T10:00:00Z";
    const std::string first = claudeLine(time, time + "-1", 50);
    const std::string second = claudeLine(time, "", 10);
    struct Row {
        const char *what;
        std::string content;
        std::multiset<std::int64_t> expected;
    };
    const Row rows[] = {
        { "LF", first + "\n\n" + second + "\n", { 50 } },
        { "CRLF", first + "\r\n\r\n" + second + "\r\n", { 50 } },
        { "no blank line", first + "\n" + second + "\n", { 50 } },
        { "a line between", first + "\n{}\n" + second + "\n", { 50, 10 } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        writeFile(dir.path() / "s.jsonl", row.content);
        EXPECT_EQ(totals(scanOK(Provider::claude, dir.path())), row.expected);
    }
}

TEST(LocalUsageScanner, InvalidUtf8IsReplacedInItsLineOnly)
{
    TempDir dir;
    writeFile(dir.path() / "s.jsonl",
        claudeLine("2025-06-01T10:00:00Z", "a", 1, "caf\xC3\xA9") + "\n"
            + claudeLine("2025-06-01T10:00:01Z", "b", 2, "bad\xFF\xE2\x82!") + "\n"
            + claudeLine("2025-06-01T10:00:02Z", "c", 3, "ok") + "\n");
    const LocalUsageScanResult result = scanOK(Provider::claude, dir.path());
    ASSERT_EQ(result.samples.size(), 3u);
    EXPECT_EQ(result.samples[0].model, "caf\xC3\xA9");
    EXPECT_EQ(result.samples[1].model, "bad\xEF\xBF\xBD\xEF\xBF\xBD!");
    EXPECT_EQ(result.samples[2].model, "ok");
}

// Lines are skipped unparsed when they cannot hold the record's marker; records that spell it with escapes, or
// that the tail's last line ends without a line feed, are still read. Terminal colour escapes select nothing.
TEST(LocalUsageScanner, LinesSkippedUnparsedLoseNoRecord)
{
    TempDir dir;
    std::string escaped = claudeLine("2025-06-01T10:00:01Z", "b", 2);
    escaped.replace(escaped.find("\"assistant\""), 11, R"("\u0061ssist\u0061nt")");
    std::string colour = claudeLine("2025-06-01T10:00:03Z", "d", 8);
    colour.replace(colour.find("\"assistant\""), 11, R"("\u001bassistant")");
    writeFile(dir.path() / "s.jsonl",
        claudeLine("2025-06-01T10:00:00Z", "a", 1) + "\n" + escaped + "\r\n"
            + R"({"type":"user","content":"\u001b[0m \"assistant\" x"})" + "\n" + colour + "\n"
            + claudeLine("2025-06-01T10:00:02Z", "c", 4));
    EXPECT_EQ(totals(scanOK(Provider::claude, dir.path())), (std::multiset<std::int64_t>{ 1, 2, 4 }));
}

TEST(LocalUsageScanner, MergesFilesInTimeOrderAndCarriesTheTailFlag)
{
    TempDir dir;
    // Lines out of order within a Codex file stay parser-ordered there, but the scan sorts everything.
    writeFile(dir.path() / "old.jsonl", codexLine(30, 30) + "\n" + codexLine(10, 10) + "\n", seconds{ 100 });
    writeFile(dir.path() / "new.jsonl", codexLine(20, 20) + "\n" + codexLine(40, 40) + "\n" + codexLine(5, 5) + "\n");
    LocalUsageScanResult result = scanOK(Provider::codex, dir.path());
    std::vector<std::int64_t> order;
    for (const UsageSample &s : result.samples)
        order.push_back(s.totalTokens);
    EXPECT_EQ(order, (std::vector<std::int64_t>{ 5, 10, 20, 30, 40 }));
    EXPECT_FALSE(result.isPartial);

    // One file longer than the tail makes the scan partial; its last lines are still read.
    std::string big;
    int i = 0;
    while (big.size() <= LogTailReader::tailBytes + 1000)
        big += codexLine(100 + i, 1000 + i) + "\n", ++i;
    writeFile(dir.path() / "big.jsonl", big);
    result = scanOK(Provider::codex, dir.path());
    EXPECT_TRUE(result.isPartial);
    EXPECT_EQ(result.samples.back().totalTokens, 1000 + i - 1);
    EXPECT_LT(result.samples.size(), std::size_t(i) + 5);
    EXPECT_TRUE(std::is_sorted(result.samples.begin(), result.samples.end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; }));
}

// A selected file that is gone when its turn comes (deleted, or something else in its place) is simply left out; one
// that cannot be read costs only itself and makes the scan partial. Neither blanks what the other files hold.
TEST(LocalUsageScanner, AFileThatFailsCostsOnlyItself)
{
    struct Row {
        const char *what;
        void (*change)(const fs::path &);
        bool unreadable;
    };
    const Row rows[] = {
        { "deleted", [](const fs::path &p) { fs::remove(p); }, false },
        { "replaced by a link",
            [](const fs::path &p) {
                fs::remove(p);
                fs::create_symlink("/dev/null", p);
            },
            false },
        { "replaced by a folder",
            [](const fs::path &p) {
                fs::remove(p);
                fs::create_directory(p);
            },
            false },
        { "replaced by a FIFO",
            [](const fs::path &p) {
                fs::remove(p);
                ::mkfifo(p.c_str(), 0644);
            },
            false },
        { "replaced by a device (only root may make one; otherwise simply deleted)",
            [](const fs::path &p) {
                fs::remove(p);
                ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3));
            },
            false },
        { "not readable", [](const fs::path &p) { fs::permissions(p, fs::perms::none); }, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        writeFile(dir.path() / "new.jsonl", codexLine(1, 1) + "\n");
        writeFile(dir.path() / "old.jsonl", codexLine(2, 2) + "\n", seconds{ 60 });
        const LogFileList files = jsonlFiles(dir.path());
        ASSERT_EQ(files.paths.size(), 2u);
        EXPECT_EQ(fs::path(files.paths[0]).filename(), "new.jsonl");
        row.change(files.paths[1]);
        const std::string seen = asUnprivileged(dir.path(), [&files] {
            std::error_code error = std::make_error_code(std::errc::interrupted);
            const auto result = LocalUsageScanner::scanFiles(Provider::codex, files, error);
            if (!result)
                return std::string("failed: ") + error.message();
            std::string out = error ? "error " : "";
            for (const UsageSample &s : result->samples)
                out += std::to_string(s.totalTokens) + " ";
            return out + (result->isPartial ? "partial " : "whole ") + std::to_string(result->unreadableFiles);
        });
        EXPECT_EQ(seen, row.unreadable ? "1 partial 1" : "1 whole 0");
    }
}

TEST(LocalUsageScanner, EqualModificationTimesAreOrderedByPath)
{
    TempDir dir;
    for (const char *name : { "c.jsonl", "a.jsonl", "b/a.jsonl" })
        writeFile(dir.path() / name, "\n");
    const LogFileList files = jsonlFiles(dir.path());
    ASSERT_EQ(files.paths.size(), 3u);
    EXPECT_EQ(files.paths[0], (dir.path() / "a.jsonl").native());
    EXPECT_EQ(files.paths[1], (dir.path() / "b/a.jsonl").native());
    EXPECT_EQ(files.paths[2], (dir.path() / "c.jsonl").native());
}
