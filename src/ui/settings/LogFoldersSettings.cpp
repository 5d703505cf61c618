// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/LogFoldersSettings.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Presentation.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/WriteFailureNote.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Fills a settings section with one row per service for its log folders, plus a row for
    // forgetting kept history. The constructor builds the widgets once; afterwards showFolders()
    // rewrites their contents from two sources, the folders stored in the preferences and the
    // folders the store's last load lists. Adding a folder is left to the store, while removing
    // one writes the preferences here and then asks for a fresh history read. Between those two
    // moments m_removed hides the folder that the last load still names. Signals from the store
    // and the preferences bring the rows up to date.
    QString capitalKey(Provider provider)
    {
        return provider == Provider::claude ? QStringLiteral("Claude") : QStringLiteral("Codex");
    }

} // namespace

LogFoldersSettings::LogFoldersSettings(SettingsSection *section, UsageStore *store)
    : QObject(section)
    , m_store(store)
{
    // The arrays filled here are indexed by the provider's numeric value, so that value has to
    // stay below 2, the size of m_folders, m_added, m_removeNotes and m_removed.
    for (const Provider provider : allProviders) {
        auto *content = new QWidget;
        // Room for a folder's path on one line, beside the service's name.
        content->setMinimumWidth(480);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        QLabel *folders = SettingsStyle::caption({});
        folders->setObjectName(providerKey(provider) + QStringLiteral("LogFolders"));
        folders->setTextFormat(Qt::PlainText);
        folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
        folders->setWordWrap(true);
        column->addWidget(folders);
        m_folders[std::size_t(provider)] = folders;
        // A container of its own for the removable rows, so that showAddedFolders() can empty its
        // layout without touching the caption above or the note and button below.
        auto *added = new QWidget;
        added->setObjectName(providerKey(provider) + QStringLiteral("AddedLogFolders"));
        auto *addedRows = new QVBoxLayout(added);
        addedRows->setContentsMargins(0, 0, 0, 0);
        addedRows->setSpacing(4);
        column->addWidget(added);
        m_added[std::size_t(provider)] = addedRows;
        auto *note = new WriteFailureNote(providerKey(provider) + QStringLiteral("LogFolderRemoveFailure"));
        note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(note);
        m_removeNotes[std::size_t(provider)] = note;
        auto *add = new QPushButton(tr("Add Folder\u2026"));
        add->setObjectName(QStringLiteral("add") + capitalKey(provider) + QStringLiteral("LogFolderButton"));
        add->setAccessibleName(tr("Add %1 Log Folder").arg(providerName(provider)));
        add->setFont(SettingsStyle::body());
        SettingsStyle::padButton(add);
        // Nothing is redrawn on the click itself: the new folder appears when the store or the
        // preferences report a change.
        connect(add, &QPushButton::clicked, this, [this, provider] { m_store->requestLogFolder(provider); });
        column->addWidget(add, 0, Qt::AlignLeft);
        section->addRow(providerName(provider), content, providerKey(provider) + QStringLiteral("LogFoldersRow"));
    }

    auto *forgetBox = new QWidget;
    forgetBox->setMinimumWidth(480);
    auto *forgetColumn = new QVBoxLayout(forgetBox);
    forgetColumn->setContentsMargins(0, 0, 0, 0);
    forgetColumn->setSpacing(6);
    // Looked up once, so the sentence chosen here stays for the life of the widget. It names the
    // directory that holds the index file, not the file itself.
    const std::optional<std::filesystem::path> index = m_store->historyIndexFile();
    QLabel *kept = SettingsStyle::caption(index
            ? tr("Token counts of logs the tools have deleted are kept in %1, so older days stay in the charts. No "
                 "log text is kept.")
                  .arg(QDir::toNativeSeparators(QString::fromStdString(index->parent_path().string())))
            : tr("Nothing is kept for this session."));
    kept->setObjectName(QStringLiteral("historyKeptNote"));
    kept->setWordWrap(true);
    forgetColumn->addWidget(kept);
    auto *forget = new QPushButton(tr("Forget History\u2026"));
    forget->setObjectName(QStringLiteral("forgetHistoryButton"));
    forget->setAccessibleName(tr("Forget History"));
    forget->setFont(SettingsStyle::body());
    SettingsStyle::padButton(forget);
    connect(forget, &QPushButton::clicked, this, &LogFoldersSettings::askToForget);
    forgetColumn->addWidget(forget, 0, Qt::AlignLeft);
    section->addRow(tr("Kept history"), forgetBox, QStringLiteral("forgetHistoryRow"));

    // The connections are made after the loop has filled the label and layout arrays, which
    // showFolders() uses without a null check.
    connect(m_store, &UsageStore::logFoldersChanged, this, &LogFoldersSettings::showFolders);
    connect(m_store, &UsageStore::activityChanged, this, [this] {
        // The read after a removal is done: what the last load lists is what is read now.
        if (!m_store->isIdle() || (m_removed[0].isEmpty() && m_removed[1].isEmpty()))
            return;
        // Cleared for both services together, and before showFolders() runs, because that method
        // filters by this list. From here on a folder that the load still lists is shown again,
        // for example one that the tools use by themselves.
        m_removed = {};
        showFolders();
    });
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::claudeLogFoldersKey)
            || key == QLatin1String(Preferences::codexLogFoldersKey))
            showFolders();
    });
    // The first fill; without it the labels stay empty until some signal arrives.
    showFolders();
}

