// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ShareFolderSettings.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/ShareTexts.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsToggle.h"
#include "ui/settings/WriteFailureNote.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    /// Long enough for any host or full name; the field stops there.
    constexpr int maximumNameLength = 64;

} // namespace

// Builds the rows for sharing usage through a folder and keeps them in step with the preferences.
// There is no separate on/off value: sharing counts as on while the stored folder is not empty,
// and switching off stores an empty one. Switching on just asks the store for a folder; the switch
// turns on later, when the preferences report the new folder and showState() runs. Failed writes
// lead back to the stored state, and showProblem() adds what the store reports as wrong.
ShareFolderSettings::ShareFolderSettings(SettingsSection *section, UsageStore *store)
    : QObject(section)
    , m_store(store)
{
    Preferences &preferences = m_store->preferences();

    m_enabled = new SettingsToggle(tr("Share usage through a folder"));
    m_enabled->setObjectName(QStringLiteral("shareEnabledToggle"));
    m_enabledNote = new WriteFailureNote(QStringLiteral("shareEnabledWriteFailure"));
    section->addRow(tr("Share usage through a folder"), WriteFailureNote::beside(m_enabledNote, m_enabled),
        QStringLiteral("shareEnabledRow"));
    connect(m_enabled, &SettingsToggle::toggled, this, [this](bool on) {
        if (on) {
            // On only once a folder is chosen: the switch waits for the picker's answer.
            const QSignalBlocker block(m_enabled);
            // Done with signals blocked, since the toggled(false) it would emit lands in the
            // branch below and stores an empty folder.
            m_enabled->setChecked(false);
            m_store->requestShareFolder();
            return;
        }
        // After a failed write the old folder is still stored, so showState() turns the switch on
        // again.
        if (!m_enabledNote->sayUnlessSaved(m_store->preferences().setShareFolder({})))
            showState();
    });
    // A folder chosen in the picker is not stored by this class, so a failure to store it arrives
    // as a signal and is reported in the same note as the switch's own.
    connect(m_store, &UsageStore::shareFolderNotSaved, m_enabledNote,
        [this] { m_enabledNote->say(WriteFailureNote::tr(WriteFailureNote::settingsText)); });

    m_folderRow = section->addRow(tr("Folder"), folderRow(), QStringLiteral("shareFolderRow"));

    // The stored name is passed on just when the key exists. Otherwise the field stays empty and
    // the default shows as its placeholder, so a default is not mistaken for a name the user
    // typed.
    section->addRow(tr("This machine"),
        nameField(QStringLiteral("shareMachineNameField"), tr("This machine's name"),
            Preferences::defaultShareMachineName(),
            preferences.contains(QLatin1String(Preferences::shareMachineNameKey)) ? preferences.shareMachineName()
                                                                                  : QString(),
            [](UsageStore *s, const QString &name) { return s->preferences().setShareMachineName(name); }),
        QStringLiteral("shareMachineNameRow"));
    section->addRow(tr("Your name"),
        nameField(QStringLiteral("sharePersonNameField"), tr("Your name"), Preferences::defaultSharePersonName(),
            preferences.contains(QLatin1String(Preferences::sharePersonNameKey)) ? preferences.sharePersonName()
                                                                                 : QString(),
            [](UsageStore *s, const QString &name) { return s->preferences().setSharePersonName(name); }),
        QStringLiteral("sharePersonNameRow"));

    m_projectNames = new SettingsToggle(tr("Share project names"));
    m_projectNames->setObjectName(QStringLiteral("shareProjectNamesToggle"));
    auto *projectNote = new WriteFailureNote(QStringLiteral("shareProjectNamesWriteFailure"));
    section->addRow(tr("Share project names"), WriteFailureNote::beside(projectNote, m_projectNames),
        QStringLiteral("shareProjectNamesRow"));
    // The list of shared items is not touched here after a successful write; it follows from the
    // preferences' change signal.
    connect(m_projectNames, &SettingsToggle::toggled, this, [this, projectNote](bool on) {
        if (!projectNote->sayUnlessSaved(m_store->preferences().setShareProjectNames(on)))
            showState();
    });

    m_problem = SettingsStyle::caption({});
    m_problem->setObjectName(QStringLiteral("shareProblemValue"));
    // Said by the store of a folder on disk: shown as it stands, never as markup.
    m_problem->setTextFormat(Qt::PlainText);
    SettingsStyle::setTextColor(m_problem, TokavaneTheme::warning());
    m_problemRow = section->addRow(tr("Problem"), m_problem, QStringLiteral("shareProblemRow"));

    auto *shared = new QWidget;
    shared->setMinimumWidth(480);
    auto *column = new QVBoxLayout(shared);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_sharedItems = SettingsStyle::caption({});
    m_sharedItems->setObjectName(QStringLiteral("sharedItemsList"));
    m_sharedItems->setTextFormat(Qt::PlainText);
    column->addWidget(m_sharedItems);
    QLabel *stop = SettingsStyle::caption(ShareTexts::howToStop());
    stop->setObjectName(QStringLiteral("shareStopNote"));
    stop->setTextFormat(Qt::PlainText);
    column->addWidget(stop);
    section->addRow(tr("What is shared"), shared, QStringLiteral("sharedItemsRow"));

    // A change of the folder also clears the note, because an earlier failure no longer describes
    // what is stored. A change of the project names leaves the note as it is.
    connect(&preferences, &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::shareFolderKey)) {
            m_enabledNote->say({});
            showState();
        } else if (key == QLatin1String(Preferences::shareProjectNamesKey)) {
            showState();
        }
    });
    connect(m_store, &UsageStore::sharedMachinesChanged, this, &ShareFolderSettings::showProblem);
    // Has to come last, since it uses the switches, the labels and the rows created above.
    showState();
}

