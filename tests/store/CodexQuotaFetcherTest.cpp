// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexQuotaFetcher.h"

#include "FakeCodex.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tokavane;
using namespace std::chrono_literals;
using tokavane::testing::FakeCodex;
using Error = CodexQuotaFetcher::SourceError;

namespace
{

std::string readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

struct ChildCounts {
    int alive = 0;
    int zombies = 0;
};

/// Children of this process, read from the process table.
ChildCounts children()
{
    ChildCounts counts;
    const pid_t self = ::getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        std::ifstream in("/proc/" + entry.toStdString() + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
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
    ChildCounts c = children();
    while ((c.alive > 0 || c.zombies > 0) && std::chrono::steady_clock::now() < end) {
        QThread::msleep(20);
        c = children();
    }
    return c;
}

/// A shell command printing `bytes` times "x" with no line feed; head and tr write megabytes at once.
std::string repeated(std::size_t bytes)
{
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\000' 'x'";
}

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

} // namespace

TEST(CodexQuotaFetcher, OutcomeTable)
{
    const FakeCodex fake;
    const std::string answer = FakeCodex::answer;
    const std::string read = FakeCodex::readRequest;
    const std::string preamble = FakeCodex::preamble;
    struct Case {
        const char *name;
        std::string body;
        std::optional<Error> expected; // nothing: the 42 / 5 snapshot
        std::chrono::milliseconds timeout = 5000ms;
    };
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
            Error::decodeFailed },
        { "silent child", "exec sleep 30\n", Error::timeout, 300ms },
        { "chatty child that never answers", "yes '{\"id\":1}'\n", Error::timeout, 300ms },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fake.script(QStringLiteral("codex%1").arg(index++), c.body);
        const auto start = std::chrono::steady_clock::now();
        const auto result = CodexQuotaFetcher::fetch({ path }, c.timeout);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.error, c.expected) << result.message;
        EXPECT_NE(result.snapshot.has_value(), result.error.has_value());
        if (!c.expected && result.snapshot) {
            EXPECT_EQ(result.snapshot->provider, Provider::codex);
            EXPECT_EQ(result.snapshot->confidence, MeasurementConfidence::exact);
            EXPECT_EQ(result.snapshot->primary.usedPercent, 42.0);
            EXPECT_EQ(result.snapshot->primary.windowMinutes, 300);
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
    constexpr std::string_view expected
        = "{\"method\":\"initialize\",\"id\":0,\"params\":{\"clientInfo\":{\"name\":\"tokavane\",\"title\":"
          "\"Tokavane\",\"version\":\"0.1.0\"}}}\n{\"method\":\"initialized\"}\n{\"method\":\"account/rateLimits/"
          "read\",\"id\":2}\n";
    EXPECT_EQ(CodexQuotaFetcher::requestBytes(), expected);
    const std::string body = "echo \"$#:$1\" > \"$DIR/argv\"\nreadlink /proc/self/fd/2 > \"$DIR/stderr\"\n"
                             "head -c "
        + std::to_string(expected.size()) + " > \"$DIR/received\"\nprintf '%s\\n' '" + FakeCodex::answer
        + "'\nexec sleep 30\n";
    const auto result = CodexQuotaFetcher::fetch({ fake.script(QStringLiteral("codex"), body) }, 5000ms);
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
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CodexQuotaFetcher::fetch({ listensNot }, 100ms).error, Error::timeout);
        EXPECT_EQ(CodexQuotaFetcher::fetch({ gone }, 2000ms).error, Error::unavailable);
        EXPECT_TRUE(CodexQuotaFetcher::fetch({ answersAnyway }, 2000ms).snapshot);
    }
}

TEST(CodexQuotaFetcher, Candidates)
{
    const FakeCodex fake;
    const std::string first = fake.answering(QStringLiteral("first"), FakeCodex::answer);
    const std::string second = fake.answering(QStringLiteral("second"), FakeCodex::answer);
    const std::string notExecutable = fake.script(QStringLiteral("plain"), "exit 0\n", false);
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

    const auto none = CodexQuotaFetcher::fetch({ missing, notExecutable }, 5000ms);
    EXPECT_EQ(none.error, Error::missingCLI);

    const auto defaults = CodexQuotaFetcher::defaultCandidates();
    ASSERT_EQ(defaults.size(), 5u);
    EXPECT_EQ(defaults[0], QDir::homePath().toStdString() + "/.local/bin/codex");
    EXPECT_EQ(defaults[1], "/opt/homebrew/bin/codex");
    EXPECT_EQ(defaults[2], "/usr/local/bin/codex");
    EXPECT_EQ(defaults[3], "/home/linuxbrew/.linuxbrew/bin/codex");
    EXPECT_EQ(defaults[4], "/usr/bin/codex");
}

TEST(CodexQuotaFetcher, LaunchFailure)
{
    const FakeCodex fake;
    // Executable but not a program the kernel can run.
    const QString path = fake.file(QStringLiteral("garbage"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x7f"
            "ELF broken");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto result = CodexQuotaFetcher::fetch({ path.toStdString() }, 5000ms);
    EXPECT_EQ(result.error, Error::launchFailed) << result.message;
}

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
    ASSERT_EQ(waitForNoChildren(5s).alive + waitForNoChildren(0ms).zombies, 0) << "children left by earlier tests";
    const int descriptorsBefore = openDescriptorCount();
    int snapshots = 0;
    for (int i = 0; i < 300; ++i) {
        const auto &[path, timeout] = kinds[std::size_t(i) % kinds.size()];
        const auto result = CodexQuotaFetcher::fetch({ path }, timeout);
        snapshots += result.snapshot ? 1 : 0;
    }
    EXPECT_EQ(snapshots, 120);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    const ChildCounts left = waitForNoChildren(5s);
    EXPECT_EQ(left.zombies, 0);
    EXPECT_EQ(left.alive, 0);
}

TEST(CodexQuotaFetcher, ChildIgnoringSigtermIsReapedWhenItExits)
{
    const FakeCodex fake;
    const std::string path = fake.script(QStringLiteral("stubborn"),
        std::string("trap '' TERM\n") + FakeCodex::readRequest + "printf '%s\\n' '" + FakeCodex::answer
            + "'\nexec sleep 1\n");
    ASSERT_EQ(waitForNoChildren(5s).alive, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(CodexQuotaFetcher::fetch({ path }, 5000ms).snapshot);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(children().alive, 3); // still running: SIGTERM was ignored and nobody waits
    const ChildCounts later = waitForNoChildren(5s);
    EXPECT_EQ(later.alive, 0);
    EXPECT_EQ(later.zombies, 0);
}

TEST(CodexQuotaFetcher, RecognisesTheAnswerLine)
{
    struct Case {
        const char *line;
        bool expected;
    };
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
