// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClaudeLimits.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tokavane
{
namespace
{

    using namespace std::chrono_literals;

    // Takes a signed 64-bit count, so resets past 2038, such as 4102444800 in the parse cases, fit
    // without narrowing. Fractions of a second cannot pass through it; callers add them, as in
    // unixSeconds(10) + 500ms for a reset sent as 10.5.
    Instant unixSeconds(std::int64_t s)
    {
        return Instant{ std::chrono::seconds{ s } };
    }

    // The length in minutes is not part of what the status line sends: the parser has to supply
    // 300 for five_hour (5 × 60) and 10080 for seven_day (7 × 24 × 60). Every expected window
    // therefore spells it out.
    QuotaWindow window(double used, std::int64_t resetsAt, std::int64_t minutes)
    {
        return QuotaWindow{ used, unixSeconds(resetsAt), minutes };
    }

    // The shapes Claude Code writes: the start-up document, then one per answer (with a prompt_id).
    constexpr const char *startUp = R"({"session_id":"s-1","cwd":"/w","model":{"id":"m"},"version":"2.1.328",)"
                                    R"("context_window":{"used_percentage":null}})";
    // Has both a prompt_id and two readable windows, so it counts as an answer with limits. The
    // record test dereferences its parse result without a check, and the "cut short" case takes
    // its first 80 characters, which must stay an incomplete document if this text is edited.
    constexpr const char *subscriptionAnswer
        = R"({"session_id":"s-1","prompt_id":"p-1","cost":{"total_cost_usd":0.01},"rate_limits":)"
          R"({"five_hour":{"used_percentage":38,"resets_at":1799124063},)"
          R"("seven_day":{"used_percentage":62.1,"resets_at":1799376075}}})";
    // The prompt_id makes this an answer while rate_limits is missing altogether. That pairing is
    // what sets answerWithoutLimitsAt when the document is recorded.
    constexpr const char *apiKeyAnswer = R"({"session_id":"s-2","prompt_id":"p-9","cost":{"total_cost_usd":0.07}})";

    struct ParseCase {
        const char *name;
        std::string document;
        // Empty means the whole document is refused. That differs from a document that parses but
        // holds no window, which is expected as doc("", true, true).
        std::optional<ClaudeStatusLineDocument> expected;
    };

    // The arguments follow the field order of the aggregate. The answer flag stands for a
    // prompt_id being present, and hasLimits for a rate_limits that is present and not null, even
    // when neither window in it can be read.
    ClaudeStatusLineDocument doc(std::string session, bool answer, bool hasLimits,
        std::optional<QuotaWindow> fiveHour = std::nullopt, std::optional<QuotaWindow> sevenDay = std::nullopt)
    {
        return { std::move(session), answer, hasLimits, fiveHour, sevenDay };
    }

    TEST(ClaudeStatusLineTest, ReadsWhatClaudeCodeSends)
    {
        // Failures come at two levels. Text that is not one complete JSON object, invalid UTF-8 or
        // a session_id of the wrong type loses the document, while a bad percentage or reset loses
        // just its own window. A missing session_id is no failure and reads as an empty string.
        const std::vector<ParseCase> cases = {
            { "start-up document", startUp, doc("s-1", false, false) },
            { "subscription answer", subscriptionAnswer,
                doc("s-1", true, true, window(38, 1799124063, 300), window(62.1, 1799376075, 10080)) },
            { "api-key answer", apiKeyAnswer, doc("s-2", true, false) },
            { "one window only",
                R"({"session_id":"s","prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":7.5,"resets_at":100}}})",
                doc("s", true, true, window(7.5, 100, 300)) },
            { "a reset years away is kept as sent",
                R"({"prompt_id":"p","rate_limits":{"seven_day":{"used_percentage":1,"resets_at":4102444800}}})",
                doc("", true, true, std::nullopt, window(1, 4102444800, 10080)) },
            { "fractional seconds",
                R"({"prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":0,"resets_at":10.5}}})",
                doc("", true, true, QuotaWindow{ 0, unixSeconds(10) + 500ms, 300 }) },
            { "rate_limits null counts as absent", R"({"prompt_id":"p","rate_limits":null})", doc("", true, false) },
            { "windows that cannot be read are left out one by one",
                R"({"prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":"41","resets_at":1},)"
                R"("seven_day":{"used_percentage":3,"resets_at":2}}})",
                doc("", true, true, std::nullopt, window(3, 2, 10080)) },
            { "a reset out of range drops its window",
                R"({"prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300}}})",
                doc("", true, true) },
            { "a window without its reset is dropped",
                R"({"prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":1}}})", doc("", true, true) },
            { "rate_limits of another type holds no window", R"({"prompt_id":"p","rate_limits":[1]})",
                doc("", true, true) },
            { "junk", "not json", std::nullopt },
            { "empty", "", std::nullopt },
            { "an array", "[1,2]", std::nullopt },
            { "cut short", std::string(subscriptionAnswer).substr(0, 80), std::nullopt },
            { "session_id of another type", R"({"session_id":5,"prompt_id":"p"})", std::nullopt },
            { "invalid UTF-8", "{\"session_id\":\"\xff\"}", std::nullopt },
        };
        for (const ParseCase &c : cases)
            EXPECT_EQ(ClaudeStatusLine::parse(c.document), c.expected) << c.name;
    }

    // merged() works on values alone and touches no file. It returns the record to store, or
    // nothing when the document would change nothing, so the cases can state each outcome without
    // a disk.
    TEST(ClaudeLimitsFileTest, MergesNewestFiguresAndAnswerTimes)
    {
        const Instant t0 = unixSeconds(1'000'000);
        const auto figures = doc("s-1", true, true, window(38, 1799124063, 300), window(62.1, 1799376075, 10080));
        // Carries just the five-hour window, so that the replacing case can tell a cleared
        // seven-day window from one left over from the older figures.
        const auto later = doc("s-2", true, true, window(41, 1799124063, 300));
        // Exactly what the first figures received at t0 must produce, and also the starting point
        // for the later cases. The empty last field says that no answer without limits has been
        // seen yet.
        ClaudeLimits recorded{ t0, "s-1", window(38, 1799124063, 300), window(62.1, 1799376075, 10080), {} };

        struct Case {
            const char *name;
            std::optional<ClaudeLimits> before;
            ClaudeStatusLineDocument document;
            Instant at;
            // Empty means there is nothing to write, not that the record is gone; the value in
            // before remains valid.
            std::optional<ClaudeLimits> expected;
        };
        ClaudeLimits replaced = recorded;
        replaced.receivedAt = t0 + 1s;
        replaced.sessionId = "s-2";
        replaced.fiveHour = window(41, 1799124063, 300);
        // Figures are replaced as a set. The 62.1 percent came from session s-1 and must not stay
        // beside the newer window of s-2, under that session's id and time.
        replaced.sevenDay.reset();
        ClaudeLimits withAnswer = recorded;
        // Just this time changes. The answer came from s-3, yet the record keeps s-1 as its
        // session and t0 as the time of its figures, because those describe the windows and not
        // the latest answer.
        withAnswer.answerWithoutLimitsAt = t0 + 5s;
        ClaudeLimits onlyAnswer;
        // With no figures before it, the record holds this time alone: receivedAt and the session
        // id stay at their defaults and both windows are empty.
        onlyAnswer.answerWithoutLimitsAt = t0;
        const std::vector<Case> cases = {
            { "first figures", std::nullopt, figures, t0, recorded },
            { "newer figures replace both windows", recorded, later, t0 + 1s, replaced },
            { "older figures lose", recorded, later, t0 - 1s, std::nullopt },
            { "an answer without limits is remembered beside them", recorded, doc("s-3", true, false), t0 + 5s,
                withAnswer },
            { "an older answer without limits changes nothing", withAnswer, doc("s-3", true, false), t0, std::nullopt },
            { "the first answer without limits", std::nullopt, doc("s-3", true, false), t0, onlyAnswer },
            { "the start-up document adds nothing", recorded, doc("s-1", false, false), t0 + 9s, std::nullopt },
            { "unreadable windows add nothing", recorded, doc("s-1", true, true), t0 + 9s, std::nullopt },
        };
        for (const Case &c : cases)
            EXPECT_EQ(ClaudeLimitsFile::merged(c.before, c.document, c.at), c.expected) << c.name;
    }

    TEST(ClaudeLimitsFileTest, EncodesAndRefusesWhatItCannotTrust)
    {
        // The values are picked to break a careless encoder: microseconds in the time, a quote, a
        // backslash and a line break in the session id, and 0.30000000000000004, which differs
        // from 0.3 and comes back equal only if it is written with 17 significant digits.
        ClaudeLimits limits{ unixSeconds(1799117151) + 123456us, "a\"b\\c\n", window(62.1, 1799124063, 300),
            window(0.30000000000000004, 1799376075, 10080), unixSeconds(17) };
        EXPECT_EQ(ClaudeLimitsFile::decode(ClaudeLimitsFile::encode(limits)), limits);
        // Second round trip with optional parts missing: they must come back as absent, not as
        // zero values.
        limits.fiveHour.reset();
        limits.answerWithoutLimitsAt.reset();
        EXPECT_EQ(ClaudeLimitsFile::decode(ClaudeLimitsFile::encode(limits)), limits);

        // The version must be the number 1 and receivedAtUs must be there. A window that is
        // present but malformed refuses the whole record here, whereas the status line parser
        // would drop that window and keep the rest.
        for (const char *bad : { "", "{}", R"({"version":2,"receivedAtUs":1})", R"({"version":"1","receivedAtUs":1})",
                 R"({"version":1})", R"({"version":1,"receivedAtUs":1,"fiveHour":{"usedPercent":"x"}})",
                 R"({"version":1,"receivedAtUs":1,"sevenDay":[]})", "{\"version\":1,\"receivedAtUs\":1" })
            EXPECT_EQ(ClaudeLimitsFile::decode(bad), std::nullopt) << bad;
    }

    // The second argument is the state folder setting. Unset, empty and relative values all fall
    // back to .local/state under the home folder; just an absolute path is used. Both values are
    // passed in, so the test need not change the environment.
    TEST(ClaudeLimitsFileTest, DefaultPathFollowsXdgState)
    {
        EXPECT_EQ(ClaudeLimitsFile::defaultPath("/h", std::nullopt), "/h/.local/state/tokavane/claude-limits.json");
        EXPECT_EQ(ClaudeLimitsFile::defaultPath("/h", ""), "/h/.local/state/tokavane/claude-limits.json");
        EXPECT_EQ(ClaudeLimitsFile::defaultPath("/h", "rel"), "/h/.local/state/tokavane/claude-limits.json");
        EXPECT_EQ(ClaudeLimitsFile::defaultPath("/h", "/s"), "/s/tokavane/claude-limits.json");
    }

    // The steps share one file and build on each other: each call to record() meets what the step
    // before it left there, so they cannot be reordered freely.
    TEST(ClaudeLimitsFileTest, RecordsAtomicallyAndKeepsWhatItCannotReplace)
    {
        test::TempDir dir;
        // Nothing in the test creates the two folders in between, so the first record() that has
        // something to store must create them.
        const auto file = dir.path() / "state" / "tokavane" / "claude-limits.json";
        const auto figures = *ClaudeStatusLine::parse(subscriptionAnswer);
        const Instant t0 = unixSeconds(1799117000);

        // The start-up document has neither an answer nor limits. It must report unchanged and
        // must not leave an empty record behind.
        EXPECT_EQ(ClaudeLimitsFile::record(file, *ClaudeStatusLine::parse(startUp), t0),
            ClaudeLimitsFile::RecordResult::unchanged);
        EXPECT_FALSE(std::filesystem::exists(file));

        // Receives the record as it stands after the call, which lets the test compare it with
        // what a fresh read of the file gives.
        std::optional<ClaudeLimits> now;
        ASSERT_EQ(ClaudeLimitsFile::record(file, figures, t0, nullptr, &now), ClaudeLimitsFile::RecordResult::recorded);
        ASSERT_TRUE(now);
        EXPECT_EQ(ClaudeLimitsFile::read(file), now);
        // The mask drops the set-id and sticky bits, leaving the nine access bits, which must be
        // exactly read and write for the owner.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        // Older figures, from a session that answered earlier but ran its command later, leave the newer ones.
        EXPECT_EQ(ClaudeLimitsFile::record(file, *ClaudeStatusLine::parse(apiKeyAnswer), t0 - 1s),
            ClaudeLimitsFile::RecordResult::recorded);
        // The output is filled on an unchanged result too. It was last set before the API-key
        // answer was stored, so finding t0 - 1s in it below shows that this call loaded the
        // current record. That answer was kept although it is older than the figures, since the
        // two times are compared separately.
        EXPECT_EQ(
            ClaudeLimitsFile::record(file, figures, t0 - 1s, nullptr, &now), ClaudeLimitsFile::RecordResult::unchanged);
        EXPECT_EQ(now->receivedAt, t0);
        EXPECT_EQ(now->answerWithoutLimitsAt, t0 - 1s);

        // A newer version's record is not overwritten; a damaged one is.
        const std::string newer = R"({"version":7,"receivedAtUs":1})";
        test::writeFile(file, newer);
        std::string error;
        // The refusal has to come from the version, as the figures themselves would be newer than
        // the stored time of one microsecond. The file must then be unchanged byte for byte.
        EXPECT_EQ(ClaudeLimitsFile::record(file, figures, t0, &error), ClaudeLimitsFile::RecordResult::failed);
        EXPECT_NE(error.find("newer version"), std::string::npos) << error;
        EXPECT_EQ(test::readFile(file), newer);
        test::writeFile(file, "{\"version\":1,");
        EXPECT_EQ(ClaudeLimitsFile::record(file, figures, t0), ClaudeLimitsFile::RecordResult::recorded);
        EXPECT_EQ(ClaudeLimitsFile::read(file)->receivedAt, t0);

        // Nothing but the record is left in the folder: no temporary file survives a write.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(file.parent_path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before comparison. The
        // lock file is expected to remain next to the record.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{ "claude-limits.json", "claude-limits.json.lock" }));
    }

    TEST(ClaudeLimitsFileTest, ConcurrentWritersKeepTheNewestFigures)
    {
        test::TempDir dir;
        const auto file = dir.path() / "claude-limits.json";
        const Instant t0 = unixSeconds(1799117000);
        constexpr int writers = 4;
        constexpr int rounds = 50;
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            // The writer number is captured by value because the loop changes it while threads
            // run. Everything else is captured by reference, which holds because all threads are
            // joined before those locals go away.
            threads.emplace_back([&, w] {
                for (int r = 0; r < rounds; ++r) {
                    // Received in an order the writes do not follow: writer w's round r at t0 + r*writers + w.
                    const int n = r * writers + w;
                    // The number n, from 0 to 199, goes into the session id, the percentage and
                    // the time alike, so a record mixed from two writers would show up as values
                    // that disagree.
                    auto d = doc("s-" + std::to_string(n), true, true, window(n, 1799124063, 300));
                    ClaudeLimitsFile::record(file, d, t0 + std::chrono::seconds(n));
                    if (r % 7 == 0)
                        ClaudeLimitsFile::record(file, doc("k", true, false), t0 + std::chrono::seconds(n));
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        const std::optional<ClaudeLimits> last = ClaudeLimitsFile::read(file);
        // Stops the test here if no record can be read, since the checks below dereference it.
        ASSERT_TRUE(last);
        // With 50 rounds and 4 writers this is 49 × 4 + 3 = 199, the last round of the last
        // writer. Whichever thread finishes last, that one must win.
        constexpr int newest = (rounds - 1) * writers + writers - 1;
        EXPECT_EQ(last->receivedAt, t0 + std::chrono::seconds(newest));
        EXPECT_EQ(last->sessionId, "s-" + std::to_string(newest));
        EXPECT_EQ(last->fiveHour->usedPercent, newest);
        // The newest answer without limits came in round 49, a multiple of 7.
        EXPECT_EQ(last->answerWithoutLimitsAt, t0 + std::chrono::seconds(49 * writers + writers - 1));
    }

} // namespace
} // namespace tokavane
