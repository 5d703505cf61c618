// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/MachineScope.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/popover/SegmentedControl.h"

#include <QHBoxLayout>

namespace tokavane
{

// Narrows or widens provider states to the chosen machine scope, and runs the switch that makes
// the choice. The picker holds the choice in m_scope, hides itself while no share folder is set,
// and emits scopeChanged() once a different choice is stored. A listener then calls states(),
// which passes the store's current states through scopedStates().
std::vector<ProviderState> scopedStates(
    const std::vector<ProviderState> &states, MachineScope scope, Instant now, const Calendar &calendar)
{
    if (scope == MachineScope::thisMachine)
        return states;
    std::vector<ProviderState> scoped = states;
    for (ProviderState &state : scoped) {
        // A state without joined history keeps its own figures, so one result can mix both kinds.
        if (!state.allMachines)
            continue;
        const UsageAggregates &all = *state.allMachines;
        state.summary = all.summary(now, calendar);
        state.models = all.modelUsage(now, calendar);
        // The joined history replaces an existing window estimate but does not add one where the
        // state had none.
        if (state.window)
            state.window = all.windowEstimate(now);
        state.aggregates = state.allMachines;
        state.hasHistory = true;
    }
    return scoped;
}

MachineScopePicker::MachineScopePicker(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("machineScope"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_segments = new SegmentedControl(
        QStringLiteral("machineScopePicker"), { tr("This machine"), tr("All machines") }, 0, this);
    m_segments->setAccessibleName(tr("Machines"));
    row->addWidget(m_segments);
    connect(m_segments, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        const MachineScope scope = index == 1 ? MachineScope::allMachines : MachineScope::thisMachine;
        if (scope == m_scope)
            return;
        // Stored before the signal goes out, because a listener that calls states() reads m_scope.
        m_scope = scope;
        Q_EMIT scopeChanged();
    });
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::shareFolderKey))
            updateShown();
    });
    // The preference signal reports later changes only, so the starting visibility is set here.
    updateShown();
}

std::vector<ProviderState> MachineScopePicker::states() const
{
    return scopedStates(m_store->states(), m_scope, m_store->now(), m_store->calendar());
}

void MachineScopePicker::updateShown()
{
    const bool sharing = !m_store->preferences().shareFolder().isEmpty();
    setHidden(!sharing);
    // The reset goes through the control because its index handler is the one place that writes
    // m_scope.
    if (!sharing && m_scope != MachineScope::thisMachine)
        m_segments->setCurrentIndex(0);
}

} // namespace tokavane
