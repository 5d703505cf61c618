// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tokavane::bench
{

namespace
{

    // The mix is chosen for its bytes: several entries hold quotes or backslashes that quoted()
    // must escape, and some hold UTF-8 sequences of two to four bytes that must pass through
    // whole. No entry holds a control character; those come only from the separators in text().
    constexpr std::string_view words[] = {
        "the",
        "function",
        "return",
        "const",
        "auto",
        "value",
        "if",
        "else",
        "for",
        "while",
        "struct",
        "class",
        "error",
        "result",
        "std::vector<int>",
        "self",
        "import",
        "from",
        "def",
        "let",
        "mut",
        "fn",
        "match",
        "Some(x)",
        "None",
        "println!(\"{}\", x);",
        "path/to/file.rs",
        "src/main.cpp:42:7:",
        "warning:",
        "TODO",
        "0x7ffd",
        "12345",
        "3.14",
        "caf\xc3\xa9",
        "\xe2\x9c\x93",
        "\xf0\x9f\x9a\x80",
        "\xe6\xbc\xa2\xe5\xad\x97",
        "'quoted'",
        "\"double\"",
        "a\\b",
        "C:\\Users",
        "{",
        "}",
        "(",
        ");",
        "=>",
        "&&",
        "||",
        "<div class=\"x\">",
        "</div>",
        "$HOME",
        "--flag",
        "-j8",
    };

    // Everything a corpus varies in comes from this one engine and one running clock, so the order
    // of the calls is part of the result: an extra draw anywhere shifts every value drawn after
    // it.
    class Generator
    {
    public:
        explicit Generator(std::uint64_t seed)
            : m_random(seed)
        {
        }

        // Both ends are included, so an index into a container needs size() - 1 as `hi`, and `lo`
        // must not exceed `hi`.
        std::size_t uniform(std::size_t lo, std::size_t hi)
        {
            return std::uniform_int_distribution<std::size_t>(lo, hi)(m_random);
        }
        bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

        /// `n` characters drawn from `alphabet`.
        std::string drawn(std::string_view alphabet, std::size_t n)
        {
            // The fill is only a placeholder that the loop overwrites, but it reads alphabet[0],
            // so the alphabet must not be empty, even for n = 0.
            std::string s(n, alphabet[0]);
            for (char &c : s)
                c = alphabet[uniform(0, alphabet.size() - 1)];
            return s;
        }
        std::string hex(std::size_t n) { return drawn("0123456789abcdef", n); }
        // Only the 8-4-4-4-12 shape of a UUID is kept; the version and variant digits are random
        // like the rest.
        std::string uuid() { return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12); }
        std::string base64(std::size_t n)
        {
            return drawn("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", n);
        }

        /// About `n` bytes of source-code-like text, with line breaks, tabs, quotes and backslashes.
        std::string text(std::size_t n, bool terminalEscapes = false)
        {
            std::string s;
            // The loop stops at the first word that reaches `n`, so the result can overshoot. The
            // longest word has 18 bytes and the longest separator 4, so the size is at most n - 1
            // + 22 = n + 21, and the 32 spare bytes avoid a reallocation. A longer word in the
            // table would change that sum.
            s.reserve(n + 32);
            while (s.size() < n) {
                s += words[uniform(0, std::size(words) - 1)];
                // Out of 100 rolls, 12 give a line break, 2 a line break with a tab, 1 a terminal
                // reset sequence if the caller allows it, and the rest a space. Without
                // `terminalEscapes` roll 14 becomes a space too, and the number of draws stays the
                // same.
                const std::size_t r = uniform(0, 99);
                if (r < 12)
                    s += '\n';
                else if (r < 14)
                    s += "\n\t";
                else if (terminalEscapes && r < 15)
                    s += "\x1b[0m";
                else
                    s += ' ';
            }
            return s;
        }

        /// `s` as a JSON string literal, escaped the way the tools' writers do.
        static std::string quoted(std::string_view s)
        {
            std::string out;
            // An estimate of one escape in eight bytes plus the two quotes; text with more escapes
            // merely makes the string grow.
            out.reserve(s.size() + s.size() / 8 + 2);
            out += '"';
            for (const char c : s) {
                switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += c;
                    }
                }
            }
            out += '"';
            return out;
        }

        /// A time stamp that advances by a few seconds per call.
        std::string timestamp()
        {
            // The step is at least one second, so stamps rise strictly whatever the random
            // milliseconds are, until the day wraps after 28. Example: after startDay(3) the clock
            // is 259200; a step of 5 gives 259205, which prints as 2025-06-04T00:00:05 with the
            // milliseconds behind it.
            m_seconds += uniform(1, 20);
            const std::size_t millis = uniform(0, 999);
            char buf[40];
            std::snprintf(buf, sizeof buf, "2025-06-%02zuT%02zu:%02zu:%02zu.%03zuZ", 1 + (m_seconds / 86400) % 28,
                (m_seconds / 3600) % 24, (m_seconds / 60) % 60, m_seconds % 60, millis);
            return buf;
        }

        // Days count from 0, so day 0 prints as the 1st. The clock is set, not advanced, and can
        // move backwards.
        void startDay(std::size_t day) { m_seconds = day * 86400; }

    private:
        std::mt19937_64 m_random;
        std::size_t m_seconds = 0;
    };

    void writeFile(const std::filesystem::path &path, const std::string &content)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A failed open leaves the stream in a failed state and the write then does nothing, so
        // this one check covers both.
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }

    // One Claude Code session: user prompts, assistant answers streamed over several lines that share one
    // message id and its usage, tool results (most of the bytes), summaries and snapshots, a few broken lines.
    std::string claudeFile(Generator &g, std::size_t bytes)
    {
        const std::string session = g.uuid();
        const std::string common
            = R"("isSidechain":false,"userType":"external","cwd":"/home/dev/src/project","sessionId":")" + session
            + R"(","version":"1.0.51","gitBranch":"main",)";
        std::string out;
        out.reserve(bytes + 64 * 1024);
        std::string parent = g.uuid();
        // Returns the start of a record with the object still open after a comma: the caller must
        // append at least one member and the closing brace. Each call also moves the chain on, so
        // a record's parentUuid is the uuid of the header before it; the first parent is a random
        // id that no record carries.
        auto header = [&](std::string_view type) {
            std::string uuid = g.uuid();
            std::string s = R"({"parentUuid":")" + parent + "\"," + common + R"("type":")" + std::string(type) + "\",";
            // Must follow the building of `s`, which still needs the previous id.
            parent = uuid;
            return s + R"("uuid":")" + uuid + R"(","timestamp":")" + g.timestamp() + "\",";
        };
        while (out.size() < bytes) {
            // Shares in percent: 8 prompts, 4 summaries, 3 snapshots, 1 system record, 1 cut line
            // and 83 answers. The target size is checked only between rolls, so the last record is
            // written in full and the file ends somewhat above `bytes`.
            const std::size_t kind = g.uniform(0, 99);
            if (kind < 8) {
                out += header("user") + R"("message":{"role":"user","content":)"
                    + Generator::quoted(g.text(g.uniform(40, 1500))) + "}}\n";
            } else if (kind < 12) {
                out += R"({"type":"summary","summary":)" + Generator::quoted(g.text(60)) + R"(,"leafUuid":")" + g.uuid()
                    + "\"}\n";
            } else if (kind < 15) {
                out += R"({"type":"file-history-snapshot","messageId":")" + g.uuid()
                    + R"(","snapshot":{"trackedFileBackups":{},"timestamp":")" + g.timestamp()
                    + "\"},\"isSnapshotUpdate\":false}\n";
            } else if (kind < 16) {
                out += header("system") + R"("content":)" + Generator::quoted(g.text(200))
                    + R"(,"level":"info"})"
                      "\n";
            } else if (kind < 17) {
                // A line cut short by a crash, and a blank line.
                std::string line
                    = header("assistant") + R"("message":{"id":"msg_01)" + g.hex(22) + R"(","usage":{"input_tokens":)";
                // The line ends right after the input_tokens key, so a reader finds a usage key in
                // it but no complete JSON. Its header has already moved the chain on, so the next
                // record names this broken one as its parent.
                out += line + "\n\n";
            } else {
                // One answer: two to four streamed lines with one id, then a tool result.
                const std::string id = "msg_01" + g.hex(22);
                const std::string requestId = "req_011" + g.hex(20);
                const std::size_t parts = g.uniform(2, 4);
                // Input, cache creation and cache read are drawn once and repeated on all lines of
                // the answer; only the output count changes between them.
                const std::size_t input = g.uniform(1, 20);
                const std::size_t creation = g.uniform(0, 30000);
                const std::size_t read = g.uniform(0, 200000);
                std::size_t output = g.uniform(1, 50);
                const std::string toolId = "toolu_01" + g.hex(22);
                for (std::size_t p = 0; p < parts; ++p) {
                    std::string content;
                    // The last part is the tool call and the parts before it are text, so an
                    // answer has exactly one tool call, whose id the result below refers to.
                    if (p + 1 < parts) {
                        content = R"({"type":"text","text":)" + Generator::quoted(g.text(g.uniform(100, 2500))) + "}";
                    } else {
                        content = R"({"type":"tool_use","id":")" + toolId
                            + R"(","name":"Edit","input":{"file_path":"/home/dev/src/project/src/main.cpp","old_string":)"
                            + Generator::quoted(g.text(g.uniform(100, 3000))) + R"(,"new_string":)"
                            + Generator::quoted(g.text(g.uniform(100, 3000))) + "}}";
                    }
                    // The output count is a running value that never falls, so the last line with
                    // an id has the final one. Starting at 30 with steps of 100, 0 and 250, the
                    // lines say 130, 130 and 380; adding them up would give 640 for an answer of
                    // 380.
                    output += g.uniform(0, 400);
                    out += header("assistant") + R"("message":{"id":")" + id
                        + R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[)"
                        + content + R"(],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)"
                        + std::to_string(input) + R"(,"cache_creation_input_tokens":)" + std::to_string(creation)
                        + R"(,"cache_read_input_tokens":)" + std::to_string(read) + R"(,"output_tokens":)"
                        + std::to_string(output) + R"(,"service_tier":"standard"}},"requestId":")" + requestId
                        + "\"}\n";
                }
                const std::string result = g.text(g.uniform(1000, 24000), g.chance(0.03));
                const std::string q = Generator::quoted(result);
                // The same text goes in twice, as the content and as stdout, so one result adds up
                // to about 48,000 bytes before escaping.
                out += header("user") + R"("message":{"role":"user","content":[{"tool_use_id":")" + toolId
                    + R"(","type":"tool_result","content":)" + q + R"(,"is_error":false}]},"toolUseResult":{"stdout":)"
                    + q
                    + R"(,"stderr":"","interrupted":false,"isImage":false}})"
                      "\n";
            }
        }
        return out;
    }

    // One Codex session: turn contexts, response items (messages, reasoning, tool calls and their large outputs),
    // events, and token counts of which about four in ten repeat the previous one.
    std::string codexFile(Generator &g, std::size_t bytes)
    {
        std::string out;
        out.reserve(bytes + 64 * 1024);
        // `payload` must be a complete JSON value, since the wrapper closes the record right after
        // it.
        auto line = [&](std::string_view type, const std::string &payload) {
            out += R"({"timestamp":")" + g.timestamp() + R"(","type":")" + std::string(type) + R"(","payload":)"
                + payload + "}\n";
        };
        // Written before the size is looked at, so even a very small target yields this record
        // with its 6,000 bytes of instructions.
        line("session_meta",
            R"({"id":")" + g.uuid()
                + R"(","cwd":"/home/dev/src/project","originator":"codex_cli_rs","cli_version":"0.36.0","instructions":)"
                + Generator::quoted(g.text(6000)) + "}");
        std::size_t totalIn = 0, totalCached = 0, totalOut = 0, totalReasoning = 0;
        std::string lastTokenCount;
        while (out.size() < bytes) {
            // Shares in percent: 5 turn contexts, 5 user messages, 10 reasoning items, 5 agent
            // messages, 1 cut line, 34 tool calls and 40 token counts.
            const std::size_t kind = g.uniform(0, 99);
            if (kind < 5) {
                line("turn_context",
                    R"({"cwd":"/home/dev/src/project","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write","network_access":false},"model":"gpt-5-codex","effort":"medium","summary":"auto"})");
            } else if (kind < 10) {
                // One text is kept for both records because a message appears twice, as a response
                // item and as an event.
                const std::string text = Generator::quoted(g.text(g.uniform(40, 1200)));
                line("response_item",
                    R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" + text + "}]}");
                line("event_msg", R"({"type":"user_message","message":)" + text + R"(,"images":[]})");
            } else if (kind < 20) {
                line("response_item",
                    R"({"type":"reasoning","summary":[{"type":"summary_text","text":)"
                        + Generator::quoted(g.text(g.uniform(50, 400)))
                        + R"(}],"content":null,"encrypted_content":"gAAAAA)" + g.base64(g.uniform(1500, 8000)) + "\"}");
            } else if (kind < 25) {
                const std::string text = Generator::quoted(g.text(g.uniform(50, 1500)));
                line("event_msg", R"({"type":"agent_message","message":)" + text + "}");
                line("response_item",
                    R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":)" + text + "}]}");
            } else if (kind < 26) {
                // Appended directly, because line() would close the record. The text stops inside
                // a key name, and a blank line follows.
                out += R"({"timestamp":")" + g.timestamp()
                    + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_tok)"
                      "\n\n";
            } else if (kind < 60) {
                const std::string callId = "call_" + g.base64(24);
                const std::string arguments
                    = R"({"command":["bash","-lc","rg -n \"fn main\" src"],"workdir":"/home/dev/src/project"})";
                line("response_item",
                    R"({"type":"function_call","name":"shell","arguments":)" + Generator::quoted(arguments)
                        + R"(,"call_id":")" + callId + "\"}");
                // This is JSON that is itself carried as a string, so the text is escaped twice: a
                // line break becomes \n here and \\n in the record below.
                const std::string output = R"({"output":)"
                    + Generator::quoted(g.text(g.uniform(500, 16000), g.chance(0.03)))
                    + R"(,"metadata":{"exit_code":0,"duration_seconds":0.1}})";
                line("response_item",
                    R"({"type":"function_call_output","call_id":")" + callId + R"(","output":)"
                        + Generator::quoted(output) + "}");
            } else {
                // The first count has to be fresh, as there is nothing to repeat. Later, four in
                // ten write the previous payload again under a new time stamp, with totals
                // unchanged, so a reader that adds up last_token_usage blindly would count that
                // step twice.
                if (lastTokenCount.empty() || g.chance(0.6)) {
                    // Cached tokens are drawn as a part of the input and reasoning tokens as a
                    // part of the output, which is why usage() adds only input and output: 10000
                    // in with 4000 cached and 500 out with 200 reasoning make a total of 10500.
                    const std::size_t in = g.uniform(2000, 60000), cached = g.uniform(0, in),
                                      outTokens = g.uniform(10, 3000), reasoning = g.uniform(0, outTokens);
                    totalIn += in;
                    totalCached += cached;
                    totalOut += outTokens;
                    totalReasoning += reasoning;
                    auto usage = [](std::size_t i, std::size_t c, std::size_t o, std::size_t r) {
                        return R"({"input_tokens":)" + std::to_string(i) + R"(,"cached_input_tokens":)"
                            + std::to_string(c) + R"(,"output_tokens":)" + std::to_string(o)
                            + R"(,"reasoning_output_tokens":)" + std::to_string(r) + R"(,"total_tokens":)"
                            + std::to_string(i + o) + "}";
                    };
                    lastTokenCount = R"({"type":"token_count","info":{"total_token_usage":)"
                        + usage(totalIn, totalCached, totalOut, totalReasoning) + R"(,"last_token_usage":)"
                        + usage(in, cached, outTokens, reasoning)
                        + R"(,"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":299,"resets_in_seconds":9000},"secondary":{"used_percent":40.0,"window_minutes":10079,"resets_in_seconds":300000}}})";
                }
                line("event_msg", lastTokenCount);
            }
        }
        return out;
    }

} // namespace

