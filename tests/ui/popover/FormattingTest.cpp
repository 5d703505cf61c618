// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Formatting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

using namespace tokavane;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace
{

// Builds an instant from a UTC calendar date and time of day, midnight by default. Nothing
// converts from a local zone, so a test that means local time must shift the hour itself: noon in
// Berlin in winter is written as hour 11.
Instant at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0, int second = 0)
{
    return Instant(sys_days(year{ y } / month{ m } / day{ d }) + hours{ hour } + minutes{ minute } + seconds{ second });
}

} // namespace

// The unit follows from the raw count, before rounding: plain digits below 1000, K up to 999,999,
// M from 1,000,000. That is why 999,950 gives 999.95, which rounds to "1000.0K" instead of moving
// on to "1.0M". M is the largest unit, so 1,234,567,890 stays "1234.6M".
TEST(Formatting, tokenText)
{
    const struct {
        std::int64_t tokens;
        const char *text;
    } cases[] = {
        { 0, "0" },
        { 999, "999" },
        { 1000, "1.0K" },
        { 1050, "1.1K" },
        { 1250, "1.2K" }, // an exact binary tie rounds to even, the printf way
        { 1500, "1.5K" },
        { 999950, "1000.0K" },
        { 999999, "1000.0K" },
        { 1000000, "1.0M" },
        { 12345678, "12.3M" },
        { 1234567890, "1234.6M" },
        { -5, "-5" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenText(c.tokens).toStdString(), c.text) << c.tokens;
}

namespace
{

/// Makes the C library use a locale whose decimal separator is a comma, as the application object does with the
/// session's locale; compiles one into `dir` when none is installed. False when neither works.
bool useCommaDecimalLocale(const QTemporaryDir &dir)
{
    // The same locale can be registered under either spelling of the codeset, so both are tried. A
    // refused name leaves the current locale as it was, and the first accepted one stays in force
    // for the caller.
    for (const char *name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" }) {
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    }
    if (!dir.isValid())
        return false;
    QProcess localedef;
    // The output name contains a slash, so localedef writes a locale directory there instead of
    // adding to the system's archive, which would need extra rights.
    localedef.start(QStringLiteral("localedef"),
        { QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            dir.filePath(QStringLiteral("de_DE.UTF-8")) });
    // The wait also returns false when the program cannot be started or runs longer than 60
    // seconds, so a machine without localedef ends up here too.
    if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit
        || localedef.exitCode() != 0)
        return false;
    // The C library looks in LOCPATH for compiled locales, so this must be set before setlocale is
    // asked for the name just compiled.
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

} // namespace

TEST(Formatting, decimalFiguresUseAFullStopInEveryLocale)
{
    // Owned by the test, not by the helper, so that a locale compiled into it stays on disk while
    // the checks run; the destructor removes the directory.
    const QTemporaryDir dir;
    // Passing null only queries the locale. The returned buffer may be overwritten by the next
    // setlocale call, hence the copy into a string.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // Skipping leaves the test at once. The numeric locale needs no restoring here, since failed
    // setlocale calls do not change it.
    if (!useCommaDecimalLocale(dir))
        GTEST_SKIP() << "no locale with a decimal comma can be installed here";
    char probe[16];
    // Proves the precondition: if printf did not write a comma now, the checks below would pass
    // without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale in use writes a decimal comma";
    EXPECT_EQ(tokenText(1500).toStdString(), "1.5K");
    EXPECT_EQ(tokenText(1250).toStdString(), "1.2K");
    EXPECT_EQ(tokenText(12345678).toStdString(), "12.3M");
    EXPECT_EQ(fixedText(3.7037, 2).toStdString(), "3.70");
    // The locale belongs to the whole process, so later tests would inherit the comma. The checks
    // above use EXPECT, which carries on after a failure, so this line is still reached.
    std::setlocale(LC_NUMERIC, before.c_str());
}

// Halves round away from zero (42.5 to 43, -0.5 to -1), unlike the ties to even in tokenText.
// Values above 100 are not capped. A missing, NaN or infinite value gives a dash, as does 9.3e18,
// just beyond the largest signed 64-bit integer of about 9.22e18.
TEST(Formatting, percentText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> percent;
        const char *text;
    } cases[] = {
        { std::nullopt, "\u2014" },
        { 0.0, "0%" },
        { 0.4, "0%" },
        { 0.5, "1%" },
        { 42.5, "43%" },
        { 42.49, "42%" },
        { 99.5, "100%" },
        { 130.2, "130%" },
        { -0.5, "-1%" },
        { nan, "\u2014" },
        { inf, "\u2014" },
        { -inf, "\u2014" },
        { 1e300, "\u2014" },
        { 9.3e18, "\u2014" },
    };
    // An empty optional must not be dereferenced, so the failure message prints -1 for it.
    for (const auto &c : cases)
        EXPECT_EQ(percentText(c.percent).toStdString(), c.text) << (c.percent ? *c.percent : -1);
}

