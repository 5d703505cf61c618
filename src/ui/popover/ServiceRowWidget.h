// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/popover/ServiceRow.h"
#include "ui/popover/SurfaceCard.h"

namespace tokavane
{

/// A ServiceRow drawn as a card: symbol, name over detail, then the status word at the right.
class ServiceRowWidget : public SurfaceCard
{
    Q_OBJECT
public:
    explicit ServiceRowWidget(const ServiceRow &row, QWidget *parent = nullptr);

    const ServiceRow &row() const { return m_row; }

private:
    ServiceRow m_row;
};

} // namespace tokavane
