// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/PopoverView.h"

#include "platform/CaffeineController.h"
#include "store/UsageStore.h"
#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/OverviewView.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/ServicesView.h"
#include "ui/popover/TextStyle.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    QFrame *divider(QWidget *parent)
    {
        auto *rule = new QFrame(parent);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Plain);
        rule->setFixedHeight(1);
        QPalette p = rule->palette();
        p.setColor(QPalette::WindowText, TokavaneTheme::line());
        rule->setPalette(p);
        return rule;
    }

    QStringList tabTitles()
    {
        QStringList titles;
        for (PopoverTab tab : allPopoverTabs)
            titles.append(title(tab));
        return titles;
    }

} // namespace

PopoverView::PopoverView(UsageStore *store, CaffeineController *caffeine, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_caffeine(caffeine)
{
    Q_ASSERT(store && caffeine);
    setObjectName(QStringLiteral("popoverView"));
    setFixedSize(420, 680);
    // Light whatever the desktop: the fixed palette, the canvas behind everything, ink in front, accent tint.
    setPalette(TokavaneTheme::palette());
    setAutoFillBackground(true);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(header());
    stack->addWidget(divider(this));

    auto *pickerBox = new QWidget(this);
    auto *pickerLayout = new QHBoxLayout(pickerBox);
    pickerLayout->setContentsMargins(12, 12, 12, 12);
    m_tabPicker
        = new SegmentedControl(QStringLiteral("tabPicker"), tabTitles(), 0, pickerBox, SegmentedControl::Kind::tabs);
    m_tabPicker->setAccessibleName(tr("View"));
    pickerLayout->addWidget(m_tabPicker);
    stack->addWidget(pickerBox);
    connect(m_tabPicker, &SegmentedControl::currentIndexChanged, this,
        [this](int index) { setSelectedTab(allPopoverTabs[std::size_t(index)]); });

    stack->addWidget(divider(this));
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(m_contentLayout, 1);
    content();

    connect(m_caffeine, &CaffeineController::isEnabledChanged, this, &PopoverView::updateKeepAwakeIcon);
    connect(m_caffeine, &CaffeineController::isPendingChanged, this, &PopoverView::updateKeepAwakeIcon);
}

PopoverView::~PopoverView() = default;

void PopoverView::setSelectedTab(PopoverTab tab)
{
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    m_tabPicker->setCurrentIndex(int(tab));
    content();
}

QWidget *PopoverView::header()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("header"));
    bar->setFixedHeight(52);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);

    auto *mark = new QLabel(bar);
    mark->setObjectName(QStringLiteral("productMark"));
    mark->setFixedSize(28, 28);
    mark->setPixmap(Icons::tile(QStringLiteral("chart.bar.fill"), TokavaneTheme::cream(), TokavaneTheme::accent(), 28,
        7, 14, devicePixelRatioF()));
    mark->setProperty("symbol", QStringLiteral("chart.bar.fill"));
    mark->setAccessibleName(QStringLiteral("Tokavane"));
    row->addWidget(mark, 0, Qt::AlignVCenter);

    auto *titleBlock = new QWidget(bar);
    titleBlock->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *titles = new QVBoxLayout(titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(1);
    auto *title = new QLabel(tr("Tokavane"), titleBlock);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setFont(TextStyle::headline());
    titles->addWidget(title);
    auto *subtitle = new QLabel(tr("Usage Overview"), titleBlock);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    subtitle->setFont(TextStyle::caption());
    TextStyle::makeSecondary(subtitle);
    titles->addWidget(subtitle);
    row->addWidget(titleBlock, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_keepAwakeButton
        = toolButton(QStringLiteral("cup.and.saucer"), tr("Keep Computer Awake"), QStringLiteral("keepAwakeButton"));
    updateKeepAwakeIcon();
    connect(m_keepAwakeButton, &QToolButton::clicked, m_caffeine, &CaffeineController::toggle);
    row->addWidget(m_keepAwakeButton);

    QToolButton *settings = toolButton(QStringLiteral("gearshape"), tr("Settings"), QStringLiteral("settingsButton"));
    connect(settings, &QToolButton::clicked, this, &PopoverView::settingsRequested);
    row->addWidget(settings);

    QToolButton *connectServices
        = toolButton(QStringLiteral("plus"), tr("Connect Services"), QStringLiteral("connectServicesButton"));
    connect(connectServices, &QToolButton::clicked, this, [this] { setSelectedTab(PopoverTab::services); });
    row->addWidget(connectServices);
    return bar;
}

QToolButton *PopoverView::toolButton(const QString &symbol, const QString &help, const QString &objectName)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(16, 16));
    button->setIcon(Icons::icon(symbol, TokavaneTheme::accent()));
    // Plain: no frame at rest; a soft accent wash under the pointer and a ring with the keyboard focus.
    QColor hover = TokavaneTheme::accent();
    hover.setAlphaF(0.1f);
    QColor pressed = TokavaneTheme::accent();
    pressed.setAlphaF(0.18f);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 6px;"
                       " background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:pressed { background: %2; }"
                       "QToolButton[keyboardFocus=\"true\"] { border-color: %3; }")
            .arg(hover.name(QColor::HexArgb), pressed.name(QColor::HexArgb), TokavaneTheme::accent().name()));
    // The ring only for focus that came from the keyboard: the first button also takes the focus whenever the
    // popover opens, and a ring around it then would only be noise.
    button->installEventFilter(this);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

