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

    constexpr auto usageText
        = QT_TRANSLATE_NOOP("tokavane::ReportCommand", "usage: tokavane report [--json] [--days N] [--home DIR]");

    struct ReportOptions {
        bool json = false;
        int days = defaultDays;
        std::optional<QString> home;
    };

    int usageError(std::FILE *err, QString message)
    {
        // Qt's own parser errors end in a full stop; the usage in brackets follows on the same line.
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        std::fprintf(err, "tokavane report: %s (%s)\n", qPrintable(message),
            qPrintable(QCoreApplication::translate("tokavane::ReportCommand", usageText)));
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

    /// A text marked for translation where it is written.
    QString translated(const char *text, int n = -1)
    {
        return QCoreApplication::translate("tokavane::ReportCommand", text, nullptr, n);
    }

    QString text(const std::string &s)
    {
        return QString::fromStdString(s);
    }

    QString serviceName(Provider provider)
    {
        const std::string_view name = displayName(provider);
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    }

    /// `s` filled with spaces to `width` characters (a translation's letters count one each, like ASCII).
    QString padded(const QString &s, qsizetype width, bool right = false)
    {
        return right ? s.rightJustified(width) : s.leftJustified(width);
    }

    QString windowText(const QuotaWindow &window)
    {
        const QString used = text(number(window.usedPercent));
        const QString out = window.windowMinutes
            ? QCoreApplication::translate("tokavane::ReportCommand", "%1% used of a %2-minute window")
                  .arg(used)
                  .arg(*window.windowMinutes)
            : QCoreApplication::translate("tokavane::ReportCommand", "%1% used").arg(used);
        return window.resetsAt ? QCoreApplication::translate("tokavane::ReportCommand", "%1, resets %2")
                                     .arg(out, text(isoUtc(*window.resetsAt)))
                               : out;
    }

    QString daysHeading(const char *oneDay, const char *manyDays, int days)
    {
        return days == 1 ? translated(oneDay) : translated(manyDays, days);
    }

    std::string plainReport(const UsageStore &store, int days)
    {
        const Calendar calendar = store.calendar();
        QString out = QCoreApplication::translate("tokavane::ReportCommand", "Tokavane usage report, generated %1")
                          .arg(text(isoUtc(store.now())))
            + QStringLiteral("\n\n");
        out += padded(QCoreApplication::translate("tokavane::ReportCommand", "Service"), 9)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Health"), 15)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Detail"), 32)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "30 days"), 14, true)
            + padded(QCoreApplication::translate("tokavane::ReportCommand", "Today"), 14, true) + QStringLiteral("  ")
            + QCoreApplication::translate("tokavane::ReportCommand", "Partial") + u'\n';
        // A service whose logs were not read has no figures: "-", not a 0 that reads as none used.
        const auto tokens = [](const ProviderState &state, std::int64_t value) {
            return state.hasHistory ? QString::number(value) : QStringLiteral("-");
        };
        bool ungranted = false;
        for (const ProviderState &state : store.states()) {
            out += padded(serviceName(state.provider), 9)
                + padded(QCoreApplication::translate("tokavane::SourceHealth", rawValue(state.health).data()), 15)
                + padded(state.detail, 32) + padded(tokens(state, state.summary.totalTokens), 14, true)
                + padded(tokens(state, state.summary.todayTokens), 14, true) + QStringLiteral("  ")
                + (state.isPartialHistory ? QCoreApplication::translate("tokavane::ReportCommand", "yes")
                                          : QCoreApplication::translate("tokavane::ReportCommand", "no"))
                + u'\n';
            ungranted = ungranted || state.health == SourceHealth::permissionRequired;
        }
        if (ungranted) {
            out += u'\n'
                + QCoreApplication::translate("tokavane::ReportCommand",
                    "No home folder is granted yet: choose it in Tokavane, or run: tokavane report --home ~")
                + u'\n';
        }
        out += u'\n';
        for (const ProviderState &state : store.states()) {
            if (!state.quota)
                continue;
            out += (state.isQuotaStale ? QCoreApplication::translate("tokavane::ReportCommand", "%1 quota (stale):")
                                       : QCoreApplication::translate("tokavane::ReportCommand", "%1 quota:"))
                       .arg(serviceName(state.provider))
                + u'\n';
            out += QCoreApplication::translate("tokavane::ReportCommand", "  primary:   %1")
                       .arg(windowText(state.quota->primary))
                + u'\n';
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
            if (estimate.current) {
                const CurrentUsageWindow &current = *estimate.current;
                window = QCoreApplication::translate(
                    "tokavane::ReportCommand", "%1 tokens, resets %2, %3 per minute, projected %4")
                             .arg(QString::number(current.window.tokens), text(isoUtc(current.window.resetsAt)),
                                 text(number(current.burnPerMinute)), QString::number(current.projected));
            } else {
                window = QCoreApplication::translate("tokavane::ReportCommand", "none running");
            }
            const auto reference = estimate.reference(
                store.preferences().claudeWindowReference(), store.preferences().claudeWindowBudget());
            if (reference) {
                const QString percent = text(number(estimate.percentOf(reference->tokens).value_or(0)));
                const QString tokens = QString::number(reference->tokens);
                window = (reference->kind == WindowReferenceKind::budget
                        ? QCoreApplication::translate("tokavane::ReportCommand", "%1; %2% of the budget %3")
                        : QCoreApplication::translate(
                            "tokavane::ReportCommand", "%1; %2% of the largest past window %3"))
                             .arg(window, percent, tokens);
            }
            out += QCoreApplication::translate("tokavane::ReportCommand", "%1 5-hour window (estimated): %2")
                       .arg(serviceName(state.provider), window)
                + u'\n';
            out += QCoreApplication::translate("tokavane::ReportCommand", "  last 7 days: %1 tokens")
                       .arg(estimate.last7DaysTokens)
                + u'\n';
        }

        out += u'\n'
            + daysHeading(QT_TRANSLATE_NOOP("tokavane::ReportCommand", "Tokens per model, last 1 day:"),
                QT_TRANSLATE_N_NOOP("tokavane::ReportCommand", "Tokens per model, last %n days:"), days)
            + u'\n';
        for (const ProviderState &state : store.states()) {
            for (const auto &[model, tokens] : modelTotals(state, days)) {
                out += padded(serviceName(state.provider), 9)
                    + padded(model->model ? QString::fromStdString(*model->model)
                                          : QCoreApplication::translate("tokavane::ReportCommand", "(not logged)"),
                        32)
                    + padded(QString::number(tokens), 14, true) + u'\n';
            }
        }

        out += u'\n'
            + daysHeading(QT_TRANSLATE_NOOP("tokavane::ReportCommand", "Daily tokens, last 1 day:"),
                QT_TRANSLATE_N_NOOP("tokavane::ReportCommand", "Daily tokens, last %n days:"), days)
            + u'\n';
        out += padded(QCoreApplication::translate("tokavane::ReportCommand", "Date"), 12);
        for (const ProviderState &state : store.states())
            out += padded(serviceName(state.provider), 14, true);
        out += u'\n';
        std::vector<std::vector<DailyUsage>> series;
        for (const ProviderState &state : store.states())
            series.push_back(state.summary.series(days));
        const std::size_t rows = series.empty() ? 0 : series.front().size();
        for (std::size_t row = 0; row < rows; ++row) {
            out += padded(text(civilDay(series.front()[row].date, calendar)), 12);
            for (std::size_t i = 0; i < series.size(); ++i) {
                const std::vector<DailyUsage> &s = series[i];
                out += padded(
                    row < s.size() ? tokens(store.states()[i], s[row].tokens) : QStringLiteral("-"), 14, true);
            }
            out += u'\n';
        }
        return out.toStdString();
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
            std::fprintf(out, "%s\n", qPrintable(translated(usageText)));
            return 0;
        }
        if (!parser.positionalArguments().isEmpty())
            return usageError(err,
                QCoreApplication::translate("tokavane::ReportCommand", "unexpected argument '%1'")
                    .arg(parser.positionalArguments().first()));

        ReportOptions options;
        options.json = parser.isSet(json);
        if (parser.isSet(days)) {
            bool ok = false;
            const QString text = parser.value(days);
            options.days = text.toInt(&ok);
            if (!ok || options.days < 1 || options.days > maximumDays)
                return usageError(err,
                    QCoreApplication::translate(
                        "tokavane::ReportCommand", "--days takes a whole number from 1 to %1, not '%2'")
                        .arg(maximumDays)
                        .arg(text));
        }
        if (parser.isSet(home)) {
            const QString folder = parser.value(home);
            if (!HomeFolderGrant::create(folder))
                return usageError(err,
                    QCoreApplication::translate("tokavane::ReportCommand", "--home: '%1' is not a readable folder")
                        .arg(folder));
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
            std::fprintf(err, "tokavane report: %s\n",
                qPrintable(QCoreApplication::translate("tokavane::ReportCommand", "cannot create a temporary folder")));
            return 1;
        }
        auto preferences = std::make_shared<Preferences>(scratch.filePath(QStringLiteral("report.conf")));
        // Without the grant the report would show an empty history as if it were the folder's.
        if (!preferences->setHomeFolderBookmark(*HomeFolderGrant::create(*options.home))) {
            std::fprintf(err, "tokavane report: %s\n",
                qPrintable(
                    QCoreApplication::translate("tokavane::ReportCommand", "cannot write to the temporary folder %1")
                        .arg(QDir::toNativeSeparators(scratch.path()))));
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
            std::fprintf(err, "\r%s",
                qPrintable(QCoreApplication::translate("tokavane::ReportCommand", "Indexing history\u2026 %1 %")
                               .arg(*percent)));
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
        const int error = errno;
        std::fprintf(err, "tokavane report: %s\n",
            qPrintable(QCoreApplication::translate("tokavane::ReportCommand", "cannot write the report: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(error)))));
        return 1;
    }
    return 0;
}

} // namespace tokavane
