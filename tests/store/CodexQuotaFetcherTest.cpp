// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexQuotaFetcher.h"

#include "store/ChildReaper.h"
#include "store/CodexQuotaSource.h"

#include "FakeCodex.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tokavane;
using namespace std::chrono_literals;
using tokavane::testing::FakeCodex;
using Error = CodexQuotaFetcher::SourceError;

namespace
{

// A file that cannot be opened reads as empty, so a fake that never wrote its record shows up as a
// mismatch in the caller's comparison.
std::string readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Only the difference between two calls means anything, since the number also covers what the
// process had open before the test.
int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

/// The /proc stat line of a process; empty when it is gone, even if it goes while being read (which a stream
/// would report by throwing).
std::string procStat(const std::string &pid)
{
    // Close-on-exec keeps this descriptor out of a child that another thread may start meanwhile.
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    // One read is enough for the short stat line. If the process goes away between open and read,
    // the read yields nothing and the result is empty, the same as for a pid that was never there.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// The two counts tell two failures apart: a child still alive was not ended, while a zombie has
// ended but nobody has collected its exit status.
struct ChildCounts {
    int alive = 0;
    int zombies = 0;
};

/// Children of this process, read from the process table.
ChildCounts children()
{
    ChildCounts counts;
    const pid_t self = ::getpid();
    // The folder also holds entries that are not processes; only names that parse as a number are
    // pids.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        const std::string stat = procStat(entry.toStdString());
        // The command name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the last one is searched. In "57 (a) b) Z 12" the text from two
        // characters further on is "Z 12": the state, then the parent's pid.
        const auto close = stat.rfind(')');
        // The process can end between the listing and the read; its empty line is then passed
        // over.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != self)
            continue;
        if (state == 'Z')
            ++counts.zombies;
        else
            ++counts.alive;
    }
    return counts;
}

/// Waits (a bounded while) until this process has no children at all.
ChildCounts waitForNoChildren(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The first count is taken before the clock is looked at, so a limit of zero still gives one
    // real count.
    ChildCounts c = children();
    while ((c.alive > 0 || c.zombies > 0) && std::chrono::steady_clock::now() < end) {
        QThread::msleep(20);
        c = children();
    }
    return c;
}

/// Waits (a bounded while) until `condition` holds; returns whether it did.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the deadline is checked, so it is tested at least once, even
    // with a limit of zero, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

/// Whether the process has ended: gone from the process table or a zombie waiting for its parent.
bool hasEnded(pid_t pid)
{
    const std::string stat = procStat(std::to_string(pid));
    const auto close = stat.rfind(')');
    // The length check keeps the index of the state letter inside the string; a line cut off
    // before that letter counts as ended.
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z';
}

/// The pids the fakes wrote to "$DIR/pids" that are still alive.
int livingRecorded(const FakeCodex &fake)
{
    // A missing file gives zero just as a file full of ended processes does, so zero proves
    // something only together with recordedCount.
    std::ifstream in(fake.file(QStringLiteral("pids")).toStdString());
    int living = 0;
    for (pid_t pid = 0; in >> pid;)
        living += hasEnded(pid) ? 0 : 1;
    return living;
}

// Counts every pid written, ended or not, which lets a test make sure that the script got as far
// as recording its processes.
int recordedCount(const FakeCodex &fake)
{
    std::ifstream in(fake.file(QStringLiteral("pids")).toStdString());
    int count = 0;
    for (pid_t pid = 0; in >> pid;)
        ++count;
    return count;
}

/// A shell command printing `bytes` times "x" with no line feed; head and tr write megabytes at once.
std::string repeated(std::size_t bytes)
{
    // The doubled backslash reaches the shell as a single one, so tr sees the octal escape for the
    // zero byte and turns each zero from head into an x.
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\000' 'x'";
}

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    // Only the first occurrence is replaced. If the text is not found, the position is npos and
    // replace throws, so a changed answer cannot quietly turn the case into a test of the
    // unmodified line.
    text.replace(text.find(from), from.size(), to);
    return text;
}

} // namespace

