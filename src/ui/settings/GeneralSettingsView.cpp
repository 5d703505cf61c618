// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/GeneralSettingsView.h"

#include "platform/LoginItem.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsToggle.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

namespace tokavane
{

namespace
{

    QString minutesLabel(int minutes)
    {
        return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
    }

    SettingsToggle *toggle(const QString &name, const QString &objectName, bool on)
    {
        auto *t = new SettingsToggle(name);
        t->setObjectName(objectName);
        t->setChecked(on);
        return t;
    }

    QLabel *value(const QString &text, const QString &objectName)
    {
        QLabel *l = SettingsStyle::label(text);
        l->setObjectName(objectName);
        SettingsStyle::makeSecondary(l);
        return l;
    }

} // namespace

GeneralSettingsView::GeneralSettingsView(UsageStore *store, LoginItem *loginItem, QWidget *parent)
    : SettingsForm(parent)
    , m_store(store)
    , m_preferences(store->preferences())
    , m_loginItem(loginItem)
{
    setObjectName(QStringLiteral("generalSettingsView"));

    m_refreshPicker = new QComboBox;
    m_refreshPicker->setObjectName(QStringLiteral("refreshIntervalPicker"));
    m_refreshPicker->setAccessibleName(QStringLiteral("Refresh interval"));
    m_refreshPicker->setFont(SettingsStyle::body());
    m_refreshPicker->setMinimumWidth(130);
    for (int minutes : refreshChoices)
        m_refreshPicker->addItem(minutesLabel(minutes), minutes);
    // A hand-edited interval that is none of the choices selects nothing, but still says what is in effect.
    const int stored = m_preferences.refreshMinutes();
    m_refreshPicker->setPlaceholderText(minutesLabel(std::max(stored, 1)));
    m_refreshPicker->setCurrentIndex(m_refreshPicker->findData(stored));
    connect(m_refreshPicker, &QComboBox::currentIndexChanged, this, &GeneralSettingsView::refreshMinutesChosen);

    SettingsSection *usage = addSection(QStringLiteral("Usage"), QStringLiteral("usageSection"));
    usage->addRow(QStringLiteral("Refresh interval"), m_refreshPicker, QStringLiteral("refreshIntervalRow"));

    m_launchAtLogin = toggle(QStringLiteral("Launch at Login"), QStringLiteral("launchAtLoginToggle"),
        m_loginItem ? m_loginItem->isEnabled() : m_preferences.launchAtLogin());
    m_showDockIcon
        = toggle(QStringLiteral("Show Dock Icon"), QStringLiteral("showDockIconToggle"), m_preferences.showDockIcon());
    connect(m_launchAtLogin, &SettingsToggle::toggled, this, &GeneralSettingsView::launchAtLoginChanged);
    connect(m_showDockIcon, &SettingsToggle::toggled, this, [this](bool on) { m_preferences.setShowDockIcon(on); });

    SettingsSection *access = addSection(QStringLiteral("App Access"), QStringLiteral("appAccessSection"));
    access->addRow(QStringLiteral("Launch at Login"), m_launchAtLogin, QStringLiteral("launchAtLoginRow"));
    access->addRow(QStringLiteral("Show Dock Icon"), m_showDockIcon, QStringLiteral("showDockIconRow"));
    access->addRow(QStringLiteral("Global Shortcut"),
        value(QLatin1String(shortcutText), QStringLiteral("globalShortcutValue")), QStringLiteral("globalShortcutRow"));

    m_showAccountEmails = toggle(QStringLiteral("Show Account Emails"), QStringLiteral("showAccountEmailsToggle"),
        m_preferences.showAccountEmails());
    m_rankingPrivate = toggle(
        QStringLiteral("Ranking Privacy"), QStringLiteral("rankingPrivacyToggle"), m_preferences.rankingPrivate());
    connect(m_showAccountEmails, &SettingsToggle::toggled, this,
        [this](bool on) { m_preferences.setShowAccountEmails(on); });
    connect(m_rankingPrivate, &SettingsToggle::toggled, this, [this](bool on) { m_preferences.setRankingPrivate(on); });

    SettingsSection *appearance = addSection(QStringLiteral("Appearance"), QStringLiteral("appearanceSection"));
    appearance->addRow(QStringLiteral("Theme"), value(QStringLiteral("Tokavane Warm"), QStringLiteral("themeValue")),
        QStringLiteral("themeRow"));
    appearance->addRow(
        QStringLiteral("Show Account Emails"), m_showAccountEmails, QStringLiteral("showAccountEmailsRow"));
    appearance->addRow(QStringLiteral("Ranking Privacy"), m_rankingPrivate, QStringLiteral("rankingPrivacyRow"));
}

GeneralSettingsView::~GeneralSettingsView() = default;

void GeneralSettingsView::refreshMinutesChosen(int index)
{
    if (index < 0)
        return;
    const int minutes = m_refreshPicker->itemData(index).toInt();
    m_preferences.setRefreshMinutes(minutes);
    m_store->setRefreshInterval(minutes);
}

void GeneralSettingsView::launchAtLoginChanged(bool on)
{
    m_preferences.setLaunchAtLogin(on);
    // The write-back of a failed change is itself a change and is handled once more; no further.
    if (m_loginItemDepth > 1)
        return;
    ++m_loginItemDepth;
    updateLoginItem(on);
    --m_loginItemDepth;
}

void GeneralSettingsView::updateLoginItem(bool on)
{
    if (!m_loginItem)
        return;
    const bool done = on ? m_loginItem->registerItem() : m_loginItem->unregisterItem();
    if (done)
        return;
    // Nothing is shown: the toggle just returns to the real state.
    m_launchAtLogin->setChecked(m_loginItem->isEnabled());
}

void GeneralSettingsView::syncLoginItemState()
{
    if (!m_loginItem)
        return;
    const bool enabled = m_loginItem->isEnabled();
    if (m_launchAtLogin->isChecked() != enabled) {
        const QSignalBlocker block(m_launchAtLogin);
        m_launchAtLogin->setChecked(enabled);
    }
    if (m_preferences.launchAtLogin() != enabled)
        m_preferences.setLaunchAtLogin(enabled);
}

void GeneralSettingsView::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    syncLoginItemState();
}

} // namespace tokavane
