// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/GeneralSettingsView.h"

#include "platform/Autostart.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsToggle.h"
#include "ui/settings/ShortcutStatusRow.h"
#include "ui/settings/WriteFailureNote.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

namespace tokavane
{

namespace
{

    // Builds the form's usage, access and appearance sections and writes each change of a toggle
    // or picker to the preferences at once. When a write fails, a note beside the control says so
    // and the control goes back to the stored value. A new refresh interval is also passed to the
    // store once it is saved. "Start at Login" works differently when there is an Autostart: the
    // login item is then the truth, the preference only follows it, and the toggle is compared
    // with it again each time the tab is shown.
    QString minutesLabel(int minutes)
    {
        // The singular is a string of its own because, without a loaded translation, "%n minutes"
        // only has its number filled in and would read "1 minutes".
        return minutes == 1 ? GeneralSettingsView::tr("1 minute")
                            : GeneralSettingsView::tr("%n minutes", nullptr, minutes);
    }

    // The state is set before the caller connects any signal, so showing the stored value does not
    // count as a change.
    SettingsToggle *toggle(const QString &name, const QString &objectName, bool on)
    {
        auto *t = new SettingsToggle(name);
        t->setObjectName(objectName);
        t->setChecked(on);
        return t;
    }

    // The macro only marks the text for translation; updateAutostart looks it up with tr(). The
    // context given here must be the class's full name, or that lookup finds no translation.
    constexpr auto autostartWriteText
        = QT_TRANSLATE_NOOP("tokavane::GeneralSettingsView", "Not saved: the autostart entry cannot be written.");
    constexpr auto autostartRemoveText
        = QT_TRANSLATE_NOOP("tokavane::GeneralSettingsView", "Not saved: the autostart entry cannot be removed.");

