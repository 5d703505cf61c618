// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServicesView.h"

#include "store/UsageStore.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/ServiceRow.h"
#include "ui/popover/ServiceRowWidget.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tokavane
{

ServicesView::ServicesView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("servicesView"));

    auto *content = addScrollingContent(this, QStringLiteral("services"))->widget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Header row.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(tr("Manage AI Services"), content);
    title->setObjectName(QStringLiteral("servicesTitle"));
    title->setFont(TextStyle::headline());
    titles->addWidget(title);
    m_countLine = new QLabel(content);
    m_countLine->setObjectName(QStringLiteral("connectedCountLine"));
    m_countLine->setFont(TextStyle::caption());
    TextStyle::makeSecondary(m_countLine);
    titles->addWidget(m_countLine);
    header->addLayout(titles);
    header->addStretch(1);
    m_syncButton = new QPushButton(tr("Sync Accounts"), content);
    m_syncButton->setObjectName(QStringLiteral("syncAccountsButton"));
    m_syncButton->setIcon(Icons::icon(QStringLiteral("arrow.clockwise"), TokavaneTheme::ink()));
    m_syncButton->setAutoDefault(false);
    TextStyle::makeDefaultButton(m_syncButton);
    header->addWidget(m_syncButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    connect(m_syncButton, &QPushButton::clicked, m_store, &UsageStore::refresh);

    // Provider rows, rebuilt on every publication of the states.
    m_providerRows = new QVBoxLayout;
    m_providerRows->setSpacing(12);
    column->addLayout(m_providerRows);

    // Home-access button, only while access is missing.
    m_homeAccessButton = new QPushButton(tr("Allow Home Folder Access"), content);
    m_homeAccessButton->setObjectName(QStringLiteral("homeAccessButton"));
    m_homeAccessButton->setAutoDefault(false);
    TextStyle::makeDefaultButton(m_homeAccessButton);
    m_homeAccessButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(m_homeAccessButton, 0, Qt::AlignLeft);
    connect(m_homeAccessButton, &QPushButton::clicked, m_store, &UsageStore::requestHomeAccess);

    // "Coming Soon" caption, 4 px below the usual spacing.
    auto *comingSoon = new QLabel(tr("Coming Soon"), content);
    comingSoon->setObjectName(QStringLiteral("comingSoonCaption"));
    comingSoon->setFont(TextStyle::caption(QFont::DemiBold));
    comingSoon->setContentsMargins(0, 4, 0, 0);
    TextStyle::makeSecondary(comingSoon);
    column->addWidget(comingSoon);

    // Announced services.
    for (const ServiceRow &row : ServiceRow::announced()) {
        auto *widget = new ServiceRowWidget(row, content);
        widget->setObjectName(QStringLiteral("serviceRow_") + row.name);
        column->addWidget(widget);
    }

    // Privacy note.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(4);
    footer->addStretch(1);
    auto *lock = new QLabel(content);
    lock->setObjectName(QStringLiteral("privacyIcon"));
    lock->setPixmap(
        Icons::pixmap(QStringLiteral("lock.shield"), TokavaneTheme::muted(), QSize(12, 12), devicePixelRatioF()));
    footer->addWidget(lock);
    auto *privacy = new QLabel(tr("All data is processed on your computer"), content);
    privacy->setObjectName(QStringLiteral("privacyNote"));
    privacy->setFont(TextStyle::caption());
    TextStyle::makeSecondary(privacy);
    footer->addWidget(privacy);
    footer->addStretch(1);
    column->addLayout(footer);
    column->addStretch(1);

    connect(m_store, &UsageStore::statesChanged, this, &ServicesView::redrawStates);
    connect(m_store, &UsageStore::loadingChanged, this, &ServicesView::redrawRefreshing);
    connect(m_store, &UsageStore::hasHomeAccessChanged, this, &ServicesView::redrawHomeAccess);
    redrawStates();
    redrawRefreshing();
    redrawHomeAccess();
}

ServicesView::~ServicesView() = default;

void ServicesView::redrawStates()
{
    while (QLayoutItem *item = m_providerRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto &states = m_store->states();
    for (const ProviderState &state : states) {
        auto *widget = new ServiceRowWidget(ServiceRow::fromState(state), m_providerRows->parentWidget());
        widget->setObjectName(QStringLiteral("serviceRow_") + providerKey(state.provider));
        m_providerRows->addWidget(widget);
    }
    m_countLine->setText(Analytics::connectedCountText(Analytics::connectedCount(states)));
}

void ServicesView::redrawRefreshing()
{
    m_syncButton->setEnabled(m_store->canRefresh());
}

void ServicesView::redrawHomeAccess()
{
    m_homeAccessButton->setVisible(!m_store->hasHomeAccess());
}

} // namespace tokavane
