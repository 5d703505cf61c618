// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/DashboardView.h"

namespace tokavane {

DashboardView::DashboardView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("dashboardView"));
}

DashboardView::~DashboardView() = default;

} // namespace tokavane
