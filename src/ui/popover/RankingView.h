// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;

namespace tokavane
{

class SegmentedControl;
class UsageStore;

/// The Ranking tab: a leaderboard placeholder showing the user's own rolling 30-day total for
/// the chosen board. Nothing is sent anywhere; the board starts at "Overall" every time the
/// view is built.
class RankingView : public QWidget
{
    Q_OBJECT
public:
    explicit RankingView(UsageStore *store, QWidget *parent = nullptr);
    ~RankingView() override;

    QString board() const { return m_board; }

private:
    void redraw();

    UsageStore *m_store;
    QString m_board;
    SegmentedControl *m_boardPicker = nullptr;
    QLabel *m_figure = nullptr;
};

} // namespace tokavane
