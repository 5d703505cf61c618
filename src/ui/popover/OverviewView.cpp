// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/OverviewView.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/CardButton.h"
#include "ui/popover/MachineScope.h"
#include "ui/popover/ProviderCard.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/Spinner.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TextStyle.h"
#include "ui/popover/TrendCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Builds the scrolling column of the first tab once and then keeps it current from the store.
    // The constructor creates the parts, connects store and preference signals to the update
    // methods, and finally calls each update method once to fill in the first values.
    // updateCards() does the main work: it takes the scoped states from the machine picker,
    // rebuilds the provider cards, feeds the trend card and renews the keyboard order. Besides the
    // signals, a one-minute clock calls it while the view is shown, and showEvent() calls it when
    // the cards have grown old.
    QLabel *caption(const QString &text, QWidget *parent, int weight = QFont::Normal)
    {
        auto *label = new QLabel(text, parent);
        label->setFont(TextStyle::caption(weight));
        TextStyle::makeSecondary(label);
        return label;
    }

} // namespace

OverviewView::OverviewView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("overviewView"));

    m_scroll = addScrollingContent(this, QStringLiteral("overview"));
    QWidget *content = m_scroll->widget();
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Also sets m_accessButton, which updateAccess() and the tab order in updateCards() use
    // without a null check.
    column->addWidget(historyAccessButton());
    m_scope = new MachineScopePicker(m_store, content);
    column->addWidget(m_scope);
    // A change of scope redraws the cards and the trend together, since updateCards() hands both
    // the same states.
    connect(m_scope, &MachineScopePicker::scopeChanged, this, &OverviewView::updateCards);

    m_cards = new QWidget(content);
    m_cards->setObjectName(QStringLiteral("providerCards"));
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    column->addWidget(m_cards);

    // These are the store's unscoped states; the updateCards() call at the end of the constructor
    // replaces them with the picker's.
    m_trendCard = new TrendCard(m_store->states(), content);
    auto *trendButton = new CardButton(m_trendCard, content);
    trendButton->setObjectName(QStringLiteral("trendButton"));
    trendButton->setAccessibleName(tr("Open Token Dashboard"));
    connect(trendButton, &QAbstractButton::clicked, this, &OverviewView::dashboardRequested);
    column->addWidget(trendButton);

    column->addWidget(sourceFooter());
    column->addStretch(1);
    // The canvas shows through the scroll area and its content.
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    m_cardClock = new QTimer(this);
    m_cardClock->setObjectName(QStringLiteral("cardClock"));
    // In milliseconds, so one minute. The clock is only set up here; showEvent() starts it and
    // hideEvent() stops it.
    m_cardClock->setInterval(60 * 1000);
    connect(m_cardClock, &QTimer::timeout, this, &OverviewView::updateCards);

    connect(m_store, &UsageStore::hasHomeAccessChanged, this, &OverviewView::updateAccess);
    connect(m_store, &UsageStore::statesChanged, this, &OverviewView::updateCards);
    // The Claude card's estimate is measured against a reference chosen in the settings.
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        // Other preference keys are ignored, which spares a full rebuild of the cards for settings
        // that do not affect them.
        if (key == QLatin1String(Preferences::claudeWindowReferenceKey)
            || key == QLatin1String(Preferences::claudeWindowBudgetKey))
            updateCards();
    });
    connect(m_store, &UsageStore::isRefreshingChanged, this, &OverviewView::updateRefreshing);
    connect(m_store, &UsageStore::loadingChanged, this, &OverviewView::updateRefreshing);
    connect(m_store, &UsageStore::lastUpdatedChanged, this, &OverviewView::updateLastUpdated);
    connect(m_store, &UsageStore::indexingPercentChanged, this, &OverviewView::updateIndexing);
    // These calls must come last: they use the access button, cards layout, trend card and footer
    // widgets created above, and signals alone would leave the view blank until the next change.
    updateAccess();
    updateCards();
    updateRefreshing();
    updateLastUpdated();
    updateIndexing();
}

OverviewView::~OverviewView() = default;

void OverviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Cards drawn while hidden may be minutes old.
    if (m_store->now() - m_cardsDrawnAt >= std::chrono::minutes(1))
        updateCards();
    // Counts a full minute from now, whatever the age of the cards. Cards drawn 40 seconds before
    // the view is shown are kept, and without another signal they are redrawn at the first tick,
    // when they are 100 seconds old.
    m_cardClock->start();
}

void OverviewView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Without this the clock would go on rebuilding cards nobody sees; showEvent() catches up
    // instead.
    m_cardClock->stop();
}

// Builds the invitation as a card of labels and wraps it in one button, so the accent "Allow
// Access" text is a plain label and the whole card is the control. The button is returned without
// a parent; adding it to the column's layout gives it one.
QWidget *OverviewView::historyAccessButton()
{
    auto *card = new SurfaceCard;
    card->setObjectName(QStringLiteral("historyAccessCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);

    auto *icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("historyAccessIcon"));
    icon->setFixedSize(28, 28);
    icon->setPixmap(Icons::tile(QStringLiteral("folder.badge.plus"), TokavaneTheme::accent(),
        TokavaneTheme::surfaceStrong(), 28, 7, 16, devicePixelRatioF()));
    icon->setProperty("symbol", QStringLiteral("folder.badge.plus"));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    auto *title = new QLabel(tr("Enable 30-day usage"), card);
    title->setObjectName(QStringLiteral("historyAccessTitle"));
    title->setFont(TextStyle::body(QFont::DemiBold));
    text->addWidget(title);
    QLabel *sentence = caption(tr("Allow read-only access to Claude and Codex usage metadata"), card);
    sentence->setObjectName(QStringLiteral("historyAccessDetail"));
    sentence->setWordWrap(true);
    text->addWidget(sentence);
    row->addLayout(text, 1);

    auto *action = new QLabel(tr("Allow Access"), card);
    action->setObjectName(QStringLiteral("historyAccessAction"));
    action->setFont(TextStyle::caption(QFont::DemiBold));
    QPalette p = action->palette();
    p.setColor(QPalette::WindowText, TokavaneTheme::accent());
    action->setPalette(p);
    row->addWidget(action, 0, Qt::AlignVCenter);

    m_accessButton = new CardButton(card);
    m_accessButton->setObjectName(QStringLiteral("historyAccessButton"));
    m_accessButton->setAccessibleName(tr("Enable 30-day usage"));
    m_accessButton->setAccessibleDescription(tr("Opens a folder picker for your home folder"));
    // The click only asks the store. The invitation disappears later, when hasHomeAccessChanged
    // leads to updateAccess().
    connect(m_accessButton, &QAbstractButton::clicked, m_store, &UsageStore::requestHomeAccess);
    return m_accessButton;
}

// Builds the footer row and sets the members that the refresh, indexing and time updates write to.
// It must therefore run before the constructor's first update calls.
QWidget *OverviewView::sourceFooter()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("sourceFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(2, 0, 2, 0);

    auto *lock = new QLabel(footer);
    lock->setObjectName(QStringLiteral("sourceIcon"));
    lock->setPixmap(
        Icons::pixmap(QStringLiteral("lock.shield"), TokavaneTheme::muted(), QSize(11, 11), devicePixelRatioF()));
    lock->setProperty("symbol", QStringLiteral("lock.shield"));
    row->addWidget(lock);
    row->addSpacing(-2);
    QLabel *source = caption(tr("Local processing"), footer);
    source->setObjectName(QStringLiteral("sourceLabel"));
    row->addWidget(source);
    // While the first read of a long history runs, how far it got.
    m_indexing = caption(QString(), footer);
    m_indexing->setObjectName(QStringLiteral("indexingLabel"));
    // Starts hidden and without text; updateIndexing() shows it as soon as the store reports a
    // percentage.
    m_indexing->hide();
    row->addWidget(m_indexing);
    // Pushes the spinner, the time and the refresh button to the right edge, away from the source
    // and indexing labels.
    row->addStretch(1);

    // The refresh in progress shows beside the time it will replace, clear of the cards' text.
    m_spinner = new Spinner(footer);
    m_spinner->setObjectName(QStringLiteral("refreshSpinner"));
    m_spinner->setAccessibleName(tr("Refreshing"));
    m_spinner->setFixedSize(14, 14);
    m_spinner->hide();
    row->addWidget(m_spinner);

    m_refreshTime = caption(QString(), footer);
    m_refreshTime->setObjectName(QStringLiteral("refreshTimeLabel"));
    row->addWidget(m_refreshTime);

    m_refreshButton = new QToolButton(footer);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setIcon(Icons::icon(QStringLiteral("arrow.clockwise"), TokavaneTheme::muted()));
    m_refreshButton->setIconSize(QSize(12, 12));
    m_refreshButton->setFixedSize(20, 20);
    m_refreshButton->setToolTip(tr("Refresh"));
    m_refreshButton->setAccessibleName(tr("Refresh"));
    m_refreshButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_refreshButton, &QToolButton::clicked, m_store, &UsageStore::refresh);
    row->addWidget(m_refreshButton);
    return footer;
}

