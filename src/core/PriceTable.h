// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/TokenKinds.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{

/// A request whose prompt (input, cache writes and cache reads) holds more than this many tokens is a long-context
/// request; the usage records keep only whether a prompt passed it.
inline constexpr std::int64_t longPromptTokens = 200'000;

/// Whether a request with these tokens had a long prompt: input + cache writes + cache reads > 200,000.
bool isLongPrompt(const TokenKinds &kinds);

/// USD per million tokens of each kind.
struct TokenRates {
    double input = 0;
    double output = 0;
    double cacheWrite5m = 0;
    double cacheWrite1h = 0;
    double cacheRead = 0;

    friend bool operator==(const TokenRates &, const TokenRates &) = default;
};

/// The list prices of one model: its ordinary rates and, for models that have them, the rates of a long-context
/// request, which apply to all of that request's tokens.
struct ModelPrice {
    TokenRates rates;
    std::optional<TokenRates> longContext;

    friend bool operator==(const ModelPrice &, const ModelPrice &) = default;
};

/// What some tokens cost at list prices: the cost of the priced ones and how many had no price (a model the table
/// does not list, no model logged, or tokens whose kind is not known). Unpriced tokens are never guessed at.
struct Cost {
    double usd = 0;
    std::int64_t unpricedTokens = 0;

    Cost &operator+=(const Cost &other);
    friend bool operator==(const Cost &, const Cost &) = default;
};

/// Where the price files are looked for.
struct PriceFiles {
    /// The table installed with the program, in order of preference; the first that exists is read. Empty: the
    /// copy compiled into the program.
    std::vector<std::filesystem::path> shipped;
    /// The user's additions and overrides; no file there is no error.
    std::optional<std::filesystem::path> user;

    /// `<prefix>/share/tokavane/prices.json` beside the running program's `<prefix>/bin`, then the copy the build
    /// puts next to the program; the user's `$XDG_CONFIG_HOME/tokavane/prices.json` (`~/.config` by default).
    /// `home` and `xdgConfigHome` are passed in so tests can pin them; an empty one counts as unset.
    static PriceFiles defaults(
        const std::filesystem::path &executable, const std::string &home, const std::string &xdgConfigHome);
};

/// List prices per model, matched on the model names the logs write.
class PriceTable
{
public:
    /// An empty table: every token unpriced.
    PriceTable() = default;

    /// The table compiled into the program (the same file the program installs).
    static PriceTable builtIn();

    /// Reads a price document. Nothing, with `error` set to a one-line reason, when it is not one.
    static std::optional<PriceTable> parse(std::string_view json, std::string &error);

    /// The result of loading the shipped table and the user's file.
    struct Loaded;
    /// Reads the first shipped file that exists (or the compiled-in table when there is none or it is damaged) and
    /// lays the user's file over it, model by model. A damaged file is left out and named in `problems`; this never
    /// fails.
    static Loaded load(const PriceFiles &files);

    /// The price of `model` as logged: the entry of that exact name, or else of the name without a dated suffix
    /// (`-20250929`, `@20250929`). Nothing for a model the table does not list.
    const ModelPrice *find(std::string_view model) const;

    /// What `kinds` cost for `model`, at the long-context rates when `longPrompt` and the model has them. Nothing
    /// when the model has no price.
    std::optional<double> price(std::string_view model, bool longPrompt, const TokenKinds &kinds) const;

    /// The cost of a record (or of a group of records sharing a model and long-prompt flag) of `totalTokens` tokens
    /// of which `kinds` are known by kind. Tokens beyond `kinds.sum()`, and all of them when the model is absent or
    /// has no price, are unpriced.
    Cost cost(const std::optional<std::string> &model, bool longPrompt, const TokenKinds &kinds,
        std::int64_t totalTokens) const;

    /// The day the shipped prices were taken, as written in the file ("2027-01-05"); empty when not given.
    const std::string &pricesTakenOn() const { return m_takenOn; }
    /// Every model name listed, with its price.
    const std::map<std::string, ModelPrice, std::less<>> &models() const { return m_models; }

    /// Adds or replaces the models of `other`; keeps this table's date.
    void overlay(const PriceTable &other);

    friend bool operator==(const PriceTable &, const PriceTable &) = default;

private:
    std::map<std::string, ModelPrice, std::less<>> m_models;
    std::string m_takenOn;
};

struct PriceTable::Loaded {
    PriceTable table;
    /// One line per file that was left out, naming the file and the reason, for the user to see.
    std::vector<std::string> problems;
};

} // namespace tokavane
