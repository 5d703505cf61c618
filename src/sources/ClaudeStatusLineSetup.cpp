// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/ClaudeStatusLineSetup.h"

#include "core/AtomicFile.h"
#include "core/ClaudeLimits.h"
#include "core/JsonText.h"
#include "sources/SettingsText.h"

#include <QCoreApplication>

#include <simdjson.h>

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tokavane
{

namespace
{

    using namespace std::string_view_literals;
    namespace fs = std::filesystem;

    // Edits Claude Code's settings so that its status line runs this program, and undoes that edit
    // later. Both install() and uninstall() take the lock, open and check the settings file,
    // decide from the present "statusLine" value whether the entry is already theirs, then write.
    // The state file ties them together: it keeps, per edited file, what stood there before. It is
    // written before the settings on install and trimmed after them on uninstall, so an
    // interruption between the two writes does not lose the user's own line. state() and
    // userCommand() only read and take no lock.
    constexpr std::int64_t stateVersion = 1;
    constexpr std::size_t maxSettingsBytes = 16 << 20;
    constexpr std::size_t maxStateBytes = 16 << 20;

    QString pathText(const fs::path &path)
    {
        return QString::fromStdString(path.string());
    }

    QString errorText(const std::error_code &error)
    {
        return QString::fromStdString(error.message());
    }

    /// What install() replaced in one settings file.
    struct Install {
        std::string settings; ///< the file edited (where a link pointed)
        bool created = false; ///< install() made the file
        std::optional<std::string> original; ///< the statusLine value as it was written, when there was one
        std::optional<std::string> blank; ///< the whole file, when it held nothing but white space
    };

    // The state file as read. A missing file gives readable = true and no installs, which is the
    // normal first run; callers that write must stop when readable is false, or they would
    // overwrite saved status lines.
    struct StateFile {
        bool readable = true; ///< false: it is there but cannot be read or understood, and must not be replaced
        std::vector<Install> installs;
    };

    StateFile readState(const fs::path &file)
    {
        StateFile state;
        std::error_code error;
        const std::optional<std::string> text = AtomicFile::read(file, maxStateBytes, error);
        if (!text) {
            // Only "no such file" counts as an empty state. Any other failure, such as a missing
            // permission, may hide records that are still there.
            state.readable = error == std::errc::no_such_file_or_directory;
            return state;
        }
        simdjson::dom::parser parser;
        simdjson::dom::object top;
        std::int64_t version = 0;
        simdjson::dom::array installs;
        // A state file with another version number is treated as unreadable rather than as empty,
        // so install() and uninstall() refuse to go on instead of replacing records they cannot
        // interpret.
        if (parser.parse(simdjson::padded_string(*text)).get_object().get(top) != simdjson::SUCCESS
            || top["version"sv].get_int64().get(version) != simdjson::SUCCESS || version != stateVersion
            || top["installs"sv].get_array().get(installs) != simdjson::SUCCESS) {
            state.readable = false;
            return state;
        }
        for (const simdjson::dom::element item : installs) {
            Install install;
            std::string_view settings;
            // "settings" is the one field an entry must have, since findInstall() looks entries up
            // by it. The others fall back to false or to no value when they are absent or of
            // another type.
            if (item["settings"sv].get_string().get(settings) != simdjson::SUCCESS) {
                state.readable = false;
                return state;
            }
            // The string views point into the parser's own storage, which ends with this function,
            // so every text kept is copied into a std::string.
            install.settings = std::string(settings);
            bool created = false;
            if (item["created"sv].get_bool().get(created) == simdjson::SUCCESS)
                install.created = created;
            std::string_view original;
            if (item["original"sv].get_string().get(original) == simdjson::SUCCESS)
                install.original = std::string(original);
            std::string_view blank;
            if (item["blank"sv].get_string().get(blank) == simdjson::SUCCESS)
                install.blank = std::string(blank);
            state.installs.push_back(std::move(install));
        }
        return state;
    }

    bool writeState(const fs::path &file, const std::vector<Install> &installs, std::error_code &error)
    {
        // An empty list is stored as no file at all, which readState() reads back as an empty,
        // readable state. A file that is already gone counts as success.
        if (installs.empty()) {
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                error = { errno, std::generic_category() };
                return false;
            }
            return true;
        }
        std::string out = "{\n  \"version\": ";
        JsonText::appendNumber(out, stateVersion);
        out.append(",\n  \"installs\": [");
        // Each entry takes one line, such as {"settings": "/home/u/.claude/settings.json",
        // "created": false, "original": "..."}. The original value is itself JSON but is stored as
        // an escaped string, so its spacing and key order come back unchanged. Absent optionals
        // are left out, which keeps "no status line before" distinct from an empty text.
        for (std::size_t i = 0; i < installs.size(); ++i) {
            out.append(i ? ",\n    {\"settings\": " : "\n    {\"settings\": ");
            JsonText::appendString(out, installs[i].settings);
            out.append(installs[i].created ? ", \"created\": true" : ", \"created\": false");
            if (installs[i].original) {
                out.append(", \"original\": ");
                JsonText::appendString(out, *installs[i].original);
            }
            if (installs[i].blank) {
                out.append(", \"blank\": ");
                JsonText::appendString(out, *installs[i].blank);
            }
            out.push_back('}');
        }
        out.append("\n  ]\n}\n");
        // On a first install the state folder may not exist yet. Mode 0600 lets only the owner
        // read the file, which can hold commands copied from the user's settings.
        fs::create_directories(file.parent_path(), error);
        return !error && AtomicFile::write(file, out, 0600, error);
    }

    /// The "command" of a statusLine value, when it is an object with one.
    std::optional<std::string> commandOf(std::string_view value)
    {
        simdjson::dom::parser parser;
        simdjson::dom::object object;
        std::string_view command;
        // A value that is not an object, or whose "command" is missing or not a string, gives
        // nothing. Callers then take it as not their own: install() still keeps such a value word
        // for word, and uninstall() leaves it in place.
        if (parser.parse(simdjson::padded_string(value)).get_object().get(object) != simdjson::SUCCESS
            || object["command"sv].get_string().get(command) != simdjson::SUCCESS)
            return std::nullopt;
        return std::string(command);
    }

    // Builds the whole "statusLine" value, for instance {"type": "command", "command":
    // "'/usr/bin/tokavane' statusline"}. install() compares this text with the one in the file to
    // see whether anything needs changing, so a change in spacing here makes existing installs be
    // rewritten once.
    std::string memberFor(const fs::path &executable, bool userLineAfter)
    {
        std::string out = "{\"type\": \"command\", \"command\": ";
        JsonText::appendString(out, ClaudeStatusLineSetup::commandFor(executable, userLineAfter));
        out.push_back('}');
        return out;
    }

    /// The file a settings path stands for: itself, or where its link points.
    struct Target {
        fs::path file;
        bool isLink = false;
        bool exists = false;
        // Applies to a file that does not exist yet; for an existing one targetOf() puts the
        // file's own mode here, and the rewrite passes it on.
        mode_t mode = 0600;
    };

    std::optional<Target> targetOf(const fs::path &settings, QString &problem)
    {
        Target target{ settings };
        struct stat st {
        };
        // lstat() looks at the path itself without following a link, which is how a link is told
        // from a plain file. A missing path is no error: the target comes back with exists = false
        // so that install() can create it.
        if (::lstat(settings.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                problem = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup", "Cannot look at %1: %2")
                              .arg(pathText(settings), errorText({ errno, std::generic_category() }));
                return std::nullopt;
            }
            return target;
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code error;
            // canonical() follows a whole chain of links to the final file and fails when one
            // dangles. The stat() after it refills `st`, so the checks below and the mode concern
            // the file pointed to, not the link. Writing to that resolved path is what leaves the
            // link itself in place.
            target.file = fs::canonical(settings, error);
            target.isLink = true;
            if (error || ::stat(target.file.c_str(), &st) != 0) {
                problem = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
                    "%1 is a link to a file that cannot be reached; nothing was changed.")
                              .arg(pathText(settings));
                return std::nullopt;
            }
        }
        // Folders, pipes and devices are refused here, before anything tries to read or replace
        // them.
        if (!S_ISREG(st.st_mode)) {
            problem = QCoreApplication::translate(
                "tokavane::ClaudeStatusLineSetup", "%1 is not a regular file; nothing was changed.")
                          .arg(pathText(target.file));
            return std::nullopt;
        }
        target.exists = true;
        // Keeps the permission bits along with set-id and sticky bits, and drops the file type
        // bits.
        target.mode = st.st_mode & 07777;
        return target;
    }

    /// The settings file read and checked for an edit; `problem` says why not.
    struct Opened {
        Target target;
        std::optional<SettingsText> text;
    };

    std::optional<Opened> openSettings(const fs::path &settings, bool forWriting, QString &problem)
    {
        // Runs the checks in order: resolve the path, read, parse, then test for write access if
        // asked. Each failure sets `problem` and returns nothing, before any file is changed.
        // state() passes forWriting = false, so an install in a read-only file is still
        // recognised.
        std::optional<Target> target = targetOf(settings, problem);
        if (!target)
            return std::nullopt;
        std::string bytes;
        if (target->exists) {
            std::error_code error;
            std::optional<std::string> read = AtomicFile::read(target->file, maxSettingsBytes, error);
            if (!read) {
                problem = QCoreApplication::translate(
                    "tokavane::ClaudeStatusLineSetup", "Cannot read %1: %2; nothing was changed.")
                              .arg(pathText(target->file), errorText(error));
                return std::nullopt;
            }
            bytes = std::move(*read);
        }
        // A missing file arrives here as empty text, which SettingsText takes as blank and not as
        // broken JSON. The SettingsText owns the bytes, and value() returns a view into them, so
        // callers must keep the Opened alive while they use that value.
        Opened opened{ *target, SettingsText(std::move(bytes), "statusLine"sv) };
        switch (opened.text->problem()) {
        case SettingsText::Problem::none:
            break;
        case SettingsText::Problem::notJson:
            problem = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
                "%1 is not valid JSON (comments or trailing commas?); nothing was changed.")
                          .arg(pathText(target->file));
            return std::nullopt;
        case SettingsText::Problem::notObject:
            problem = QCoreApplication::translate(
                "tokavane::ClaudeStatusLineSetup", "%1 does not hold a JSON object; nothing was changed.")
                          .arg(pathText(target->file));
            return std::nullopt;
        case SettingsText::Problem::repeated:
            problem = QCoreApplication::translate(
                "tokavane::ClaudeStatusLineSetup", "%1 has more than one \"statusLine\"; nothing was changed.")
                          .arg(pathText(target->file));
            return std::nullopt;
        }
        if (forWriting) {
            const fs::path folder = target->file.parent_path();
            // A file without a write permission is one its owner keeps as it is, even where it could be written.
            if (target->exists && ((target->mode & 0222) == 0 || ::access(target->file.c_str(), W_OK) != 0)) {
                problem = QCoreApplication::translate(
                    "tokavane::ClaudeStatusLineSetup", "%1 is read-only; nothing was changed.")
                              .arg(pathText(target->file));
                return std::nullopt;
            }
            // Replacing a file atomically, or deleting it, needs write permission on its folder
            // and not just on the file. A folder that does not exist passes, because install()
            // creates it later.
            if (::access(folder.c_str(), F_OK) == 0 && ::access(folder.c_str(), W_OK) != 0) {
                problem = QCoreApplication::translate(
                    "tokavane::ClaudeStatusLineSetup", "The folder %1 is read-only; nothing was changed.")
                              .arg(pathText(folder));
                return std::nullopt;
            }
        }
        return opened;
    }

    // Looks up the record for one edited file. `file` has to be the resolved Target::file, since
    // that is the path install() records; a settings path that is a link would not match. The
    // result points into `installs` and is end() when there is no record.
    std::vector<Install>::iterator findInstall(std::vector<Install> &installs, const fs::path &file)
    {
        return std::find_if(
            installs.begin(), installs.end(), [&](const Install &i) { return fs::path(i.settings) == file; });
    }

    QString linkNote(const Target &target, const fs::path &settings)
    {
        return target.isLink ? QCoreApplication::translate(
                   "tokavane::ClaudeStatusLineSetup", " (%1 is a link; the file it points to was edited)")
                                   .arg(pathText(settings))
                             : QString();
    }

    /// Install and uninstall run one at a time, across processes.
    std::unique_ptr<AtomicFile::Lock> lockState(const fs::path &state, QString &problem)
    {
        std::error_code error;
        // The lock file lives in the state folder, so the folder has to be there first. The error
        // is not examined here: if the folder could not be made, the lock is not held and the
        // message below reports that.
        fs::create_directories(state.parent_path(), error);
        // The lock is a file of its own next to the state file, because writeState() replaces or
        // deletes the state file while the lock is held. Callers keep the returned object until
        // they return, so their read, decide and write steps stay together.
        auto lock = std::make_unique<AtomicFile::Lock>(state.native() + ".lock");
        if (!lock->held()) {
            problem = QCoreApplication::translate(
                "tokavane::ClaudeStatusLineSetup", "Cannot lock %1: %2; nothing was changed.")
                          .arg(pathText(state), errorText(lock->error()));
            return nullptr;
        }
        return lock;
    }

} // namespace

