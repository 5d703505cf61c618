// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportOptions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tokavane;

namespace
{

// Checks the report command's argument parser from both sides, without starting a process. Tables
// pair an argument list with what ReportCommandLine::parse must make of it: a ReportOptions
// compared as a whole, or a ReportUsageError whose message must contain a given piece of text.
// Each row is parsed on its own, so rows share no state and their order doesn't matter. A last
// test holds the help and usage texts against a handwritten list of options, which has to grow
// along with the parser.
QStringList args(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out << QString::fromUtf8(a);
    return out;
}

// The weekday is written by hand, not worked out from the date, so a new row needs the right one:
// 2 for Tuesday 2026-12-01, 4 for Thursday 2024-02-29, 5 for Friday 2026-12-18.
CivilDate civil(int y, unsigned m, unsigned d, unsigned weekday)
{
    return CivilDate{ y, m, d, weekday };
}

} // namespace

TEST(ReportOptionsTest, EveryOption)
{
    struct Case {
        QStringList arguments;
        ReportOptions expected;
    };
    // Starts from default options and applies one change, so a row also expects every option it
    // doesn't mention to keep its default.
    const auto with = [](auto change) {
        ReportOptions o;
        change(o);
        return o;
    };
    // Values are accepted both as the next argument and after an equals sign. Two rows expect
    // plain defaults: the empty command line, and `--machines=this`, which spells out the default.
    // 365 is the largest number of days allowed; the table of bad command lines has 366.
    const std::vector<Case> cases = {
        { {}, ReportOptions{} },
        { args({ "--json" }), with([](ReportOptions &o) { o.json = true; }) },
        { args({ "-json" }), with([](ReportOptions &o) { o.json = true; }) },
        { args({ "--days", "7" }), with([](ReportOptions &o) { o.days = 7; }) },
        { args({ "--days=365" }), with([](ReportOptions &o) { o.days = 365; }) },
        { args({ "--since", "2026-12-01" }), with([](ReportOptions &o) { o.since = civil(2026, 12, 1, 2); }) },
        { args({ "--until=2024-02-29" }), with([](ReportOptions &o) { o.until = civil(2024, 2, 29, 4); }) },
        // The same day at both ends is one day.
        { args({ "--since", "2026-12-18", "--until", "2026-12-18" }), with([](ReportOptions &o) {
             o.since = civil(2026, 12, 18, 5);
             o.until = civil(2026, 12, 18, 5);
         }) },
        { args({ "--by", "week" }), with([](ReportOptions &o) { o.by = ReportGrouping::week; }) },
        { args({ "--by=session" }), with([](ReportOptions &o) { o.by = ReportGrouping::session; }) },
        { args({ "--by", "machine" }), with([](ReportOptions &o) { o.by = ReportGrouping::machine; }) },
        { args({ "--machines", "all" }), with([](ReportOptions &o) { o.machines = ReportMachines::all; }) },
        { args({ "--machines=this" }), ReportOptions{} },
        { args({ "--timezone", "Pacific/Kiritimati" }),
            with([](ReportOptions &o) { o.timezone = "Pacific/Kiritimati"; }) },
        { args({ "--home", "/some/where" }), with([](ReportOptions &o) { o.home = QStringLiteral("/some/where"); }) },
        { args({ "--remember", "--offline" }), with([](ReportOptions &o) {
             o.remember = true;
             o.offline = true;
         }) },
        // Help wins over everything else on the line, even a mistake.
        { args({ "--days", "0", "-h" }), with([](ReportOptions &o) { o.help = true; }) },
        { args({ "--help" }), with([](ReportOptions &o) { o.help = true; }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const auto parsed = ReportCommandLine::parse(c.arguments);
        // The message after << is evaluated only when the assertion fails. On success the variant
        // holds no ReportUsageError, and std::get would throw.
        ASSERT_TRUE(std::holds_alternative<ReportOptions>(parsed))
            << std::get<ReportUsageError>(parsed).message.toStdString();
        EXPECT_EQ(std::get<ReportOptions>(parsed), c.expected);
    }
}

TEST(ReportOptionsTest, BadCommandLines)
{
    struct Case {
        QStringList arguments;
        const char *says; ///< a part of the message
    };
    // Mostly the message has to quote the rejected value or name the option, so that the user can
    // tell which argument was wrong. Dates must be real and fully padded: 2026-1-5 fails although
    // the day exists. The clash of --days with --since or --until is tested in both orders.
    const std::vector<Case> cases = {
        { args({ "--days" }), "days" },
        { args({ "--days", "0" }), "1 to 365" },
        { args({ "--days", "366" }), "'366'" },
        { args({ "--days=-3" }), "'-3'" },
        { args({ "--days", "ten" }), "'ten'" },
        { args({ "--since", "2026-02-29" }), "'2026-02-29'" }, // not a leap year
        { args({ "--since", "2026-13-01" }), "YYYY-MM-DD" },
        { args({ "--since", "2026-12-32" }), "YYYY-MM-DD" },
        { args({ "--until", "2026-1-5" }), "--until" },
        { args({ "--until", "18.12.2026" }), "--until" },
        { args({ "--since", "2026-12-18T00:00" }), "--since" },
        { args({ "--since", "0000-01-01" }), "--since" },
        { args({ "--since", "" }), "--since" },
        { args({ "--since", "2026-12-19", "--until", "2026-12-18" }),
            "--since 2026-12-19 is after --until 2026-12-18" },
        { args({ "--days", "7", "--since", "2026-12-01" }), "--days cannot be combined" },
        { args({ "--until", "2026-12-01", "--days", "7" }), "--days cannot be combined" },
        { args({ "--by", "year" }), "'year'" },
        { args({ "--by", "Day" }), "'Day'" },
        { args({ "--machines", "others" }), "'others'" },
        { args({ "--machines" }), "machines" },
        { args({ "--timezone", "Mars/Olympus" }), "'Mars/Olympus'" },
        { args({ "--timezone", "" }), "--timezone" },
        { args({ "--timezone", "/usr/share/zoneinfo/Europe/Berlin" }), "--timezone" },
        { args({ "--home" }), "home" },
        { args({ "--verbose" }), "verbose" },
        { args({ "extra" }), "'extra'" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const auto parsed = ReportCommandLine::parse(c.arguments);
        // Has to be fatal: the std::get below throws if the parser accepted the line.
        ASSERT_TRUE(std::holds_alternative<ReportUsageError>(parsed));
        const QString message = std::get<ReportUsageError>(parsed).message;
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        // The message is one line without a full stop, whatever the mistake was.
        EXPECT_FALSE(message.endsWith(QLatin1Char('.'))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1Char('\n'))) << message.toStdString();
    }
}

// Every option has its line in --help, and the usage line names it too.
TEST(ReportOptionsTest, HelpNamesEveryOption)
{
    const QString help = ReportCommandLine::help();
    const QString usage = ReportCommandLine::usage();
    for (const char *option : { "--json", "--days N", "--since DATE", "--until DATE", "--by GROUP", "--machines WHICH",
             "--timezone ZONE", "--home DIR", "--remember", "--offline", "-h, --help" }) {
        // The line break, the two spaces and the space behind it tie the match to the option's own
        // line; a mention inside another option's description doesn't count.
        EXPECT_TRUE(help.contains(QStringLiteral("\n  ") + QString::fromUtf8(option) + u' ')) << option;
        // The usage line is searched for the first word only, so `--days N` becomes `--days`. For
        // the help entry that word would be `-h,` with its comma, hence the exception. The
        // string_view makes this a comparison of text, not of pointers.
        if (std::string_view(option) != "-h, --help") {
            EXPECT_TRUE(usage.contains(QString::fromUtf8(option).section(u' ', 0, 0))) << option;
        }
    }
}