// `files` counts per tool, so the tree holds twice as many. The struct has no destructor that
// deletes the folder; it stays until remove() is called.
BenchCorpus BenchCorpus::generate(std::size_t files, std::size_t fileBytes)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tokavane-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place and creates the folder, so `pattern` must be a writable
    // buffer and holds the real path only afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    BenchCorpus corpus;
    corpus.directory = pattern;
    corpus.claudeRoot = corpus.directory / ".claude" / "projects";
    corpus.codexRoot = corpus.directory / ".codex" / "sessions";
    // The seed is fixed so that runs of one build measure the same contents; only the folder's
    // name differs.
    Generator g(20250601);
    for (std::size_t i = 0; i < files; ++i) {
        // Called once per pair: the second file of the pair continues from the time at which the
        // first one ended.
        g.startDay(i % 28);
        const auto claude
            = corpus.claudeRoot / ("-home-dev-src-project" + std::to_string(i % 16)) / (g.uuid() + ".jsonl");
        writeFile(claude, claudeFile(g, fileBytes));
        corpus.claudeFiles.push_back(claude);
        // The day folders run from 10 to 29 and then start over: file 0 goes to 10, file 19 to 29,
        // file 20 to 10 again. They are independent of the days stamped inside the files.
        const auto codex = corpus.codexRoot / "2025" / "06" / std::to_string(10 + i % 20)
            / ("rollout-2025-06-01T10-00-00-" + g.uuid() + ".jsonl");
        writeFile(codex, codexFile(g, fileBytes));
        corpus.codexFiles.push_back(codex);
    }
    return corpus;
}

