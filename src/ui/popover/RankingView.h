// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane {

class UsageStore;

/// The Ranking tab of the popover; reads the store and redraws when it publishes.
class RankingView : public QWidget {
    Q_OBJECT
public:
    explicit RankingView(UsageStore *store, QWidget *parent = nullptr);
    ~RankingView() override;

private:
    UsageStore *m_store;
};

} // namespace tokavane
