// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tokavane
{

/// How `tokavane report --by` groups a service's tokens.
enum class ReportGrouping : std::uint8_t { day, week, month, project, session, machine };

/// Whose usage `tokavane report --machines` counts.
enum class ReportMachines : std::uint8_t {
    thisMachine, ///< the logs this machine reads
    all, ///< with every machine's that shares usage through the folder of the preferences
};

/// What the command line of `tokavane report` asked for. Dates are civil dates in the report's zone; `weekday` is
/// not used.
struct ReportOptions {
    static constexpr int defaultDays = 30;
    static constexpr int maximumDays = 365;

    bool help = false;
    bool json = false;
    bool offline = false;
    bool remember = false;
    /// The last N days, today included; nothing when not given.
    std::optional<int> days;
    std::optional<CivilDate> since;
    std::optional<CivilDate> until;
    /// The folder to read below instead of the stored grant or $HOME, as given (not checked on disk).
    std::optional<QString> home;
    /// An IANA zone name the system knows; nothing: TZ, or the system's zone.
    std::optional<std::string> timezone;
    std::optional<ReportGrouping> by;
    ReportMachines machines = ReportMachines::thisMachine;

    friend bool operator==(const ReportOptions &, const ReportOptions &) = default;
};

/// A command line that does not make sense, with the reason in the user's language (one line, no full stop).
struct ReportUsageError {
    QString message;

    friend bool operator==(const ReportUsageError &, const ReportUsageError &) = default;
};

namespace ReportCommandLine
{

    /// Reads the arguments after "report". Looks nothing up but the time-zone database.
    std::variant<ReportOptions, ReportUsageError> parse(const QStringList &arguments);

    /// "YYYY-MM-DD" as a valid Gregorian date of the years 1 to 9999; nothing for anything else.
    std::optional<CivilDate> parseDate(const QString &text);

    /// The one-line usage, translated.
    QString usage();

    /// `tokavane report --help`: the usage and one line per option, translated.
    QString help();

} // namespace ReportCommandLine

} // namespace tokavane