StatusLineEnvironment StatusLineEnvironment::fromProcess()
{
    StatusLineEnvironment environment;
    // An empty HOME is treated like an unset one, and the home folder then comes from the user
    // database. If that gives nothing either, `home` stays empty.
    if (const char *home = std::getenv("HOME"); home && *home) {
        environment.home = home;
    } else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        environment.home = pw->pw_dir;
    }
    environment.log = processLogEnvironment();
    // Unset leaves the optional empty, while a variable set to "" is passed on as an empty string;
    // the two stay distinguishable for the code that picks the state folder.
    if (const char *state = std::getenv("XDG_STATE_HOME"))
        environment.xdgStateHome = std::string(state);
    environment.executable = executableBehind("/proc/self/exe");
    return environment;
}

fs::path StatusLineEnvironment::executableBehind(const fs::path &link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    // A link that cannot be read gives an empty path, which install() refuses. The path is tried
    // as it stands before any suffix is cut, so a program whose real name ends in " (deleted)" is
    // still found.
    if (error || fs::is_regular_file(target, error))
        return target;
    constexpr std::string_view deleted = " (deleted)";
    const std::string &name = target.native();
    // For example, "/usr/bin/tokavane (deleted)" becomes "/usr/bin/tokavane" if a regular file is
    // there now. Without this, an install made after an upgrade would write a path that does not
    // exist into the settings.
    if (name.size() > deleted.size() && name.ends_with(deleted)) {
        const fs::path replacement = name.substr(0, name.size() - deleted.size());
        if (fs::is_regular_file(replacement, error))
            return replacement;
    }
    return {};
}