TEST(Formatting, weeklyUsedText)
{
    EXPECT_EQ(weeklyUsedText(60.5).toStdString(), "Weekly 61% used");
    EXPECT_EQ(weeklyUsedText(0).toStdString(), "Weekly 0% used");
    EXPECT_EQ(weeklyUsedText(std::nan("")).toStdString(), "Weekly \u2014 used");
}

TEST(Formatting, relativeDateTextInTheShortEnglishForms)
{
    const Calendar utc = Calendar::utc();
    const Instant ref = at(2025, 3, 10, 12, 0, 0);
    // Under a second either way is "now". Between one hour and three days a second, smaller unit
    // is added unless it is zero; elsewhere one truncated unit stands alone. Months and years
    // follow the calendar: from 10 March 12:00, 10 April 12:00 is one month, but a minute earlier
    // is 30 whole days, so 30 / 7 gives 4 weeks.
    const struct {
        Instant date;
        const char *text;
    } cases[] = {
        { ref, "now" },
        { ref + 999ms, "now" },
        { ref - 999ms, "now" },
        { ref + 1s, "in 1 sec." },
        { ref - 1s, "1 sec. ago" },
        { ref + 59s, "in 59 sec." },
        { ref + 60s, "in 1 min" },
        { ref - 5min, "5 min ago" },
        { ref - 5min - 30s, "5 min ago" },
        { ref + 59min + 59s, "in 59 min" },
        { ref + 1h, "in 1 h" },
        { ref + 3h, "in 3 h" },
        { ref + 1h + 59min + 59s, "in 1 h 59 min" }, // the minutes matter, and are truncated,
        { ref + 3h - 1ms, "in 2 h 59 min" }, // truncated, never rounded up
        { ref - 3h - 20min, "3 h 20 min ago" },
        { ref + 23h + 59min, "in 23 h 59 min" },
        { ref + 24h, "in 1 day" },
        { ref - 24h, "1 day ago" },
        { ref + 48h, "in 2 days" },
        { ref + 48h + 23h + 59min, "in 2 days 23 h" },
        { ref - 25h, "1 day 1 h ago" },
        { ref + 72h + 23h, "in 3 days" }, // from three days on, whole days,
        { ref - 60h, "2 days 12 h ago" },
        { ref + 6 * 24h + 23h, "in 6 days" },
        { ref + 7 * 24h, "in 1 wk." },
        { ref + 20 * 24h, "in 2 wk." },
        { ref - 14 * 24h, "2 wk. ago" },
        { at(2025, 4, 10, 12), "in 1 mo." },
        { at(2025, 4, 10, 11, 59), "in 4 wk." },
        { at(2025, 9, 1), "in 5 mo." },
        { at(2024, 12, 10, 12), "3 mo. ago" },
        { at(2026, 3, 10, 12), "in 1 yr." },
        { at(2028, 1, 1), "in 2 yr." },
        { at(2020, 3, 10, 12), "5 yr. ago" },
    };
    for (const auto &c : cases) {
        // Milliseconds, because some cases differ from the reference by less than a second. The
        // figure only labels a failure.
        const auto offset = duration_cast<milliseconds>(c.date - ref).count();
        EXPECT_EQ(relativeDateText(c.date, ref, utc).toStdString(), c.text) << offset << " ms";
    }
}

