// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "store/ProviderState.h"

#include <QWidget>

#include <cstdint>
#include <vector>

namespace tokavane
{

class SegmentedControl;
class UsageStore;

/// Whose usage a view shows: this machine's own, or that of every machine of the shared folder.
enum class MachineScope : std::uint8_t { thisMachine, allMachines };

/// The states as `scope` sees them. For all machines, each state whose joined history is known takes its summary,
/// models, window estimate and aggregates from it; the quota (the account's) stays. Unchanged for this machine.
std::vector<ProviderState> scopedStates(
    const std::vector<ProviderState> &states, MachineScope scope, Instant now, const Calendar &calendar);

/// The "This machine / All machines" switch, shown only while usage is shared through a folder; it starts at
/// this machine and falls back to it when sharing is turned off.
class MachineScopePicker : public QWidget
{
    Q_OBJECT
public:
    explicit MachineScopePicker(UsageStore *store, QWidget *parent = nullptr);

    MachineScope scope() const { return m_scope; }
    /// scopedStates() of the store's states in the chosen scope.
    std::vector<ProviderState> states() const;

Q_SIGNALS:
    void scopeChanged();

private:
    void updateShown();

    UsageStore *m_store;
    SegmentedControl *m_segments;
    MachineScope m_scope = MachineScope::thisMachine;
};

} // namespace tokavane