// Runs each script as the child of one fetch and compares the error. The table covers four
// outcomes besides success: the output ends or overflows, the answer is an error, the answer
// cannot be decoded, or the deadline passes.
TEST(CodexQuotaFetcher, OutcomeTable)
{
    const FakeCodex fake;
    ChildReaper reaper(300ms);
    const std::string answer = FakeCodex::answer;
    const std::string read = FakeCodex::readRequest;
    const std::string preamble = FakeCodex::preamble;
    struct Case {
        const char *name;
        std::string body;
        std::optional<Error> expected; // nothing: the 42 / 5 snapshot
        std::chrono::milliseconds timeout = 5000ms;
    };
    // An over-long line is dropped up to its line feed and reading goes on, so the answer after 3
    // MiB of x still counts; glued to the end of 2 MiB of x, it is lost with that line. In the
    // standard input case, timeout exits with 124 only if cat was still waiting after 0.3 seconds;
    // had the input been closed, cat would end early and the script would leave without answering.
    // The chatty child shows that steady output does not push the deadline back.
    const std::vector<Case> cases = {
        { "answer after the initialize reply and a notification",
            read + preamble + "printf '%s\\n' '" + answer + "'\nexec sleep 30\n", std::nullopt },
        { "answer without a final line feed, then exit", read + "printf '%s' '" + answer + "'\n", std::nullopt },
        { "id 2.0 counts as the number 2",
            read + "printf '%s\\n' '" + replaced(answer, "{\"id\":2,", "{\"id\":2.0,") + "'\nexec sleep 30\n",
            std::nullopt },
        { "log lines and other JSON before the answer",
            read + "echo 'WARN starting app-server'\necho '[1,2]'\necho '\"id\"'\necho '{\"id\":\"2\"}'\n"
                + "echo '{\"id\":2.5}'\necho '{\"id\":[2]}'\nprintf '%s\\n' '" + answer + "'\nexec sleep 30\n",
            std::nullopt },
        { "binary garbage before the answer",
            read + "printf '\\000\\377\\376{\"id\":\\0002}\\r\\n\\001\\n'\nprintf '%s\\n' '" + answer
                + "'\nexec sleep 30\n",
            std::nullopt },
        { "a 3 MiB line before the answer",
            read + repeated(3 << 20) + "\necho\nprintf '%s\\n' '" + answer + "'\nexec sleep 30\n", std::nullopt },
        { "megabytes of short lines before the answer",
            read
                + "yes '{\"method\":\"remoteControl/status/changed\",\"params\":{}}' | head -n 100000\nprintf '%s\\n' '"
                + answer + "'\nexec sleep 30\n",
            std::nullopt },
        { "an answer hidden in an over-long line is not taken",
            read + "{ " + repeated(2 << 20) + "; printf '%s\\n' '" + answer + "'; }\n", Error::unavailable },
        { "answer only while standard input stays open",
            read + "timeout 0.3 cat >/dev/null; [ $? -eq 124 ] || exit 0\nprintf '%s\\n' '" + answer
                + "'\nexec sleep 30\n",
            std::nullopt },
        { "ignores SIGTERM", "trap '' TERM\n" + read + "printf '%s\\n' '" + answer + "'\nexec sleep 1\n",
            std::nullopt },
        { "id as the text \"2\", then the output ends", read + preamble + "echo '{\"id\":\"2\",\"result\":{}}'\n",
            Error::unavailable },
        { "exits at once", "exit 0\n", Error::unavailable },
        { "exits at once with a failure", "exit 3\n", Error::unavailable },
        { "closes its output but stays", "exec >&-\nexec sleep 30\n", Error::unavailable },
        { "JSON-RPC error answer",
            read + preamble
                + "echo '{\"error\":{\"code\":-32600,\"message\":\"codex account authentication required to read rate "
                  "limits\"},\"id\":2}'\nexec sleep 30\n",
            Error::errorAnswer },
        { "an id-2 line that is not a rate-limit result",
            read + "echo '{\"id\":2,\"result\":{\"rateLimits\":{}}}'\nexec sleep 30\n", Error::decodeFailed },
        { "silent child", "exec sleep 30\n", Error::timeout, 300ms },
        { "chatty child that never answers", "while :; do echo '{\"id\":1}'; sleep 0.01; done\n", Error::timeout,
            300ms },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a script name of its own, so no file is rewritten while the shell of an
        // earlier case may still be reading it.
        const std::string path = fake.script(QStringLiteral("codex%1").arg(index++), c.body);
        const auto start = std::chrono::steady_clock::now();
        const auto result = CodexQuotaFetcher::fetch({ path }, c.timeout, reaper);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.error, c.expected) << result.message;
        // Two unequal truth values mean exactly one of them is set: a result carries either a
        // snapshot or an error, never both or neither.
        EXPECT_NE(result.snapshot.has_value(), result.error.has_value());
        if (!c.expected && result.snapshot) {
            EXPECT_EQ(result.snapshot->provider, Provider::codex);
            EXPECT_EQ(result.snapshot->confidence, MeasurementConfidence::exact);
            EXPECT_EQ(result.snapshot->primary.usedPercent, 42.0);
            EXPECT_EQ(result.snapshot->primary.windowMinutes, 300);
            // Stops here if the second window is absent, since the next line reads through it.
            ASSERT_TRUE(result.snapshot->secondary);
            EXPECT_EQ(result.snapshot->secondary->usedPercent, 5.0);
        }
        // Nothing waits for the child: even one that ignores SIGTERM does not hold the fetch.
        EXPECT_LT(elapsed, c.timeout + 2s);
    }
}