// Creates m_folder, which showState() fills, and a button that opens the same request as the
// switch. The button leaves the current folder and the switch untouched while the user chooses.
QWidget *ShareFolderSettings::folderRow()
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_folder = SettingsStyle::label({});
    m_folder->setObjectName(QStringLiteral("shareFolderValue"));
    m_folder->setTextFormat(Qt::PlainText);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SettingsStyle::makeSecondary(m_folder);
    row->addWidget(m_folder);
    auto *change = new QPushButton(tr("Change\u2026"));
    change->setObjectName(QStringLiteral("changeShareFolderButton"));
    change->setAccessibleName(tr("Change Shared Folder"));
    change->setFont(SettingsStyle::body());
    SettingsStyle::padButton(change);
    connect(change, &QPushButton::clicked, this, [this] { m_store->requestShareFolder(); });
    row->addWidget(change);
    return box;
}

// Makes a name field that writes through `store`, a plain function pointer. The lambdas passed in
// therefore cannot capture anything and get the UsageStore as an argument.
QLineEdit *ShareFolderSettings::nameField(const QString &objectName, const QString &accessibleName,
    const QString &placeholder, const QString &stored, bool (*store)(UsageStore *, const QString &))
{
    auto *field = new QLineEdit(stored);
    field->setObjectName(objectName);
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText(placeholder);
    field->setMaxLength(maximumNameLength);
    field->setClearButtonEnabled(true);
    field->setFont(SettingsStyle::body());
    field->setMinimumWidth(240);
    connect(field, &QLineEdit::editingFinished, this, [this, field, store] {
        // editingFinished comes on Enter and again when the field loses focus. The modified flag
        // lets through just the texts the user has edited, so passing through the field writes
        // nothing.
        if (!field->isModified())
            return;
        // Reset before the write, so that losing focus after Enter does not store the same text
        // twice.
        field->setModified(false);
        // Not stored: the field goes back to what is, and the placeholder shows the default again.
        if (!store(m_store, field->text()))
            field->undo();
    });
    return field;
}

// Rereads the preferences and sets the widgets from them, so it serves the first display, later
// changes and the return after a failed write alike.
void ShareFolderSettings::showState()
{
    const Preferences &preferences = m_store->preferences();
    const QString folder = preferences.shareFolder();
    const bool on = !folder.isEmpty();
    {
        // Without the blocker, setChecked(true) would run the toggled handler, which turns the
        // switch back off and asks for a folder again.
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(on);
    }
    const QString shown = QDir::toNativeSeparators(folder);
    // Cut in the middle to fit 360 pixels, which keeps the start and the last folder name of a
    // long path in view. The full path stays available as tooltip and accessible name.
    m_folder->setText(m_folder->fontMetrics().elidedText(shown, Qt::ElideMiddle, 360));
    m_folder->setToolTip(shown);
    m_folder->setAccessibleName(shown);
    m_folderRow->setHidden(!on);
    {
        const QSignalBlocker block(m_projectNames);
        m_projectNames->setChecked(preferences.shareProjectNames());
    }
    // The list depends on whether project names are shared, so it is rebuilt along with that
    // switch.
    m_sharedItems->setText(ShareTexts::sharedList(preferences.shareProjectNames()));
    showProblem();
}

// Shows the problem row just while a folder is set; with sharing off, a problem the store still
// reports stays hidden.
void ShareFolderSettings::showProblem()
{
    const std::optional<QString> problem = m_store->shareProblem();
    const bool shown = problem && !m_store->preferences().shareFolder().isEmpty();
    m_problem->setText(shown ? *problem : QString());
    m_problemRow->setHidden(!shown);
    // The section draws hairlines between its visible rows, so it is repainted after a row has
    // been shown or hidden.
    if (QWidget *section = m_problemRow->parentWidget())
        section->update();
}

} // namespace tokavane
