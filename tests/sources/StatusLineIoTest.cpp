// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/StatusLineInput.h"
#include "sources/UserCommand.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace tokavane
{
namespace
{

    using namespace std::chrono_literals;

    /// A pipe whose write end a thread feeds.
    struct Feed {
        // Both ends start at -1, and the writer sets its end back to -1 once closed, so the
        // destructor can tell whether it still has one to close.
        int fds[2] = { -1, -1 };
        std::thread writer;

        // The thread captures `this`, so a Feed has to stay where it was built until the writer is
        // joined.
        Feed(std::string bytes, bool keepOpen)
        {
            EXPECT_EQ(::pipe(fds), 0);
            writer = std::thread([this, bytes = std::move(bytes), keepOpen] {
                std::size_t done = 0;
                // A write to a pipe may take fewer bytes than offered, or block while the pipe is
                // full, so the rest is offered again from `done`.
                while (done < bytes.size()) {
                    const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                    if (n <= 0)
                        break;
                    done += std::size_t(n);
                }
                if (!keepOpen) {
                    ::close(fds[1]);
                    fds[1] = -1;
                }
            });
        }
        // The read end goes first: a writer blocked on a full pipe then fails with EPIPE and
        // leaves its loop. Joined first, it could wait forever on the 2 MiB case. `fds[1]` is
        // looked at after the join, when the thread no longer changes it.
        ~Feed()
        {
            ::close(fds[0]);
            writer.join();
            if (fds[1] >= 0)
                ::close(fds[1]);
        }
    };

    TEST(StatusLineInputTest, ReadsOneDocumentWithinItsBounds)
    {
        // Without this, a write after the reader has closed its end would kill the test process
        // instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string document = R"({"session_id":"s","rate_limits":{}})";
        struct Case {
            const char *name;
            std::string bytes;
            bool keepOpen;
            StatusLineInput::Status status;
        };
        // With the pipe left open no end of file comes, so a whole document has to be recognised
        // from its bytes, while its first ten, `{"session_`, run into the timeout. The last case
        // sends 2,097,160 bytes against a limit of 1,048,576.
        const std::vector<Case> cases = {
            { "a document", document + "\n", false, StatusLineInput::Status::complete },
            { "a document, the pipe left open", document, true, StatusLineInput::Status::complete },
            { "junk is read whole, for the parser to refuse", "junk", false, StatusLineInput::Status::complete },
            { "nothing", "", false, StatusLineInput::Status::empty },
            { "blanks", " \n\n", false, StatusLineInput::Status::empty },
            { "half a document, the pipe left open", document.substr(0, 10), true, StatusLineInput::Status::timedOut },
            { "2 MiB", "{\"a\":\"" + std::string(2 << 20, 'x') + "\"}", false, StatusLineInput::Status::tooLarge },
        };
        for (const Case &c : cases) {
            Feed feed(c.bytes, c.keepOpen);
            const StatusLineInput input = StatusLineInput::read(feed.fds[0], 1 << 20, 300ms);
            EXPECT_EQ(input.status, c.status) << c.name;
            if (c.status == StatusLineInput::Status::complete) {
                EXPECT_EQ(input.bytes, c.bytes) << c.name;
            }
        }
    }

    TEST(UserCommandTest, RunsTheUsersLineWithinBounds)
    {
        // `echo ok` may end with most of its 1 MiB of input unread, and a write to that pipe would
        // raise SIGPIPE here.
        std::signal(SIGPIPE, SIG_IGN);
        struct Case {
            const char *name;
            std::string command;
            std::string input;
            std::string output;
            bool timedOut;
            bool truncated;
        };
        // The background `sleep 2` holds the output open past the 500 ms limit, so a run that
        // waited for end of file would count as timed out.
        const std::vector<Case> cases = {
            { "reads the same input", "printf 'mine:'; cat", "{\"a\":1}", "mine:{\"a\":1}", false, false },
            { "a failure keeps what it printed", "echo half; exit 3", "", "half\n", false, false },
            { "ignores its input", "echo ok", std::string(1 << 20, 'x'), "ok\n", false, false },
            { "sees the guard", "printf %s \"$GUARD\"", "", "1", false, false },
            { "hangs", "echo start; sleep 30", "", "start\n", true, false },
            { "leaves a job that keeps its output open", "echo top; (sleep 2 2>/dev/null &) ; exit 0", "", "top\n",
                false, false },
            { "prints without end", "yes", "", std::string(4096, 'y'), false, true },
        };
        for (const Case &c : cases) {
            const UserCommand::Outcome outcome = UserCommand::run(c.command, c.input, 500ms, 8192, { "GUARD=1" });
            EXPECT_TRUE(outcome.started) << c.name;
            EXPECT_EQ(outcome.timedOut, c.timedOut) << c.name;
            EXPECT_EQ(outcome.truncated, c.truncated) << c.name;
            // The 4096 bytes listed for `yes` are not compared; a truncated output is checked for
            // filling the limit exactly.
            if (c.truncated) {
                EXPECT_EQ(outcome.output.size(), 8192u) << c.name;
            } else {
                EXPECT_EQ(outcome.output, c.output) << c.name;
            }
        }

        // Its last output and its end seen at once: this process is stopped while the shell prints and ends, and
        // the job it left wakes it. The run ends with the shell, not at the deadline.
        const UserCommand::Outcome outcome = UserCommand::run(
            "kill -STOP $PPID; echo top; (sleep 0.2; kill -CONT $PPID; sleep 3) & exit 0", "", 2s, 8192, {});
        // The job's `sleep 3` keeps the output open beyond the 2 s deadline, so waiting for it to
        // close would set this flag.
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.output, "top\n");
    }

} // namespace
} // namespace tokavane