TEST(CodexQuotaFetcher, WritesTheThreeLinesExactly)
{
    const FakeCodex fake;
    // The neighbouring literals join into three lines, each ended by a line feed. The initialize
    // request has id 0 and the rate-limit request id 2, which is why the fetcher looks for a reply
    // with id 2; the middle line is a notification and has no id.
    constexpr std::string_view expected
        = "{\"method\":\"initialize\",\"id\":0,\"params\":{\"clientInfo\":{\"name\":\"tokavane\",\"title\":"
          "\"Tokavane\",\"version\":\"0.1.0\"}}}\n{\"method\":\"initialized\"}\n{\"method\":\"account/rateLimits/"
          "read\",\"id\":2}\n";
    EXPECT_EQ(CodexQuotaFetcher::requestBytes(), expected);
    ChildReaper reaper;
    // The script records its argument count with the first argument, and where its standard error
    // leads. head stops after exactly the expected number of bytes, so it needs no end of input;
    // with fewer bytes it would block and the fetch would time out. The answer comes last, so all
    // three records are complete when the fetch returns.
    const std::string body = "echo \"$#:$1\" > \"$DIR/argv\"\nreadlink /proc/self/fd/2 > \"$DIR/stderr\"\n"
                             "head -c "
        + std::to_string(expected.size()) + " > \"$DIR/received\"\nprintf '%s\\n' '" + FakeCodex::answer
        + "'\nexec sleep 30\n";
    const auto result = CodexQuotaFetcher::fetch({ fake.script(QStringLiteral("codex"), body) }, 5000ms, reaper);
    ASSERT_TRUE(result.snapshot) << result.message;
    EXPECT_EQ(readFile(fake.file(QStringLiteral("received"))), expected);
    EXPECT_EQ(readFile(fake.file(QStringLiteral("argv"))), "1:app-server\n");
    EXPECT_EQ(readFile(fake.file(QStringLiteral("stderr"))), "/dev/null\n");
}

TEST(CodexQuotaFetcher, ChildThatClosesItsInputCannotKillUs)
{
    const FakeCodex fake;
    // Whoever is first, the write either lands in the pipe or fails with EPIPE (never SIGPIPE); then the
    // output decides: still open means a time-out, closed means no answer, an answer still counts.
    const std::string listensNot = fake.script(QStringLiteral("deaf"), "exec 0<&-\nexec sleep 1\n");
    const std::string gone = fake.script(QStringLiteral("gone"), "exec 0<&- 1>&-\nexec sleep 1\n");
    const std::string answersAnyway = fake.script(QStringLiteral("stubborn"),
        "exec 0<&-\nsleep 0.05\nprintf '%s\\n' '" + std::string(FakeCodex::answer) + "'\nexec sleep 1\n");
    ChildReaper reaper;
    // Repeated because the outcome of the race between our write and the child closing its input
    // differs from run to run, while the result must not.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CodexQuotaFetcher::fetch({ listensNot }, 100ms, reaper).error, Error::timeout);
        EXPECT_EQ(CodexQuotaFetcher::fetch({ gone }, 2000ms, reaper).error, Error::unavailable);
        EXPECT_TRUE(CodexQuotaFetcher::fetch({ answersAnyway }, 2000ms, reaper).snapshot);
    }
}

