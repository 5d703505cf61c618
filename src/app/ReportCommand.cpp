// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportCommand.h"

#include "app/ReportOptions.h"
#include "core/Calendar.h"
#include "core/PriceTable.h"
#include "core/Saturating.h"
#include "core/UsageAggregates.h"
#include "store/HomeFolderGrant.h"
#include "store/Preferences.h"
#include "store/ProviderMerge.h"
#include "store/QuotaSource.h"
#include "store/UsageStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tokavane
{

namespace
{

    /// Changed whenever a member changes its meaning or goes; a new member alone leaves it as it is.
    constexpr int schemaVersion = 2;

    // Status 2 is for arguments that cannot be used, such as an unreadable --home folder; the
    // usage line goes with the message. Everything that goes wrong after the arguments were
    // accepted leaves through failure() with 1 instead.
    int usageError(std::FILE *err, const QString &message)
    {
        std::fprintf(err, "tokavane report: %s (%s)\n", qPrintable(message), qPrintable(ReportCommandLine::usage()));
        return 2;
    }

    // Ends a run whose arguments were fine but which could not be carried out: a folder that
    // cannot be kept, a temporary folder that cannot be made, output that cannot be written. The
    // callers return this value directly as the exit status.
    int failure(std::FILE *err, const QString &message)
    {
        std::fprintf(err, "tokavane report: %s\n", qPrintable(message));
        return 1;
    }

    // Writes an instant as an ISO 8601 time in UTC, whatever calendar the report uses. Fractions
    // appear only when there are some: a whole second gives "2025-03-01T08:05:09Z", a quarter of a
    // second more gives "2025-03-01T08:05:09.250Z".
    std::string isoUtc(Instant t)
    {
        using namespace std::chrono;
        // floor() rounds towards the past, so that t - day lies between 0 and 24 hours even for an
        // instant before 1970; a plain cast would round towards 1970 and give negative hours
        // there.
        const auto day = floor<days>(t);
        const year_month_day ymd{ day };
        const hh_mm_ss time{ floor<microseconds>(t - day) };
        char buffer[40];
        const long micros = long(time.subseconds().count());
        // The test is on microseconds but the output has milliseconds, cut and not rounded:
        // 250,999 microseconds print as ".250", and 400 microseconds print as ".000" rather than
        // without a fraction.
        if (micros == 0) {
            std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()), long(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
        } else {
            std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03ldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()), long(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), micros / 1000);
        }
        return buffer;
    }

    // The calendar day an instant falls on, as "2025-03-09". figuresOf() looks up the day groups
    // of groupUsage() by this text, so its format has to stay equal to the keys of those groups;
    // otherwise each day would be shown with zeros.
    std::string civilDay(Instant t, const Calendar &calendar)
    {
        const CivilDate date = calendar.civilDate(t);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date.year, date.month, date.day);
        return buffer;
    }

    /// The shortest digits that read back as `value`, never in exponent form: a rate of 500,000 per minute is
    /// "500000", not "5e+05", in the table and in the JSON document alike.
    std::string number(double value)
    {
        // JSON has no way to write infinity or NaN, so such a value becomes the word null, which
        // the callers put into the document unquoted.
        if (!std::isfinite(value))
            return "null";
        // Fixed form can be long: the largest double has 309 digits before the point and the
        // smallest has 324 decimals. Both fit in 512 bytes. to_chars() writes no terminating null,
        // hence the string is built from result.ptr.
        char buffer[512];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        // Fixed form that does not fit is written again in whichever form is shorter, which may
        // have an exponent but is still valid JSON.
        if (result.ec != std::errc())
            result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }

    /// One JSON value as QJsonDocument writes it (compact): strings escaped, numbers in their shortest form.
    std::string jsonValue(const QJsonValue &value)
    {
        // QJsonDocument holds only an array or an object at its top, so the value is wrapped in an
        // array of one and the two brackets are cut off again: ["a\"b"] becomes "a\"b" with its
        // quotes and escapes kept.
        const QByteArray array = QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2).toStdString();
    }

    // Takes UTF-8 and returns it with quotes and escapes. The length is passed along, so a view
    // into a longer string works too; bytes that are not valid UTF-8 come out as replacement
    // characters, which keeps the document readable for a JSON parser.
    std::string jsonString(std::string_view text)
    {
        return jsonValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }

    // A missing window is null as a whole. In a window that is there, the length and the reset
    // time can each be unknown, and are then null while usedPercent still has its number.
    std::string jsonWindow(const std::optional<QuotaWindow> &window)
    {
        if (!window)
            return "null";
        std::string out = "{\"usedPercent\":" + number(window->usedPercent) + ",\"windowMinutes\":";
        out += window->windowMinutes ? std::to_string(*window->windowMinutes) : "null";
        out += ",\"resetsAt\":";
        out += window->resetsAt ? jsonString(isoUtc(*window->resetsAt)) : "null";
        out += '}';
        return out;
    }

    // Tells two kinds of nothing apart: null when the service has no estimate at all, and an
    // object with zero tokens and null times when there is an estimate but no window is running
    // now. The reference and the last seven days are filled in either way.
    std::string jsonEstimatedWindow(const ProviderState &state, const Preferences &preferences)
    {
        if (!state.window)
            return "null";
        const UsageWindowEstimate &estimate = *state.window;
        const auto &current = estimate.current;
        // What the window is measured against depends on the user's choice and budget in the
        // preferences. plainReport() passes the same two values, which keeps the table and the
        // document on the same reference.
        const auto reference
            = estimate.reference(preferences.claudeWindowReference(), preferences.claudeWindowBudget());
        std::string out = "{\"tokens\":" + std::to_string(current ? current->window.tokens : 0);
        out += ",\"startsAt\":" + (current ? jsonString(isoUtc(current->window.startsAt)) : std::string("null"));
        out += ",\"resetsAt\":" + (current ? jsonString(isoUtc(current->window.resetsAt)) : std::string("null"));
        out += ",\"burnPerMinute\":" + number(current ? current->burnPerMinute : 0.0);
        out += ",\"projected\":" + std::to_string(current ? current->projected : 0);
        out += ",\"reference\":" + (reference ? std::to_string(reference->tokens) : std::string("null"));
        out += ",\"referenceKind\":";
        if (reference)
            out += reference->kind == WindowReferenceKind::budget ? "\"budget\"" : "\"largestWindow\"";
        else
            out += "null";
        // A percentage needs a reference, and percentOf() may still give none; both cases end as
        // null here. The table prints 0 for the second case.
        const auto percent = reference ? estimate.percentOf(reference->tokens) : std::nullopt;
        out += ",\"estimatedPercent\":" + (percent ? number(*percent) : std::string("null"));
        out += ",\"last7DaysTokens\":" + std::to_string(estimate.last7DaysTokens);
        out += ",\"confidence\":" + jsonString(keyOf(estimate.confidence)) + '}';
        return out;
    }

    // Same form as civilDay(), for a date that is already in the report's calendar and so needs no
    // instant or time zone.
    std::string dateString(const CivilDate &date)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date.year, date.month, date.day);
        return buffer;
    }

    /// Days since 1970-01-01 of a civil date, for comparing and counting dates.
    std::int64_t dayNumber(const CivilDate &date)
    {
        using namespace std::chrono;
        // Whole days without any time zone, so that differences are exact even when a day has 23
        // or 25 hours. 1970-01-02 gives 1; the days from 1 to 7 March are counted as last - first
        // + 1 = 7.
        return sys_days(year(date.year) / month(date.month) / day(date.day)).time_since_epoch().count();
    }

    // Undoes dayNumber(), going through the real calendar, so that stepping back over the end of a
    // month or a year comes out right. The weekday is filled in as well, counted from Sunday as 0.
    CivilDate civilOfDayNumber(std::int64_t number)
    {
        using namespace std::chrono;
        const sys_days day{ days(number) };
        const year_month_day ymd{ day };
        return CivilDate{ int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), weekday(day).c_encoding() };
    }

    /// The days the report covers, in its calendar: [from, to) holds every instant of `first` to `last`.
    struct ReportRange {
        // Both dates belong to the range; a report of one day has first equal to last.
        CivilDate first;
        CivilDate last;
        // Derived from the two dates by rangeOf(). `to` is the start of the day after `last`, so
        // an instant at midnight of that next day is already outside.
        Instant from{};
        Instant to{};
        /// When asked as the last N days (the default).
        std::optional<int> lastDays;
    };

    /// The first day with tokens in any service's history, when there is one.
    std::optional<CivilDate> firstDayWithTokens(const std::vector<ProviderState> &states, const Calendar &calendar)
    {
        // Stays empty until a service with tokens is found, so that no made-up start value can win
        // the comparison below.
        std::optional<Instant> first;
        for (const ProviderState &state : states) {
            if (!state.aggregates)
                continue;
            for (const UsageRow &row : state.aggregates->rows) {
                // Rows without tokens do not make a day count as used.
                if (row.totalTokens != 0) {
                    if (!first || row.firstAt < *first)
                        first = row.firstAt;
                    // Only the first row with tokens of each service is looked at. This counts on
                    // the rows being ordered by time; with another order the earliest day could be
                    // missed.
                    break;
                }
            }
        }
        if (!first)
            return std::nullopt;
        return calendar.civilDate(*first);
    }

    // Turns the options into dates first and into instants last. With --since or --until, a
    // missing end is filled in: the end with today, the start with the first day that has tokens.
    // With neither, the range is the last N days, today included. It reads the store's history, so
    // it must run after the loads are done.
    ReportRange rangeOf(const ReportOptions &options, const UsageStore &store, const Calendar &calendar)
    {
        // Today comes from the store's clock, the one that also gives the time the report says it
        // was generated.
        const CivilDate today = calendar.civilDate(store.now());
        ReportRange range;
        if (options.since || options.until) {
            // Without --until the range ends today, or on the day it starts when that is still to come.
            range.last = options.until
                ? *options.until
                : (options.since && dayNumber(*options.since) > dayNumber(today) ? *options.since : today);
            if (options.since) {
                range.first = *options.since;
            } else {
                const std::optional<CivilDate> first = firstDayWithTokens(store.states(), calendar);
                // The first day with tokens is used only if it lies before the end. With first
                // tokens on 5 March and --until 1 March the range is 1 March alone, not one that
                // runs backwards; the same holds when there are no tokens at all.
                range.first = first && dayNumber(*first) < dayNumber(range.last) ? *first : range.last;
            }
        } else {
            const int days = options.days.value_or(ReportOptions::defaultDays);
            range.lastDays = days;
            range.last = today;
            // Today is one of the N days, hence the - 1: for 7 days and a day number of 20,000 the
            // range starts at 19,994, and 19,994 to 20,000 are seven days.
            range.first = civilOfDayNumber(dayNumber(today) - (days - 1));
        }
        // The calendar gives the bounds, not a multiple of 24 hours, so that a day on which the
        // clocks change is taken in whole.
        range.from = calendar.startOfDay(range.first);
        range.to = calendar.startOfNextDay(calendar.startOfDay(range.last));
        return range;
    }

    /// Tokens of a day, a model, a group or the whole range, by kind and at list prices.
    struct Figures {
        std::int64_t tokens = 0;
        TokenKinds kinds;
        double costUSD = 0;
        // Tokens that costUSD leaves out because no list price applies to them. They are part of
        // `tokens` as well, so a cost of 0 with a number here does not mean that the use was free.
        std::int64_t unpricedTokens = 0;

        // Keeps the numbers of a query's group and drops its key and times, which the callers
        // store next to the figures where they need them.
        static Figures of(const UsageGroup &group)
        {
            return Figures{ group.tokens, group.kinds, group.costUSD, group.unpricedTokens };
        }
    };

    struct DayFigure {
        // The instant the day begins in the report's calendar. The printed date is worked out from
        // it with civilDay(), so it must be read with that same calendar.
        Instant start{};
        Figures figures;
    };

    struct ModelFigure {
        // Empty when the log named no model. The document shows this as null and the table as
        // "(not logged)", so that it cannot be taken for a model with an empty name.
        std::optional<std::string> model;
        Figures figures;
    };

    /// One service's figures over the report's range.
    struct ProviderFigures {
        // One entry for each day of the range, also for a service without any history. The daily
        // table relies on this: it takes its number of rows and its dates from the first service.
        std::vector<DayFigure> days;
        Figures total;
        /// Most tokens first; models without tokens in the range are left out.
        std::vector<ModelFigure> models;
        /// What --by asked for, in the query's order.
        std::vector<UsageGroup> groups;
    };

    // Translates the --by choice into the query's grouping. `machine` has no counterpart there and
    // would come out as `session`, so figuresOf() has to deal with it before calling this. Without
    // a default branch, compilers can warn when a new choice is not handled.
    constexpr UsageGrouping groupingOf(ReportGrouping by)
    {
        switch (by) {
        case ReportGrouping::day:
            return UsageGrouping::day;
        case ReportGrouping::week:
            return UsageGrouping::week;
        case ReportGrouping::month:
            return UsageGrouping::month;
        case ReportGrouping::project:
            return UsageGrouping::project;
        case ReportGrouping::session:
        case ReportGrouping::machine: // grouped by the report itself
            break;
        }
        return UsageGrouping::session;
    }

    /// The range's figures, all from the one query the Dashboard asks too, so that both agree to the token.
    /// The range's tokens of each machine that shares the folder, keyed by the machine's name (machines of one name
    /// are one group), most tokens first. Without sharing: this machine alone.
    std::vector<UsageGroup> machineGroups(
        const UsageStore &store, const ProviderState &state, const ReportRange &range, const UsagePricing &pricing)
    {
        // An ordered map, so that the groups come out by name; the stable sort at the end then
        // leaves machines with equal token counts in that order, and two runs print the same list.
        std::map<std::string, UsageGroup> byName;
        const auto addGroup = [&](const std::string &name, const UsageAggregates &usage) {
            UsageGroup g = totalUsage(usage, range.from, range.to, pricing);
            // The first machine of a name brings its figures along whole; only a second one of the
            // same name has to be added in below.
            auto [it, inserted] = byName.try_emplace(name, g);
            if (inserted)
                return;
            UsageGroup &into = it->second;
            // The times of usage without tokens say nothing and are ignored. If the group so far
            // has 0 tokens, the new times replace its own; otherwise the earlier start and the
            // later end win. This must come before the tokens are added, because it asks what the
            // group held until now.
            if (g.tokens != 0) {
                into.firstAt = into.tokens != 0 ? std::min(into.firstAt, g.firstAt) : g.firstAt;
                into.lastAt = into.tokens != 0 ? std::max(into.lastAt, g.lastAt) : g.lastAt;
            }
            // Token counts are added so that they stop at the limit of the type; a plain + on
            // signed numbers that overflows is undefined behaviour.
            into.tokens = saturatingSum(into.tokens, g.tokens);
            into.kinds += g.kinds;
            into.costUSD += g.costUSD;
            into.unpricedTokens = saturatingSum(into.unpricedTokens, g.unpricedTokens);
        };
        // The number of the provider is its place in each machine's `usage` list, so the order of
        // the Provider values matters here.
        const std::size_t p = std::size_t(state.provider);
        const std::vector<SharedMachine> machines = store.sharedMachines();
        for (const SharedMachine &machine : machines) {
            // A machine's list may be too short to reach this service, or have an empty entry for
            // it; such a machine gets no row, rather than a row of zeros.
            if (p < machine.usage.size() && machine.usage[p])
                addGroup(machine.machineName.toStdString(), *machine.usage[p]);
        }
        // Used only when no shared machine is known at all. If machines are known but none has
        // used this service, the result stays empty.
        if (machines.empty() && state.aggregates)
            addGroup(store.preferences().shareMachineName().toStdString(), *state.aggregates);
        std::vector<UsageGroup> groups;
        // The groups are moved out of the map, which is not used again. Their key is set to the
        // machine's name, since both the table and the document print the key.
        for (auto &[name, group] : byName) {
            group.key = name;
            groups.push_back(std::move(group));
        }
        // Sorting by tokens alone is enough for a fixed order only because it is stable and the
        // list arrives sorted by name.
        std::stable_sort(
            groups.begin(), groups.end(), [](const UsageGroup &a, const UsageGroup &b) { return a.tokens > b.tokens; });
        return groups;
    }

    // Asks the same aggregates several times, split by day, by model, by the --by choice and not
    // at all, over the same bounds and prices, so that the parts belong to the same total. Without
    // aggregates the total stays zero and the lists of models and groups stay empty, but the days
    // are still filled in.
    ProviderFigures figuresOf(const UsageStore &store, const ProviderState &state, const ReportRange &range,
        const Calendar &calendar, const UsagePricing &pricing, std::optional<ReportGrouping> by, bool allMachines)
    {
        ProviderFigures figures;
        std::vector<UsageGroup> days;
        // With all machines asked for, a service that has no joint figures falls back on this
        // machine's own history, instead of being shown as unused.
        const std::shared_ptr<const UsageAggregates> &source
            = allMachines && state.allMachines ? state.allMachines : state.aggregates;
        if (const UsageAggregates *aggregates = source.get()) {
            days = groupUsage(*aggregates, range.from, range.to, UsageGrouping::day, calendar, pricing);
            figures.total = Figures::of(totalUsage(*aggregates, range.from, range.to, pricing));
            for (const UsageGroup &model :
                groupUsage(*aggregates, range.from, range.to, UsageGrouping::model, calendar, pricing)) {
                // The query may list a model whose records hold no tokens in this range; a row of
                // zeros would tell the reader nothing.
                if (model.tokens == 0)
                    continue;
                figures.models.push_back(ModelFigure{
                    model.key.empty() ? std::nullopt : std::optional<std::string>(model.key), Figures::of(model) });
            }
            // The split by machine cannot be taken from the joined aggregates, so it goes back to
            // the store's list of machines. The other groupings are plain queries.
            if (by == ReportGrouping::machine)
                figures.groups = machineGroups(store, state, range, pricing);
            else if (by)
                figures.groups = groupUsage(*aggregates, range.from, range.to, groupingOf(*by), calendar, pricing);
        }
        // Every day of the range has its entry, oldest first; the query lists only days with records.
        std::unordered_map<std::string, const UsageGroup *> byKey;
        // Holds pointers into `days`, so that vector must not change from here until the loop
        // below has ended.
        for (const UsageGroup &day : days)
            byKey.emplace(day.key, &day);
        for (Instant day = range.from; day < range.to;) {
            const auto found = byKey.find(civilDay(day, calendar));
            // A day the query did not list gets zeros, so gaps in the use show up as days with 0
            // and not as missing dates.
            figures.days.push_back(DayFigure{ day, found != byKey.end() ? Figures::of(*found->second) : Figures{} });
            const Instant next = calendar.startOfNextDay(day);
            // Guards against a calendar that does not move forward: if the next day did not start
            // later than this one, the loop would add entries without end. The list is then
            // shorter than the range.
            if (next <= day)
                break;
            day = next;
        }
        return figures;
    }

    /// Where the folder the logs were read below came from.
    enum class HomeSource : std::uint8_t {
        grant, ///< the folder granted in the tray application (or kept with --remember)
        option, ///< --home, for this run only
        shell, ///< $HOME, for this run only: no folder is granted
    };

    // These words are part of the JSON document, as home.source; scripts may compare them, so they
    // are neither translated nor free to change.
    constexpr std::string_view keyOf(HomeSource source)
    {
        switch (source) {
        case HomeSource::grant:
            return "grant";
        case HomeSource::option:
            return "option";
        case HomeSource::shell:
            break;
        }
        return "shell";
    }

    struct ReportHome {
        // The folder itself, in full. The table shortens it with "~", while the document gives it
        // as it stands here.
        QString folder;
        // Decides the wording in both forms of the report. --remember turns it into `grant` during
        // the run, because from then on the folder is the granted one.
        HomeSource source = HomeSource::grant;
    };

    /// Everything the report prints, worked out once for the table and the document alike.
    struct Report {
        // A reference, so the store has to live longer than the report. runReport() makes the
        // store first and the report after it, which destroys them in the right order.
        const UsageStore &store;
        Calendar calendar;
        ReportRange range;
        std::vector<ProviderFigures> figures; ///< one per state, in the same order
        std::optional<ReportHome> home;
        // Kept here because quotaErrorCode() must tell a quota nobody asked for from one that
        // failed to come.
        bool offline = false;
        std::optional<ReportGrouping> by;
        // Whether the figures join all machines, also set by --by machine. It goes into the
        // document as "all" or "this".
        bool allMachines = false;
        /// The state's detail as a shell user needs it; `homeNote`: with a word on the folder read when the
        /// report chose it.
        QString detail(std::size_t i, bool homeNote = true) const;
        // The same state as a fixed English word for scripts, which cannot rely on detail(): that
        // text is translated and may contain folder names.
        std::string detailCode(std::size_t i) const;
    };

    /// Outside words (a tool's message) on one line, without control characters that would act on a terminal.
    QString oneLine(const QString &words)
    {
        QString line;
        line.reserve(words.size());
        // Each control or format character becomes a space instead of vanishing, so that words
        // separated only by a line break do not run together. Escape characters and marks that
        // reverse the writing direction are among those replaced.
        for (const QChar c : words)
            line += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QChar(u' ') : c;
        // Joins the runs of spaces the loop above may have made and trims both ends, so it has to
        // come after the loop and before the length is measured.
        line = line.simplified();
        constexpr qsizetype limit = 200;
        // The ellipsis counts towards the limit: 250 characters become the first 199 and the
        // ellipsis, 200 together.
        if (line.size() > limit)
            line = line.left(limit - 1) + QChar(0x2026);
        return line;
    }

    /// `path` with the user's home folder written as "~".
    QString abbreviated(const QString &path)
    {
        return ProviderMerge::homeRelative(path, QDir::homePath());
    }

    // Gives a code only for codex and only when it has no quota. Figures that are there, even
    // stale ones, hide a failed attempt. For any other service the result is empty, which means
    // that no live quota is expected and not that one was received.
    std::optional<std::string> quotaErrorCode(const Report &report, const ProviderState &state)
    {
        if (state.provider != Provider::codex || state.quota)
            return std::nullopt;
        // Has to be asked before the failure is looked at: NoQuotaSource also hands over a
        // QuotaFailure, and its reason would be printed as if codex had really been asked.
        if (report.offline)
            return "offline";
        if (!state.quotaFailure)
            return std::nullopt;
        switch (state.quotaFailure->reason) {
        case QuotaFailure::Reason::notFound:
            return "notFound";
        case QuotaFailure::Reason::notLoggedIn:
            return "notLoggedIn";
        case QuotaFailure::Reason::timedOut:
            return "timedOut";
        case QuotaFailure::Reason::noAnswer:
            break;
        }
        return "noAnswer";
    }

    /// Why a service has no live quota, in the user's language; empty when it has one or none was asked for.
    QString quotaErrorText(const Report &report, const ProviderState &state)
    {
        // Starts from the code, so the message and the code in the document cannot contradict each
        // other about whether there is an error.
        const std::optional<std::string> code = quotaErrorCode(report, state);
        if (!code)
            return {};
        if (*code == "offline")
            return QCoreApplication::translate("tokavane::ReportCommand", "not asked for (--offline)");
        // quotaFailure is set at this point: quotaErrorCode() returns either nothing or "offline"
        // when it is not, and both have been dealt with above.
        const QuotaFailure &failure = *state.quotaFailure;
        const QString words = oneLine(failure.message);
        switch (failure.reason) {
        case QuotaFailure::Reason::notFound: {
            QStringList places;
            for (const QString &path : failure.searched)
                places << abbreviated(path);
            // Lists at most five places. With eight, the first five are named and "3 more"
            // follows; the remainder is counted before the list is cut, as it could not be worked
            // out afterwards.
            constexpr qsizetype shown = 5;
            if (places.isEmpty())
                return QCoreApplication::translate("tokavane::ReportCommand", "the codex tool was not found");
            if (places.size() > shown) {
                const int more = int(places.size() - shown);
                places.resize(shown);
                // translate() itself fills in %n and picks the plural form from `more`; %1 is left
                // for arg() to fill with the places.
                return QCoreApplication::translate("tokavane::ReportCommand",
                    "the codex tool was not found (looked for %1 and %n more)", nullptr, more)
                    .arg(places.join(QStringLiteral(", ")));
            }
            return QCoreApplication::translate(
                "tokavane::ReportCommand", "the codex tool was not found (looked for %1)")
                .arg(places.join(QStringLiteral(", ")));
        }
        case QuotaFailure::Reason::notLoggedIn:
            // The tool's own words go first when it gave some; the hint to log in is the fallback
            // for an empty message.
            return words.isEmpty()
                ? QCoreApplication::translate("tokavane::ReportCommand", "codex is not logged in (run: codex login)")
                : QCoreApplication::translate("tokavane::ReportCommand", "codex said: %1").arg(words);
        case QuotaFailure::Reason::timedOut:
            return QCoreApplication::translate("tokavane::ReportCommand", "codex did not answer in time");
        case QuotaFailure::Reason::noAnswer:
            break;
        }
        return words.isEmpty()
            ? QCoreApplication::translate("tokavane::ReportCommand", "codex gave no answer")
            : QCoreApplication::translate("tokavane::ReportCommand", "codex gave no answer: %1").arg(words);
    }

    /// The tool's own folder the service's logs are looked for in, as the user knows it ("~/.claude").
    QString toolFolder(const UsageStore &store, Provider provider)
    {
        return ProviderMerge::toolFolderText(provider, store.logFolders(provider), QDir::homePath());
    }

    // One folder is enough. The form of is_directory() with an error code is used, so a folder
    // that is missing or cannot be looked at counts as not there instead of throwing.
    bool anyLogFolderExists(const UsageStore &store, Provider provider)
    {
        for (const std::filesystem::path &root : store.logFolders(provider)) {
            std::error_code ec;
            if (std::filesystem::is_directory(root, ec))
                return true;
        }
        return false;
    }

    // Follows the health first. Only `unavailable` needs a closer look, since it covers three
    // cases a script should tell apart: the logs were not read, they were read but hold no recent
    // use, or there is no log folder.
    std::string Report::detailCode(std::size_t i) const
    {
        const ProviderState &state = store.states()[i];
        switch (state.health) {
        case SourceHealth::stale:
            return "quotaStale";
        case SourceHealth::connected:
            return "liveQuota";
        case SourceHealth::permissionRequired:
            return "homeFolderRequired";
        case SourceHealth::localOnly:
            return state.isPartialHistory ? "partialHistory" : "localHistory";
        case SourceHealth::unavailable:
            break;
        }
        // Must be asked before the folders are looked at, because without a reading an existing
        // folder would be reported as "noRecentUsage", which nobody has checked.
        if (!state.hasHistory)
            return "notRead";
        return anyLogFolderExists(store, state.provider) ? "noRecentUsage" : "noLogs";
    }

    // Begins with the store's own text and replaces or extends it in two steps: first for a
    // service that was read but has no figures, then for a folder that the report picked by
    // itself. Either step can apply without the other.
    QString Report::detail(std::size_t i, bool homeNote) const
    {
        const ProviderState &state = store.states()[i];
        QString text = state.detail;
        // A service without figures says where its logs were looked for, and why no live quota came.
        if (state.health == SourceHealth::unavailable && state.hasHistory) {
            text = ProviderMerge::noUsageDetail(
                state.provider, toolFolder(store, state.provider), anyLogFolderExists(store, state.provider));
            // Under --offline the missing quota is what the user asked for, so it is not added as
            // a reason here; it still appears as the quota's own error.
            if (const QString why = quotaErrorText(*this, state); !why.isEmpty() && !offline)
                text = QCoreApplication::translate("tokavane::ReportCommand", "%1; no live quota: %2").arg(text, why);
        }
        // Left out when the folder could not be read, as "read below" would then be untrue.
        // plainReport() turns the note off for its table, because the line above the table already
        // names the folder.
        if (homeNote && home && home->source == HomeSource::shell && state.health != SourceHealth::permissionRequired)
            text = QCoreApplication::translate("tokavane::ReportCommand", "%1 (read below %2: no folder is granted)")
                       .arg(text, abbreviated(home->folder));
        return text;
    }

    /// Dollars to the millionth, so that sums of many small costs do not print as 9.730000000000002.
    std::string dollars(double usd)
    {
        return number(std::round(usd * 1e6) / 1e6);
    }

    /// The members of `figures`, `tokensKey` naming their tokens.
    std::string jsonFigures(std::string_view tokensKey, const Figures &figures)
    {
        // Returns members without the braces around them, so that the caller can put others before
        // and after them in the same object. The key is written without escaping, so it must be a
        // plain name; callers pass "totalTokens" for a service and "tokens" for its parts.
        return '"' + std::string(tokensKey) + "\":" + std::to_string(figures.tokens) + ",\"input\":"
            + std::to_string(figures.kinds.input) + ",\"output\":" + std::to_string(figures.kinds.output)
            + ",\"cacheWrite\":" + std::to_string(figures.kinds.cacheWrite())
            + ",\"cacheRead\":" + std::to_string(figures.kinds.cacheRead) + ",\"costUSD\":" + dollars(figures.costUSD)
            + ",\"unpricedTokens\":" + std::to_string(figures.unpricedTokens);
    }

    // Puts the document together as text, which keeps the members in the order written here; a
    // QJsonObject would sort them by name. Each string goes through jsonString() or jsonValue()
    // unless it is a fixed word. Services are paired with their figures by index, so
    // report.figures needs an entry for each state.
    std::string jsonReport(const Report &report)
    {
        const UsageStore &store = report.store;
        const Calendar &calendar = report.calendar;
        std::string out = "{\"schemaVersion\":" + std::to_string(schemaVersion);
        out += ",\"generatedAt\":" + jsonString(isoUtc(store.now()));
        out += ",\"timeZone\":" + jsonString(calendar.zoneName());
        out += ",\"range\":{\"since\":" + jsonString(dateString(report.range.first))
            + ",\"until\":" + jsonString(dateString(report.range.last))
            + ",\"days\":" + std::to_string(dayNumber(report.range.last) - dayNumber(report.range.first) + 1) + '}';
        out += ",\"machines\":" + jsonString(report.allMachines ? "all" : "this");
        out += ",\"home\":";
        if (report.home) {
            out += "{\"folder\":" + jsonValue(report.home->folder)
                + ",\"source\":" + jsonString(keyOf(report.home->source)) + '}';
        } else {
            out += "null";
        }
        out += ",\"combinedPercent\":";
        // null when the store has no combined figure, which is different from a combined use of 0
        // percent.
        out += store.combinedPercent() ? std::to_string(*store.combinedPercent()) : "null";
        out += ",\"providers\":[";
        for (std::size_t i = 0; i < store.states().size(); ++i) {
            const ProviderState &state = store.states()[i];
            const ProviderFigures &figures = report.figures[i];
            if (i != 0)
                out += ',';
            out += "{\"provider\":" + jsonString(keyOf(state.provider));
            out += ",\"health\":" + jsonString(keyOf(state.health));
            // Taken with the note on the folder, unlike in the table, so that the text can be
            // understood without the "home" member.
            out += ",\"detail\":" + jsonValue(report.detail(i));
            out += ",\"detailCode\":" + jsonString(report.detailCode(i));
            // False until the logs were read: the figures are zeros then, not measurements.
            out += ",\"hasHistory\":" + std::string(state.hasHistory ? "true" : "false");
            out += ',' + jsonFigures("totalTokens", figures.total);
            out += ",\"todayTokens\":" + std::to_string(state.summary.todayTokens);
            out += ",\"isPartialHistory\":" + std::string(state.isPartialHistory ? "true" : "false");
            out += ",\"isQuotaStale\":" + std::string(state.isQuotaStale ? "true" : "false");
            out += ",\"updatedAt\":";
            // distantPast stands for "not updated yet"; written as a date it would look like a
            // real, very old time.
            out += state.updatedAt == distantPast ? "null" : jsonString(isoUtc(state.updatedAt));
            out += ",\"quota\":";
            if (state.quota) {
                out += "{\"primary\":" + jsonWindow(state.quota->primary)
                    + ",\"secondary\":" + jsonWindow(state.quota->secondary) + '}';
            } else {
                out += "null";
            }
            // Where the quota's figures came from, and when they were received (nothing for a live answer).
            out += ",\"quotaSource\":" + (state.quota ? jsonString(keyOf(state.quotaOrigin)) : std::string("null"));
            out += ",\"quotaSeenAt\":"
                + (state.quota && state.quotaSeenAt ? jsonString(isoUtc(*state.quotaSeenAt)) : std::string("null"));
            out += ",\"quotaError\":";
            // Present as an object only when quotaErrorCode() names a reason. A null here next to
            // a null quota means that no live quota is expected for this service.
            if (const std::optional<std::string> code = quotaErrorCode(report, state)) {
                out += "{\"code\":" + jsonString(*code) + ",\"message\":" + jsonValue(quotaErrorText(report, state))
                    + '}';
            } else {
                out += "null";
            }
            out += ",\"days\":[";
            for (std::size_t d = 0; d < figures.days.size(); ++d) {
                if (d != 0)
                    out += ',';
                out += "{\"date\":" + jsonString(civilDay(figures.days[d].start, calendar)) + ','
                    + jsonFigures("tokens", figures.days[d].figures) + '}';
            }
            out += "],\"models\":[";
            for (std::size_t m = 0; m < figures.models.size(); ++m) {
                const ModelFigure &model = figures.models[m];
                if (m != 0)
                    out += ',';
                out += "{\"model\":" + (model.model ? jsonString(*model.model) : std::string("null")) + ','
                    + jsonFigures("tokens", model.figures) + '}';
            }
            out += "],\"window\":" + jsonEstimatedWindow(state, store.preferences());
            // The member exists only when --by was given. An empty list then means that there was
            // nothing to group, while no member means that nobody asked.
            if (report.by) {
                out += ",\"groups\":[";
                for (std::size_t g = 0; g < figures.groups.size(); ++g) {
                    const UsageGroup &group = figures.groups[g];
                    if (g != 0)
                        out += ',';
                    // An empty key means that the log did not name the project or whatever else
                    // was grouped by; null keeps this apart from a real name.
                    out += "{\"key\":" + (group.key.empty() ? std::string("null") : jsonString(group.key)) + ','
                        + jsonFigures("tokens", Figures::of(group)) + ",\"firstAt\":"
                        + jsonString(isoUtc(group.firstAt)) + ",\"lastAt\":" + jsonString(isoUtc(group.lastAt)) + '}';
                }
                out += ']';
            }
            out += '}';
        }
        out += "]}\n";
        return out;
    }

    QString text(const std::string &s)
    {
        return QString::fromStdString(s);
    }

    // The view's length is passed because a string_view need not end in a null. The name is read
    // as Latin-1, so a display name with characters outside it would be garbled.
    QString serviceName(Provider provider)
    {
        const std::string_view name = displayName(provider);
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    }

    /// `s` filled with spaces to `width` characters (a translation's letters count one each, like ASCII).
    QString padded(const QString &s, qsizetype width, bool right = false)
    {
        // Fills up but does not cut: a text longer than its column stays whole and pushes the rest
        // of its row to the right. Headings and rows must therefore use the same widths to line
        // up.
        return right ? s.rightJustified(width) : s.leftJustified(width);
    }

    /// A token count with the thousands grouped as the user's locale groups them.
    QString count(std::int64_t tokens)
    {
        // For the table only. The document writes bare digits, since separators would break its
        // numbers.
        return QLocale().toString(qlonglong(tokens));
    }

    QString windowText(const QuotaWindow &window)
    {
        const QString used = text(number(window.usedPercent));
        const QString out = window.windowMinutes
            ? QCoreApplication::translate("tokavane::ReportCommand", "%1% used of a %2-minute window")
                  .arg(used)
                  .arg(*window.windowMinutes)
            : QCoreApplication::translate("tokavane::ReportCommand", "%1% used").arg(used);
        // The two-argument arg() fills both places in one pass, so the text in `out` is not
        // searched again for place marks.
        return window.resetsAt ? QCoreApplication::translate("tokavane::ReportCommand", "%1, resets %2")
                                     .arg(out, text(isoUtc(*window.resetsAt)))
                               : out;
    }

    QString rangeText(const ReportRange &range, const Calendar &calendar)
    {
        // Both end dates count, so equal dates give 1. That case has a wording of its own, which
        // names the date once instead of "to" the same day.
        const int days = int(dayNumber(range.last) - dayNumber(range.first) + 1);
        const QString zone = text(calendar.zoneName());
        if (days == 1)
            return QCoreApplication::translate("tokavane::ReportCommand", "%1 (1 day, %2)")
                .arg(text(dateString(range.first)), zone);
        return QCoreApplication::translate("tokavane::ReportCommand", "%1 to %2 (%n days, %3)", nullptr, days)
            .arg(text(dateString(range.first)), text(dateString(range.last)), zone);
    }

    /// A cost at list prices, with the tokens it leaves out: "$9.73 + 11,100 unpriced tokens".
    QString costText(const Figures &figures)
    {
        // Always two decimals here, so a cost of $0.004 shows as $0.00. The document keeps it to
        // the millionth.
        const QString usd = QStringLiteral("$") + QLocale().toString(figures.costUSD, 'f', 2);
        // The extra words appear only when some tokens have no price, so a plain amount tells the
        // reader that it covers all the tokens.
        if (figures.unpricedTokens == 0)
            return usd;
        return QCoreApplication::translate("tokavane::ReportCommand", "%1 + %2 unpriced tokens")
            .arg(usd, count(figures.unpricedTokens));
    }

    /// The --by groups of every service, one row a group.
    QString groupsTable(const Report &report)
    {
        // May only be called when --by was given, since report.by is read without a check. It goes
        // over all services twice: first to find the widest key, then to print the rows.
        QString heading;
        QString keyTitle;
        switch (*report.by) {
        case ReportGrouping::day:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by day:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Day");
            break;
        case ReportGrouping::week:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by ISO week:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Week");
            break;
        case ReportGrouping::month:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by month:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Month");
            break;
        case ReportGrouping::project:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by project:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Project");
            break;
        case ReportGrouping::session:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by session:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Session");
            break;
        case ReportGrouping::machine:
            heading = QCoreApplication::translate("tokavane::ReportCommand", "Tokens by machine:");
            keyTitle = QCoreApplication::translate("tokavane::ReportCommand", "Machine");
            break;
        }
        // Only project keys are folders and get their home part shortened to "~"; a session or
        // machine name is not a path and must stay as it is.
        const bool folders = *report.by == ReportGrouping::project;
        // Used both for measuring and for printing. If the two used different texts, the column
        // would be too narrow or too wide.
        const auto keyText = [folders](const UsageGroup &group) {
            if (group.key.empty())
                return QCoreApplication::translate("tokavane::ReportCommand", "(not logged)");
            // Keys come from logs or from other machines, so they are cleaned before they reach a
            // terminal.
            const QString key = oneLine(QString::fromStdString(group.key));
            return folders ? abbreviated(key) : key;
        };
        // Starts with the title, so the column is wide enough for its heading even when each key
        // is shorter or there are none. With a longest key of 12 characters the column becomes 14,
        // the last two being the gap to the next one.
        qsizetype width = keyTitle.size();
        for (const ProviderFigures &figures : report.figures) {
            for (const UsageGroup &group : figures.groups)
                width = std::max(width, keyText(group).size());
        }
        width += 2;
        QString out = u'\n' + heading + u'\n';
        out += padded(QCoreApplication::translate("tokavane::ReportCommand", "Service"), 9) + padded(keyTitle, width)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Tokens"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Input"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Output"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Cache write"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Cache read"), 14, true)
            + QStringLiteral("  ") + QCoreApplication::translate("tokavane::ReportCommand", "List price") + u'\n';
        for (std::size_t i = 0; i < report.figures.size(); ++i) {
            for (const UsageGroup &group : report.figures[i].groups) {
                out += padded(serviceName(report.store.states()[i].provider), 9) + padded(keyText(group), width)
                    + padded(count(group.tokens), 14, true) + padded(count(group.kinds.input), 14, true)
                    + padded(count(group.kinds.output), 14, true) + padded(count(group.kinds.cacheWrite()), 14, true)
                    + padded(count(group.kinds.cacheRead), 14, true) + QStringLiteral("  ")
                    + costText(Figures::of(group)) + u'\n';
            }
        }
        return out;
    }

    // Prints its sections from the general to the particular: range and folder, the table of
    // services, quotas, the estimated window, costs, models, the --by groups and at last the
    // single days. The numbers are the ones jsonReport() uses; only the wording, the rounding and
    // the marks for missing values differ.
    std::string plainReport(const Report &report)
    {
        const UsageStore &store = report.store;
        const Calendar &calendar = report.calendar;
        QString out = QCoreApplication::translate("tokavane::ReportCommand", "Tokavane usage report, generated %1")
                          .arg(text(isoUtc(store.now())))
            + u'\n';
        out += QCoreApplication::translate("tokavane::ReportCommand", "Range: %1")
                   .arg(rangeText(report.range, calendar))
            + u'\n';
        if (report.home) {
            // Says why this folder was read, because the three ways to get there have different
            // effects on the next run: only a granted folder will be read again without being
            // named or looked up.
            switch (report.home->source) {
            case HomeSource::grant:
                out += QCoreApplication::translate("tokavane::ReportCommand", "Logs read below %1 (the granted folder)")
                           .arg(abbreviated(report.home->folder));
                break;
            case HomeSource::option:
                out += QCoreApplication::translate("tokavane::ReportCommand", "Logs read below %1 (--home)")
                           .arg(abbreviated(report.home->folder));
                break;
            case HomeSource::shell:
                out += QCoreApplication::translate(
                    "tokavane::ReportCommand", "Logs read below %1: no folder is granted (--remember keeps it)")
                           .arg(abbreviated(report.home->folder));
                break;
            }
            out += u'\n';
        }
        out += u'\n';
        out += padded(QCoreApplication::translate("tokavane::ReportCommand", "Service"), 9)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Health"), 15)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Detail"), 32)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Total"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Today"), 14, true) + QStringLiteral("  ")
            + QCoreApplication::translate("tokavane::ReportCommand", "Partial") + u'\n';
        // A service whose logs were not read has no figures: "-", not a 0 that reads as none used.
        const auto tokens = [](const ProviderState &state, std::int64_t value) {
            return state.hasHistory ? count(value) : QStringLiteral("-");
        };
        bool unread = false;
        for (std::size_t i = 0; i < store.states().size(); ++i) {
            const ProviderState &state = store.states()[i];
            // The widths 9, 15, 32, 14 and 14 repeat those of the heading above and must be
            // changed together with them. translate() reads the health's key up to a null
            // character, so keyOf() has to return a view of a whole literal.
            out += padded(serviceName(state.provider), 9)
                + padded(QCoreApplication::translate("tokavane::SourceHealth", keyOf(state.health).data()), 15)
                + padded(report.detail(i, false), 32) + padded(tokens(state, report.figures[i].total.tokens), 14, true)
                + padded(tokens(state, state.summary.todayTokens), 14, true) + QStringLiteral("  ")
                + (state.isPartialHistory ? QCoreApplication::translate("tokavane::ReportCommand", "yes")
                                          : QCoreApplication::translate("tokavane::ReportCommand", "no"))
                + u'\n';
            unread = unread || state.health == SourceHealth::permissionRequired;
        }
        // One hint below the table, however many services could not be read, since a single folder
        // is behind all of them.
        if (unread) {
            out += u'\n'
                + QCoreApplication::translate("tokavane::ReportCommand",
                    "No folder could be read (your home folder %1 is not a readable folder): run: tokavane report "
                    "--home DIR")
                      .arg(QDir::homePath())
                + u'\n';
        }
        out += u'\n';
        for (const ProviderState &state : store.states()) {
            if (!state.quota) {
                // Services other than codex get no line here when they have no quota, because
                // quotaErrorText() is empty for them.
                if (const QString why = quotaErrorText(report, state); !why.isEmpty())
                    out += QCoreApplication::translate("tokavane::ReportCommand", "%1 quota: none, %2")
                               .arg(serviceName(state.provider), why)
                        + u'\n';
                continue;
            }
            out += (state.isQuotaStale ? QCoreApplication::translate("tokavane::ReportCommand", "%1 quota (stale):")
                                       : QCoreApplication::translate("tokavane::ReportCommand", "%1 quota:"))
                       .arg(serviceName(state.provider))
                + u'\n';
            out += QCoreApplication::translate("tokavane::ReportCommand", "  primary:   %1")
                       .arg(windowText(state.quota->primary))
                + u'\n';
            // Only the second window can be missing; a quota that is there has a first one.
            if (state.quota->secondary)
                out += QCoreApplication::translate("tokavane::ReportCommand", "  secondary: %1")
                           .arg(windowText(*state.quota->secondary))
                    + u'\n';
        }
        out += store.combinedPercent()
            ? QCoreApplication::translate("tokavane::ReportCommand", "Combined: %1%").arg(*store.combinedPercent())
            : QCoreApplication::translate("tokavane::ReportCommand", "Combined: none");
        out += u'\n';

        for (const ProviderState &state : store.states()) {
            if (!state.window)
                continue;
            const UsageWindowEstimate &estimate = *state.window;
            QString window;
            // An estimate without a running window still gets its line, and below it the last
            // seven days, which do not depend on a window.
            if (estimate.current) {
                const CurrentUsageWindow &current = *estimate.current;
                window = QCoreApplication::translate(
                    "tokavane::ReportCommand", "%1 tokens, resets %2, %3 per minute, projected %4")
                             .arg(count(current.window.tokens), text(isoUtc(current.window.resetsAt)),
                                 text(number(current.burnPerMinute)), count(current.projected));
            } else {
                window = QCoreApplication::translate("tokavane::ReportCommand", "none running");
            }
            const auto reference = estimate.reference(
                store.preferences().claudeWindowReference(), store.preferences().claudeWindowBudget());
            if (reference) {
                const QString percent = text(number(estimate.percentOf(reference->tokens).value_or(0)));
                // The line built so far becomes %1 of a longer sentence, so the reference is added
                // behind it, also behind "none running".
                window = (reference->kind == WindowReferenceKind::budget
                        ? QCoreApplication::translate("tokavane::ReportCommand", "%1; %2% of the budget %3")
                        : QCoreApplication::translate(
                            "tokavane::ReportCommand", "%1; %2% of the largest past window %3"))
                             .arg(window, percent, count(reference->tokens));
            }
            out += QCoreApplication::translate("tokavane::ReportCommand", "%1 5-hour window (estimated): %2")
                       .arg(serviceName(state.provider), window)
                + u'\n';
            out += QCoreApplication::translate("tokavane::ReportCommand", "  last 7 days: %1 tokens")
                       .arg(count(estimate.last7DaysTokens))
                + u'\n';
        }

        out += u'\n' + QCoreApplication::translate("tokavane::ReportCommand", "Cost at API list prices, for the range:")
            + u'\n';
        for (std::size_t i = 0; i < store.states().size(); ++i) {
            const ProviderState &state = store.states()[i];
            // For a service whose logs were not read the figures are zeros by default; a "-" keeps
            // them from being read as a cost of $0.00.
            out += padded(serviceName(state.provider), 9)
                + (state.hasHistory ? costText(report.figures[i].total) : QStringLiteral("-")) + u'\n';
        }

        out += u'\n' + QCoreApplication::translate("tokavane::ReportCommand", "Tokens per model:") + u'\n';
        for (std::size_t i = 0; i < store.states().size(); ++i) {
            for (const ModelFigure &model : report.figures[i].models) {
                // The model's name comes out of a log file, so it goes through oneLine() like
                // other words from outside.
                out += padded(serviceName(store.states()[i].provider), 9)
                    + padded(model.model ? oneLine(QString::fromStdString(*model.model))
                                         : QCoreApplication::translate("tokavane::ReportCommand", "(not logged)"),
                        32)
                    + padded(count(model.figures.tokens), 14, true) + QStringLiteral("  ") + costText(model.figures)
                    + u'\n';
            }
        }

        if (report.by)
            out += groupsTable(report);

        out += u'\n' + QCoreApplication::translate("tokavane::ReportCommand", "Daily tokens:") + u'\n';
        out += padded(QCoreApplication::translate("tokavane::ReportCommand", "Date"), 12);
        for (const ProviderState &state : store.states())
            out += padded(serviceName(state.provider), 14, true);
        out += u'\n';
        // All services are worked out over the same range and calendar, so the first one's days
        // give the dates for all of them. Without any service there are no rows.
        const std::size_t rows = report.figures.empty() ? 0 : report.figures.front().days.size();
        for (std::size_t row = 0; row < rows; ++row) {
            out += padded(text(civilDay(report.figures.front().days[row].start, calendar)), 12);
            for (std::size_t i = 0; i < report.figures.size(); ++i) {
                const std::vector<DayFigure> &days = report.figures[i].days;
                // Checks the length before reading a service's day, so a shorter list leaves "-"
                // in its column instead of reading past its end.
                out += padded(
                    row < days.size() ? tokens(store.states()[i], days[row].figures.tokens) : QStringLiteral("-"), 14,
                    true);
            }
            out += u'\n';
        }
        return out.toStdString();
    }

    /// The quota source of --offline: asks nobody.
    class NoQuotaSource final : public QuotaSource
    {
    public:
        // Answers at once with no quota and a failure without details. The report does not show
        // that failure: quotaErrorCode() says "offline" before it looks at the reason.
        QuotaResult fetch() override { return QuotaResult{ std::nullopt, QuotaFailure{} }; }
    };

} // namespace

