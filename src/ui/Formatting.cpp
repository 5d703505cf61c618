// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Formatting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

namespace tokavane
{

namespace
{

    // Turns instants, numbers and enum values into the short translated texts the views show. A
    // relative date runs through largestUnit, which picks a unit and a count, then amountText,
    // which picks the phrase; percentages go through roundedPercent before wholePercentText writes
    // them, and token counts through tokenText to fixedText. The functions change no shared state
    // and take the current time as an argument, but their results depend on the installed
    // translators and the system locale. Phrases are looked up in the "tokavane::Formatting"
    // context, so rewording one here also changes the key its translations are found by.
    const QString emDash = QString(QChar(0x2014));

    // A zone name that Qt does not recognise gives an invalid QTimeZone; UTC stands in for it, so
    // the date arithmetic below has a real zone to work in.
    QTimeZone zoneOf(const Calendar &calendar)
    {
        QTimeZone zone(QByteArray::fromStdString(calendar.zoneName()));
        return zone.isValid() ? zone : QTimeZone::utc();
    }

    enum class Unit : std::uint8_t { year, month, week, day, hour, minute, second };

    // A count of whole units as largestUnit found it. `rest` is filled for days below
    // daysWithHours and for hours; it stays 0 for the other units, and amountText leaves a rest of
    // 0 unsaid.
    struct Amount {
        qint64 value;
        Unit unit;
        /// The next smaller unit, where it says something a person acts on: hours after days, minutes after hours.
        qint64 rest = 0;
    };

    /// Below this many days the hours left are said too ("in 2 days 23 h"); from there on whole days are enough.
    constexpr qint64 daysWithHours = 3;

    /// The largest whole unit between `from` and `to` (from <= to): the calendar components from the largest unit
    /// down, each truncated. Months and days keep the wall-clock time in the calendar's zone, so a 23-hour day
    /// still counts as one day and 31 January plus one month is the end of February. Under a day the minutes come
    /// with the hours, and under three days the hours with the days, so that 1 h 59 min is not said as one hour.
    std::optional<Amount> largestUnit(Instant from, Instant to, const Calendar &calendar)
    {
        using namespace std::chrono;
        // Both instants are read in the same zone, so their dates and clock times can be compared
        // field by field.
        const QTimeZone zone = zoneOf(calendar);
        const auto toDateTime = [&](Instant t) {
            return QDateTime::fromMSecsSinceEpoch(
                qint64(duration_cast<milliseconds>(t.time_since_epoch()).count()), zone);
        };
        const QDateTime a = toDateTime(from);
        const QDateTime b = toDateTime(to);

        // The difference of the month fields ignores the day and the time, so it can be too high,
        // and the loop takes back what has not fully passed. From 31 January to 1 March it starts
        // at 2; two months on is 31 March, past the end, so it drops to 1, and the end of February
        // is not past it.
        int months = (b.date().year() - a.date().year()) * 12 + (b.date().month() - a.date().month());
        while (months > 0 && a.addMonths(months) > b)
            --months;
        // Years come from the same month count, so 23 months is said as 1 year and the other 11
        // months are dropped.
        if (months >= 12)
            return Amount{ months / 12, Unit::year };
        if (months >= 1)
            return Amount{ months, Unit::month };

        // daysTo counts midnights crossed, not full days. From 23:00 to 01:00 the next day it
        // gives 1, the loop finds 23:00 the next day past the end and takes it back to 0, and the
        // hours below say 2 h.
        qint64 days = a.date().daysTo(b.date());
        while (days > 0 && a.addDays(days) > b)
            --days;
        // Reached only with less than one whole month left, so this gives at most 4 weeks: 30 days
        // is 30 / 7 = 4.
        if (days >= 7)
            return Amount{ days / 7, Unit::week };
        if (days >= daysWithHours)
            return Amount{ days, Unit::day };
        if (days >= 1) {
            // The hours are measured from the last whole day, not from `a`, so a clock change
            // within the counted days does not leak into them. 2 days 23 h 50 min gives 23, with
            // the minutes dropped; when the part day falls on a 25-hour day the rest can reach 24.
            const qint64 ms = a.addDays(days).msecsTo(b);
            return Amount{ days, Unit::day, ms / (3600 * 1000) };
        }

        // From here on real elapsed time counts, not the clock on the wall. 119 minutes gives 1
        // hour and 119 % 60 = 59 minutes.
        const auto rest = to - from;
        if (const auto h = duration_cast<hours>(rest).count(); h >= 1)
            return Amount{ h, Unit::hour, duration_cast<minutes>(rest).count() % 60 };
        if (const auto m = duration_cast<minutes>(rest).count(); m >= 1)
            return Amount{ m, Unit::minute };
        if (const auto s = duration_cast<seconds>(rest).count(); s >= 1)
            return Amount{ s, Unit::second };
        // Less than one second apart; relativeDateText says "now" for this.
        return std::nullopt;
    }

