// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/ClaudeStatusLineSetup.h"

#include "core/AtomicFile.h"
#include "core/ClaudeLimits.h"
#include "core/TestFiles.h"
#include "sources/SettingsText.h"
#include "sources/UserCommand.h"

#include <gtest/gtest.h>

#include <simdjson.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. The last test hands it to the process it starts,
// which then has the same environment.
extern char **environ;

namespace tokavane
{
namespace
{

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using State = ClaudeStatusLineSetup::State;

    /// A home folder of its own with Claude Code's settings in it.
    struct Home {
        // Must stay the first member: members are initialised in the order they are declared, and
        // the home path is built from this one.
        test::TempDir dir;
        fs::path home = dir.path() / "home";
        // The apostrophe and the space make each install go through the quoting of the command.
        // Nothing has to exist at this path, as the tests only compare the command's text.
        fs::path executable = "/opt/tool's dir/bin/tokavane";
        LogEnvironment log;

        // Makes a separate object from the members as they are now, so a test can change the log
        // environment first. Tests that call it repeatedly check what was left on disk, not what
        // one object remembers.
        ClaudeStatusLineSetup setup() const
        {
            return ClaudeStatusLineSetup(StatusLineEnvironment{ home, log, std::nullopt, executable });
        }
        fs::path settings() const { return home / ".claude" / "settings.json"; }
        /// The command of the statusLine member in `file`, when it has one.
        static std::optional<std::string> commandIn(const fs::path &file)
        {
            // Cuts the member's text out with the same class that edits the file, then has a real
            // JSON parser read it.
            const SettingsText text(test::readFile(file), "statusLine");
            if (!text.value())
                return std::nullopt;
            // Has to outlive the view below, which points into the parser's memory.
            simdjson::dom::parser parser;
            std::string_view command;
            // The call returns an error code, which is true on failure: text that does not parse,
            // a missing command and a command that is no string all end here.
            if (parser.parse(simdjson::padded_string(*text.value()))["command"].get_string().get(command))
                return std::nullopt;
            // Copied out before the parser and its memory go away.
            return std::string(command);
        }
    };

    // Follows links, so for a link it gives the mode of the file behind it.
    mode_t modeOf(const fs::path &file)
    {
        // Zeroed, so a file that cannot be read for its status gives mode 0 and not a random
        // value.
        struct stat st {
        };
        ::stat(file.c_str(), &st);
        // Drops the file type and keeps the permission bits: 0100640 for a regular file becomes
        // 0640.
        return st.st_mode & 07777;
    }

    // Install then uninstall leaves the file as it was, byte for byte, whatever it held; meanwhile every other member
    // stays and the user's own command is the one kept for the status line to run.
    TEST(ClaudeStatusLineSetupTest, RoundTripGivesBackExactlyWhatWasThere)
    {
        struct Case {
            const char *name;
            std::optional<std::string> settings; ///< nothing: no file
            std::optional<std::string> userCommand;
        };
        const std::vector<Case> cases = {
            { "no settings file", std::nullopt, std::nullopt },
            { "no status line", "{\n  \"model\": \"opus\",\n  \"env\": {\"X\": \"1\"}\n}\n", std::nullopt },
            { "the user's own status line",
                "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"~/bin/line.sh --short\",\n"
                "    \"padding\": 0\n  },\n  \"hooks\": {}\n}\n",
                "~/bin/line.sh --short" },
            { "an empty file", "", std::nullopt },
        };
        for (const Case &c : cases) {
            Home h;
            // No file and an empty file are different cases: after removal the first must be gone
            // again, the second must be there with no bytes in it.
            if (c.settings) {
                test::writeFile(h.settings(), *c.settings);
                ::chmod(h.settings().c_str(), 0640);
            }
            const ClaudeStatusLineSetup setup = h.setup();
            // Holds for the user's own status line too: a member that runs another command does
            // not count as installed.
            EXPECT_EQ(setup.state(), State::notInstalled) << c.name;

            const ClaudeStatusLineSetup::Result installed = setup.install();
            EXPECT_TRUE(installed.ok) << c.name << ": " << installed.message.toStdString();
            EXPECT_EQ(Home::commandIn(h.settings()), ClaudeStatusLineSetup::commandFor(h.executable, false)) << c.name;
            // The user's command has been replaced in the settings by now, so it can only come
            // from what the install kept aside.
            EXPECT_EQ(setup.userCommand(), c.userCommand) << c.name;
            // Nothing has recorded any limits in this home, so there are no figures to find.
            EXPECT_EQ(setup.state(), State::installedNoFigures) << c.name;
            // An existing file keeps its mode, here 0640; a newly created one is readable and
            // writable by its owner only.
            EXPECT_EQ(modeOf(h.settings()), c.settings ? 0640 : 0600) << c.name;
            // An empty file is left out because installing turns it into an object, which has no
            // counterpart in the empty text. Its bytes are compared after the removal instead.
            if (c.settings && !c.settings->empty()) {
                // Every other member as it was: the file less the member is the file less the user's one.
                EXPECT_EQ(SettingsText(test::readFile(h.settings()), "statusLine").withoutMember(),
                    SettingsText(*c.settings, "statusLine").withoutMember())
                    << c.name;
            }

            // Installing again changes nothing; with the option, only the command's option.
            EXPECT_TRUE(setup.install().ok);
            // Changes the option in place, without an uninstall in between.
            EXPECT_TRUE(setup.install(true).ok);
            EXPECT_EQ(Home::commandIn(h.settings()), ClaudeStatusLineSetup::commandFor(h.executable, true)) << c.name;
            // Guards against a repeated install taking the command already in the file for the
            // user's own, which would lose the real one.
            EXPECT_EQ(setup.userCommand(), c.userCommand) << c.name;

            const ClaudeStatusLineSetup::Result removed = setup.uninstall();
            EXPECT_TRUE(removed.ok) << c.name << ": " << removed.message.toStdString();
            if (c.settings) {
                // Compares the raw text, so a change in spacing or in the order of members would
                // show.
                EXPECT_EQ(test::readFile(h.settings()), *c.settings) << c.name;
                EXPECT_EQ(modeOf(h.settings()), 0640) << c.name;
            } else {
                EXPECT_FALSE(fs::exists(h.settings())) << c.name;
            }
            EXPECT_EQ(setup.state(), State::notInstalled) << c.name;
            // What was kept for the user is removed along with the member, so a later install
            // starts afresh.
            EXPECT_FALSE(fs::exists(setup.stateFile())) << c.name;
            // Removing what is not installed counts as success.
            EXPECT_TRUE(setup.uninstall().ok) << c.name;
        }
    }

