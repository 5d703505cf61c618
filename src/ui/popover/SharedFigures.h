// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/ShareFolder.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tokavane::SharedFigures
{

/// The name a private entry (Ranking Privacy on: no person's name shared) is read by. Entries of that name are
/// never grouped: nothing tells whose machines they are.
QString anonymousName();

/// One line of the Dashboard's breakdown by machine.
struct MachineRow {
    QString id;
    QString name;
    bool isThisMachine = false;
    /// Both services' tokens of the last 30 days.
    std::int64_t tokens = 0;
    /// Share of all read machines' tokens, 0 to 1.
    double share = 0;
    /// Why the machine's files were not used; its tokens are then 0.
    std::optional<QString> skipped;

    friend bool operator==(const MachineRow &, const MachineRow &) = default;
};

/// The machines read, most tokens first (ties: by name), then those whose files were skipped, by name.
std::vector<MachineRow> machineRows(const std::vector<SharedMachine> &machines);

/// A board's tokens of one machine: "Overall" both services', "Claude" or "Codex" that one's; any other board
/// (Gemini) none.
std::int64_t boardTokens(const SharedMachine &machine, const QString &board);

/// A machine under an entry of the ranking.
struct RankedMachine {
    QString name;
    bool isThisMachine = false;
    std::int64_t tokens = 0;

    friend bool operator==(const RankedMachine &, const RankedMachine &) = default;
};

/// One place of a board.
struct RankingEntry {
    /// 1 for the most tokens; entries with as many tokens share a rank (1, 2, 2, 4).
    int rank = 0;
    /// The person's name when people are ranked, else the machine's.
    QString name;
    /// The user's own entry: this machine, or the person this machine belongs to.
    bool isOwn = false;
    std::int64_t tokens = 0;
    /// When people are ranked, their machines, most tokens first; empty when machines are ranked.
    std::vector<RankedMachine> machines;

    friend bool operator==(const RankingEntry &, const RankingEntry &) = default;
};

/// The board's ranking of the machines read (skipped ones left out) by their 30-day tokens. When they belong to
/// more than one person (a team sharing one folder), the people are ranked instead, each with their machines; every
/// anonymous machine then counts as a person of its own. Ties: by name. "Gemini" and an empty list: no entries.
std::vector<RankingEntry> ranking(const std::vector<SharedMachine> &machines, const QString &board);

} // namespace tokavane::SharedFigures
