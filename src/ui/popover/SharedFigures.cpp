// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/SharedFigures.h"

#include "core/Saturating.h"

#include <QCoreApplication>
#include <QLatin1String>

#include <algorithm>
#include <map>

namespace tokavane::SharedFigures
{

// Turns the machines read from a share folder into a per-machine breakdown and a ranking for one
// board. Token counts come from tokens30Days, index 0 for Claude and 1 for Codex; negative counts
// become 0 and sums go through saturatingSum. ranking gets its figures from boardTokens, while
// machineRows adds both services itself. No state is kept between calls: each result is built
// afresh from the list passed in.
QString anonymousName()
{
    // The store reads a private entry (one that shares no person's name) as this, in its own words.
    return QCoreApplication::translate("tokavane::ShareFolder", "Anonymous");
}

// Works in two passes because a share needs the final total: the first fills tokens and adds them
// up, the second divides. Machines with 300 and 100 tokens get shares 0.75 and 0.25.
std::vector<MachineRow> machineRows(const std::vector<SharedMachine> &machines)
{
    std::vector<MachineRow> rows;
    std::int64_t total = 0;
    for (const SharedMachine &machine : machines) {
        MachineRow row{ machine.id, machine.machineName, machine.isThisMachine, 0, 0, machine.skipped };
        if (!machine.skipped)
            row.tokens = saturatingSum(
                std::max<std::int64_t>(machine.tokens30Days[0], 0), std::max<std::int64_t>(machine.tokens30Days[1], 0));
        total = saturatingSum(total, row.tokens);
        rows.push_back(std::move(row));
    }
    // The total is 0 when every machine is skipped or unused; the test keeps 0/0 from putting NaN
    // into the shares.
    for (MachineRow &row : rows)
        row.share = total > 0 ? double(row.tokens) / double(total) : 0.0;
    // Skipped rows all hold 0 tokens, so among themselves they fall through to the name
    // comparison. Equal names keep their input order.
    std::stable_sort(rows.begin(), rows.end(), [](const MachineRow &a, const MachineRow &b) {
        if (a.skipped.has_value() != b.skipped.has_value())
            return !a.skipped.has_value();
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        return a.name.localeAwareCompare(b.name) < 0;
    });
    return rows;
}

std::int64_t boardTokens(const SharedMachine &machine, const QString &board)
{
    const std::int64_t claude = std::max<std::int64_t>(machine.tokens30Days[0], 0);
    const std::int64_t codex = std::max<std::int64_t>(machine.tokens30Days[1], 0);
    if (board == QLatin1String("Overall"))
        return saturatingSum(claude, codex);
    if (board == QLatin1String("Claude"))
        return claude;
    if (board == QLatin1String("Codex"))
        return codex;
    return 0;
}

namespace
{

    // Must list the same names as boardTokens: a board known only there would rank as empty, one
    // known only here would show everybody with 0 tokens.
    bool board(const QString &name)
    {
        return name == QLatin1String("Overall") || name == QLatin1String("Claude") || name == QLatin1String("Codex");
    }

    template <typename T>
    void sortByTokens(std::vector<T> &items)
    {
        std::stable_sort(items.begin(), items.end(), [](const T &a, const T &b) {
            if (a.tokens != b.tokens)
                return a.tokens > b.tokens;
            return a.name.localeAwareCompare(b.name) < 0;
        });
    }

} // namespace

std::vector<RankingEntry> ranking(const std::vector<SharedMachine> &machines, const QString &boardName)
{
    if (!board(boardName))
        return {};
    // Pointers into the caller's vector, used only during this call.
    std::vector<const SharedMachine *> read;
    for (const SharedMachine &machine : machines) {
        if (!machine.skipped)
            read.push_back(&machine);
    }
    // One key per person: the name, or the machine itself when it is anonymous (or shares no name).
    const auto personKey = [](const SharedMachine &machine) {
        const QString person = machine.personName.trimmed();
        // The machine's id keeps unnamed machines apart, and the \x01 prefix marks the key as
        // anonymous for the naming step below.
        return person.isEmpty() || person == anonymousName() ? QStringLiteral("\x01") + machine.id : person;
    };
    std::map<QString, std::vector<const SharedMachine *>> people;
    for (const SharedMachine *machine : read)
        people[personKey(*machine)].push_back(machine);

    std::vector<RankingEntry> entries;
    // Counts distinct keys, not machines: three machines of one person give one key and are ranked
    // singly, while two anonymous machines give two keys and are ranked as people.
    if (people.size() > 1) {
        for (const auto &[key, own] : people) {
            RankingEntry entry;
            const QString person = own.front()->personName.trimmed();
            entry.name
                = key.startsWith(QChar(1)) ? (person.isEmpty() ? own.front()->machineName : anonymousName()) : person;
            for (const SharedMachine *machine : own) {
                const std::int64_t tokens = boardTokens(*machine, boardName);
                entry.tokens = saturatingSum(entry.tokens, tokens);
                entry.isOwn = entry.isOwn || machine->isThisMachine;
                // An anonymous entry names no machine: its name would tell whose it is.
                if (!key.startsWith(QChar(1)) || person.isEmpty())
                    entry.machines.push_back({ machine->machineName, machine->isThisMachine, tokens });
            }
            sortByTokens(entry.machines);
            entries.push_back(std::move(entry));
        }
    } else {
        for (const SharedMachine *machine : read) {
            RankingEntry entry;
            entry.name = machine->machineName;
            entry.isOwn = machine->isThisMachine;
            entry.tokens = boardTokens(*machine, boardName);
            entries.push_back(std::move(entry));
        }
    }
    sortByTokens(entries);
    // Needs the sorted order, since a tie copies the rank of the entry before it. Tokens 50, 30,
    // 30, 10: the third entry copies rank 2 and the fourth takes its position, 4.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].rank = i > 0 && entries[i].tokens == entries[i - 1].tokens ? entries[i - 1].rank : int(i) + 1;
    return entries;
}

} // namespace tokavane::SharedFigures
