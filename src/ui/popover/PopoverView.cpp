// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/PopoverView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tokavane {

PopoverView::PopoverView(UsageStore *store, CaffeineController *caffeine, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_caffeine(caffeine)
{
    setObjectName(QStringLiteral("popoverView"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Tokavane"), this));
}

PopoverView::~PopoverView() = default;

} // namespace tokavane
