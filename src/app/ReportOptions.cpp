// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <chrono>

namespace tokavane
{

namespace
{

    // Since this returns a ReportUsageError, `return error(...)` in parse() selects the failing
    // alternative of its variant by type alone.
    ReportUsageError error(QString message)
    {
        // Qt's own parser errors end in a full stop; the usage follows them on the same line.
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        return ReportUsageError{ std::move(message) };
    }

    // Pads to the form parseDate() accepts, so a message shows a date as the user typed it: year
    // 987, month 3, day 5 gives 0987-03-05.
    QString dateText(const CivilDate &d)
    {
        return QStringLiteral("%1-%2-%3")
            .arg(d.year, 4, 10, QLatin1Char('0'))
            .arg(d.month, 2, 10, QLatin1Char('0'))
            .arg(d.day, 2, 10, QLatin1Char('0'));
    }

    // Strict order: equal dates give false, which lets --since and --until name the same day for a
    // one-day range. The weekday is left out because it follows from the other three fields.
    bool before(const CivilDate &a, const CivilDate &b)
    {
        if (a.year != b.year)
            return a.year < b.year;
        if (a.month != b.month)
            return a.month < b.month;
        return a.day < b.day;
    }

} // namespace

// Checks in two steps: the pattern settles the shape, then the calendar settles whether the day
// exists. 2023-02-30 has the right shape but fails ok(), while 2024-02-29 passes and comes back
// with weekday 4, a Thursday.
std::optional<CivilDate> ReportCommandLine::parseDate(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The captures hold nothing but digits, at most four of them, so these conversions cannot fail
    // or overflow.
    const int year = match.captured(1).toInt();
    const unsigned month = match.captured(2).toUInt();
    const unsigned day = match.captured(3).toUInt();
    const std::chrono::year_month_day ymd{ std::chrono::year(year), std::chrono::month(month), std::chrono::day(day) };
    // Year 0000 fits the pattern and is valid to std::chrono, hence the separate test. Both tests
    // must precede the weekday: sys_days would carry 2023-02-30 over to 2 March and give that
    // day's weekday.
    if (year < 1 || !ymd.ok())
        return std::nullopt;
    const std::chrono::weekday weekday{ std::chrono::sys_days(ymd) };
    // c_encoding() counts from Sunday as 0 to Saturday as 6.
    return CivilDate{ year, month, day, weekday.c_encoding() };
}

// Also forms the head of help(), so an option added to parse() has to be named here as well as in
// the list there.
QString ReportCommandLine::usage()
{
    return QCoreApplication::translate("tokavane::ReportCommand",
        "usage: tokavane report [--json] [--days N | [--since DATE] [--until DATE]] [--by GROUP] "
        "[--machines WHICH] [--timezone ZONE] [--home DIR] [--remember] [--offline]");
}

// Each line is translated by itself, with its newline kept outside; the indent and column spacing
// are part of the translated text. The range given for --days is plain text here, whereas parse()
// tests ReportOptions::maximumDays, so the two have to be changed together.
QString ReportCommandLine::help()
{
    return usage() + QStringLiteral("\n\n")
        + QCoreApplication::translate("tokavane::ReportCommand",
            "Prints the tokens the Claude Code and Codex logs hold, and their quotas, without a window.")
        + u'\n' + u'\n' + QCoreApplication::translate("tokavane::ReportCommand", "Options:") + u'\n'
        + QCoreApplication::translate(
            "tokavane::ReportCommand", "  --json           Print one JSON document instead of the table.")
        + u'\n'
        + QCoreApplication::translate(
            "tokavane::ReportCommand", "  --days N         The last N days, today included (1 to 365; default 30).")
        + u'\n'
        + QCoreApplication::translate(
            "tokavane::ReportCommand", "  --since DATE     From this day on (YYYY-MM-DD in the report's time zone).")
        + u'\n'
        + QCoreApplication::translate(
            "tokavane::ReportCommand", "  --until DATE     Up to this day, included (YYYY-MM-DD; default today).")
        + u'\n'
        + QCoreApplication::translate("tokavane::ReportCommand",
            "  --by GROUP       Group the tokens by day, week, month, project, session or machine.")
        + u'\n'
        + QCoreApplication::translate("tokavane::ReportCommand",
            "  --machines WHICH Count this machine's usage (this, the default) or every sharing machine's (all).")
        + u'\n'
        + QCoreApplication::translate("tokavane::ReportCommand",
            "  --timezone ZONE  Count days in this time zone (an IANA name such as Europe/Berlin), not TZ's.")
        + u'\n'
        + QCoreApplication::translate("tokavane::ReportCommand",
            "  --home DIR       Read the logs below DIR instead of the granted folder or $HOME.")
        + u'\n'
        + QCoreApplication::translate("tokavane::ReportCommand",
            "  --remember       Keep the folder read as the granted one, as the tray's Allow Access does.")
        + u'\n'
        + QCoreApplication::translate(
            "tokavane::ReportCommand", "  --offline        Start no codex child: no live quota.")
        + u'\n' + QCoreApplication::translate("tokavane::ReportCommand", "  -h, --help       Show this help.") + u'\n';
}

// Stops at the first problem and returns it, printing nothing and never exiting; what to do with
// the result is left to the caller. Single values are checked before the options are compared with
// each other.
std::variant<ReportOptions, ReportUsageError> ReportCommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Makes `-json` mean `--json`; by default Qt would read it as the bundled short options j, s,
    // o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption json(QStringLiteral("json"));
    // The value name in the third argument is what makes an option take a value; those without one
    // are plain switches. If an option is repeated, value() returns the last one given, so `--days
    // 5 --days 7` means 7.
    const QCommandLineOption days(QStringLiteral("days"), QString(), QStringLiteral("N"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption by(QStringLiteral("by"), QString(), QStringLiteral("GROUP"));
    const QCommandLineOption machines(QStringLiteral("machines"), QString(), QStringLiteral("WHICH"));
    const QCommandLineOption timezone(QStringLiteral("timezone"), QString(), QStringLiteral("ZONE"));
    const QCommandLineOption home(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption remember(QStringLiteral("remember"));
    const QCommandLineOption offline(QStringLiteral("offline"));
    const QCommandLineOption helpOption(QStringList{ QStringLiteral("h"), QStringLiteral("help") });
    parser.addOptions({ json, days, since, until, by, machines, timezone, home, remember, offline, helpOption });
    if (!parser.parse(QStringList{ QStringLiteral("tokavane report") } + arguments))
        return error(parser.errorText());

    ReportOptions options;
    // Help wins over the checks below: `--help --days 0` returns help rather than an error, with
    // the other options left at their defaults.
    if (parser.isSet(helpOption)) {
        options.help = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return error(QCoreApplication::translate("tokavane::ReportCommand", "unexpected argument '%1'")
                         .arg(parser.positionalArguments().first()));

    options.json = parser.isSet(json);
    options.offline = parser.isSet(offline);
    options.remember = parser.isSet(remember);
    if (parser.isSet(days)) {
        bool ok = false;
        const QString text = parser.value(days);
        const int n = text.toInt(&ok);
        // `ok` is false for text such as "7d", for an empty value and for a number too large for
        // int; the range test then refuses 0 and negatives.
        if (!ok || n < 1 || n > ReportOptions::maximumDays)
            return error(QCoreApplication::translate(
                "tokavane::ReportCommand", "--days takes a whole number from 1 to %1, not '%2'")
                             .arg(ReportOptions::maximumDays)
                             .arg(text));
        options.days = n;
    }
    // The pairs hold pointers so that one loop body can fill either field of `options` and name
    // the right option in its message.
    for (const auto &[option, target] : { std::pair{ &since, &options.since }, std::pair{ &until, &options.until } }) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        *target = parseDate(text);
        // The two-argument arg() fills both places in one pass, so a percent sign in the user's
        // text is not taken for a placeholder.
        if (!*target)
            return error(
                QCoreApplication::translate("tokavane::ReportCommand", "--%1 takes a date as YYYY-MM-DD, not '%2'")
                    .arg(option->names().first(), text));
    }
    if (options.days && (options.since || options.until))
        return error(QCoreApplication::translate(
            "tokavane::ReportCommand", "--days cannot be combined with --since or --until"));
    // Runs only when both ends are given; a lone --since later than today is not refused here.
    if (options.since && options.until && before(*options.until, *options.since))
        return error(QCoreApplication::translate("tokavane::ReportCommand", "--since %1 is after --until %2")
                         .arg(dateText(*options.since), dateText(*options.until)));
    if (parser.isSet(by)) {
        const QString text = parser.value(by);
        static constexpr std::pair<const char *, ReportGrouping> groupings[]
            = { { "day", ReportGrouping::day }, { "week", ReportGrouping::week }, { "month", ReportGrouping::month },
                  { "project", ReportGrouping::project }, { "session", ReportGrouping::session },
                  { "machine", ReportGrouping::machine } };
        // The match is exact, so "Day" is refused. `by` stays empty if no name fits, which the
        // test after the loop relies on. A new grouping needs an entry in the table and a mention
        // in the error text and in help().
        for (const auto &[name, grouping] : groupings) {
            if (text == QLatin1String(name))
                options.by = grouping;
        }
        if (!options.by)
            return error(QCoreApplication::translate(
                "tokavane::ReportCommand", "--by takes day, week, month, project, session or machine, not '%1'")
                             .arg(text));
    }
    if (parser.isSet(machines)) {
        const QString text = parser.value(machines);
        if (text == QLatin1String("all"))
            options.machines = ReportMachines::all;
        else if (text != QLatin1String("this"))
            return error(
                QCoreApplication::translate("tokavane::ReportCommand", "--machines takes this or all, not '%1'")
                    .arg(text));
    }
    if (parser.isSet(timezone)) {
        const QString text = parser.value(timezone);
        const std::string name = text.toStdString();
        // The empty name is refused before the lookup. Only the name is stored; the calendar found
        // serves just to prove that the zone is known.
        if (name.empty() || !Calendar::named(name))
            return error(QCoreApplication::translate(
                "tokavane::ReportCommand", "--timezone takes a time zone's IANA name, such as Europe/Berlin, not '%1'")
                             .arg(text));
        options.timezone = name;
    }
    // Kept as typed: whether the folder exists is not checked here.
    if (parser.isSet(home))
        options.home = parser.value(home);
    return options;
}

} // namespace tokavane
