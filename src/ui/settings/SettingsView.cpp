// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsView.h"

#include "store/UsageStore.h"
#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/AboutSettingsView.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/NotificationSettingsView.h"
#include "ui/settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace tokavane
{

// Puts a centred tab bar above a stack of four pages and links them by index alone. The services
// are passed on to the pages that use them and are not kept here. The palette is set on this root
// widget, from which its children inherit it.
SettingsView::SettingsView(UsageStore *store, SettingsServices services, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("settingsView"));
    setMinimumSize(900, 480);
    setPalette(TokavaneTheme::palette());
    setAutoFillBackground(true);

    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("settingsTabBar"));
    m_tabBar->setDrawBase(false);
    m_tabBar->setExpanding(false);
    m_tabBar->setFont(SettingsStyle::body());
    m_tabBar->setIconSize(QSize(16, 16));
    // One index reads both arrays, so tabSymbols needs an entry for each label.
    for (std::size_t i = 0; i < std::size(tabLabels); ++i)
        m_tabBar->addTab(Icons::icon(QLatin1String(tabSymbols[i]), TokavaneTheme::accent()), tr(tabLabels[i]));

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("settingsPages"));
    // The pages have to be added in the order of tabLabels: tab 2, Notifications, shows whatever
    // was added third. A new tab needs its label, symbol and page at the same position.
    m_pages->addWidget(new GeneralSettingsView(m_store, services.autostart, nullptr, services.shortcut));
    m_pages->addWidget(new AccountSettingsView(m_store, services.claudeStatusLine));
    m_pages->addWidget(new NotificationSettingsView(m_store->preferences(), services.notifications));
    m_pages->addWidget(new AboutSettingsView());
    // Connected after both sides are filled. Each starts at index 0, so they agree without a first
    // signal.
    connect(m_tabBar, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->addStretch(1);
    tabs->addWidget(m_tabBar);
    tabs->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(tabs);
    layout->addWidget(m_pages, 1);
}

SettingsView::~SettingsView() = default;

QTabBar *SettingsView::tabBar() const
{
    return m_tabBar;
}
QStackedWidget *SettingsView::pages() const
{
    return m_pages;
}

} // namespace tokavane