    /// One of the four whole phrases of a unit: one or many, ahead or ago. The "many" ones take the count as %n, so
    /// that a translation can give each plural form of its language; `%1`, where a phrase has it, is the rest.
    QString unitPhrase(
        qint64 value, bool future, const char *inOne, const char *inMany, const char *oneAgo, const char *manyAgo)
    {
        // One has a phrase of its own without a %n, so languages and units where "1" reads
        // differently need no plural rule for it.
        if (value == 1)
            return QCoreApplication::translate("tokavane::Formatting", future ? inOne : oneAgo);
        // translate() takes its count as an int, so a larger value is held at the int maximum
        // instead of wrapping round to a wrong or negative number.
        const int n = int(std::min<qint64>(value, std::numeric_limits<int>::max()));
        // translate() fills in %n itself but leaves a %1 standing; the caller must replace it with
        // arg().
        return QCoreApplication::translate("tokavane::Formatting", future ? inMany : manyAgo, nullptr, n);
    }

    // The phrases are marked with the NOOP macros because unitPhrase hands them to translate() as
    // variables, where the tool that collects translatable strings cannot see them. A new phrase
    // needs the same marking, with the N form for those that hold %n.
    QString amountText(const Amount &amount, bool future)
    {
        const qint64 n = amount.value;
        switch (amount.unit) {
        case Unit::year:
            return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 yr."),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n yr."),
                QT_TRANSLATE_NOOP("tokavane::Formatting", "1 yr. ago"),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n yr. ago"));
        case Unit::month:
            return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 mo."),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n mo."),
                QT_TRANSLATE_NOOP("tokavane::Formatting", "1 mo. ago"),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n mo. ago"));
        case Unit::week:
            return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 wk."),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n wk."),
                QT_TRANSLATE_NOOP("tokavane::Formatting", "1 wk. ago"),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n wk. ago"));
        case Unit::day:
            // Exactly two days has a rest of 0 and reads "in 2 days", not "in 2 days 0 h".
            if (amount.rest > 0) {
                return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 day %1 h"),
                    QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n days %1 h"),
                    QT_TRANSLATE_NOOP("tokavane::Formatting", "1 day %1 h ago"),
                    QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n days %1 h ago"))
                    .arg(amount.rest);
            }
            return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 day"),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n days"),
                QT_TRANSLATE_NOOP("tokavane::Formatting", "1 day ago"),
                QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n days ago"));
        case Unit::hour:
            // The first arg() fills the lowest marker, %1, with the hours and the second fills %2
            // with the minutes, so the order of the calls matters. The text uses plain markers,
            // not %n, and so has no plural forms.
            if (amount.rest > 0) {
                return (future ? QCoreApplication::translate("tokavane::Formatting", "in %1 h %2 min")
                               : QCoreApplication::translate("tokavane::Formatting", "%1 h %2 min ago"))
                    .arg(n)
                    .arg(amount.rest);
            }
            return (future ? QCoreApplication::translate("tokavane::Formatting", "in %1 h")
                           : QCoreApplication::translate("tokavane::Formatting", "%1 h ago"))
                .arg(n);
        case Unit::minute:
            return (future ? QCoreApplication::translate("tokavane::Formatting", "in %1 min")
                           : QCoreApplication::translate("tokavane::Formatting", "%1 min ago"))
                .arg(n);
        // Seconds leave the switch for the return below it, which gives the function a result on
        // every path without a default label that would hide a unit added later from compiler
        // warnings.
        case Unit::second:
            break;
        }
        return unitPhrase(n, future, QT_TRANSLATE_NOOP("tokavane::Formatting", "in 1 sec."),
            QT_TRANSLATE_N_NOOP("tokavane::Formatting", "in %n sec."),
            QT_TRANSLATE_NOOP("tokavane::Formatting", "1 sec. ago"),
            QT_TRANSLATE_N_NOOP("tokavane::Formatting", "%n sec. ago"));
    }

} // namespace

