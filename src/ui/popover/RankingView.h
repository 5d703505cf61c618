// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/popover/SharedFigures.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tokavane
{

class SegmentedControl;
class SurfaceCard;
class UsageStore;

/// The Ranking tab: the chosen board's ranking of the machines (or, for a team, the people) that share usage
/// through the shared folder, by their 30-day tokens, with the user's own entry marked. Without a folder it says how
/// to set one up; "Submit My Ranking" asks, then turns sharing on with the folder picker. Nothing leaves the machine
/// but through that folder; the board starts at "Overall" every time the view is built.
class RankingView : public QWidget
{
    Q_OBJECT
public:
    explicit RankingView(UsageStore *store, QWidget *parent = nullptr);
    ~RankingView() override;

    QString board() const { return m_board; }

private:
    void redraw();
    void redrawEntries(const std::vector<SharedFigures::RankingEntry> &entries);
    QWidget *confirmation(QWidget *parent);
    QWidget *explanation(QWidget *parent);

    UsageStore *m_store;
    QString m_board;
    SegmentedControl *m_boardPicker = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_figure = nullptr;
    SurfaceCard *m_list = nullptr;
    QVBoxLayout *m_entries = nullptr;
    QLabel *m_geminiNote = nullptr;
    QWidget *m_confirmation = nullptr;
    QLabel *m_confirmationText = nullptr;
    QWidget *m_explanation = nullptr;
    QLabel *m_explanationText = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace tokavane
