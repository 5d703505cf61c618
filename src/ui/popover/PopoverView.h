// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/popover/PopoverTab.h"

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace tokavane
{

class CaffeineController;
class SegmentedControl;
class UsageStore;

/// The root view of the popover: header, tab picker and the four tabs. Built once and kept,
/// so the selected tab survives closing and reopening.
class PopoverView : public QWidget
{
    Q_OBJECT
public:
    PopoverView(UsageStore *store, CaffeineController *caffeine, QWidget *parent = nullptr);
    ~PopoverView() override;

    PopoverTab selectedTab() const { return m_selectedTab; }
    /// Shows `tab`, building its view afresh when it changes; the picker follows.
    void setSelectedTab(PopoverTab tab);

    /// The view of the selected tab.
    QWidget *currentTabView() const { return m_tabView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    /// The header's settings button was pressed; the application shows the settings window.
    void settingsRequested();

private:
    QWidget *header();
    QToolButton *toolButton(const QString &symbol, const QString &help, const QString &objectName);
    void content();
    void updateKeepAwakeIcon();

    UsageStore *m_store;
    CaffeineController *m_caffeine;
    PopoverTab m_selectedTab = PopoverTab::overview;
    QToolButton *m_keepAwakeButton = nullptr;
    SegmentedControl *m_tabPicker = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_tabView = nullptr;
};

} // namespace tokavane