    // Each case is one that editing must not touch: text that is not strict JSON, JSON of the
    // wrong shape, or a file the user has write-protected.
    TEST(ClaudeStatusLineSetupTest, RefusesAndChangesNothing)
    {
        struct Case {
            const char *name;
            std::string settings;
            mode_t mode;
            const char *says;
        };
        const std::vector<Case> cases = {
            { "comments", "{\n  // mine\n  \"model\": \"opus\"\n}\n", 0644, "not valid JSON" },
            { "a trailing comma", "{\"model\": \"opus\",}", 0644, "not valid JSON" },
            { "not an object", "[]", 0644, "JSON object" },
            { "read-only", "{\"model\": \"opus\"}", 0444, "read-only" },
        };
        for (const Case &c : cases) {
            Home h;
            test::writeFile(h.settings(), c.settings);
            ::chmod(h.settings().c_str(), c.mode);
            const ClaudeStatusLineSetup setup = h.setup();
            // Both calls run, in this order, before the first check, so the comparisons after the
            // loop cover the removal as well as the install.
            for (const auto &result : { setup.install(), setup.uninstall() }) {
                EXPECT_FALSE(result.ok) << c.name;
                // The message has to name the reason and also tell the user that the file is as it
                // was.
                EXPECT_NE(result.message.toStdString().find(c.says), std::string::npos)
                    << c.name << ": " << result.message.toStdString();
                EXPECT_NE(result.message.toStdString().find("nothing was changed"), std::string::npos) << c.name;
            }
            EXPECT_EQ(test::readFile(h.settings()), c.settings) << c.name;
            EXPECT_EQ(modeOf(h.settings()), c.mode) << c.name;
            // A refused install must not leave a record behind that a later uninstall could act
            // on.
            EXPECT_FALSE(fs::exists(setup.stateFile())) << c.name;
        }
    }

    TEST(ClaudeStatusLineSetupTest, FollowsALinkAndTheConfigFolder)
    {
        Home h;
        const fs::path dotfiles = h.dir.path() / "dotfiles" / "claude.json";
        const std::string text = "{\"model\": \"opus\"}\n";
        test::writeFile(dotfiles, text);
        // A list with a tilde and a second entry: the first entry is the one used, with the tilde
        // standing for the test's home folder and not the real one.
        h.log.claudeConfigDir = "~/first, /elsewhere";
        const fs::path settings = h.home / "first" / "settings.json";
        EXPECT_EQ(h.setup().settingsFile(), settings);
        // The link can only be made once its folder exists.
        fs::create_directories(settings.parent_path());
        fs::create_symlink(dotfiles, settings);

        const ClaudeStatusLineSetup::Result installed = h.setup().install();
        ASSERT_TRUE(installed.ok) << installed.message.toStdString();
        EXPECT_NE(installed.message.toStdString().find("is a link"), std::string::npos);
        // Replacing the file by renaming a new one onto the link's own path would turn the link
        // into a plain file. The text has to change behind it.
        EXPECT_TRUE(fs::is_symlink(settings));
        EXPECT_TRUE(Home::commandIn(dotfiles));
        EXPECT_EQ(h.setup().state(), State::installedNoFigures);
        // The usual place stays untouched when the config folder points elsewhere.
        EXPECT_FALSE(fs::exists(h.settings()));

        ASSERT_TRUE(h.setup().uninstall().ok);
        EXPECT_TRUE(fs::is_symlink(settings));
        // The round trip is exact through the link too.
        EXPECT_EQ(test::readFile(dotfiles), text);
    }