    using SettingsStyle::value;

} // namespace

// `store` must not be null, since its preferences are bound to a reference here. `autostart` may
// be null, and "Start at Login" then works on the stored preference alone.
GeneralSettingsView::GeneralSettingsView(
    UsageStore *store, Autostart *autostart, QWidget *parent, GlobalShortcut *shortcut)
    : SettingsForm(parent)
    , m_store(store)
    , m_preferences(store->preferences())
    , m_autostart(autostart)
{
    setObjectName(QStringLiteral("generalSettingsView"));

    m_refreshPicker = new QComboBox;
    m_refreshPicker->setObjectName(QStringLiteral("refreshIntervalPicker"));
    m_refreshPicker->setAccessibleName(tr("Refresh interval"));
    m_refreshPicker->setFont(SettingsStyle::body());
    m_refreshPicker->setMinimumWidth(130);
    for (int minutes : refreshChoices)
        m_refreshPicker->addItem(minutesLabel(minutes), minutes);
    // A hand-edited interval that is none of the choices selects nothing, but still says what is in effect.
    const int stored = m_preferences.refreshMinutes();
    // The placeholder shows only while nothing is selected. A stored 7 is not among the choices,
    // so findData gives -1 and the picker reads "7 minutes"; a stored 0 or less reads "1 minute".
    m_refreshPicker->setPlaceholderText(minutesLabel(std::max(stored, 1)));
    // This must come before the connection below. Adding the first item has already selected it,
    // and either change would otherwise be handled as a choice by the user and written.
    m_refreshPicker->setCurrentIndex(m_refreshPicker->findData(stored));
    connect(m_refreshPicker, &QComboBox::currentIndexChanged, this, &GeneralSettingsView::refreshMinutesChosen);
    m_refreshNote = new WriteFailureNote(QStringLiteral("refreshIntervalWriteFailure"));

    SettingsSection *usage = addSection(tr("Usage"), QStringLiteral("usageSection"));
    usage->setCompact(true);
    usage->addRow(tr("Refresh interval"), WriteFailureNote::beside(m_refreshNote, m_refreshPicker),
        QStringLiteral("refreshIntervalRow"));

    // The login item can differ from the stored value, so it is asked first when there is one.
    m_startAtLogin = toggle(tr("Start at Login"), QStringLiteral("startAtLoginToggle"),
        m_autostart ? m_autostart->isEnabled() : m_preferences.startAtLogin());
    m_showInTaskbar
        = toggle(tr("Show in Taskbar"), QStringLiteral("showInTaskbarToggle"), m_preferences.showInTaskbar());
    m_startAtLoginNote = new WriteFailureNote(QStringLiteral("startAtLoginWriteFailure"));
    auto *dockNote = new WriteFailureNote(QStringLiteral("showInTaskbarWriteFailure"));
    connect(m_startAtLogin, &SettingsToggle::toggled, this, &GeneralSettingsView::startAtLoginChanged);
    // "Start at Login" has a handler of its own because it may have to change the login item as
    // well; this toggle is only a stored value.
    bindToggle(m_showInTaskbar, dockNote, &Preferences::setShowInTaskbar, &Preferences::showInTaskbar);

    SettingsSection *access = addSection(tr("App Access"), QStringLiteral("appAccessSection"));
    access->setCompact(true);
    access->addRow(tr("Start at Login"), WriteFailureNote::beside(m_startAtLoginNote, m_startAtLogin),
        QStringLiteral("startAtLoginRow"));
    access->addRow(
        tr("Show in Taskbar"), WriteFailureNote::beside(dockNote, m_showInTaskbar), QStringLiteral("showInTaskbarRow"));
    // A form taller than the window squeezes its rows down to their least height, which a row's fixed minimum sets
    // below this one's lines: it goes by its content instead, and the form scrolls.
    QWidget *shortcutRow
        = access->addRow(tr("Global Shortcut"), new ShortcutStatusRow(shortcut), QStringLiteral("globalShortcutRow"));
    shortcutRow->setMinimumHeight(0);
    shortcutRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    m_showAccountEmails = toggle(
        tr("Show Account Emails"), QStringLiteral("showAccountEmailsToggle"), m_preferences.showAccountEmails());
    m_rankingPrivate
        = toggle(tr("Ranking Privacy"), QStringLiteral("rankingPrivacyToggle"), m_preferences.rankingPrivate());
    auto *emailsNote = new WriteFailureNote(QStringLiteral("showAccountEmailsWriteFailure"));
    auto *rankingNote = new WriteFailureNote(QStringLiteral("rankingPrivacyWriteFailure"));
    bindToggle(m_showAccountEmails, emailsNote, &Preferences::setShowAccountEmails, &Preferences::showAccountEmails);
    bindToggle(m_rankingPrivate, rankingNote, &Preferences::setRankingPrivate, &Preferences::rankingPrivate);

    SettingsSection *appearance = addSection(tr("Appearance"), QStringLiteral("appearanceSection"));
    appearance->setCompact(true);
    appearance->addRow(tr("Theme"), themePicker(), QStringLiteral("themeRow"));
    appearance->addRow(tr("Show Account Emails"), WriteFailureNote::beside(emailsNote, m_showAccountEmails),
        QStringLiteral("showAccountEmailsRow"));
    appearance->addRow(tr("Ranking Privacy"), WriteFailureNote::beside(rankingNote, m_rankingPrivate),
        QStringLiteral("rankingPrivacyRow"));
    appearance->addRow(tr("Tray shows"), trayShowsPicker(), QStringLiteral("trayShowsRow"));
}

GeneralSettingsView::~GeneralSettingsView() = default;

// The setter and getter are passed as member pointers, so one handler serves every plain on/off
// preference. They have to belong to the same preference, because the getter supplies the value
// shown after a failed write.
void GeneralSettingsView::bindToggle(
    SettingsToggle *toggle, WriteFailureNote *note, bool (Preferences::*set)(bool), bool (Preferences::*get)() const)
{
    connect(toggle, &SettingsToggle::toggled, this, [this, toggle, note, set, get](bool on) {
        if (note->sayUnlessSaved((m_preferences.*set)(on)))
            return;
        // The way back is made silently; otherwise it would arrive here as another change and be
        // written in turn.
        const QSignalBlocker block(toggle);
        toggle->setChecked((m_preferences.*get)());
    });
}

QWidget *GeneralSettingsView::themePicker()
{
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("themePicker"));
    picker->setAccessibleName(tr("Theme"));
    picker->setFont(SettingsStyle::body());
    picker->addItem(tr("Tokavane Warm"), int(Appearance::warm));
    picker->addItem(tr("Tokavane Warm Dark"), int(Appearance::warmDark));
    picker->addItem(tr("Follow the Desktop"), int(Appearance::followDesktop));
    // Selected before the connection is made, so opening the form does not write the theme back.
    picker->setCurrentIndex(picker->findData(int(m_preferences.appearance())));
    picker->setToolTip(tr("Warm paper, its dark variant, or whichever of the two matches the desktop's light or "
                          "dark preference"));
    auto *note = new WriteFailureNote(QStringLiteral("themeWriteFailure"));
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, note](int index) {
        // The index is tested first because -1 has no item data: it would convert to 0 and be
        // stored as if that theme had been chosen. The write happens inside the condition, so the
        // lines below run only when it failed.
        if (index < 0 || note->sayUnlessSaved(m_preferences.setAppearance(Appearance(picker->itemData(index).toInt()))))
            return;
        const QSignalBlocker block(picker);
        picker->setCurrentIndex(picker->findData(int(m_preferences.appearance())));
    });
    return WriteFailureNote::beside(note, picker);
}

