// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServicesView.h"

namespace tokavane {

ServicesView::ServicesView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("servicesView"));
}

ServicesView::~ServicesView() = default;

} // namespace tokavane