// The buffer holds the widest double: a sign, 309 digits and a point take 311 characters, which
// leaves 89 for decimals. Asking for more than fits gives an empty string, not a cut-off number.
QString fixedText(double value, int decimals)
{
    // std::to_chars, not snprintf: the application object sets the C library's locale from the environment, and
    // printf would then write "1,5" in a German session. Not QString::asprintf either: it rounds an exact binary
    // tie such as 1.25 away from zero, where printf rounds it to even.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return QString();
    // to_chars writes no terminating null, so the length has to come from `end`.
    return QString::fromLatin1(buffer, qsizetype(end - buffer));
}

// 1,234,567 gives "1.2M" and 12,345 gives "12.3K". The shortened forms take their full stop from
// fixedText whatever the locale; only counts below a thousand, negative ones included, are written
// the locale's way.
QString tokenText(std::int64_t tokens)
{
    if (tokens >= 1'000'000) {
        return QCoreApplication::translate("tokavane::Formatting", "%1M", "millions of tokens")
            .arg(fixedText(double(tokens) / 1'000'000.0, 1));
    }
    if (tokens >= 1'000) {
        return QCoreApplication::translate("tokavane::Formatting", "%1K", "thousands of tokens")
            .arg(fixedText(double(tokens) / 1'000.0, 1));
    }
    return QLocale::system().toString(qlonglong(tokens));
}

std::optional<std::int64_t> roundedPercent(double percent)
{
    // This has to come before the range test: comparisons with NaN are false, so NaN would pass
    // that test and reach the integer conversion, which is undefined for it.
    if (!std::isfinite(percent))
        return std::nullopt;
    const double rounded = std::round(percent); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(rounded);
}

QString percentText(std::optional<double> usedPercent)
{
    // A missing value and one that cannot be rounded both read as a dash, so an unknown share is
    // not taken for 0%.
    if (!usedPercent)
        return emDash;
    const auto rounded = roundedPercent(*usedPercent);
    if (!rounded)
        return emDash;
    return wholePercentText(qlonglong(*rounded));
}

QString wholePercentText(qlonglong percent)
{
    return QCoreApplication::translate("tokavane::Formatting", "%1%", "a whole percentage, e.g. 42%")
        .arg(QLocale::system().toString(percent));
}

QString weeklyUsedText(double usedPercent)
{
    const auto rounded = roundedPercent(usedPercent);
    // The dash takes the place of the whole percentage, so no percent sign follows it.
    if (!rounded)
        return QCoreApplication::translate("tokavane::Formatting", "Weekly %1 used").arg(emDash);
    return QCoreApplication::translate("tokavane::Formatting", "Weekly %1 used", "a percentage, e.g. Weekly 61% used")
        .arg(wholePercentText(qlonglong(*rounded)));
}

QString relativeDateText(Instant date, Instant reference, const Calendar &calendar)
{
    // largestUnit needs the earlier instant first, so the two are swapped for a past date and
    // `future` keeps the direction for the wording. Equal instants count as future but give no
    // amount, and so read "now".
    const bool future = date >= reference;
    const auto amount = future ? largestUnit(reference, date, calendar) : largestUnit(date, reference, calendar);
    if (!amount)
        return QCoreApplication::translate("tokavane::Formatting", "now");
    return amountText(*amount, future);
}

QString resetText(std::optional<Instant> resetsAt, Instant now, const Calendar &calendar)
{
    if (!resetsAt)
        return QCoreApplication::translate("tokavane::Formatting", "Reset not reported");
    return QCoreApplication::translate("tokavane::Formatting", "Resets %1")
        .arg(relativeDateText(*resetsAt, now, calendar));
}

QString countdownText(Instant until, Instant now)
{
    using namespace std::chrono;
    if (until <= now)
        return QCoreApplication::translate("tokavane::Formatting", "0 min");
    const auto left = duration_cast<minutes>(until - now).count();
    // 30 seconds truncates to 0 minutes; saying "under 1 min" keeps "0 min" for a time that has
    // been reached.
    if (left < 1)
        return QCoreApplication::translate("tokavane::Formatting", "under 1 min");
    // 130 minutes gives 130 / 60 = 2 and 130 % 60 = 10, "2 h 10 min"; a part that is zero is left
    // out.
    const auto h = left / 60;
    const auto m = left % 60;
    if (h == 0)
        return QCoreApplication::translate("tokavane::Formatting", "%1 min").arg(m);
    if (m == 0)
        return QCoreApplication::translate("tokavane::Formatting", "%1 h").arg(h);
    return QCoreApplication::translate("tokavane::Formatting", "%1 h %2 min").arg(h).arg(m);
}

QString burnRateText(double tokensPerMinute)
{
    // A pace that is not finite or is below zero counts as 0. The upper bound lies just under
    // 2^63, about 9.22e18, so that llround has a result that fits.
    const double clamped = std::isfinite(tokensPerMinute) ? std::clamp(tokensPerMinute, 0.0, 9.2e18) : 0.0;
    return QCoreApplication::translate("tokavane::Formatting", "%1/min", "tokens per minute")
        .arg(tokenText(std::int64_t(std::llround(clamped))));
}

QString estimatedWindowText(const std::optional<CurrentUsageWindow> &window, Instant now)
{
    // A window that resets exactly at `now` already counts as over.
    if (!window || window->window.resetsAt <= now)
        return QCoreApplication::translate("tokavane::Formatting", "Window: none running");
    // Both texts go into one arg() call, which replaces the markers in a single pass, so nothing
    // in the first text can be taken for a marker.
    return QCoreApplication::translate("tokavane::Formatting", "Window: %1 tokens \u00b7 %2")
        .arg(tokenText(window->window.tokens), burnRateText(window->burnPerMinute));
}

QString ageText(Instant seenAt, Instant now)
{
    using namespace std::chrono;
    const auto elapsed = duration_cast<minutes>(now - seenAt).count();
    // A time ahead of `now` would give a negative age, so it reads as "just now" too.
    if (seenAt >= now || elapsed < 1)
        return QCoreApplication::translate("tokavane::Formatting", "just now");
    if (elapsed < 60)
        return QCoreApplication::translate("tokavane::Formatting", "%n min ago", nullptr, int(elapsed));
    const int wholeHours = int(elapsed / 60);
    if (wholeHours < 24)
        return QCoreApplication::translate("tokavane::Formatting", "%n h ago", nullptr, wholeHours);
    // Days here are spans of 24 hours, not calendar days as in largestUnit: 49 hours is 2940
    // minutes, and 2940 / 1440 = 2. The cap keeps the count within the int that translate() takes.
    const auto days = std::min<std::int64_t>(elapsed / (24 * 60), std::numeric_limits<int>::max());
    if (days == 1)
        return QCoreApplication::translate("tokavane::Formatting", "1 day ago");
    return QCoreApplication::translate("tokavane::Formatting", "%n days ago", nullptr, int(days));
}

QString quotaSourceText(QuotaOrigin origin, std::optional<Instant> seenAt, Instant now)
{
    QString source;
    // A live quota returns at once, even when `seenAt` is set; the recorded origins go on to have
    // their age added.
    switch (origin) {
    case QuotaOrigin::live:
        return {};
    case QuotaOrigin::claudeCode:
        source = QCoreApplication::translate("tokavane::Formatting", "from Claude Code");
        break;
    case QuotaOrigin::codexLog:
        source = QCoreApplication::translate("tokavane::Formatting", "from the Codex log");
        break;
    }
    if (!seenAt)
        return source;
    return QCoreApplication::translate("tokavane::Formatting", "%1, %2", "where figures came from, then their age")
        .arg(source, ageText(*seenAt, now));
}

QString estimatedPercentText(double percent)
{
    return QCoreApplication::translate("tokavane::Formatting", "est. %1").arg(percentText(percent));
}

QString referenceText(WindowReferenceKind kind)
{
    // Every kind other than `budget` gets the largest-window wording, so a new kind needs a case
    // of its own here.
    return kind == WindowReferenceKind::budget
        ? QCoreApplication::translate("tokavane::Formatting", "of your budget")
        : QCoreApplication::translate("tokavane::Formatting", "of your largest window");
}

QString shortTimeText(Instant t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // The zone is the system's, not that of a Calendar as in relativeDateText.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime();
    return shortTimeText(local.time(), QLocale::system());
}

QString shortTimeText(const QTime &time, const QLocale &locale)
{
    // A time of day at a glance needs no seconds; "HH:mm:ss" becomes "HH:mm", "h.mm.ss a" becomes "h.mm a".
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Matches one or two s together with a single separator before them, unless that is a pattern
    // letter, a quote or a space. A space left at the end is taken off by trimmed(). Being static,
    // the expression is built once.
    static const QRegularExpression seconds(QStringLiteral("[^hHmsaAtp' ]?s{1,2}"));
    format.remove(seconds);
    return locale.toString(time, format.trimmed());
}

QString refreshedText(std::optional<Instant> lastUpdated)
{
    if (!lastUpdated)
        return QCoreApplication::translate("tokavane::Formatting", "Not updated");
    return QCoreApplication::translate("tokavane::Formatting", "Refreshed %1").arg(shortTimeText(*lastUpdated));
}

} // namespace tokavane
