// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PriceTable.h"

#include "core/PricesData.h"
#include "core/Saturating.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

namespace tokavane
{

// Turns token counts into dollars at list prices, from tables read out of JSON price documents.
// Loading picks one base table, from the first shipped file found or else the compiled-in copy,
// and lays the user's entries over it. Each document is checked completely before its table is
// handed out, so a bad entry rejects the document rather than leaving a half-filled table. Pricing
// then looks the model up by its logged name, chooses ordinary or long-context rates and applies
// them per million tokens. A prompt of exactly 200,000 tokens still counts as ordinary, because
// the comparison is strict.
bool isLongPrompt(const TokenKinds &kinds)
{
    return saturatingSum(kinds.input, kinds.cacheWrite5m, kinds.cacheWrite1h, kinds.cacheRead) > longPromptTokens;
}

// The token count stops at the 64-bit limit instead of wrapping, so summing many records cannot
// turn it negative.
Cost &Cost::operator+=(const Cost &other)
{
    usd += other.usd;
    unpricedTokens = saturatingSum(unpricedTokens, other.unpricedTokens);
    return *this;
}

// Builds paths only and touches no file. An empty `executable` yields no shipped candidates, which
// sends `load` to the built-in table; with neither directory usable, `user` stays unset and is
// skipped there.
PriceFiles PriceFiles::defaults(
    const std::filesystem::path &executable, const std::string &home, const std::string &xdgConfigHome)
{
    PriceFiles files;
    if (!executable.empty()) {
        const std::filesystem::path bin = executable.parent_path();
        // For a program in `/usr/bin` this becomes `/usr/share/tokavane/prices.json`. The `..` is
        // removed textually, without resolving symbolic links.
        files.shipped.push_back((bin / ".." / "share" / "tokavane" / "prices.json").lexically_normal());
        files.shipped.push_back(bin / "prices.json");
    }
    // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
    if (!xdgConfigHome.empty() && std::filesystem::path(xdgConfigHome).is_absolute())
        files.user = std::filesystem::path(xdgConfigHome) / "tokavane" / "prices.json";
    else if (!home.empty())
        files.user = std::filesystem::path(home) / ".config" / "tokavane" / "prices.json";
    return files;
}

namespace
{

    constexpr std::int64_t documentVersion = 1;
    /// A price file is a few kilobytes; anything far larger is not one.
    constexpr std::uintmax_t maximumFileSize = 1 << 20;

    std::string quoted(std::string_view text)
    {
        return '"' + std::string(text) + '"';
    }

    /// A rate: a finite number of dollars, not negative.
    bool readRate(simdjson::dom::object object, std::string_view key, double &out, std::string &error)
    {
        // A missing key and an explicit null are treated alike. `out` is written only once every
        // check has passed.
        simdjson::dom::element value;
        if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
            error = quoted(key) + " is missing";
            return false;
        }
        double number = 0;
        if (value.get_double().get(number) != simdjson::SUCCESS || !std::isfinite(number) || number < 0) {
            error = quoted(key) + " is not a price (a number of dollars, 0 or more)";
            return false;
        }
        out = number;
        return true;
    }

    // The `&&` chain stops at the first bad rate, so `error` names that one. Rates read before it
    // are already stored in `rates`, so the caller must drop the whole object on failure.
    bool readRates(simdjson::dom::object object, TokenRates &rates, std::string &error)
    {
        return readRate(object, "input", rates.input, error) && readRate(object, "output", rates.output, error)
            && readRate(object, "cacheWrite5m", rates.cacheWrite5m, error)
            && readRate(object, "cacheWrite1h", rates.cacheWrite1h, error)
            && readRate(object, "cacheRead", rates.cacheRead, error);
    }

