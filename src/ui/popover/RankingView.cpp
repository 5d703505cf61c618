// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/RankingView.h"

namespace tokavane {

RankingView::RankingView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("rankingView"));
}

RankingView::~RankingView() = default;

} // namespace tokavane