TEST(CodexQuotaFetcher, Candidates)
{
    const FakeCodex fake;
    const std::string first = fake.answering(QStringLiteral("first"), FakeCodex::answer);
    const std::string second = fake.answering(QStringLiteral("second"), FakeCodex::answer);
    const std::string notExecutable = fake.script(QStringLiteral("plain"), "exit 0\n", false);
    // A folder can have execute bits too, so it must be refused for being a folder and not for its
    // permissions.
    const std::string folder = fake.dir().toStdString();
    const std::string missing = folder + "/missing";
    ASSERT_TRUE(QFile::link(QString::fromStdString(second), fake.file(QStringLiteral("link"))));
    const std::string link = fake.file(QStringLiteral("link")).toStdString();
    ASSERT_TRUE(QFile::link(QString::fromStdString(missing), fake.file(QStringLiteral("dangling"))));
    const std::string dangling = fake.file(QStringLiteral("dangling")).toStdString();

    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        std::vector<std::string> candidates;
        std::optional<std::string> expected;
    };
    // For a link the expected value is the path of the link itself, not that of its target: the
    // target decides only whether the candidate is usable.
    const std::vector<Case> cases = {
        { "the first executable wins", { first, second }, first },
        { "missing, folder and dangling link are skipped", { missing, folder, dangling, second }, second },
        { "a link counts by its target", { link, first }, link },
        { "nothing usable", { missing, folder, dangling }, std::nullopt },
        { "empty", {}, std::nullopt },
        { "a file without an execute bit", { notExecutable }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexQuotaFetcher::executablePath(c.candidates), c.expected);
    }
    (void)root;

    ChildReaper reaper;
    // With no usable candidate the fetch ends before it starts a child, so the reaper has nothing
    // to look after.
    const auto none = CodexQuotaFetcher::fetch({ missing, notExecutable }, 5000ms, reaper);
    EXPECT_EQ(none.error, Error::missingCLI);
    EXPECT_EQ(reaper.pending(), 0u);
}