TEST(Formatting, relativeDateTextCountsCalendarDaysAcrossDaylightSaving)
{
    const auto berlin = Calendar::named("Europe/Berlin");
    // Stops the test when the zone cannot be found, before the result is dereferenced below.
    ASSERT_TRUE(berlin);
    // 30 March 2025 has 23 hours in Berlin: noon on the 29th to noon on the 30th is one day, 23 hours long.
    const Instant ref = at(2025, 3, 29, 11); // 12:00 CET
    // 23 hours on is 10:00 UTC, which is 12:00 summer time in Berlin: the same wall-clock time on
    // the next date, so a full day. One hour less reaches only 11:00 and is still counted in
    // hours.
    EXPECT_EQ(relativeDateText(ref + 23h, ref, *berlin).toStdString(), "in 1 day");
    EXPECT_EQ(relativeDateText(ref + 22h, ref, *berlin).toStdString(), "in 22 h");
    // Month ends clamp: 31 January plus a month is 28 February.
    EXPECT_EQ(relativeDateText(at(2025, 2, 28, 12), at(2025, 1, 31, 12), Calendar::utc()).toStdString(), "in 1 mo.");
}

TEST(Formatting, resetAndRefreshTexts)
{
    const Calendar utc = Calendar::utc();
    const Instant now = at(2025, 3, 10, 12);
    EXPECT_EQ(resetText(now + 3h, now, utc).toStdString(), "Resets in 3 h");
    EXPECT_EQ(resetText(now - 5min, now, utc).toStdString(), "Resets 5 min ago");
    EXPECT_EQ(resetText(std::nullopt, now, utc).toStdString(), "Reset not reported");

    // No clock, zone or locale is passed in, so the result depends on the process settings made in
    // main.
    EXPECT_EQ(refreshedText(std::nullopt).toStdString(), "Not updated");
    // TZ is UTC and the locale en_US: the time of day alone, no date, no seconds.
    EXPECT_EQ(refreshedText(at(2025, 3, 10, 15, 42, 10)), QStringLiteral("Refreshed 3:42 PM"));
}

// A time of day shows hours and minutes in every locale, also where its short format carries seconds.
TEST(Formatting, shortTimeWithoutSeconds)
{
    // The non-zero seconds would show up in the text if a format let them through.
    const QTime time(14, 30, 5);
    const struct {
        QLocale locale;
        const char *expected;
    } rows[] = {
        { QLocale::c(), "14:30" },
        { QLocale(QLocale::English, QLocale::UnitedStates), "2:30 PM" },
        { QLocale(QLocale::German, QLocale::Germany), "14:30" },
        { QLocale(QLocale::Finnish, QLocale::Finland), "14.30" },
    };
    for (const auto &row : rows) {
        // Adds the locale's name to any failure in this pass, since the expected text "14:30"
        // occurs in more than one row.
        SCOPED_TRACE(row.locale.name().toStdString());
        EXPECT_EQ(shortTimeText(time, row.locale), QString::fromUtf8(row.expected));
    }
}