    TEST(ClaudeStatusLineSetupTest, SaysWhenFiguresHaveCome)
    {
        Home h;
        ASSERT_TRUE(h.setup().install().ok);
        EXPECT_EQ(h.setup().state(), State::installedNoFigures);
        // The window resets at 1799124063 and is recorded at 1799120000 below, 4,063 seconds
        // before, so the figure belongs to a window that is still open.
        const auto document = ClaudeStatusLine::parse(
            R"({"prompt_id":"p","rate_limits":{"five_hour":{"used_percentage":41,"resets_at":1799124063}}})");
        // Asserted, because the state checked next means nothing unless the figures were written.
        // The path is derived from the same home folder the setup was given.
        ASSERT_EQ(ClaudeLimitsFile::record(
                      ClaudeLimitsFile::defaultPath(h.home, std::nullopt), *document, Instant{ 1799120000s }),
            ClaudeLimitsFile::RecordResult::recorded);
        EXPECT_EQ(h.setup().state(), State::installedWithFigures);
    }

    // The installed command runs this executable and no other, whatever its path holds.
    TEST(ClaudeStatusLineSetupTest, QuotesTheExecutableForTheShell)
    {
        // The paths hold what a shell would act on if they were not quoted: spaces, an apostrophe,
        // command substitution, quotes, a backslash, separators and a wildcard.
        for (const std::string path :
            { "/usr/bin/tokavane", "/tmp/it's here/tokavane", "/x/$(touch pwned)/`id`/a b\"c\\d;e|f&g*" }) {
            const std::string command = ClaudeStatusLineSetup::commandFor(path, false);
            // Starts as the opposite of the expected answer, so the check below fails if the call
            // leaves it alone.
            bool after = true;
            EXPECT_TRUE(ClaudeStatusLineSetup::isOwnCommand(command, &after)) << command;
            EXPECT_FALSE(after);
            // The shell sees one word, the path, and then the command's own argument.
            const std::string shown = command.substr(0, command.size() - std::string_view(" statusline").size());
            // The shell's printf repeats its format for each argument and so puts a bar after
            // every word. A path split at its spaces would give extra bars, and an expanded one
            // would give other text.
            const UserCommand::Outcome printed
                = UserCommand::run("printf '%s|' " + shown + " statusline", {}, 10s, 4096);
            EXPECT_EQ(printed.output, path + "|statusline|") << command;
        }
        bool after = false;
        EXPECT_TRUE(ClaudeStatusLineSetup::isOwnCommand(ClaudeStatusLineSetup::commandFor("/b/t", true), &after));
        EXPECT_TRUE(after);
        // Near misses that belong to the user: a further command after ours, a path without
        // quotes, another argument, no space before the argument, and nothing at all. Taking one
        // of them for our own would overwrite or remove it.
        for (const char *theirs : { "~/bin/line.sh", "'/b/t' statusline; rm -rf ~", "/b/t statusline", "'/b/t' report",
                 "'/b/t'statusline", "" })
            EXPECT_FALSE(ClaudeStatusLineSetup::isOwnCommand(theirs)) << theirs;
    }

    // The program an upgrade replaced while it ran is installed by its path, not by the kernel's name for the gone
    // file; with nothing at the path there is nothing to install.
    TEST(ClaudeStatusLineSetupTest, TheRunningProgramIsFoundAfterAnUpgradeReplacedIt)
    {
        test::TempDir dir;
        const fs::path tool = dir.path() / "tool";
        // A copy in the temporary folder, so it can be replaced and deleted while it runs.
        fs::copy_file("/bin/sleep", tool);
        // The argument array takes pointers to writable characters, hence strings of their own and
        // not literals.
        std::string program = tool.native();
        std::string seconds = "30";
        char *argv[] = { program.data(), seconds.data(), nullptr };
        pid_t pid = -1;
        // Asserted, since the process number is used from here on. The checks after it only
        // expect, so a failing one does not return before the child is killed and waited for.
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // On Linux this link names the program file a process was started from.
        const fs::path link = "/proc/" + std::to_string(pid) + "/exe";

        EXPECT_EQ(StatusLineEnvironment::executableBehind(link), tool);
        // Written beside the old file and renamed over it, as an upgrade does. The process keeps
        // running from the old file, which now has no name.
        fs::copy_file("/bin/sleep", dir.path() / "tool.new");
        fs::rename(dir.path() / "tool.new", tool);
        // Confirms what the kernel reports in this situation, so the next check is known to deal
        // with the marked name.
        EXPECT_EQ(fs::read_symlink(link).native(), tool.native() + " (deleted)");
        EXPECT_EQ(StatusLineEnvironment::executableBehind(link), tool);
        fs::remove(tool);
        // With no file left at the path, the answer is an empty path and not the marked name.
        EXPECT_EQ(StatusLineEnvironment::executableBehind(link), fs::path());

        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

} // namespace
} // namespace tokavane