void BenchCorpus::remove() const
{
    // Passing an error code selects the overload that reports failures there instead of throwing,
    // so a folder that cannot be deleted does not end the benchmark.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

double cpuSeconds()
{
    timespec t{};
    // Counts the time of all threads of the process, and none spent waiting, for example for the
    // disk. Callers take the difference of two readings.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::size_t listAndStat(const std::string &dir)
{
    std::size_t files = 0;
    // O_DIRECTORY makes the open fail for anything but a folder; a missing or unreadable one then
    // counts as zero files.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The stream takes over the descriptor, so closedir() at the end closes both and `fd` must not
    // be closed separately.
    DIR *d = ::fdopendir(fd);
    while (const dirent *e = ::readdir(d)) {
        // Skipping "." and ".." keeps the recursion from running in circles; other names with a
        // leading dot are left out by the same test.
        if (e->d_name[0] == '.')
            continue;
        struct stat st {
        };
        // The name is looked up relative to the open folder, which spares resolving the whole path
        // for each file. Links are not followed, so they count as neither file nor folder and
        // cannot lead into a loop. An entry that vanished since the listing is skipped.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            files += listAndStat(dir + "/" + e->d_name);
        else if (S_ISREG(st.st_mode))
            ++files;
    }
    ::closedir(d);
    return files;
}

} // namespace tokavane::bench