bool PopoverView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto *button = qobject_cast<QToolButton *>(watched);
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        const bool keyboard = event->type() == QEvent::FocusIn
            && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
        if (button && button->property("keyboardFocus").toBool() != keyboard) {
            button->setProperty("keyboardFocus", keyboard);
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverView::updateKeepAwakeIcon()
{
    const QString symbol
        = m_caffeine->isEnabled() ? QStringLiteral("cup.and.saucer.fill") : QStringLiteral("cup.and.saucer");
    // While the system has not answered, the cup is faded and says it waits; a press then does nothing. The button
    // stays enabled so that the keyboard focus does not jump away from it.
    const bool pending = m_caffeine->isPending();
    QColor colour = TokavaneTheme::accent();
    if (pending)
        colour.setAlphaF(0.35f);
    m_keepAwakeButton->setIcon(Icons::icon(symbol, colour));
    // A refusal leaves the cup as it was, so without a word a press would seem to do nothing.
    const QString refused
        = m_caffeine->wasRefused() ? tr("The system did not allow keeping the computer awake.") : QString();
    m_keepAwakeButton->setToolTip(pending ? tr("Asking the system to keep the computer awake…")
            : refused.isEmpty()           ? tr("Keep Computer Awake")
                                          : tr("Keep Computer Awake\n%1").arg(refused));
    m_keepAwakeButton->setAccessibleDescription(refused);
}

void PopoverView::content()
{
    // The old tab and its selections go; the new one starts afresh. The old view may be the sender of the
    // signal that brought us here, so it is detached now and deleted once control is back in the event loop.
    if (m_tabView) {
        // Hiding a view that holds the focus would hand it to the next control in the chain, the keep-awake
        // button, as if tabbed to (with its keyboard ring); the frame keeps it instead, and Tab starts at the top.
        if (m_tabView->isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
        m_contentLayout->removeWidget(m_tabView);
        m_tabView->hide();
        m_tabView->setParent(nullptr);
        m_tabView->deleteLater();
        m_tabView = nullptr;
    }
    switch (m_selectedTab) {
    case PopoverTab::overview: {
        auto *overview = new OverviewView(m_store, this);
        connect(overview, &OverviewView::dashboardRequested, this, [this] { setSelectedTab(PopoverTab::dashboard); });
        m_tabView = overview;
        break;
    }
    case PopoverTab::dashboard:
        m_tabView = new DashboardView(m_store, this);
        break;
    case PopoverTab::ranking:
        m_tabView = new RankingView(m_store, this);
        break;
    case PopoverTab::services:
        m_tabView = new ServicesView(m_store, this);
        break;
    }
    m_contentLayout->addWidget(m_tabView);
    m_tabView->show();
}

} // namespace tokavane
