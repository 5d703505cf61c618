// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexLoggedLimits.h"

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/LogFileList.h"
#include "core/LogTailReader.h"
#include "core/StrictJson.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace tokavane::CodexLoggedLimitsReader
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::element;
    using simdjson::dom::object;

    // Finds rate limits in Codex session logs, either in a single line or in the tails of the most
    // recently modified files. Both ways in run the same cheap text test before parsing and then
    // share one decoder, so they accept the same events. The decoder goes down level by level and
    // gives up at the first mismatch, except that one window may fail without costing the other.
    // An index into `values` is a position in the key array the Members were built with, so the
    // two must change together.
    constexpr std::array<std::string_view, 3> recordKeys{ "timestamp"sv, "type"sv, "payload"sv };
    constexpr std::array<std::string_view, 2> payloadKeys{ "type"sv, "rate_limits"sv };
    constexpr std::array<std::string_view, 2> limitKeys{ "primary"sv, "secondary"sv };
    constexpr std::array<std::string_view, 4> windowKeys{ "used_percent"sv, "window_minutes"sv, "resets_at"sv,
        "resets_in_seconds"sv };

    /// One logged window; nothing when it is absent or cannot be read (the other window may still be good).
    std::optional<QuotaWindow> readWindow(const std::optional<element> &value, Instant at)
    {
        std::optional<object> o;
        if (!StrictJson::readObject(value, o) || !o)
            return std::nullopt;
        const StrictJson::Members fields(*o, windowKeys);
        const auto &used = fields.values[0];
        if (!used || !used->is_number())
            return std::nullopt;
        QuotaWindow window;
        // The is_number() test above is what permits the unchecked access. Integers are converted
        // too: 42 and 42.0 both give 42.
        window.usedPercent = used->get_double().value_unsafe();
        if (!std::isfinite(window.usedPercent))
            return std::nullopt;
        if (!StrictJson::readInteger(fields.values[1], window.windowMinutes))
            return std::nullopt;
        // An absolute reset time wins: when `resets_at` is present but cannot be converted, the
        // window is dropped and `resets_in_seconds` is not tried. With neither member the window
        // is kept without a reset time.
        if (const auto &resets = fields.values[2]) {
            window.resetsAt = StrictJson::instantFromUnixSeconds(*resets);
            if (!window.resetsAt)
                return std::nullopt;
        } else if (const auto &in = fields.values[3]) {
            // Seconds from the event on; 400 days is more than any window lasts.
            constexpr double longest = 400.0 * 24 * 3600;
            if (!in->is_number())
                return std::nullopt;
            const double seconds = in->get_double().value_unsafe();
            // Must come before llround(), whose result is unspecified outside its range; 400 days
            // are 34,560,000 seconds, or 3.456e13 microseconds, which fits. NaN would pass both
            // comparisons, so it needs its own test.
            if (!std::isfinite(seconds) || seconds < 0 || seconds > longest)
                return std::nullopt;
            window.resetsAt = at + std::chrono::microseconds(std::llround(seconds * 1e6));
        }
        return window;
    }

    std::optional<CodexLoggedLimits> fromElement(element root)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return std::nullopt;
        const Members fields(top, recordKeys);
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        std::optional<object> payload;
        // An empty optional compares unequal to any string, so a record without a type is turned
        // away by the comparison itself; the same goes for `payloadType` below.
        if (!readString(fields.values[0], timestamp) || !timestamp || !readString(fields.values[1], type)
            || type != "event_msg"sv || !readObject(fields.values[2], payload) || !payload)
            return std::nullopt;
        const Members payloadFields(*payload, payloadKeys);
        std::optional<std::string_view> payloadType;
        std::optional<object> limits;
        if (!readString(payloadFields.values[0], payloadType) || payloadType != "token_count"sv
            || !readObject(payloadFields.values[1], limits) || !limits)
            return std::nullopt;
        // Needed before the windows are read, as the base for a reset time given in seconds from
        // the event.
        const auto at = parseISO8601(*timestamp);
        if (!at)
            return std::nullopt;
        const Members windows(*limits, limitKeys);
        CodexLoggedLimits out;
        out.at = *at;
        out.primary = readWindow(windows.values[0], *at);
        out.secondary = readWindow(windows.values[1], *at);
        if (!out.primary && !out.secondary)
            return std::nullopt;
        return out;
    }

    /// A line that cannot be such an event is told apart without a parse.
    bool mayHoldLimits(std::string_view line)
    {
        // The quotes belong to the search, so a longer name that merely contains one of these does
        // not match. A hit says nothing about where the text stands; fromElement() decides that.
        return line.find("\"token_count\""sv) != std::string_view::npos
            && line.find("\"rate_limits\""sv) != std::string_view::npos
            && line.find("\"used_percent\""sv) != std::string_view::npos;
    }

} // namespace

std::optional<CodexLoggedLimits> fromLine(std::string_view line)
{
    if (!mayHoldLimits(line))
        return std::nullopt;
    JsonLineReader reader;
    element root;
    if (reader.parseLine(line, false).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return fromElement(root);
}

std::optional<CodexLoggedLimits> newest(const std::vector<std::filesystem::path> &roots)
{
    std::size_t unreadableFolders = 0;
    std::vector<LogFileInfo> files = listLogFiles(roots, false, unreadableFolders);
    // partial_sort() needs its middle inside the range, so with two files found `count` is 2.
    const std::size_t count = std::min(files.size(), filesRead);
    // Equal modification times are ordered by path, so the choice of files does not depend on the
    // order of the listing.
    std::partial_sort(files.begin(), files.begin() + std::ptrdiff_t(count), files.end(),
        [](const LogFileInfo &a, const LogFileInfo &b) {
            return a.modifiedNs != b.modifiedNs ? a.modifiedNs > b.modifiedNs : a.path < b.path;
        });

    std::optional<CodexLoggedLimits> best;
    LogTailReader tail;
    JsonLineReader reader;
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code error;
        if (!tail.read(files[i].path, error))
            continue;
        // The last such event of a file is its newest; a session's events are written in order.
        const auto lines = tail.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!mayHoldLimits(*it))
                continue;
            element root;
            if (reader.parseLine(*it, true).get(root) != simdjson::SUCCESS)
                continue;
            // A line that passes the text test but does not decode does not end the search; the
            // line before it is tried next.
            if (auto found = fromElement(root)) {
                // Modification order alone does not settle it, since the file written last may
                // hold an older event. On equal time stamps the file visited first stays.
                if (!best || found->at > best->at)
                    best = std::move(found);
                break;
            }
        }
    }
    return best;
}

} // namespace tokavane::CodexLoggedLimitsReader