TEST(CodexQuotaFetcher, LaunchFailure)
{
    const FakeCodex fake;
    // Executable but not a program the kernel can run.
    const QString path = fake.file(QStringLiteral("garbage"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would take it in and no longer mean the single byte 0x7f.
    f.write("\x7f"
            "ELF broken");
    // Closed before the launch, as Linux refuses to run a file that is open for writing, and that
    // would be a different failure from the broken content meant here.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ChildReaper reaper;
    const auto result = CodexQuotaFetcher::fetch({ path.toStdString() }, 5000ms, reaper);
    EXPECT_EQ(result.error, Error::launchFailed) << result.message;
}

// Cycles through the ways a fetch can end, many times over, so that even a leak in just one of
// them adds up to a visible difference.
TEST(CodexQuotaFetcher, LeavesNoDescriptorOrProcessBehind)
{
    const FakeCodex fake;
    const std::string answer = FakeCodex::answer;
    const std::string read = FakeCodex::readRequest;
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> kinds = {
        { fake.script(QStringLiteral("answersAndExits"), read + "printf '%s\\n' '" + answer + "'\n"), 5000ms },
        { fake.script(QStringLiteral("answersAndStays"), read + "printf '%s\\n' '" + answer + "'\nexec sleep 30\n"),
            5000ms },
        { fake.script(QStringLiteral("exits"), "exit 0\n"), 5000ms },
        { fake.script(QStringLiteral("errorAnswer"), read + "echo '{\"error\":{},\"id\":2}'\nexec sleep 30\n"),
            5000ms },
        { fake.script(QStringLiteral("silent"), "exec sleep 30\n"), 30ms },
    };
    // The later counts cover all children of the test process, so a leftover from an earlier test
    // would be blamed on this one. The second call has no time to wait and simply counts once.
    ASSERT_EQ(waitForNoChildren(5s).alive + waitForNoChildren(0ms).zombies, 0) << "children left by earlier tests";
    // Made before the descriptors are counted, so that whatever the reaper itself keeps open
    // belongs to the starting figure.
    ChildReaper reaper;
    const int descriptorsBefore = openDescriptorCount();
    int snapshots = 0;
    for (int i = 0; i < 300; ++i) {
        const auto &[path, timeout] = kinds[std::size_t(i) % kinds.size()];
        const auto result = CodexQuotaFetcher::fetch({ path }, timeout, reaper);
        snapshots += result.snapshot ? 1 : 0;
    }
    // 300 fetches over five kinds make 60 of each, and only the two kinds that answer give a
    // snapshot: 2 times 60 is 120.
    EXPECT_EQ(snapshots, 120);
    const ChildCounts left = waitForNoChildren(5s);
    EXPECT_EQ(left.zombies, 0);
    EXPECT_EQ(left.alive, 0);
    EXPECT_TRUE(waitUntil([&] { return reaper.pending() == 0; }, 5s));
    // Compared last, when no child is pending any more, so nothing held for a child in its grace
    // can distort the count.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(CodexQuotaFetcher, ChildIgnoringSigtermIsKilledWithoutHoldingTheFetch)
{
    const FakeCodex fake;
    const std::string path = fake.script(QStringLiteral("stubborn"),
        std::string("trap '' TERM\n") + FakeCodex::readRequest + "printf '%s\\n' '" + FakeCodex::answer
            + "'\nexec sleep 30\n");
    // The count of three further down is exact, so no child of an earlier test may still be alive.
    ASSERT_EQ(waitForNoChildren(5s).alive, 0);
    // A grace long enough that three fetches end inside it even on a loaded machine: the fetches returning while
    // every child still lives is what shows that nobody waits for them.
    constexpr auto grace = 5000ms;
    ChildReaper reaper(grace);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(CodexQuotaFetcher::fetch({ path }, 5000ms, reaper).snapshot);
    // Fetches that waited for their child would take three graces.
    ASSERT_LT(std::chrono::steady_clock::now() - start, grace);
    EXPECT_EQ(children().alive, 3); // still in their grace: SIGTERM was ignored and nobody waits
    // These children ignore SIGTERM and sleep for 30 seconds, so being gone this soon means they
    // were killed after the grace; the extra three seconds are a margin for a loaded machine.
    const ChildCounts later = waitForNoChildren(grace + 3s);
    EXPECT_EQ(later.alive, 0);
    EXPECT_EQ(later.zombies, 0);
}

TEST(CodexQuotaFetcher, NothingTheChildStartedOutlivesTheFetch)
{
    const std::string answer = FakeCodex::answer;
    const std::string read = FakeCodex::readRequest;
    // The shell's pid stays valid for what it becomes later, because exec replaces the program but
    // keeps the process.
    const std::string record = "echo $$ >> \"$DIR/pids\"\n";
    const std::string grandchild = "sleep 30 & echo $! >> \"$DIR/pids\"\n";
    // An ignored signal stays ignored across exec, so the sleep inherits the deafness to SIGTERM.
    // The exec also makes the recorded pid that of the sleep itself, not of a shell around it.
    const std::string stubbornGrandchild = "(trap '' TERM; exec sleep 30) & echo $! >> \"$DIR/pids\"\n";
    const std::string answers = read + "printf '%s\\n' '" + answer + "'\n";
    struct Case {
        const char *name;
        std::string body;
        int processes; // recorded in "$DIR/pids"
        std::optional<Error> expected;
        std::chrono::milliseconds timeout = 5000ms;
    };
    // A grandchild inherits the output pipe, so the output does not end when the child exits. That
    // is why the last case expects a time-out, whereas a lone child that exits without an answer
    // gives unavailable.
    const std::vector<Case> cases = {
        { "a child that ignores SIGTERM", "trap '' TERM\n" + record + answers + "exec sleep 30\n", 1, std::nullopt },
        { "a grandchild holding the output open", record + grandchild + answers + "exit 0\n", 2, std::nullopt },
        { "a grandchild holding the output that ignores SIGTERM", record + stubbornGrandchild + answers + "exit 0\n", 2,
            std::nullopt },
        { "both ignore SIGTERM and stay silent", "trap '' TERM\n" + record + stubbornGrandchild + "exec sleep 30\n", 2,
            Error::timeout, 300ms },
        { "a grandchild holding the output, no answer", record + stubbornGrandchild + "exit 0\n", 2, Error::timeout,
            300ms },
    };
    constexpr auto grace = 1000ms;
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case, so that the pids of one case are not counted in the next.
        const FakeCodex fake;
        {
            ChildReaper reaper(grace);
            const std::string path = fake.script(QStringLiteral("codex%1").arg(index++), c.body);
            const auto start = std::chrono::steady_clock::now();
            const auto result = CodexQuotaFetcher::fetch({ path }, c.timeout, reaper);
            EXPECT_EQ(result.error, c.expected) << result.message;
            // The answer (or the deadline) is delivered at once, not after the grace.
            EXPECT_LT(std::chrono::steady_clock::now() - start, c.timeout + grace);
            // Must come before the check for living processes: as long as the file lacks a pid,
            // that check could pass without having looked at the process.
            ASSERT_TRUE(waitUntil([&] { return recordedCount(fake) == c.processes; }, 2s));
            // Within the grace and a margin every process of the group has ended, and the child is reaped.
            EXPECT_TRUE(waitUntil([&] { return livingRecorded(fake) == 0; }, grace + 3s));
            EXPECT_TRUE(waitUntil([&] { return reaper.pending() == 0; }, 3s));
        }
        // This sees only direct children; a grandchild has another parent and is covered by the
        // recorded pids above.
        const ChildCounts left = children();
        EXPECT_EQ(left.alive, 0);
        EXPECT_EQ(left.zombies, 0);
    }
}

TEST(CodexQuotaFetcher, DestroyingTheReaperEndsChildrenInTheirGrace)
{
    const FakeCodex fake;
    const std::string path = fake.script(QStringLiteral("stubborn"),
        std::string(
            "trap '' TERM\necho $$ >> \"$DIR/pids\"\n(trap '' TERM; exec sleep 30) & echo $! >> \"$DIR/pids\"\n")
            + FakeCodex::readRequest + "printf '%s\\n' '" + FakeCodex::answer + "'\nexec sleep 30\n");
    {
        // The grace is far longer than the test waits, so the children can only be gone because
        // the destructor did not sit it out.
        ChildReaper reaper(30s);
        ASSERT_TRUE(CodexQuotaFetcher::fetch({ path }, 5000ms, reaper).snapshot);
        // The fetch has returned its answer, but its child ignores SIGTERM and is still in its
        // grace.
        EXPECT_EQ(reaper.pending(), 1u);
    }
    // Reaped by the destructor itself: no child of ours is left, and the grandchild has been killed with it.
    const ChildCounts left = children();
    EXPECT_EQ(left.alive, 0);
    EXPECT_EQ(left.zombies, 0);
    EXPECT_EQ(recordedCount(fake), 2);
    // The grandchild is not ours to reap, so its end may become visible a moment later than the
    // destructor's return; hence a short wait here.
    EXPECT_TRUE(waitUntil([&] { return livingRecorded(fake) == 0; }, 3s));
}

TEST(CodexQuotaFetcher, AFloodOfOutputEndsTheFetchEarly)
{
    // Without a limit each of these would keep the fetch reading until its deadline.
    const std::vector<std::pair<const char *, std::string>> floods = {
        { "short lines with another id", "yes '{\"id\":1}'\n" },
        { "short lines without an id", "yes '{\"method\":\"remoteControl/status/changed\",\"params\":{}}'\n" },
        { "bare line feeds", "yes ''\n" },
        { "one endless line", "yes | tr -d '\\n'\n" },
    };
    const FakeCodex fake;
    ChildReaper reaper(300ms);
    int index = 0;
    for (const auto &[name, body] : floods) {
        SCOPED_TRACE(name);
        const std::string path = fake.script(QStringLiteral("flood%1").arg(index++), body);
        // The error tells which limit ended the fetch: running into the 60 second deadline would
        // give a time-out, so unavailable means the amount of output stopped it.
        const auto result = CodexQuotaFetcher::fetch({ path }, 60s, reaper);
        EXPECT_EQ(result.error, Error::unavailable) << result.message;
    }
    EXPECT_TRUE(waitUntil([&] { return reaper.pending() == 0; }, 5s));
}

TEST(CodexQuotaSource, AFetchAskedForWhileOneRunsSharesItsChild)
{
    const FakeCodex fake;
    // Answers once the test has let it.
    const std::string path = fake.script(QStringLiteral("codex"),
        std::string("echo x >> \"$DIR/launches\"\n") + FakeCodex::readRequest
            + "while [ ! -e \"$DIR/go\" ]; do sleep 0.01; done\nprintf '%s\\n' '" + FakeCodex::answer
            + "'\nexec sleep 30\n");
    // Each launch appends one line. Before the first child has run there is no file, which counts
    // as zero launches.
    const auto launches = [&] {
        QFile f(fake.file(QStringLiteral("launches")));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    // Atomic because the callback may run on any of the calling threads.
    std::atomic<int> located = 0;
    CodexQuotaSource source(
        [&] {
            ++located;
            return std::vector<std::string>{ path };
        },
        5000ms, 300ms);

    constexpr int callers = 4;
    // Releases the callers together, once all of them have started, so that their fetches overlap.
    std::latch ready(callers);
    std::vector<QuotaResult> results(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            // Each thread writes only its own element, and the results are read after the joins,
            // so no lock is needed.
            results[std::size_t(i)] = source.fetch();
        });
    }
    ASSERT_TRUE(waitUntil([&] { return launches() >= 1; }, 5s));
    // Opening for writing creates the file that the script polls for. It is never removed, so the
    // child of the later fetch answers without waiting.
    QFile(fake.file(QStringLiteral("go"))).open(QIODevice::WriteOnly);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(launches(), 1);
    EXPECT_EQ(located.load(), 1);
    for (const QuotaResult &r : results) {
        ASSERT_TRUE(r.snapshot);
        EXPECT_EQ(r.snapshot->primary.usedPercent, 42.0);
        EXPECT_FALSE(r.failure);
    }

    // Once that fetch is over, the next starts a child of its own.
    EXPECT_TRUE(source.fetch().snapshot);
    // A second launch shows that a finished result is not handed out again: only a fetch still
    // running is shared.
    EXPECT_EQ(launches(), 2);
}

// Checks how the fetcher's errors turn into the reason a caller is given. For the logged-out case
// the reason comes with the message taken from the JSON-RPC error, and the searched paths are
// listed just for the case where nothing was found.
TEST(CodexQuotaSource, SaysWhyThereIsNoQuota)
{
    const FakeCodex fake;
    const std::string missing = fake.file(QStringLiteral("missing")).toStdString();
    const std::string loggedOut = fake.script(QStringLiteral("loggedOut"),
        std::string(FakeCodex::readRequest) + FakeCodex::preamble
            + "echo '{\"error\":{\"code\":-32600,\"message\":\"codex account authentication required to read rate "
              "limits\"},\"id\":2}'\nexec sleep 30\n");
    const std::string silent = fake.script(QStringLiteral("silent"), "exec sleep 30\n");
    const std::string quits = fake.script(QStringLiteral("quits"), "exit 1\n");
    using Reason = QuotaFailure::Reason;
    struct Case {
        const char *name;
        std::vector<std::string> candidates;
        Reason reason;
        QStringList searched;
        QString message;
    };
    const std::vector<Case> cases = {
        { "not found", { missing, "/nonexistent/codex" }, Reason::notFound,
            { QString::fromStdString(missing), QStringLiteral("/nonexistent/codex") }, {} },
        { "not logged in", { loggedOut }, Reason::notLoggedIn, {},
            QStringLiteral("codex account authentication required to read rate limits") },
        { "no answer in time", { silent }, Reason::timedOut, {}, {} },
        { "ends without an answer", { quits }, Reason::noAnswer, {},
            QStringLiteral("the output ended without an answer") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The short time-out keeps the silent case quick.
        CodexQuotaSource source([&] { return c.candidates; }, 300ms, 300ms);
        const QuotaResult result = source.fetch();
        EXPECT_FALSE(result.snapshot);
        // Stops here without a failure, because the checks below read through it.
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->reason, c.reason);
        EXPECT_EQ(result.failure->searched, c.searched);
        EXPECT_EQ(result.failure->message, c.message);
    }
}

TEST(CodexQuotaFetcher, RecognisesTheAnswerLine)
{
    struct Case {
        const char *line;
        bool expected;
    };
    // The id is compared as a number, so 2.0 and 2e0 match while the text "2" does not. It must
    // belong to the outermost object: an id inside the result or inside an array is ignored. The
    // line must also be one complete JSON value, so trailing text or a missing brace rules it out.
    const std::vector<Case> cases = {
        { R"({"id":2})", true },
        { R"({"result":{},"id":2})", true },
        { R"(  {"id":2}  )", true },
        { R"({"id":2.0})", true },
        { R"({"id":2e0})", true },
        { R"({"id":"2"})", false },
        { R"({"id":0})", false },
        { R"({"id":2.5})", false },
        { R"({"id":-2})", false },
        { R"({"id":true})", false },
        { R"({"id":null})", false },
        { R"({"result":{"id":2}})", false },
        { R"([{"id":2}])", false },
        { R"({"id":2} trailing)", false },
        { R"({"id":2)", false },
        { "2", false },
        { "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CodexQuotaFetcher::isRateLimitAnswer(c.line), c.expected);
    }
}
