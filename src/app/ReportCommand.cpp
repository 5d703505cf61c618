// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportCommand.h"

#include "core/Calendar.h"
#include "store/HomeFolderGrant.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tokavane
{

namespace
{

    constexpr int defaultDays = 30;
    constexpr int maximumDays = 365;

    const char *usageText = "usage: tokavane report [--json] [--days N] [--home DIR]";

    struct ReportOptions {
        bool json = false;
        int days = defaultDays;
        std::optional<QString> home;
    };

    int usageError(std::FILE *err, const QString &message)
    {
        std::fprintf(err, "tokavane report: %s (%s)\n", qPrintable(message), usageText);
        return 2;
    }

    std::string isoUtc(Instant t)
    {
        using namespace std::chrono;
        const auto day = floor<days>(t);
        const year_month_day ymd{ day };
        const hh_mm_ss time{ floor<microseconds>(t - day) };
        char buffer[40];
        const long micros = long(time.subseconds().count());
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
        if (!std::isfinite(value))
            return "null";
        char buffer[512];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (result.ec != std::errc())
            result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }

    /// One JSON value as QJsonDocument writes it (compact): strings escaped, numbers in their shortest form.
    std::string jsonValue(const QJsonValue &value)
    {
        const QByteArray array = QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2).toStdString();
    }

    std::string jsonString(std::string_view text)
    {
        return jsonValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }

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

    /// Tokens per model over the last `days` days, most first (then by name); models without tokens there are left
    /// out.
    std::vector<std::pair<const ModelUsage *, std::int64_t>> modelTotals(const ProviderState &state, int days)
    {
        std::vector<std::pair<const ModelUsage *, std::int64_t>> totals;
        for (const ModelUsage &model : state.models) {
            if (const std::int64_t tokens = model.tokens(days); tokens != 0)
                totals.emplace_back(&model, tokens);
        }
        std::stable_sort(
            totals.begin(), totals.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        return totals;
    }

    std::string jsonModels(const ProviderState &state, int days)
    {
        std::string out = "[";
        for (const auto &[model, tokens] : modelTotals(state, days)) {
            if (out.size() > 1)
                out += ',';
            out += "{\"model\":" + (model->model ? jsonString(*model->model) : std::string("null"))
                + ",\"tokens\":" + std::to_string(tokens) + '}';
        }
        return out + ']';
    }

    std::string jsonEstimatedWindow(const ProviderState &state, const Preferences &preferences)
    {
        if (!state.window)
            return "null";
        const UsageWindowEstimate &estimate = *state.window;
        const auto &current = estimate.current;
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
        const auto percent = reference ? estimate.percentOf(reference->tokens) : std::nullopt;
        out += ",\"estimatedPercent\":" + (percent ? number(*percent) : std::string("null"));
        out += ",\"last7DaysTokens\":" + std::to_string(estimate.last7DaysTokens);
        out += ",\"confidence\":" + jsonString(rawValue(estimate.confidence)) + '}';
        return out;
    }

    std::string jsonReport(const UsageStore &store, int days)
    {
        const Calendar calendar = store.calendar();
        std::string out = "{\"generatedAt\":" + jsonString(isoUtc(store.now())) + ",\"combinedPercent\":";
        out += store.combinedPercent() ? std::to_string(*store.combinedPercent()) : "null";
        out += ",\"providers\":[";
        bool firstState = true;
        for (const ProviderState &state : store.states()) {
            if (!firstState)
                out += ',';
            firstState = false;
            out += "{\"provider\":" + jsonString(rawValue(state.provider));
            out += ",\"health\":" + jsonString(rawValue(state.health));
            out += ",\"detail\":" + jsonValue(state.detail);
            // False until the logs were read: the figures are zeros then, not measurements.
            out += ",\"hasHistory\":" + std::string(state.hasHistory ? "true" : "false");
            out += ",\"totalTokens\":" + std::to_string(state.summary.totalTokens);
            out += ",\"todayTokens\":" + std::to_string(state.summary.todayTokens);
            out += ",\"isPartialHistory\":" + std::string(state.isPartialHistory ? "true" : "false");
            out += ",\"isQuotaStale\":" + std::string(state.isQuotaStale ? "true" : "false");
            out += ",\"updatedAt\":";
            out += state.updatedAt == distantPast ? "null" : jsonString(isoUtc(state.updatedAt));
            out += ",\"quota\":";
            if (state.quota) {
                out += "{\"primary\":" + jsonWindow(state.quota->primary)
                    + ",\"secondary\":" + jsonWindow(state.quota->secondary) + '}';
            } else {
                out += "null";
            }
            out += ",\"days\":[";
            bool firstDay = true;
            for (const DailyUsage &day : state.summary.series(days)) {
                if (!firstDay)
                    out += ',';
                firstDay = false;
                out += "{\"date\":" + jsonString(civilDay(day.date, calendar))
                    + ",\"tokens\":" + std::to_string(day.tokens) + '}';
            }
            out += "],\"models\":" + jsonModels(state, days);
            out += ",\"window\":" + jsonEstimatedWindow(state, store.preferences());
            out += '}';
        }
        out += "]}\n";
        return out;
    }

    std::string serviceName(Provider provider)
    {
        return std::string(displayName(provider));
    }

    std::string padded(std::string text, std::size_t width, bool right = false)
    {
        if (text.size() >= width)
            return text;
        const std::string fill(width - text.size(), ' ');
        return right ? fill + text : text + fill;
    }

    std::string windowText(const QuotaWindow &window)
    {
        std::string out = number(window.usedPercent) + "% used";
        if (window.windowMinutes)
            out += " of a " + std::to_string(*window.windowMinutes) + "-minute window";
        if (window.resetsAt)
            out += ", resets " + isoUtc(*window.resetsAt);
        return out;
    }

    std::string plainReport(const UsageStore &store, int days)
    {
        const Calendar calendar = store.calendar();
        std::string out = "Tokavane usage report, generated " + isoUtc(store.now()) + "\n\n";
        out += padded("Service", 9) + padded("Health", 15) + padded("Detail", 32) + padded("30 days", 14, true)
            + padded("Today", 14, true) + "  Partial\n";
        // A service whose logs were not read has no figures: "-", not a 0 that reads as none used.
        const auto tokens = [](const ProviderState &state, std::int64_t value) {
            return state.hasHistory ? std::to_string(value) : std::string("-");
        };
        bool ungranted = false;
        for (const ProviderState &state : store.states()) {
            out += padded(serviceName(state.provider), 9) + padded(std::string(rawValue(state.health)), 15)
                + padded(state.detail.toStdString(), 32) + padded(tokens(state, state.summary.totalTokens), 14, true)
                + padded(tokens(state, state.summary.todayTokens), 14, true)
                + (state.isPartialHistory ? "  yes\n" : "  no\n");
            ungranted = ungranted || state.health == SourceHealth::permissionRequired;
        }
        if (ungranted)
            out += "\nNo home folder is granted yet: choose it in Tokavane, or run: tokavane report --home ~\n";
        out += '\n';
        for (const ProviderState &state : store.states()) {
            if (!state.quota)
                continue;
            out += serviceName(state.provider) + " quota" + (state.isQuotaStale ? " (stale)" : "") + ":\n";
            out += "  primary:   " + windowText(state.quota->primary) + '\n';
            if (state.quota->secondary)
                out += "  secondary: " + windowText(*state.quota->secondary) + '\n';
        }
        out += "Combined: ";
        out += store.combinedPercent() ? std::to_string(*store.combinedPercent()) + "%\n" : "none\n";

        for (const ProviderState &state : store.states()) {
            if (!state.window)
                continue;
            const UsageWindowEstimate &estimate = *state.window;
            out += serviceName(state.provider) + " 5-hour window (estimated): ";
            if (estimate.current) {
                const CurrentUsageWindow &current = *estimate.current;
                out += std::to_string(current.window.tokens) + " tokens, resets " + isoUtc(current.window.resetsAt)
                    + ", " + number(current.burnPerMinute) + " per minute, projected "
                    + std::to_string(current.projected);
            } else {
                out += "none running";
            }
            const auto reference = estimate.reference(
                store.preferences().claudeWindowReference(), store.preferences().claudeWindowBudget());
            if (reference) {
                out += "; " + number(estimate.percentOf(reference->tokens).value_or(0)) + "% of "
                    + (reference->kind == WindowReferenceKind::budget ? "the budget " : "the largest past window ")
                    + std::to_string(reference->tokens);
            }
            out += "\n  last 7 days: " + std::to_string(estimate.last7DaysTokens) + " tokens\n";
        }

        out += "\nTokens per model, last " + std::to_string(days) + (days == 1 ? " day" : " days") + ":\n";
        for (const ProviderState &state : store.states()) {
            for (const auto &[model, tokens] : modelTotals(state, days)) {
                out += padded(serviceName(state.provider), 9) + padded(model->model.value_or("(not logged)"), 32)
                    + padded(std::to_string(tokens), 14, true) + '\n';
            }
        }

        out += "\nDaily tokens, last " + std::to_string(days) + (days == 1 ? " day" : " days") + ":\n";
        out += padded("Date", 12);
        for (const ProviderState &state : store.states())
            out += padded(serviceName(state.provider), 14, true);
        out += '\n';
        std::vector<std::vector<DailyUsage>> series;
        for (const ProviderState &state : store.states())
            series.push_back(state.summary.series(days));
        const std::size_t rows = series.empty() ? 0 : series.front().size();
        for (std::size_t row = 0; row < rows; ++row) {
            out += padded(civilDay(series.front()[row].date, calendar), 12);
            for (std::size_t i = 0; i < series.size(); ++i) {
                const std::vector<DailyUsage> &s = series[i];
                out += padded(row < s.size() ? tokens(store.states()[i], s[row].tokens) : std::string("-"), 14, true);
            }
            out += '\n';
        }
        return out;
    }

    std::variant<ReportOptions, int> parseOptions(const QStringList &arguments, std::FILE *out, std::FILE *err)
    {
        QCommandLineParser parser;
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        const QCommandLineOption json(QStringLiteral("json"));
        const QCommandLineOption days(QStringLiteral("days"), QString(), QStringLiteral("N"));
        const QCommandLineOption home(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
        const QCommandLineOption help(QStringList{ QStringLiteral("h"), QStringLiteral("help") });
        parser.addOptions({ json, days, home, help });
        if (!parser.parse(QStringList{ QStringLiteral("tokavane report") } + arguments))
            return usageError(err, parser.errorText());
        if (parser.isSet(help)) {
            std::fprintf(out, "%s\n", usageText);
            return 0;
        }
        if (!parser.positionalArguments().isEmpty())
            return usageError(
                err, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

        ReportOptions options;
        options.json = parser.isSet(json);
        if (parser.isSet(days)) {
            bool ok = false;
            const QString text = parser.value(days);
            options.days = text.toInt(&ok);
            if (!ok || options.days < 1 || options.days > maximumDays)
                return usageError(err,
                    QStringLiteral("--days takes a whole number from 1 to %1, not '%2'").arg(maximumDays).arg(text));
        }
        if (parser.isSet(home)) {
            const QString folder = parser.value(home);
            if (!HomeFolderGrant::create(folder))
                return usageError(err, QStringLiteral("--home: '%1' is not a readable folder").arg(folder));
            options.home = folder;
        }
        return options;
    }

} // namespace

int runReport(const QStringList &arguments)
{
    return runReport(arguments, UsageStoreDependencies(), stdout, stderr);
}

int runReport(const QStringList &arguments, UsageStoreDependencies dependencies, std::FILE *out, std::FILE *err)
{
    const auto parsed = parseOptions(arguments, out, err);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const ReportOptions &options = std::get<ReportOptions>(parsed);

    // --home applies to this run only: the grant lives in throw-away preferences, never in the user's.
    QTemporaryDir scratch;
    if (options.home) {
        if (!scratch.isValid()) {
            std::fprintf(err, "tokavane report: cannot create a temporary folder\n");
            return 1;
        }
        auto preferences = std::make_shared<Preferences>(scratch.filePath(QStringLiteral("report.conf")));
        // Without the grant the report would show an empty history as if it were the folder's.
        if (!preferences->setHomeFolderBookmark(*HomeFolderGrant::create(*options.home))) {
            std::fprintf(err, "tokavane report: cannot write to the temporary folder %s\n",
                QFile::encodeName(QDir::toNativeSeparators(scratch.path())).constData());
            return 1;
        }
        dependencies.preferences = std::move(preferences);
        // No index kept for them. CLAUDE_CONFIG_DIR and CODEX_HOME still apply, a relative one below that folder.
        dependencies.historyIndexFile = std::filesystem::path();
    }

    UsageStore store(std::move(dependencies));
    // How far the first build of the history index got, on one line rewritten in place, for a person watching.
    const bool showProgress = ::isatty(::fileno(err)) == 1;
    bool progressShown = false;
    QObject::connect(&store, &UsageStore::indexingPercentChanged, &store, [&] {
        if (!showProgress)
            return;
        if (const std::optional<int> percent = store.indexingPercent()) {
            std::fprintf(err, "\rIndexing history\u2026 %d %%", *percent);
            progressShown = true;
        } else if (progressShown) {
            std::fputs("\r\x1b[K", err);
            progressShown = false;
        }
        std::fflush(err);
    });
    // Wait in the application's own event loop until the loads, and a first build of the index, are done.
    QObject::connect(&store, &UsageStore::activityChanged, &store, [&store] {
        if (store.isIdle())
            QCoreApplication::quit();
    });
    store.refresh();
    QCoreApplication::exec();
    if (progressShown)
        std::fputs("\r\x1b[K", err);

    const std::string text = options.json ? jsonReport(store, options.days) : plainReport(store, options.days);
    // A full disk or a closed pipe must not look like a printed report.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fflush(out) != 0 || !written || std::ferror(out)) {
        std::fprintf(err, "tokavane report: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace tokavane