TEST(Formatting, estimatedWindowTexts)
{
    const Instant now = at(2025, 3, 10, 12);
    const struct {
        std::chrono::seconds left;
        // Whole minutes, truncated, with a zero minute part left out: 2 h 10 min 59 s gives "2 h
        // 10 min". A remainder below one minute has its own wording, while an end that is reached
        // or past reads "0 min", never negative.
        const char *text;
    } countdowns[] = { { 2h + 10min + 59s, "2 h 10 min" }, { 2h, "2 h" }, { 45min, "45 min" }, { 59s, "under 1 min" },
        { 0s, "0 min" }, { -5min, "0 min" }, { 5h, "5 h" } };
    for (const auto &c : countdowns)
        EXPECT_EQ(countdownText(now + c.left, now).toStdString(), c.text) << c.left.count();

    const struct {
        double rate;
        // Rates below 1000 are whole numbers and larger ones take the K and M forms. Negative and
        // NaN rates read as zero.
        const char *text;
    } rates[] = { { 12000, "12.0K/min" }, { 999.4, "999/min" }, { 0, "0/min" }, { -3, "0/min" },
        { std::nan(""), "0/min" }, { 1.5e6, "1.5M/min" } };
    for (const auto &c : rates)
        EXPECT_EQ(burnRateText(c.rate).toStdString(), c.text) << c.rate;

    CurrentUsageWindow running;
    // A five-hour window, seen 2 h 50 min after its start.
    running.window = UsageWindow{ now - 2h - 50min, now + 2h + 10min, 1'200'000 };
    running.burnPerMinute = 12'000;
    EXPECT_EQ(estimatedWindowText(running, now), QStringLiteral("Window: 1.2M tokens \u00b7 12.0K/min"));
    // The end is exclusive: at exactly that moment the window no longer counts as running and
    // reads the same as having none.
    EXPECT_EQ(estimatedWindowText(running, now + 2h + 10min).toStdString(), "Window: none running");
    EXPECT_EQ(estimatedWindowText(std::nullopt, now).toStdString(), "Window: none running");

    EXPECT_EQ(estimatedPercentText(60.5).toStdString(), "est. 61%");
    EXPECT_EQ(estimatedPercentText(std::nan("")).toStdString(), "est. \u2014");
    EXPECT_EQ(referenceText(WindowReferenceKind::largestWindow).toStdString(), "of your largest window");
    EXPECT_EQ(referenceText(WindowReferenceKind::budget).toStdString(), "of your budget");
}

// Recorded figures say where they came from and how old they are, in whole units, truncated.
TEST(Formatting, quotaSourceAndAge)
{
    const Instant now = at(2025, 3, 10, 12);
    // Unlike relativeDateText, an age keeps a single unit: 2 h 59 min reads "2 h ago". Below a
    // minute it is "just now". An unknown time leaves the source alone, and live figures give an
    // empty text even when an age is known.
    const struct {
        QuotaOrigin origin;
        std::optional<std::chrono::seconds> age; ///< nothing: no time known
        const char *text;
    } cases[] = {
        { QuotaOrigin::claudeCode, 3min + 59s, "from Claude Code, 3 min ago" },
        { QuotaOrigin::codexLog, 12min, "from the Codex log, 12 min ago" },
        { QuotaOrigin::claudeCode, 30s, "from Claude Code, just now" },
        // A clock that went back (or figures stamped ahead) never reads as a negative age.
        { QuotaOrigin::claudeCode, -2h, "from Claude Code, just now" },
        { QuotaOrigin::codexLog, 59min + 59s, "from the Codex log, 59 min ago" },
        { QuotaOrigin::codexLog, 2h + 59min, "from the Codex log, 2 h ago" },
        { QuotaOrigin::codexLog, 24h + 5min, "from the Codex log, 1 day ago" },
        { QuotaOrigin::codexLog, 24h * 9, "from the Codex log, 9 days ago" },
        { QuotaOrigin::claudeCode, std::nullopt, "from Claude Code" },
        { QuotaOrigin::live, 5min, "" },
    };
    for (const auto &c : cases) {
        // A negative age puts the time of sighting after now: -2h becomes two hours ahead.
        const std::optional<Instant> seenAt = c.age ? std::optional<Instant>(now - *c.age) : std::nullopt;
        EXPECT_EQ(quotaSourceText(c.origin, seenAt, now).toStdString(), c.text);
    }
}

int main(int argc, char **argv)
{
    // UTC and an English locale, so "3:42 PM" is the short time the tests see.
    qputenv("TZ", "UTC");
    // LC_ALL takes precedence over LANG and the single LC_ variables, so the session's own
    // settings cannot change the expected texts.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    // Makes the C library read TZ again after the change above.
    tzset();
    // Created after the environment is set, because its constructor sets the C locale from those
    // variables on Unix.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
