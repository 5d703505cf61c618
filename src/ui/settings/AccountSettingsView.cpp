// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AccountSettingsView.h"

#include "store/CodexLocations.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/ClaudeStatusLineSettings.h"
#include "ui/settings/ClaudeWindowSettings.h"
#include "ui/settings/LogFoldersSettings.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/ShareFolderSettings.h"
#include "ui/settings/WriteFailureNote.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Builds the account settings tab and keeps it in step with the UsageStore. The constructor
    // lays out the sections, connects the store's signals to rebuildAccounts, updateRefreshing and
    // updateHomeAccess, and then calls these once itself so the first display does not wait for a
    // signal. Buttons only ask the store to act; what changed comes back through its signals. A
    // typed or chosen Codex path goes through applyCodexExecutable, which checks it on a pool
    // thread and stores it on the main thread, provided no newer attempt has started.
    QWidget *accountLabel(const ProviderState &state)
    {
        auto *label = new QWidget;
        auto *layout = new QHBoxLayout(label);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("accountIcon"));
        icon->setPixmap(Icons::pixmap(
            providerSymbol(state.provider), providerColor(state.provider), QSize(18, 18), label->devicePixelRatioF()));
        icon->setFixedSize(20, 20);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon, 0, Qt::AlignVCenter);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *name = SettingsStyle::label(providerName(state.provider));
        name->setObjectName(QStringLiteral("accountName"));
        QLabel *detail = SettingsStyle::caption(state.detail);
        detail->setObjectName(QStringLiteral("accountDetail"));
        detail->setWordWrap(false);
        texts->addWidget(name);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        return label;
    }

} // namespace

