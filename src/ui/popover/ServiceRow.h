// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/ProviderState.h"

#include <QColor>
#include <QString>

#include <vector>

namespace tokavane
{

/// One line of the Services tab: a tracked service built from its state, or an announced one.
struct ServiceRow {
    QString name;
    QString symbol;
    QString detail;
    QString status;
    QColor statusColor;

    /// The row of a tracked service: its name and symbol, the state's detail, and the health's label and colour.
    static ServiceRow fromState(const ProviderState &state);
    /// The announced services, "Gemini" then "Windsurf", in the secondary text colour.
    static std::vector<ServiceRow> announced();

    friend bool operator==(const ServiceRow &, const ServiceRow &) = default;
};

} // namespace tokavane
