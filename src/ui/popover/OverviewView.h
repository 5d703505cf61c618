// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tokavane
{

class CardButton;
class Spinner;
class TrendCard;
class UsageStore;

/// The first tab: the home-folder invitation while access is missing, one card per service, the 30-day trend
/// (which opens the Dashboard) and the source footer with the refresh button. Reads the store only.
class OverviewView : public QWidget
{
    Q_OBJECT
public:
    explicit OverviewView(UsageStore *store, QWidget *parent = nullptr);
    ~OverviewView() override;

Q_SIGNALS:
    /// The trend card was pressed: the popover shows the Dashboard tab.
    void dashboardRequested();

private:
    QWidget *historyAccessButton();
    QWidget *sourceFooter();
    void updateAccess();
    void updateCards();
    void updateRefreshing();
    void updateLastUpdated();
    void updateIndexing();

    UsageStore *m_store;
    QScrollArea *m_scroll = nullptr;
    CardButton *m_accessButton = nullptr;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    TrendCard *m_trendCard = nullptr;
    QLabel *m_refreshTime = nullptr;
    QLabel *m_indexing = nullptr;
    QToolButton *m_refreshButton = nullptr;
    Spinner *m_spinner = nullptr;
};

} // namespace tokavane