// The store is kept as a plain pointer and used by the button handlers and update methods, so it
// must outlive this view. The status line installer is only passed on to its settings section.
AccountSettingsView::AccountSettingsView(UsageStore *store, StatusLineInstaller *statusLine, QWidget *parent)
    : SettingsForm(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("accountSettingsView"));

    m_accounts = addSection(tr("Connected Accounts"), QStringLiteral("connectedAccountsSection"));
    m_syncButton
        = new QPushButton(Icons::icon(QStringLiteral("arrow.clockwise"), TokavaneTheme::accent()), tr("Sync Accounts"));
    m_syncButton->setObjectName(QStringLiteral("syncAccountsButton"));
    m_syncButton->setFont(SettingsStyle::body());
    SettingsStyle::padButton(m_syncButton);
    connect(m_syncButton, &QPushButton::clicked, this, [this] { m_store->refresh(); });
    // Has to stay the last row of this section: rebuildAccounts keeps the final row and replaces
    // everything above it.
    m_accounts->addWidgetRow(m_syncButton, QStringLiteral("syncAccountsRow"), Qt::AlignLeft | Qt::AlignVCenter);

    new ClaudeStatusLineSettings(
        addSection(tr("Claude Code"), QStringLiteral("claudeCodeSection")), m_store, statusLine);

    addCodexExecutableRow(addSection(tr("Codex CLI"), QStringLiteral("codexCliSection")));

    SettingsSection *history = addSection(tr("Local Usage History"), QStringLiteral("localHistorySection"));
    m_homeAccessValue = SettingsStyle::label({});
    m_homeAccessValue->setObjectName(QStringLiteral("homeAccessValue"));
    SettingsStyle::makeSecondary(m_homeAccessValue);
    // A chosen folder that could not be stored is said here, whichever button chose it.
    auto *notSaved = new WriteFailureNote(QStringLiteral("homeAccessWriteFailure"));
    // The note is the context object of this connection and the next, so both end when it is
    // destroyed and the captured pointer is not used after that.
    connect(m_store, &UsageStore::homeAccessNotSaved, notSaved,
        [notSaved] { notSaved->say(WriteFailureNote::tr(WriteFailureNote::settingsText)); });
    connect(m_store, &UsageStore::hasHomeAccessChanged, notSaved, [notSaved] { notSaved->say({}); });
    history->addRow(tr("Home directory access"), WriteFailureNote::beside(notSaved, m_homeAccessValue),
        QStringLiteral("homeAccessRow"));
    auto *allow = new QPushButton(tr("Allow Home Folder Access"));
    allow->setObjectName(QStringLiteral("allowHomeAccessButton"));
    allow->setFont(SettingsStyle::body());
    SettingsStyle::padButton(allow);
    connect(allow, &QPushButton::clicked, this, [this] { m_store->requestHomeAccess(); });
    // The row is kept rather than the button, so updateHomeAccess can hide the whole line once
    // access is given.
    m_homeAccessButtonRow
        = history->addWidgetRow(allow, QStringLiteral("allowHomeAccessRow"), Qt::AlignLeft | Qt::AlignVCenter);
    // grantedFolder() also sets m_homeFolderValue, which updateHomeAccess writes to; both must
    // exist before the first update at the end of the constructor.
    m_homeFolderRow = history->addRow(tr("Folder"), grantedFolder(), QStringLiteral("homeFolderRow"));
    QLabel *note = SettingsStyle::caption(tr("Claude and Codex usage metadata is read in place and is never copied."));
    note->setObjectName(QStringLiteral("localHistoryNote"));
    history->addWidgetRow(note, QStringLiteral("localHistoryNoteRow"));

    new LogFoldersSettings(addSection(tr("Log Folders"), QStringLiteral("logFoldersSection")), m_store);

    new ShareFolderSettings(addSection(tr("Shared Folder"), QStringLiteral("shareSection")), m_store);

    new ClaudeWindowSettings(addSection(tr("Claude Window"), QStringLiteral("claudeWindowSection")), m_store);

    SettingsSection *removed = addSection(tr("Previously Removed"), QStringLiteral("removedSection"));
    QLabel *none = SettingsStyle::label(tr("No removed accounts"));
    none->setObjectName(QStringLiteral("noRemovedAccounts"));
    SettingsStyle::makeSecondary(none);
    removed->addWidgetRow(none, QStringLiteral("noRemovedAccountsRow"));

    connect(m_store, &UsageStore::statesChanged, this, &AccountSettingsView::rebuildAccounts);
    connect(m_store, &UsageStore::loadingChanged, this, &AccountSettingsView::updateRefreshing);
    connect(m_store, &UsageStore::hasHomeAccessChanged, this, &AccountSettingsView::updateHomeAccess);
    // Choosing another folder keeps the access but changes the folder.
    connect(&m_store->preferences(), &Preferences::changed, this, [this, notSaved](const QString &key) {
        // The signal reports every preference by key, and only the home folder matters here.
        // Clearing the failure note here as well covers a successful change of folder while access
        // was already allowed.
        if (key != QLatin1String(Preferences::homeFolderKey))
            return;
        notSaved->say({});
        updateHomeAccess();
    });
    // Run last, because these write to labels, rows and buttons created above.
    rebuildAccounts();
    updateRefreshing();
    updateHomeAccess();
}

AccountSettingsView::~AccountSettingsView() = default;

// Builds the value side of the folder row with an empty label; updateHomeAccess fills in the path.
// The button makes the same request as the one for first-time access, so a failed save is reported
// in the same note.
QWidget *AccountSettingsView::grantedFolder()
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_homeFolderValue = SettingsStyle::label({});
    m_homeFolderValue->setObjectName(QStringLiteral("homeFolderValue"));
    m_homeFolderValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SettingsStyle::makeSecondary(m_homeFolderValue);
    row->addWidget(m_homeFolderValue);
    auto *change = new QPushButton(tr("Change\u2026"));
    change->setObjectName(QStringLiteral("changeHomeFolderButton"));
    change->setAccessibleName(tr("Change Folder"));
    change->setFont(SettingsStyle::body());
    SettingsStyle::padButton(change);
    connect(change, &QPushButton::clicked, this, [this] { m_store->requestHomeAccess(); });
    row->addWidget(change);
    return box;
}