ClaudeStatusLineSetup::ClaudeStatusLineSetup(StatusLineEnvironment environment)
    : m_environment(std::move(environment))
{
}

fs::path ClaudeStatusLineSetup::settingsFile() const
{
    // Only the first configuration folder is edited. front() requires the list to hold at least
    // one entry.
    return claudeConfigFolders(m_environment.home, m_environment.log).front() / "settings.json";
}

fs::path ClaudeStatusLineSetup::stateFile() const
{
    // Taken from the folder of the limits file, so both follow the same choice of state folder.
    return ClaudeLimitsFile::defaultPath(m_environment.home, m_environment.xdgStateHome).parent_path()
        / "claude-statusline.json";
}

std::string ClaudeStatusLineSetup::shellQuoted(std::string_view value)
{
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the run is closed, an escaped quote added
    // and a new run opened: it's becomes 'it'\''s'. Spaces, $ and backslashes need nothing, as the
    // shell takes them literally there.
    for (const char c : value) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Gives, for example, '/opt/my app/tokavane' statusline --user-line-after. isOwnCommand() accepts
// exactly this form, so the two have to change together; a new form must still let the old one be
// recognised, or existing installs would be taken for the user's own line.
std::string ClaudeStatusLineSetup::commandFor(const fs::path &executable, bool userLineAfter)
{
    std::string command = shellQuoted(executable.native()) + " statusline";
    if (userLineAfter) {
        command.push_back(' ');
        command.append(userLineAfterOption);
    }
    return command;
}

bool ClaudeStatusLineSetup::isOwnCommand(std::string_view command, bool *userLineAfter)
{
    // One word of single-quoted runs and \' between them, as shellQuoted() writes it.
    std::size_t pos = 0;
    // Set once a quoted run has been seen. An unquoted command such as tokavane statusline, typed
    // by hand, is therefore not taken as one written by commandFor().
    bool any = false;
    // Steps over the quoted program without looking at its name. '/opt/it'\''s' statusline is read
    // as the run '/opt/it', then \', then the run 's', and the loop stops at the space. Since the
    // path is ignored, an entry left by a program at another location is still recognised and can
    // be updated or removed.
    while (pos < command.size()) {
        if (command[pos] == '\'') {
            const std::size_t close = command.find('\'', pos + 1);
            if (close == std::string_view::npos)
                return false;
            pos = close + 1;
            any = true;
        } else if (command.substr(pos, 2) == "\\'") {
            pos += 2;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    const std::string_view rest = command.substr(pos);
    // The remainder must match to the last character, so a command with further options or a pipe
    // added by the user counts as the user's own.
    const bool after = rest == std::string(" statusline ") + std::string(userLineAfterOption);
    if (rest != " statusline" && !after)
        return false;
    // Written only when the command matches; on a false return the caller's value is left as it
    // was.
    if (userLineAfter)
        *userLineAfter = after;
    return true;
}

ClaudeStatusLineSetup::State ClaudeStatusLineSetup::state() const
{
    QString problem;
    const std::optional<Opened> opened = openSettings(settingsFile(), false, problem);
    // Whatever prevents reading the settings counts as not installed here; the text in `problem`
    // is dropped.
    if (!opened)
        return State::notInstalled;
    const std::optional<std::string_view> value = opened->text->value();
    const std::optional<std::string> command = value ? commandOf(*value) : std::nullopt;
    if (!command || !isOwnCommand(*command))
        return State::notInstalled;
    const std::optional<ClaudeLimits> limits
        = ClaudeLimitsFile::read(ClaudeLimitsFile::defaultPath(m_environment.home, m_environment.xdgStateHome));
    return limits && limits->hasFigures() ? State::installedWithFigures : State::installedNoFigures;
}

ClaudeStatusLineSetup::Result ClaudeStatusLineSetup::install(bool userLineAfter) const
{
    Result result;
    // This path is written into the settings and run later by another process, so a relative one
    // would depend on that process's working folder.
    if (m_environment.executable.empty() || !m_environment.executable.is_absolute()) {
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Cannot tell where the tokavane program is; nothing was changed.");
        return result;
    }
    const fs::path settings = settingsFile();
    const fs::path state = stateFile();
    std::error_code error;
    const std::unique_ptr<AtomicFile::Lock> lock = lockState(state, result.message);
    if (!lock)
        return result;
    std::optional<Opened> opened = openSettings(settings, true, result.message);
    if (!opened)
        return result;
    const Target &target = opened->target;
    const std::string member = memberFor(m_environment.executable, userLineAfter);
    const std::optional<std::string_view> value = opened->text->value();
    const std::optional<std::string> command = value ? commandOf(*value) : std::nullopt;
    bool wasAfter = false;
    const bool reinstall = command && isOwnCommand(*command, &wasAfter);
    // Compared as text: a different program path, the other line order or mere reformatting of the
    // entry all lead to a rewrite.
    if (reinstall && *value == member) {
        result.ok = true;
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Tokavane's status line is already in %1; nothing was changed.")
                             .arg(pathText(target.file));
        return result;
    }

    StateFile recorded = readState(state);
    if (!recorded.readable) {
        result.message
            = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup", "Cannot read %1; nothing was changed.")
                  .arg(pathText(state));
        return result;
    }
    // A copy from before the change, needed to put the state file back if writing the settings
    // fails.
    const std::vector<Install> before = recorded.installs;
    // Skipped when the present value is already this program's own. Recording it would overwrite
    // the saved original with our own command, and the user's line would be lost for good.
    if (!reinstall) {
        // What was there is kept before anything is replaced, so it can always be given back.
        Install install{ target.file.string(), !target.exists,
            value ? std::optional<std::string>(std::string(*value)) : std::nullopt,
            target.exists && opened->text->isBlank() ? std::optional<std::string>(opened->text->text())
                                                     : std::nullopt };
        // There is one record per file. An older one, left when the user replaced our entry by
        // hand, gives way to what the file holds now.
        if (auto it = findInstall(recorded.installs, target.file); it != recorded.installs.end())
            *it = std::move(install);
        else
            recorded.installs.push_back(std::move(install));
        if (!writeState(state, recorded.installs, error)) {
            result.message = QCoreApplication::translate(
                "tokavane::ClaudeStatusLineSetup", "Cannot write %1: %2; nothing was changed.")
                                 .arg(pathText(state), errorText(error));
            return result;
        }
    }
    if (!target.exists)
        fs::create_directories(target.file.parent_path(), error);
    // The mode passed is that of the existing file, or 0600 for a new one. If the folder could not
    // be made, `error` is already set and no write is tried.
    if (error || !AtomicFile::write(target.file, opened->text->withValue(member), target.mode, error)) {
        // Takes back the record just added, or the older one it replaced; with no earlier records
        // this deletes the state file. A reinstall has recorded nothing, so it has nothing to
        // undo.
        if (!reinstall)
            writeState(state, before, error);
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Cannot write %1: %2; nothing was changed.")
                             .arg(pathText(target.file), errorText(error));
        return result;
    }
    result.ok = true;
    if (reinstall) {
        result.message = userLineAfter ? QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
                             "Tokavane's status line in %1 now shows your own line after its own.")
                                             .arg(pathText(target.file))
                                       : QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
                                           "Tokavane's status line in %1 now shows your own line before its own.")
                                             .arg(pathText(target.file));
    } else if (value) {
        result.message
            = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
                "Installed Tokavane's status line in %1%2.\nYour own status line was kept and still shows, %3 "
                "Tokavane's; tokavane statusline --uninstall gives it back.")
                  .arg(pathText(target.file), linkNote(target, settings),
                      userLineAfter ? QCoreApplication::translate("tokavane::ClaudeStatusLineSetup", "after")
                                    : QCoreApplication::translate("tokavane::ClaudeStatusLineSetup", "before"));
    } else {
        result.message = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
            "Installed Tokavane's status line in %1%2.\nClaude Code shows it after its next answer.")
                             .arg(pathText(target.file), linkNote(target, settings));
    }
    return result;
}

