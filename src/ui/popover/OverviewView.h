// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tokavane
{

class CardButton;
class MachineScopePicker;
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

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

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
    MachineScopePicker *m_scope = nullptr;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    TrendCard *m_trendCard = nullptr;
    QLabel *m_refreshTime = nullptr;
    QLabel *m_indexing = nullptr;
    QToolButton *m_refreshButton = nullptr;
    Spinner *m_spinner = nullptr;
    /// While shown, draws the cards again every minute: ages and resets move on, and recorded figures whose window
    /// has reset give way to the estimate, between the store's publications.
    QTimer *m_cardClock = nullptr;
    Instant m_cardsDrawnAt{};
};

} // namespace tokavane