void AccountSettingsView::rebuildAccounts()
{
    // The sync button is the last row; everything before it is one row per state.
    m_accounts->removeRows(0, m_accounts->rowCount() - 1);
    // Counting up from 0 inserts the rows above the sync button in the order of the store's
    // states. With two states they take rows 0 and 1, and the button moves to row 2.
    int index = 0;
    for (const ProviderState &state : m_store->states()) {
        QLabel *status = SettingsStyle::label(healthLabel(state.health));
        status->setObjectName(QStringLiteral("accountStatus"));
        SettingsStyle::setTextColor(status, healthColor(state.health));
        m_accounts->addRow(
            accountLabel(state), status, providerKey(state.provider) + QStringLiteral("AccountRow"), index++);
    }
    m_accounts->update();
}

void AccountSettingsView::addCodexExecutableRow(SettingsSection *section)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    // The saved path is shown as it is and not checked when the tab opens. Text set from code does
    // not count as modified, so merely leaving the field starts no check.
    m_codexExecutable = new QLineEdit(m_store->preferences().codexExecutable());
    m_codexExecutable->setObjectName(QStringLiteral("codexExecutableField"));
    m_codexExecutable->setPlaceholderText(tr("Automatic"));
    m_codexExecutable->setClearButtonEnabled(true);
    m_codexExecutable->setFont(SettingsStyle::body());
    m_codexExecutable->setMinimumWidth(280);
    m_codexExecutable->setAccessibleName(tr("Codex executable"));
    line->addWidget(m_codexExecutable, 1);
    auto *choose = new QPushButton(tr("Choose\u2026"));
    choose->setObjectName(QStringLiteral("chooseCodexExecutableButton"));
    choose->setFont(SettingsStyle::body());
    SettingsStyle::padButton(choose);
    line->addWidget(choose);
    column->addLayout(line);
    m_codexExecutableStatus = SettingsStyle::caption({});
    m_codexExecutableStatus->setObjectName(QStringLiteral("codexExecutableStatus"));
    // The status can contain a problem text built from a path; as plain text, characters such as <
    // are shown and not interpreted as markup.
    m_codexExecutableStatus->setTextFormat(Qt::PlainText);
    column->addWidget(m_codexExecutableStatus);
    section->addRow(tr("Codex executable"), content, QStringLiteral("codexExecutableRow"));

    // With a saved path the text is empty, which hides the status line until the user changes
    // something.
    showCodexExecutableStatus(
        m_codexExecutable->text().isEmpty() ? tr("Looked for on PATH and in the usual install folders.") : QString(),
        false);
    // editingFinished comes on Enter and again when the focus leaves. The modified flag lets only
    // text the user has edited through, and resetting it first keeps the same edit from being
    // applied twice.
    connect(m_codexExecutable, &QLineEdit::editingFinished, this, [this] {
        if (m_codexExecutable->isModified()) {
            m_codexExecutable->setModified(false);
            applyCodexExecutable(m_codexExecutable->text().trimmed());
        }
    });
    connect(choose, &QPushButton::clicked, this, &AccountSettingsView::chooseCodexExecutable);
}

