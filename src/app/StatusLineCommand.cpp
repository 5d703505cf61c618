// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusLineCommand.h"

#include "app/Translations.h"
#include "core/UsageIndexTokens.h"
#include "sources/ClaudeStatusLineSetup.h"
#include "sources/UserCommand.h"
#include "ui/Formatting.h"

#include <QCoreApplication>
#include <QDate>
#include <QStandardPaths>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tokavane
{

namespace
{

    using namespace std::chrono_literals;

    // 1 << 20 is 1,048,576 bytes. The tooLarge text in statusLineText names this limit as 1 MiB,
    // so the two have to change together.
    constexpr std::size_t maxInputBytes = 1 << 20;
    // The timedOut text in statusLineText says "2 s"; keep it in step with this value.
    constexpr std::chrono::milliseconds inputTimeout = 2s;
    // Counted separately from inputTimeout: the user's command starts only after the input has
    // been read, so slow input and a slow command can together hold our line back for about 4 s.
    constexpr std::chrono::milliseconds userCommandTimeout = 2s;
    constexpr std::size_t maxUserOutput = 64 << 10;
    /// Set for the user's own command: a `tokavane statusline` run from there does not run it again.
    constexpr const char *chainGuard = "TOKAVANE_STATUSLINE_CHAINED";

    /// A window runs from its figures' receipt until its reset. Figures received before the window they name began
    /// (a reset further off than the window is long, give or take a few minutes of clock skew) describe no window
    /// that runs now, as the store reads them too.
    bool isRunning(const std::optional<QuotaWindow> &window, Instant receivedAt, Instant now)
    {
        // A reset exactly at `now` counts as passed. Getting beyond this test also guarantees that
        // both the window and its reset are set, which the dereferences below and in
        // statusLineText rely on.
        if (!window || !window->resetsAt || *window->resetsAt <= now)
            return false;
        // With no known length, the reset still lying ahead is the only test that can be made.
        if (!window->windowMinutes)
            return true;
        const std::chrono::minutes length(*window->windowMinutes);
        // For a 300-minute window received at 12:00, a reset at 17:05 is accepted and one at 17:06
        // is not. The first test drops the figures at 17:00 even if the accepted reset is 17:05,
        // because their age must stay below the length.
        return now - receivedAt < length && *window->resetsAt - receivedAt <= length + 5min;
    }

    /// The line of the user's own command, put beside ours.
    QString joined(const QString &ours, const std::string &theirs, bool theirsAfter)
    {
        std::string_view line = theirs;
        // Only line ends at the very end go: "a\nb\n" becomes "a\nb", so a status line of several
        // rows keeps its inner breaks.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        // A command that printed nothing, or only line ends, must not leave a dangling separator
        // beside our text.
        if (line.empty())
            return ours;
        // The size is passed because the trimmed view does not end at a null byte.
        const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
        const QString separator = QStringLiteral(" \u00b7 ");
        return theirsAfter ? ours + separator + text : text + separator + ours;
    }

    void print(const QString &text, std::FILE *to)
    {
        const QByteArray bytes = text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
        std::fflush(to);
    }

    // Midnight in the system's time zone, as an absolute time. On a day whose clock change skips
    // midnight, Qt gives the first moment that exists.
    Instant startOfToday()
    {
        const qint64 ms = QDate::currentDate().startOfDay().toMSecsSinceEpoch();
        return Instant{ std::chrono::milliseconds{ ms } };
    }

    int setUp(int argc, char *argv[], bool install, bool userLineAfter)
    {
        // The application object comes first because the translators are installed into it, and
        // the messages made by the setup are to be translated.
        QCoreApplication app(argc, argv);
        Translations::install(app);
        const ClaudeStatusLineSetup setup;
        const ClaudeStatusLineSetup::Result result = install ? setup.install(userLineAfter) : setup.uninstall();
        print(result.message, result.ok ? stdout : stderr);
        return result.ok ? 0 : 1;
    }

    /// The help, or, for an option it does not know (`argument`), an error naming it.
    int usage(int argc, char *argv[], const char *argument)
    {
        QCoreApplication app(argc, argv);
        Translations::install(app);
        const QString help = QCoreApplication::translate("tokavane::StatusLine",
            "Usage: tokavane statusline [--install [--user-line-after] | --uninstall]\n"
            "Claude Code's status-line command: reads the document Claude Code writes on standard "
            "input,\nrecords Claude's 5-hour and weekly limits from it and prints one line.\n"
            "  --install           Make it Claude Code's status line (in settings.json); a status "
            "line\n                      you had is kept and still shows, before this one.\n"
            "  --user-line-after   With --install: your own line after this one.\n"
            "  --uninstall         Give back the status line that was there before.\n");
        // Help that was asked for is a success on stdout. A rejected option puts the error and the
        // same help on stderr with status 2, which keeps it apart from the 1 of a failed setUp.
        if (!argument) {
            std::fputs(qPrintable(help), stdout);
            return 0;
        }
        std::fputs(qPrintable(QCoreApplication::translate(
                                  "tokavane::StatusLine", "tokavane statusline: unknown option \"%1\"\n")
                                  .arg(QString::fromLocal8Bit(argument))
                       + help),
            stderr);
        return 2;
    }

} // namespace

QString statusLineText(const StatusLineFigures &figures, Instant now)
{
    switch (figures.input) {
    case StatusLineInput::Status::complete:
        break;
    case StatusLineInput::Status::empty:
        return QCoreApplication::translate("tokavane::StatusLine", "Tokavane: no input");
    case StatusLineInput::Status::tooLarge:
        return QCoreApplication::translate("tokavane::StatusLine", "Tokavane: input over 1 MiB, ignored");
    case StatusLineInput::Status::timedOut:
        return QCoreApplication::translate("tokavane::StatusLine", "Tokavane: no input within 2 s");
    case StatusLineInput::Status::failed:
        return QCoreApplication::translate("tokavane::StatusLine", "Tokavane: input unreadable");
    }
    // Reached only with complete input, so this means the bytes arrived whole but did not parse.
    if (!figures.documentRead)
        return QCoreApplication::translate("tokavane::StatusLine", "Tokavane: not a status-line document");

    QStringList parts;
    // Tested before the limits, since those may still hold windows from the record that do not
    // apply to this session.
    if (figures.apiKeyAnswer) {
        parts << QCoreApplication::translate("tokavane::StatusLine", "no 5-hour limit (API key)");
    } else if (figures.limits) {
        const ClaudeLimits &limits = *figures.limits;
        if (isRunning(limits.fiveHour, limits.receivedAt, now)) {
            parts << QCoreApplication::translate("tokavane::StatusLine", "5h %1 \u00b7 resets %2")
                         .arg(percentText(limits.fiveHour->usedPercent), shortTimeText(*limits.fiveHour->resetsAt));
        }
        if (isRunning(limits.sevenDay, limits.receivedAt, now))
            parts << QCoreApplication::translate("tokavane::StatusLine", "week %1")
                         .arg(percentText(limits.sevenDay->usedPercent));
    }
    // Tests whether a count exists, not its value: zero tokens still get their part. It does not
    // depend on the limits, so it can stand alone or follow the API key text.
    if (figures.tokensToday)
        parts << QCoreApplication::translate("tokavane::StatusLine", "today %1").arg(tokenText(*figures.tokensToday));
    // Neither a running window nor a token count was available; the line is never left blank.
    if (parts.isEmpty())
        return QCoreApplication::translate("tokavane::StatusLine", "Claude limits after the next answer");
    return parts.join(QStringLiteral(" \u00b7 "));
}

int runStatusLineCommand(int argc, char *argv[])
{
    bool install = false;
    bool uninstall = false;
    bool userLineAfter = false;
    // Starts at 2, after the program name and the subcommand. The loop only sets flags, so help or
    // an unknown option anywhere on the line returns before any settings are changed.
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--install")
            install = true;
        else if (argument == "--uninstall")
            uninstall = true;
        else if (argument == ClaudeStatusLineSetup::userLineAfterOption)
            userLineAfter = true;
        else if (argument == "--help" || argument == "-h")
            return usage(argc, argv, nullptr);
        else
            return usage(argc, argv, argv[i]);
    }
    if (install && uninstall)
        return usage(argc, argv, "--uninstall");
    // Decided before standard input is touched, so setting up from a terminal does not wait for a
    // document.
    if (install || uninstall)
        return setUp(argc, argv, install, userLineAfter);

    // Claude Code may stop reading before the user's command or this one is done.
    std::signal(SIGPIPE, SIG_IGN);
    const StatusLineInput input = StatusLineInput::read(STDIN_FILENO, maxInputBytes, inputTimeout);
    // Taken once, after the wait for input, so that recording the figures and judging their
    // windows use the same moment.
    const Instant now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const StatusLineEnvironment environment = StatusLineEnvironment::fromProcess();

    StatusLineFigures figures;
    figures.input = input.status;
    if (input.status == StatusLineInput::Status::complete) {
        if (const std::optional<ClaudeStatusLineDocument> document = ClaudeStatusLine::parse(input.bytes)) {
            figures.documentRead = true;
            figures.apiKeyAnswer = document->isAnswer && !document->hasRateLimits;
            const auto file = ClaudeLimitsFile::defaultPath(environment.home, environment.xdgStateHome);
            if (ClaudeLimitsFile::record(file, *document, now, nullptr, &figures.limits)
                == ClaudeLimitsFile::RecordResult::failed) {
                // Shown all the same, though it could not be kept.
                const std::optional<ClaudeLimits> recorded = ClaudeLimitsFile::read(file);
                // Repeats the merge in memory on what the file holds. If that yields nothing, the
                // recorded figures are shown as they are.
                const std::optional<ClaudeLimits> merged = ClaudeLimitsFile::merged(recorded, *document, now);
                figures.limits = merged ? merged : recorded;
            }
        }
    }

    // The user's own status line, with the same input; whatever it does, ours is printed.
    std::optional<UserCommand::Outcome> theirs;
    // Empty input counts as whole, so the user's command still runs with nothing to read. Input
    // that was cut off, late or unreadable is not passed on.
    const bool wholeInput
        = input.status == StatusLineInput::Status::complete || input.status == StatusLineInput::Status::empty;
    // The guard's presence is what counts, whatever its value. It is handed to the command below,
    // so a nested run prints its own line and stops there.
    if (wholeInput && !std::getenv(chainGuard)) {
        if (const std::optional<std::string> command = ClaudeStatusLineSetup(environment).userCommand()) {
            theirs = UserCommand::run(
                *command, input.bytes, userCommandTimeout, maxUserOutput, { std::string(chainGuard) + "=1" });
        }
    }

    // Made only now because nothing above needs translation; the option paths return earlier with
    // an application object of their own.
    QCoreApplication app(argc, argv);
    Translations::install(app);
    const std::filesystem::path index
        = std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString())
        / "tokavane" / "usage-index";
    figures.tokensToday = tokensSince(index, Provider::claude, startOfToday());

    const QString ours = statusLineText(figures, now);
    // In this mode --user-line-after decides the order: with it "ours · theirs", without it
    // "theirs · ours".
    print(theirs ? joined(ours, theirs->output, userLineAfter) : ours, stdout);
    // Bad input also ends with 0, since the printed line already tells what went wrong.
    return 0;
}

} // namespace tokavane