    // Long-context rates are optional, but once given they must be complete: all five rates plus
    // the threshold. Error texts omit the model's name, which `parse` puts in front.
    bool readModel(simdjson::dom::element element, ModelPrice &price, std::string &error)
    {
        simdjson::dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            error = "is not an object of prices";
            return false;
        }
        if (!readRates(object, price.rates, error))
            return false;
        simdjson::dom::element longElement;
        if (object.at_key("longContext").get(longElement) != simdjson::SUCCESS || longElement.is_null())
            return true;
        simdjson::dom::object longObject;
        if (longElement.get_object().get(longObject) != simdjson::SUCCESS) {
            error = "\"longContext\" is not an object of prices";
            return false;
        }
        std::int64_t above = 0;
        // A missing key and a value that is no integer both surface in the one error check at the
        // end of this chain.
        if (longObject["abovePromptTokens"].get_int64().get(above) != simdjson::SUCCESS || above != longPromptTokens) {
            // Usage is recorded with whether its prompt passed 200,000 tokens, so no other line can be priced.
            error = "\"longContext\" needs \"abovePromptTokens\": " + std::to_string(longPromptTokens);
            return false;
        }
        TokenRates rates;
        if (!readRates(longObject, rates, error)) {
            error = "\"longContext\": " + error;
            return false;
        }
        // Assigned only after every long-context rate was read, so `longContext` never holds
        // partial rates.
        price.longContext = rates;
        return true;
    }

    /// `model` without a dated suffix of eight digits after '-' or '@' ("claude-sonnet-4-5-20250929"); the name
    /// itself when it has none.
    std::string_view undated(std::string_view model)
    {
        constexpr std::size_t dateLength = 8;
        // Requires at least one character before the separator, so the result is never empty for a
        // name that is nothing but a suffix.
        if (model.size() <= dateLength + 1)
            return model;
        // The 26 characters of "claude-sonnet-4-5-20250929" give 26 - 8 - 1 = 17, the position of
        // the last '-'; the first 17 characters are the base name.
        const std::size_t separator = model.size() - dateLength - 1;
        if (model[separator] != '-' && model[separator] != '@')
            return model;
        for (std::size_t i = separator + 1; i < model.size(); ++i) {
            if (model[i] < '0' || model[i] > '9')
                return model;
        }
        return model.substr(0, separator);
    }

    // With rates of 3 for input and 15 for output, 200,000 input and 10,000 output tokens give
    // 600,000 + 150,000 = 750,000, and so 0.75 dollars. Counts are converted to double before
    // multiplying, so large ones cannot overflow an integer.
    double dollars(const TokenRates &rates, const TokenKinds &kinds)
    {
        const double perMillion = double(kinds.input) * rates.input + double(kinds.output) * rates.output
            + double(kinds.cacheWrite5m) * rates.cacheWrite5m + double(kinds.cacheWrite1h) * rates.cacheWrite1h
            + double(kinds.cacheRead) * rates.cacheRead;
        return perMillion / 1'000'000.0;
    }

    enum class ReadResult { absent, read, failed };

    // `contents` is meaningful only for `read`, and `error` is set only for `failed`. Keeping
    // `absent` apart lets `load` pass over a file that is not there without reporting a problem.
    ReadResult readFile(const std::filesystem::path &file, std::string &contents, std::string &error)
    {
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (!std::filesystem::exists(status))
            return ReadResult::absent;
        if (!std::filesystem::is_regular_file(status)) {
            error = "not a file";
            return ReadResult::failed;
        }
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        // Checked before reading, so an oversized file is never pulled into memory. If the size
        // cannot be told, opening the file decides.
        if (!ec && size > maximumFileSize) {
            error = "larger than a price file can be (" + std::to_string(maximumFileSize) + " bytes)";
            return ReadResult::failed;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "cannot be read";
            return ReadResult::failed;
        }
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = "cannot be read";
            return ReadResult::failed;
        }
        return ReadResult::read;
    }

} // namespace

// Parsed once, on the first call, and returned by value, so `load` can overlay user prices on its
// copy without changing the shared table. Should the text fail to parse, the table is empty and
// every token comes out unpriced.
PriceTable PriceTable::builtIn()
{
    static const PriceTable table = [] {
        std::string error;
        std::optional<PriceTable> parsed = parse(PricesData::json, error);
        return parsed ? std::move(*parsed) : PriceTable();
    }();
    return table;
}

// Checks run from the outside in: JSON syntax, top-level object, version, date, models. The
// strings simdjson yields belong to `parser`, so the date and the model names are copied into the
// table before it goes out of scope.
std::optional<PriceTable> PriceTable::parse(std::string_view json, std::string &error)
{
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto code = parser.parse(simdjson::padded_string(json)).get(root); code != simdjson::SUCCESS) {
        error = std::string("not valid JSON (") + simdjson::error_message(code) + ")";
        return std::nullopt;
    }
    simdjson::dom::object document;
    if (root.get_object().get(document) != simdjson::SUCCESS) {
        error = "not a JSON object";
        return std::nullopt;
    }
    simdjson::dom::element version;
    // A missing or null version is accepted. Version 1 passes, 0 is refused as malformed, and 2 is
    // refused as too new.
    if (document.at_key("version").get(version) == simdjson::SUCCESS && !version.is_null()) {
        std::int64_t number = 0;
        if (version.get_int64().get(number) != simdjson::SUCCESS || number < 1) {
            error = "\"version\" is not a whole number";
            return std::nullopt;
        }
        if (number > documentVersion) {
            error = "written for a newer version of Tokavane (version " + std::to_string(number) + ")";
            return std::nullopt;
        }
    }
    PriceTable table;
    simdjson::dom::element takenOn;
    if (document.at_key("pricesTakenOn").get(takenOn) == simdjson::SUCCESS && !takenOn.is_null()) {
        std::string_view text;
        if (takenOn.get_string().get(text) != simdjson::SUCCESS) {
            error = "\"pricesTakenOn\" is not a date";
            return std::nullopt;
        }
        table.m_takenOn = text;
    }
    simdjson::dom::object models;
    if (document.at_key("models").get_object().get(models) != simdjson::SUCCESS) {
        error = "\"models\" is missing or not an object of models";
        return std::nullopt;
    }
    for (const simdjson::dom::key_value_pair field : models) {
        ModelPrice price;
        std::string reason;
        if (field.key.empty()) {
            error = "a model has an empty name";
            return std::nullopt;
        }
        // One unreadable model rejects the whole document, so a misspelt rate is reported rather
        // than silently leaving that model unpriced.
        if (!readModel(field.value, price, reason)) {
            error = "model " + quoted(field.key) + ": " + reason;
            return std::nullopt;
        }
        // When a name occurs twice, the later entry wins.
        table.m_models.insert_or_assign(std::string(field.key), price);
    }
    return table;
}