void OverviewView::updateAccess()
{
    m_accessButton->setVisible(!m_store->hasHomeAccess());
}

// Serves as the common slot for new states, a changed scope, changed estimate settings and the
// clock, so it must give a correct result however often it runs.
void OverviewView::updateCards()
{
    // Replace the cards wholesale: a card is a function of its state and of the time it is drawn at.
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        // takeAt() hands over the layout item alone, and deleting the item would leave its card
        // alive as a child of m_cards. The card goes first because its pointer is read from the
        // item.
        delete item->widget();
        delete item;
    }
    // One reading of the time serves every card, so two cards cannot disagree on whether a window
    // has reset, and showEvent() measures their age from the same moment.
    const Instant now = m_store->now();
    m_cardsDrawnAt = now;
    const Calendar calendar = m_store->calendar();
    const std::vector<ProviderState> states = m_scope->states();
    for (const ProviderState &state : states) {
        m_cardsLayout->addWidget(
            new ProviderCard(state, now, calendar, EstimatedWindow::of(state, m_store->preferences(), now), m_cards));
    }
    // A hidden widget takes no room in the column, so an empty list leaves no doubled spacing
    // before the trend card.
    m_cards->setVisible(!states.empty());
    m_trendCard->setStates(states);

    // Keyboard order follows the column: the invitation, each card, the trend, the refresh button.
    QWidget *previous = m_accessButton;
    // The new cards are not yet in the wanted place in the focus chain, so it is linked pair by
    // pair. With two cards the pairs are invitation to first card, first to second, second to
    // trend; without cards the invitation leads straight to the trend.
    for (int i = 0; i < m_cardsLayout->count(); ++i) {
        if (QWidget *card = m_cardsLayout->itemAt(i)->widget()) {
            setTabOrder(previous, card);
            previous = card;
        }
    }
    // The constructor keeps no member for this button, so it is found by the object name set
    // there; the two names must stay equal.
    if (auto *trendButton = findChild<QWidget *>(QStringLiteral("trendButton"))) {
        setTabOrder(previous, trendButton);
        setTabOrder(trendButton, m_refreshButton);
    }
}

// Spinner and button follow different questions: the spinner shows whether a refresh runs, the
// button whether another may be started. Both can be on at once.
void OverviewView::updateRefreshing()
{
    const bool refreshing = m_store->isRefreshing();
    // A service stuck loading leaves the button for the other one.
    m_refreshButton->setEnabled(m_store->canRefresh());
    m_spinner->setVisible(refreshing);
}

void OverviewView::updateIndexing()
{
    const std::optional<int> percent = m_store->indexingPercent();
    // Tests for a value, not for a number above zero: 0 percent still shows the label, and only a
    // missing value hides it.
    m_indexing->setVisible(percent.has_value());
    m_indexing->setText(percent ? tr("Indexing history… %1").arg(wholePercentText(*percent)) : QString());
}

// Runs on the store's signal, not on the clock, so the text stays as it is until lastUpdated
// changes.
void OverviewView::updateLastUpdated()
{
    m_refreshTime->setText(refreshedText(m_store->lastUpdated()));
}

} // namespace tokavane
