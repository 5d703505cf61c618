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
    /// Why the live quota is missing, below the detail; empty when nothing is missing.
    QString note = {};

    /// The row of a tracked service: its name and symbol, the state's detail, the health's label and colour,
    /// and the reason for a missing quota, with `home` written as "~".
    static ServiceRow fromState(const ProviderState &state, const QString &home);
    static ServiceRow fromState(const ProviderState &state);
    /// One or two sentences that say why the quota is missing and what to do about it.
    static QString quotaNote(const QuotaFailure &failure, const QString &home);
    /// The announced services, "Gemini" then "Windsurf", in the secondary text colour.
    static std::vector<ServiceRow> announced();

    friend bool operator==(const ServiceRow &, const ServiceRow &) = default;
};

} // namespace tokavane