PriceTable::Loaded PriceTable::load(const PriceFiles &files)
{
    Loaded loaded;
    bool haveShipped = false;
    for (const std::filesystem::path &file : files.shipped) {
        std::string contents;
        std::string error;
        const ReadResult result = readFile(file, contents, error);
        if (result == ReadResult::absent)
            continue;
        // `parse` fills the same `error` as `readFile`, so the message below suits an unreadable
        // file and a malformed one alike.
        if (result == ReadResult::read) {
            if (std::optional<PriceTable> table = parse(contents, error)) {
                loaded.table = std::move(*table);
                haveShipped = true;
            }
        }
        if (!haveShipped)
            loaded.problems.push_back(file.string() + ": " + error + "; using the built-in prices");
        // The search ends at the first file that exists, even a damaged one: the fallback is then
        // the built-in table, not the next candidate.
        break;
    }
    if (!haveShipped)
        loaded.table = builtIn();
    if (files.user) {
        std::string contents;
        std::string error;
        const ReadResult result = readFile(*files.user, contents, error);
        if (result == ReadResult::read) {
            if (std::optional<PriceTable> table = parse(contents, error))
                loaded.table.overlay(*table);
            else
                loaded.problems.push_back(files.user->string() + ": " + error + "; ignored");
        } else if (result == ReadResult::failed) {
            loaded.problems.push_back(files.user->string() + ": " + error + "; ignored");
        }
    }
    return loaded;
}

// Entries are replaced whole. If `other` lists a model without long-context rates, those this
// table had for it are gone.
void PriceTable::overlay(const PriceTable &other)
{
    for (const auto &[name, price] : other.m_models)
        m_models.insert_or_assign(name, price);
}

// The exact name is tried first, so an entry for one dated release takes precedence over the
// general one. The pointer refers into this table and lasts only as long as that entry.
const ModelPrice *PriceTable::find(std::string_view model) const
{
    if (const auto exact = m_models.find(model); exact != m_models.end())
        return &exact->second;
    const std::string_view base = undated(model);
    // `undated` only ever shortens a name, so equal length means there was no suffix and a second
    // lookup would be pointless.
    if (base.size() == model.size())
        return nullptr;
    const auto found = m_models.find(base);
    return found != m_models.end() ? &found->second : nullptr;
}

std::optional<double> PriceTable::price(std::string_view model, bool longPrompt, const TokenKinds &kinds) const
{
    const ModelPrice *entry = find(model);
    if (!entry)
        return std::nullopt;
    // A long prompt on a model without long-context rates is charged at the ordinary ones.
    return dollars(longPrompt && entry->longContext ? *entry->longContext : entry->rates, kinds);
}

Cost PriceTable::cost(
    const std::optional<std::string> &model, bool longPrompt, const TokenKinds &kinds, std::int64_t totalTokens) const
{
    const std::optional<double> usd = model ? price(*model, longPrompt, kinds) : std::nullopt;
    // With no price the larger of the two counts is reported, so a total below the sum of its
    // kinds hides no tokens; a negative result becomes 0.
    if (!usd)
        return Cost{ 0, std::max<std::int64_t>(0, std::max(totalTokens, kinds.sum())) };
    // A total of 1,000 with 800 tokens known by kind leaves 200 unpriced. The difference is taken
    // in 128 bits because two 64-bit counts of opposite sign could overflow; a total below the sum
    // gives 0.
    const __int128 unknownKind = __int128(totalTokens) - kinds.sum();
    return Cost{ *usd, std::int64_t(std::clamp<__int128>(unknownKind, 0, INT64_MAX)) };
}

} // namespace tokavane
