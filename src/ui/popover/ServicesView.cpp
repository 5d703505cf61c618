// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServicesView.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/ServiceRow.h"
#include "ui/popover/ServiceRowWidget.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tokavane
{

// Builds the Services tab once and then keeps its changing parts in step with the UsageStore. The
// constructor lays out the fixed widgets, connects the store's signals to the redraw methods and
// calls each of them once for the first fill. The provider rows and the shared folder's lines are
// deleted and rebuilt on a change, while the sync button, the count line and the home access
// button are updated in place. User actions go straight to the store, and the view changes only
// when the store or its preferences signal back.
ServicesView::ServicesView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("servicesView"));

    // The labels, rows and cards belong to this inner widget, which scrolls inside the view.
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
    // Left without text here; redrawStates() fills it in along with the rows.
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
    // Keeps the button from becoming a dialog's automatic default, which Enter would press.
    m_syncButton->setAutoDefault(false);
    TextStyle::makeDefaultButton(m_syncButton);
    header->addWidget(m_syncButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    connect(m_syncButton, &QPushButton::clicked, m_store, &UsageStore::refresh);

    // Provider rows, rebuilt on every publication of the states.
    m_providerRows = new QVBoxLayout;
    // A nested layout of its own holds the rows' place between the header and the cards below, so
    // a rebuild need not look for the position in the column.
    m_providerRows->setSpacing(12);
    column->addLayout(m_providerRows);

    // The shared folder, while usage is shared: what keeps it from being used, and whose files were skipped and why.
    m_shareCard = new SurfaceCard(content);
    m_shareCard->setObjectName(QStringLiteral("sharedFolderCard"));
    auto *shareColumn = new QVBoxLayout(m_shareCard);
    shareColumn->setContentsMargins(13, 11, 13, 11);
    shareColumn->setSpacing(4);
    auto *shareTitle = new QLabel(tr("Shared Folder"), m_shareCard);
    shareTitle->setObjectName(QStringLiteral("sharedFolderTitle"));
    shareTitle->setFont(TextStyle::headline());
    shareColumn->addWidget(shareTitle);
    // The replaceable lines are kept apart from the title, so redrawShared() can empty this layout
    // without touching the heading.
    m_shareLines = new QVBoxLayout;
    m_shareLines->setSpacing(3);
    shareColumn->addLayout(m_shareLines);
    column->addWidget(m_shareCard);

    // Home-access button, only while access is missing.
    m_homeAccessButton = new QPushButton(tr("Allow Home Folder Access"), content);
    m_homeAccessButton->setObjectName(QStringLiteral("homeAccessButton"));
    m_homeAccessButton->setAutoDefault(false);
    TextStyle::makeDefaultButton(m_homeAccessButton);
    // Maximum width policy keeps the button at the width of its text however wide the column gets.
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
        // Built once and never redrawn, as these rows depend on no state. Their object names use
        // the displayed name, those of provider rows the provider's key.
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

    // From here on the layouts and widgets used by the redraw methods exist, which those methods
    // take for granted without checking for null.
    connect(m_store, &UsageStore::statesChanged, this, &ServicesView::redrawStates);
    connect(m_store, &UsageStore::loadingChanged, this, &ServicesView::redrawRefreshing);
    connect(m_store, &UsageStore::hasHomeAccessChanged, this, &ServicesView::redrawHomeAccess);
    connect(m_store, &UsageStore::sharedMachinesChanged, this, &ServicesView::redrawShared);
    // The signal reports changes of any preference by key. Only the share folder matters here,
    // because choosing or clearing it shows or hides the card even if the list of machines stays
    // the same.
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::shareFolderKey))
            redrawShared();
    });
    // The signals report later changes only. Without these calls the tab would open with no
    // provider rows, and with the shared folder card and the access button showing whether or not
    // they apply.
    redrawStates();
    redrawRefreshing();
    redrawHomeAccess();
    redrawShared();
}

ServicesView::~ServicesView() = default;

void ServicesView::redrawStates()
{
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted, the widget first while the item can still name it. The loop
    // ends when index 0 is empty.
    while (QLayoutItem *item = m_providerRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto &states = m_store->states();
    for (const ProviderState &state : states) {
        // The nested layout's parent widget is the scrolled content, so the new rows get the same
        // parent as the fixed ones.
        auto *widget = new ServiceRowWidget(ServiceRow::fromState(state), m_providerRows->parentWidget());
        widget->setObjectName(QStringLiteral("serviceRow_") + providerKey(state.provider));
        m_providerRows->addWidget(widget);
    }
    // Counted from the same states as the rows just built, so the line and the list agree.
    m_countLine->setText(Analytics::connectedCountText(Analytics::connectedCount(states)));
}

void ServicesView::redrawRefreshing()
{
    // The store decides whether a refresh may start; the button only mirrors its answer whenever
    // loading changes.
    m_syncButton->setEnabled(m_store->canRefresh());
}

void ServicesView::redrawShared()
{
    // Old lines go before the check for sharing below, so a card that is hidden and later shown
    // again holds none of them.
    while (QLayoutItem *item = m_shareLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // An empty folder preference means that usage is not shared.
    const bool sharing = !m_store->preferences().shareFolder().isEmpty();
    m_shareCard->setVisible(sharing);
    if (!sharing)
        return;
    // Every line is plain text: names and reasons come from other machines' files and from the file system.
    const auto line = [this](const QString &text, const QString &name, const QColor &color) {
        auto *label = new QLabel(m_shareCard);
        label->setObjectName(name);
        // Set before the text, so that text resembling markup is shown literally from the start.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFont(TextStyle::caption());
        label->setWordWrap(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        m_shareLines->addWidget(label);
    };
    // Added first so that it stands above the count; the order of the calls is the order on the
    // card.
    if (const std::optional<QString> problem = m_store->shareProblem())
        line(*problem, QStringLiteral("sharedFolderProblem"), TokavaneTheme::warning());
    const std::vector<SharedMachine> machines = m_store->sharedMachines();
    int read = 0;
    // A machine with a reason in skipped was not read. Of three machines with one skipped, the
    // count is 2 and one warning line follows.
    for (const SharedMachine &machine : machines)
        read += machine.skipped ? 0 : 1;
    // The singular has its own text, as the plural one would read "1 machines read" without a
    // translation. Zero uses the plural and is shown too.
    line(read == 1 ? tr("1 machine read") : tr("%n machines read", nullptr, read), QStringLiteral("sharedFolderStatus"),
        TokavaneTheme::muted());
    for (const SharedMachine &machine : machines) {
        // Name and reason are filled in by one call, so a "%2" within a machine's name is left as
        // it is.
        if (machine.skipped)
            line(tr("%1: %2").arg(machine.machineName, *machine.skipped), QStringLiteral("skippedMachine"),
                TokavaneTheme::warning());
    }
}

void ServicesView::redrawHomeAccess()
{
    // Hidden widgets take no room in the column, so the button leaves no gap once access is
    // granted.
    m_homeAccessButton->setVisible(!m_store->hasHomeAccess());
}

} // namespace tokavane