// Works like themePicker: the enum value travels as item data, and a failed write puts the stored
// choice back with signals blocked.
QWidget *GeneralSettingsView::trayShowsPicker()
{
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("trayShowsPicker"));
    picker->setAccessibleName(tr("Tray shows"));
    picker->setFont(SettingsStyle::body());
    picker->addItem(tr("The 5-hour windows"), int(TrayShows::fiveHourWindows));
    picker->addItem(tr("The window nearest its limit"), int(TrayShows::nearestLimit));
    picker->setCurrentIndex(picker->findData(int(m_preferences.trayShows())));
    picker->setToolTip(tr("The number in the tray icon: the highest use of the services' 5-hour windows, or of "
                          "whichever window is nearest its limit, weekly windows and Claude's estimate included"));
    auto *note = new WriteFailureNote(QStringLiteral("trayShowsWriteFailure"));
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, note](int index) {
        if (index < 0 || note->sayUnlessSaved(m_preferences.setTrayShows(TrayShows(picker->itemData(index).toInt()))))
            return;
        const QSignalBlocker block(picker);
        picker->setCurrentIndex(picker->findData(int(m_preferences.trayShows())));
    });
    return WriteFailureNote::beside(note, picker);
}

// The order is save first, then apply, so that the store's timer never runs on an interval that
// was not saved.
void GeneralSettingsView::refreshMinutesChosen(int index)
{
    // A picker without a selection has no minutes to offer; its data would read as 0.
    if (index < 0)
        return;
    const int minutes = m_refreshPicker->itemData(index).toInt();
    if (!m_refreshNote->sayUnlessSaved(m_preferences.setRefreshMinutes(minutes))) {
        // Not stored: the picker and the timer stay with the interval in effect.
        const QSignalBlocker block(m_refreshPicker);
        // If the interval in effect is not one of the choices, this selects nothing and the
        // placeholder shows again.
        m_refreshPicker->setCurrentIndex(m_refreshPicker->findData(m_preferences.refreshMinutes()));
        return;
    }
    m_store->setRefreshInterval(minutes);
}

// Handles the user's change and also the one updateAutostart makes when it puts the toggle back.
// Suppose switching on fails: `true` is stored, registerItem fails, and the toggle returns to off.
// That calls this method again at depth 1, which stores `false` and calls unregisterItem.
void GeneralSettingsView::startAtLoginChanged(bool on)
{
    // Only a change by the user clears the old message. A nested call must leave it, as
    // updateAutostart has just written there why the change failed.
    if (m_autostartDepth == 0)
        m_startAtLoginNote->say({});
    // Written before the depth is looked at, so the preference follows the toggle in nested calls
    // too.
    const bool saved = m_preferences.setStartAtLogin(on);
    if (!m_autostart) {
        // Without a login item the stored value is all there is.
        if (!m_startAtLoginNote->sayUnlessSaved(saved)) {
            const QSignalBlocker block(m_startAtLogin);
            m_startAtLogin->setChecked(m_preferences.startAtLogin());
        }
        return;
    }
    // With one, the stored value only mirrors the login item, which is the state shown.
    // The write-back of a failed change is itself a change and is handled once more; no further.
    if (m_autostartDepth > 1)
        return;
    // The depth is 1 during the user's change and 2 during the write-back. If that fails as well
    // and flips the toggle once more, the third call stores the value and returns above, so two
    // failing operations cannot call each other without end.
    ++m_autostartDepth;
    updateAutostart(on);
    --m_autostartDepth;
}

// Needs a login item; startAtLoginChanged returns earlier when there is none.
void GeneralSettingsView::updateAutostart(bool on)
{
    const bool done = on ? m_autostart->registerItem() : m_autostart->unregisterItem();
    if (done)
        return;
    // The toggle returns to the real state, with a word on why.
    m_startAtLoginNote->say(tr(on ? autostartWriteText : autostartRemoveText));
    // Signals are left on here, unlike in the other handlers: the toggle's change has to reach
    // startAtLoginChanged so that the preference goes back as well. The state is asked for again
    // rather than taken as the opposite of `on`.
    m_startAtLogin->setChecked(m_autostart->isEnabled());
}

// Brings the toggle and the preference in line with the login item, which may have been changed
// elsewhere since it was last read.
void GeneralSettingsView::syncAutostartState()
{
    if (!m_autostart)
        return;
    const bool enabled = m_autostart->isEnabled();
    if (m_startAtLogin->isChecked() != enabled) {
        // The login item already has this state, so the change must not reach startAtLoginChanged,
        // which would register or remove it again.
        const QSignalBlocker block(m_startAtLogin);
        m_startAtLogin->setChecked(enabled);
    }
    // Compared first so that showing the tab writes nothing when the two already agree.
    if (m_preferences.startAtLogin() != enabled)
        m_preferences.setStartAtLogin(enabled);
}

// The constructor reads the login item only once, while the form can be hidden and shown many
// times, so each showing checks it again.
void GeneralSettingsView::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    syncAutostartState();
}

} // namespace tokavane