// Splits the folders of each service in two: those stored in the preferences get rows with a
// button, and the rest of what the last load lists goes into the plain label. Both are brought to
// the same cleaned, native spelling first, since the comparison is by text.
void LogFoldersSettings::showFolders()
{
    for (const Provider provider : allProviders) {
        const std::size_t i = std::size_t(provider);
        QStringList added;
        for (const QString &folder : m_store->preferences().logFolders(provider))
            added << QDir::toNativeSeparators(QDir::cleanPath(folder));
        QStringList lines;
        for (const std::filesystem::path &folder : m_store->logFolders(provider)) {
            const QString shown = QDir::toNativeSeparators(QDir::cleanPath(QString::fromStdString(folder.string())));
            // Three reasons to leave a folder out of the label: it has its own removable row, it
            // was just removed, or it is already listed. With "/data/logs/" stored and
            // "/data/logs" loaded, both become "/data/logs", so the folder appears once, in its
            // row.
            if (!added.contains(shown) && !m_removed[i].contains(shown) && !lines.contains(shown))
                lines << shown;
        }
        // An empty list also occurs when the loaded folders were all filtered out above, not just
        // before the first load.
        m_folders[i]->setText(
            lines.isEmpty() ? tr("Shown after the first refresh with home folder access") : lines.join(u'\n'));
        showAddedFolders(provider, added);
    }
}

// Rebuilds the rows from scratch instead of comparing old and new. The strings in `added` are in
// display form, and removeFolder() relies on getting them back in that form.
void LogFoldersSettings::showAddedFolders(Provider provider, const QStringList &added)
{
    QVBoxLayout *rows = m_added[std::size_t(provider)];
    // Hidden and taken out at once, deleted later: this may run from the click of one of these rows' buttons.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it leaves the widget alone, which is
        // why the row needs its own deleteLater().
        delete item;
    }
    for (const QString &folder : added) {
        auto *row = new QWidget;
        row->setObjectName(providerKey(provider) + QStringLiteral("AddedLogFolder"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QLabel *path = SettingsStyle::caption(folder);
        path->setObjectName(QStringLiteral("addedLogFolderPath"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(path, 1, Qt::AlignVCenter);
        auto *remove = new QPushButton(tr("Remove"));
        remove->setObjectName(QStringLiteral("remove") + capitalKey(provider) + QStringLiteral("LogFolderButton"));
        remove->setAccessibleName(tr("Remove %1").arg(folder));
        remove->setFont(SettingsStyle::body());
        SettingsStyle::padButton(remove);
        // The folder is captured by value because `added` belongs to the caller and is gone by the
        // time of a click.
        connect(remove, &QPushButton::clicked, this, [this, provider, folder] { removeFolder(provider, folder); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        rows->addWidget(row);
        // Has to come after addWidget(), which gives the row its parent; a widget shown without a
        // parent would open as a window of its own.
        row->show();
    }
}

// Takes the folder in display form and drops the stored entries that match it, keeping the others
// in their stored spelling. With "/a/logs/" and "/b" stored, removing "/a/logs" stores just "/b".
void LogFoldersSettings::removeFolder(Provider provider, const QString &folder)
{
    const std::size_t i = std::size_t(provider);
    QStringList kept;
    for (const QString &stored : m_store->preferences().logFolders(provider)) {
        if (QDir::toNativeSeparators(QDir::cleanPath(stored)) != folder)
            kept << stored;
    }
    // Noted before the write, so that if the preferences signal a change during it, showFolders()
    // already leaves the folder out of the label. Otherwise it would move from its row into the
    // list of the tools' own folders.
    m_removed[i] << folder;
    const bool saved = m_store->preferences().setLogFolders(provider, kept);
    // Not stored: the folder stays listed and read, with a word on why.
    if (!m_removeNotes[i]->sayUnlessSaved(saved)) {
        // Takes back the one entry added above; earlier removals still waiting for their read stay
        // in the list.
        m_removed[i].removeOne(folder);
        return;
    }
    showFolders();
    // Comes after the write, so that the read starts from the shortened list. Once the store is
    // idle again, the activityChanged handler empties m_removed.
    m_store->refreshHistory();
}

// Shows at most one confirmation at a time and forgets nothing by itself; the store is called from
// the box's button handler.
void LogFoldersSettings::askToForget()
{
    // The pointer is a QPointer and turns null when the box is deleted. The visibility test covers
    // a box that is closed but still waiting for its deletion.
    if (m_confirmation && m_confirmation->isVisible()) {
        m_confirmation->raise();
        return;
    }
    // Not modal: the settings window's own loop goes on, and the answer comes back through finished().
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Forget History?"),
        tr("Tokavane forgets the token counts it kept of logs that Claude Code and Codex have deleted. The logs still "
           "on disk are read again; nothing else changes."),
        QMessageBox::NoButton, m_folders[0]->window());
    box->setObjectName(QStringLiteral("forgetHistoryConfirmation"));
    QPushButton *confirm = box->addButton(tr("Forget"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmForgetHistoryButton"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelForgetHistoryButton"));
    // Enter then cancels, so clearing the history takes a deliberate choice of the other button.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Compared by button, so Cancel, or Escape acting as Cancel, does nothing here.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton *button) {
        if (button == confirm)
            m_store->forgetHistory();
    });
    m_confirmation = box;
    // Returns at once, without the nested event loop that exec() would run.
    box->open();
}

} // namespace tokavane