// open() returns at once, so the chosen file is handled in the lambda and a cancelled dialog
// changes nothing. The dialog deletes itself when closed, or goes with its parent window if that
// is destroyed first.
void AccountSettingsView::chooseCodexExecutable()
{
    // Not modal and not run in a loop of its own: the answer comes back as a signal.
    auto *dialog = new QFileDialog(window(), tr("Choose the codex executable"));
    dialog->setObjectName(QStringLiteral("codexExecutableDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are included because per-user programs often lie below dot folders, such as
    // ~/.local/bin.
    dialog->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QString current = m_codexExecutable->text().trimmed();
    // Starts beside the current entry: /usr/local/bin/codex opens /usr/local/bin, and an empty
    // field opens the home folder.
    dialog->setDirectory(current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        m_codexExecutable->setText(file);
        m_codexExecutable->setModified(false);
        // Applied directly, since setText() does not emit editingFinished.
        applyCodexExecutable(file);
    });
    dialog->open();
}

// Stores a path only after CodexLocations finds no problem with it; an empty path means automatic
// lookup and is stored at once without a check. The store is refreshed only after a successful
// save, so a failure leaves both the setting and the shown usage as they were.
void AccountSettingsView::applyCodexExecutable(const QString &path)
{
    // Numbers each attempt so that only the latest may answer. If check 4 is still running when
    // attempt 5 starts, its result finds 5 in m_codexCheck and is dropped. Counting before the
    // empty case means that clearing the field also cancels a running check.
    const quint64 check = ++m_codexCheck;
    if (path.isEmpty()) {
        if (!m_store->preferences().setCodexExecutable({})) {
            showCodexExecutableStatus(tr("Could not be saved; the setting is unchanged."), true);
            return;
        }
        showCodexExecutableStatus(tr("Looked for on PATH and in the usual install folders."), false);
        m_store->refresh();
        return;
    }
    showCodexExecutableStatus(tr("Checking\u2026"), false);
    // The path may lie on a slow or hung file system: the check runs on the pool and answers on the main thread,
    // through the application object, which outlives this view (see UsageStore::refresh).
    const QPointer<AccountSettingsView> self(this);
    // The lambda copies what it needs and touches no widget on the pool thread; self is carried
    // along and dereferenced only in the queued call.
    QThreadPool::globalInstance()->start([self, path, check] {
        const std::optional<QString> problem = CodexLocations::problemWith(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, check, problem] {
                // self is null once the view has been destroyed. Since saving also happens below
                // this point, closing the settings during a check leaves the preference unchanged.
                if (!self || check != self->m_codexCheck)
                    return;
                // The rejected text stays in the field while the preference keeps its earlier
                // value, which is why the message says so.
                if (problem) {
                    self->showCodexExecutableStatus(tr("%1; the setting is unchanged.").arg(*problem), true);
                    return;
                }
                if (!self->m_store->preferences().setCodexExecutable(path)) {
                    self->showCodexExecutableStatus(tr("Could not be saved; the setting is unchanged."), true);
                    return;
                }
                self->showCodexExecutableStatus(tr("Used for the live Codex quota."), false);
                // Fetches usage again so the newly stored executable can take effect without a
                // manual sync.
                self->m_store->refresh();
            },
            Qt::QueuedConnection);
    });
}

// Single place for the line's text, visibility and colour. An empty text hides the label so it
// takes no space under the field; problem selects the warning colour, otherwise the muted one is
// restored.
void AccountSettingsView::showCodexExecutableStatus(const QString &text, bool problem)
{
    m_codexExecutableStatus->setText(text);
    m_codexExecutableStatus->setHidden(text.isEmpty());
    SettingsStyle::setTextColor(m_codexExecutableStatus, problem ? TokavaneTheme::warning() : TokavaneTheme::muted());
}

// Runs on loadingChanged and once at construction; the store alone decides whether a refresh may
// start now.
void AccountSettingsView::updateRefreshing()
{
    m_syncButton->setEnabled(m_store->canRefresh());
}

// Derives the whole section from the store's current access and folder, so it can be called at any
// time and in any order with the other updates.
void AccountSettingsView::updateHomeAccess()
{
    const bool allowed = m_store->hasHomeAccess();
    m_homeAccessValue->setText(allowed ? tr("Allowed") : tr("Required"));
    m_homeAccessButtonRow->setHidden(allowed);
    // A missing folder becomes an empty string, which hides the folder row below even if access is
    // allowed.
    const QString folder = QDir::toNativeSeparators(m_store->homeFolder().value_or(QString()));
    // Long paths keep both ends: the root tells where, the last folder which.
    m_homeFolderValue->setText(m_homeFolderValue->fontMetrics().elidedText(folder, Qt::ElideMiddle, 360));
    // The label may show a shortened path, so the tooltip and the accessible name carry the full
    // one.
    m_homeFolderValue->setToolTip(folder);
    m_homeFolderValue->setAccessibleName(folder);
    // The row shows only with both access and a known folder. Without access the button row takes
    // its place, so the two are not visible together.
    m_homeFolderRow->setHidden(!allowed || folder.isEmpty());
    update();
}

} // namespace tokavane