ClaudeStatusLineSetup::Result ClaudeStatusLineSetup::uninstall() const
{
    Result result;
    const fs::path settings = settingsFile();
    const fs::path state = stateFile();
    std::error_code error;
    const std::unique_ptr<AtomicFile::Lock> lock = lockState(state, result.message);
    if (!lock)
        return result;
    std::optional<Opened> opened = openSettings(settings, true, result.message);
    if (!opened)
        return result;
    const Target &target = opened->target;
    const std::optional<std::string_view> value = opened->text->value();
    const std::optional<std::string> command = value ? commandOf(*value) : std::nullopt;
    // If the user has since put in another status line, it is left alone; restoring the saved one
    // would overwrite the newer choice. This counts as success because there is nothing of ours to
    // remove.
    if (!command || !isOwnCommand(*command)) {
        result.ok = true;
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Tokavane's status line is not in %1; nothing was changed.")
                             .arg(pathText(target.file));
        return result;
    }
    StateFile recorded = readState(state);
    if (!recorded.readable) {
        result.message = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
            "Cannot read %1, which keeps the status line you had; nothing was changed.")
                             .arg(pathText(state));
        return result;
    }
    const auto install = findInstall(recorded.installs, target.file);
    // Without a record, for instance after the state file was deleted, the member is still taken
    // out, but nothing is restored and the settings file is not deleted.
    const bool known = install != recorded.installs.end();
    const std::optional<std::string> original = known ? install->original : std::nullopt;
    std::string text = original ? opened->text->withValue(*original) : opened->text->withoutMember();
    // Parses the edited text again to see whether only {} is left. If the user added, say, a
    // "model" member after the install, this is false, and the file is written back with that
    // member in it.
    const bool emptied = known && !original && SettingsText(text, "statusLine"sv).isEmptyObject();
    // A file made by install(), or one that was blank, is given back as it was when nothing else came into it.
    const bool remove = emptied && install->created;
    // Gives a file that held only white space its exact old content, where the edit alone would
    // leave {} behind. `created` and `blank` are not both recorded by install(), since one needs
    // the file to be missing and the other needs it to exist.
    if (emptied && install->blank)
        text = *install->blank;
    if (remove ? ::unlink(target.file.c_str()) != 0 : !AtomicFile::write(target.file, text, target.mode, error)) {
        // unlink() reports through errno, so it is copied at once, before another call can change
        // it.
        if (remove)
            error = { errno, std::generic_category() };
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Cannot write %1: %2; nothing was changed.")
                             .arg(pathText(target.file), errorText(error));
        return result;
    }
    if (known) {
        // Dropped only after the settings were written: had that failed, the saved line would
        // still be on record for another try. erase() invalidates `install`, which is why
        // `original` was copied out earlier.
        recorded.installs.erase(install);
        writeState(state, recorded.installs, error);
    }
    result.ok = true;
    if (original) {
        result.message = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup",
            "Removed Tokavane's status line from %1; your own status line is back as it was.")
                             .arg(pathText(target.file));
    } else if (remove) {
        result.message = QCoreApplication::translate(
            "tokavane::ClaudeStatusLineSetup", "Removed Tokavane's status line: %1, which it had made, is gone again.")
                             .arg(pathText(target.file));
    } else {
        result.message
            = QCoreApplication::translate("tokavane::ClaudeStatusLineSetup", "Removed Tokavane's status line from %1.")
                  .arg(pathText(target.file));
    }
    return result;
}

std::optional<std::string> ClaudeStatusLineSetup::userCommand() const
{
    StateFile recorded = readState(stateFile());
    if (recorded.installs.empty())
        return std::nullopt;
    QString problem;
    const std::optional<Target> target = targetOf(settingsFile(), problem);
    // A settings path that cannot be resolved is treated like one without a record, which leaves
    // the single-install fallback below to find the command.
    auto install = target ? findInstall(recorded.installs, target->file) : recorded.installs.end();
    // Claude Code may not hand CLAUDE_CONFIG_DIR on to its command: a single install is that one.
    if (install == recorded.installs.end() && recorded.installs.size() == 1)
        install = recorded.installs.begin();
    if (install == recorded.installs.end() || !install->original)
        return std::nullopt;
    std::optional<std::string> command = commandOf(*install->original);
    // The status line runs the command returned here, so handing back our own would make it start
    // itself again and again.
    if (command && isOwnCommand(*command))
        return std::nullopt;
    return command;
}

} // namespace tokavane