// The entry for the command line: default dependencies and the standard streams. The other
// overload does the work and takes them as parameters, so a caller can supply its own.
int runReport(const QStringList &arguments)
{
    return runReport(arguments, UsageStoreDependencies(), stdout, stderr);
}

// Runs the whole report and returns the exit status: 0 when it was printed, 1 when something
// failed, 2 for unusable arguments. The steps build on each other: options, folder, preferences,
// store, loads, prices, figures, output. Only the report and the help go to `out`; messages and
// progress go to `err`, so the output can be piped. The application object must exist, as this
// runs its event loop.
int runReport(const QStringList &arguments, UsageStoreDependencies dependencies, std::FILE *out, std::FILE *err)
{
    const auto parsed = ReportCommandLine::parse(arguments);
    if (const auto *error = std::get_if<ReportUsageError>(&parsed))
        return usageError(err, error->message);
    const ReportOptions &options = std::get<ReportOptions>(parsed);
    // Answered before any folder or preferences file is touched, so help works even where a report
    // would not.
    if (options.help) {
        std::fputs(qPrintable(ReportCommandLine::help()), out);
        return std::fflush(out) == 0 ? 0 : 1;
    }

    std::optional<QByteArray> optionGrant;
    // Checked this early so that a mistyped folder ends the run as a usage error, before anything
    // is read or written.
    if (options.home) {
        optionGrant = HomeFolderGrant::create(*options.home);
        if (!optionGrant)
            return usageError(err,
                QCoreApplication::translate("tokavane::ReportCommand", "--home: '%1' is not a readable folder")
                    .arg(*options.home));
    }
    if (options.timezone) {
        // Checked by the parser; the zone is looked up once for the whole run.
        const Calendar zone = *Calendar::named(*options.timezone);
        // Captured by copy, since `zone` is gone when this block ends while the store asks for the
        // calendar later.
        dependencies.calendar = [zone] { return zone; };
    }
    // Must be set before the store is made, which takes the dependencies over.
    if (options.offline)
        dependencies.quotaSource = std::make_shared<NoQuotaSource>();
    if (!dependencies.preferences)
        dependencies.preferences = std::make_shared<Preferences>();

    // The folder to read: --home, else the granted one, else $HOME (whoever runs this at a shell chose to read
    // their own logs). Only --remember keeps it; otherwise the grant lives in throw-away preferences.
    std::optional<ReportHome> home;
    // Set when the folder to read is not in the preferences yet, that is for --home and $HOME.
    // Whatever is still in here further down goes into the throw-away preferences; for a folder
    // that is already granted it stays empty.
    std::optional<QByteArray> runGrant;
    if (optionGrant) {
        home = ReportHome{ QString::fromUtf8(*optionGrant), HomeSource::option };
        runGrant = optionGrant;
    } else if (const auto granted = HomeFolderGrant::resolve(dependencies.preferences->homeFolder())) {
        // The grant is already in the user's preferences, so these are used as they are, and
        // --remember has nothing left to do.
        home = ReportHome{ *granted, HomeSource::grant };
    } else if (const auto shellHome = HomeFolderGrant::create(qEnvironmentVariable("HOME"))) {
        home = ReportHome{ QString::fromUtf8(*shellHome), HomeSource::shell };
        runGrant = shellHome;
    }
    if (options.remember && runGrant) {
        // Writes to the user's own preferences, the one place in this function that does. It has
        // to happen before dependencies.preferences is replaced further down.
        if (!dependencies.preferences->setHomeFolder(*runGrant))
            return failure(err,
                QCoreApplication::translate("tokavane::ReportCommand", "cannot keep the folder in %1")
                    .arg(QDir::toNativeSeparators(dependencies.preferences->filePath())));
        home->source = HomeSource::grant;
        // Emptied so that the block for throw-away preferences is skipped: the run then uses the
        // real ones, which hold the folder now.
        runGrant.reset();
        // Goes to `err` so that it does not end up in front of a JSON document on `out`.
        std::fprintf(err, "tokavane report: %s\n",
            qPrintable(QCoreApplication::translate(
                "tokavane::ReportCommand", "%1 is now the granted folder, for Tokavane and its reports alike")
                           .arg(QDir::toNativeSeparators(home->folder))));
    } else if (options.remember && !home) {
        // Only --remember makes a missing folder an error, because there is nothing to keep.
        // Without it the run goes on, and the report shows the folder as null.
        return failure(err,
            QCoreApplication::translate(
                "tokavane::ReportCommand", "--remember: your home folder %1 is not a readable folder")
                .arg(QDir::homePath()));
    }

    // Made outside the block and before the store, because the directory is deleted together with
    // this object and the store's preferences live in it until the store is gone.
    QTemporaryDir scratch;
    if (runGrant) {
        if (!scratch.isValid())
            return failure(
                err, QCoreApplication::translate("tokavane::ReportCommand", "cannot create a temporary folder"));
        const QString copy = scratch.filePath(QStringLiteral("report.conf"));
        if (home->source == HomeSource::shell) {
            // The user's other choices (added log folders, the codex executable, the window's budget) still apply.
            const QString own = dependencies.preferences->filePath();
            // Copied before Preferences opens the file, so that the grant is added to the user's
            // choices instead of standing alone. A missing or unusable file is skipped, and the
            // run starts from empty preferences, as it does with --home.
            if (dependencies.preferences->isFileUsable() && QFileInfo(own).isFile())
                QFile::copy(own, copy);
        }
        auto preferences = std::make_shared<Preferences>(copy);
        // Without the grant the report would show an empty history as if it were the folder's.
        if (!preferences->setHomeFolder(*runGrant))
            return failure(err,
                QCoreApplication::translate("tokavane::ReportCommand", "cannot write to the temporary folder %1")
                    .arg(QDir::toNativeSeparators(scratch.path())));
        // From here on the store sees only the copy, so nothing it stores during this run reaches
        // the user's own file.
        dependencies.preferences = std::move(preferences);
        // --home keeps no index; CLAUDE_CONFIG_DIR and CODEX_HOME still apply, a relative one below that folder.
        if (home->source == HomeSource::option)
            dependencies.historyIndexFile = std::filesystem::path();
    }

    // Every machine's usage is read from the shared folder only when asked for, and never written from here.
    const bool allMachines = options.machines == ReportMachines::all || options.by == ReportGrouping::machine;
    // --by machine switches reading on by itself, even without --machines all, since
    // machineGroups() needs the list of machines that the store reads from the shared folder.
    dependencies.shareAccess = allMachines ? ShareAccess::readOnly : ShareAccess::off;
    // The dependencies are moved away here and must not be used below; the preferences are reached
    // through store.preferences() from now on.
    UsageStore store(std::move(dependencies));
    // How far the first build of the history index got, on one line rewritten in place, for a person watching.
    const bool showProgress = ::isatty(::fileno(err)) == 1;
    bool progressShown = false;
    QObject::connect(&store, &UsageStore::indexingPercentChanged, &store, [&] {
        // Without a terminal the carriage returns and escape codes would only litter a log file,
        // so nothing is shown.
        if (!showProgress)
            return;
        if (const std::optional<int> percent = store.indexingPercent()) {
            std::fprintf(err, "\r%s",
                qPrintable(QCoreApplication::translate("tokavane::ReportCommand", "Indexing history\u2026 %1 %")
                               .arg(*percent)));
            progressShown = true;
        } else if (progressShown) {
            // Returns to the start of the line and clears it to its end, so the next message does
            // not leave part of the old one standing. Done only if something was shown, as it
            // would otherwise wipe a line that is not ours.
            std::fputs("\r\x1b[K", err);
            progressShown = false;
        }
        // The progress line has no line break, so without a flush it could sit in a buffer and
        // appear late or not at all.
        std::fflush(err);
    });
    // Wait in the application's own event loop until the loads, and a first build of the index, are done.
    QObject::connect(&store, &UsageStore::activityChanged, &store, [&store] {
        if (store.isIdle())
            QCoreApplication::quit();
    });
    // Comes after both connections, so that no change is missed. quit() has no effect before
    // exec() runs, so the signal that ends the wait has to come from inside the loop.
    store.refresh();
    QCoreApplication::exec();
    // The loop can end while a percentage is still on the line; it is cleared so that later
    // messages start on an empty one.
    if (progressShown)
        std::fputs("\r\x1b[K", err);
    // The other machines' figures, for a while: a shared folder that hangs costs only them.
    if (allMachines && store.isReadingShared()) {
        constexpr int patienceMs = 10000;
        QTimer patience;
        patience.setSingleShot(true);
        QObject::connect(&patience, &QTimer::timeout, &store, [] { QCoreApplication::quit(); });
        // The earlier connection quits only on isIdle(); this one watches the shared folder alone.
        const QMetaObject::Connection done = QObject::connect(&store, &UsageStore::activityChanged, &store, [&store] {
            if (!store.isReadingShared())
                QCoreApplication::quit();
        });
        patience.start(patienceMs);
        // A loop, because the earlier connection is still in place and may end exec() before the
        // shared folder was read. It goes back to waiting until the reading is done or the timer,
        // which runs once, is no longer active.
        while (store.isReadingShared() && patience.isActive())
            QCoreApplication::exec();
        QObject::disconnect(done);
        // Running out of time is a warning and not a failure: the report is still printed with the
        // figures at hand. The 10,000 milliseconds are shown as 10 seconds.
        if (store.isReadingShared())
            std::fprintf(err, "tokavane report: %s\n",
                qPrintable(QCoreApplication::translate("tokavane::ReportCommand",
                    "the shared folder did not answer within %n seconds; other machines' figures may be missing",
                    nullptr, patienceMs / 1000)));
    }

    const Calendar calendar = store.calendar();
    // The list prices the Dashboard uses too: the shipped table with the user's file laid over it.
    const auto environment = [](const char *name) {
        // getenv() returns null for a variable that is not set, and a std::string must not be made
        // from null; an unset variable becomes an empty text instead.
        const char *value = std::getenv(name);
        return std::string(value ? value : "");
    };
    // Passed so that an unreadable link gives an empty path instead of an exception that would end
    // the report.
    std::error_code noExecutable;
    const PriceTable::Loaded prices
        = PriceTable::load(PriceFiles::defaults(std::filesystem::read_symlink("/proc/self/exe", noExecutable),
            environment("HOME"), environment("XDG_CONFIG_HOME")));
    // Problems with a price file are told but do not stop the run; the table that was loaded is
    // used as it is.
    for (const std::string &problem : prices.problems)
        std::fprintf(err, "tokavane report: %s\n", problem.c_str());
    const UsagePricing pricing = pricingOf(prices.table);

    // The figures are left empty at first, because working them out needs the range that is set
    // here. The values are matched to the members of Report by position, so both orders must
    // change together.
    Report report{ store, calendar, rangeOf(options, store, calendar), {}, home, options.offline, options.by,
        allMachines };
    // Goes through the states in their own order; both forms of the report take figures[i] as
    // belonging to states()[i].
    for (const ProviderState &state : store.states())
        report.figures.push_back(figuresOf(store, state, report.range, calendar, pricing, options.by, allMachines));
    // Also told apart from the figures, since a shared folder with a problem may leave totals that
    // look complete but lack a machine.
    if (allMachines && store.shareProblem())
        std::fprintf(err, "tokavane report: %s\n", qPrintable(*store.shareProblem()));

    const std::string text = options.json ? jsonReport(report) : plainReport(report);
    // A full disk or a closed pipe must not look like a printed report.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // A successful fwrite() may only have filled the buffer; a full disk often shows up first when
    // that is flushed. So all three are checked, and the flush runs even after a short write.
    if (std::fflush(out) != 0 || !written || std::ferror(out)) {
        // Saved at once, because translating and building the message may make calls that change
        // errno.
        const int error = errno;
        return failure(err,
            QCoreApplication::translate("tokavane::ReportCommand", "cannot write the report: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return 0;
}

} // namespace tokavane
