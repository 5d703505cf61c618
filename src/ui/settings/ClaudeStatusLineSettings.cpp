// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ClaudeStatusLineSettings.h"

#include "store/UsageStore.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Puts one row into a settings section that shows whether the status-line command is installed
    // and lets a button install or remove it through the StatusLineInstaller. The constructor
    // builds the widgets without texts and ends in updateStatus, which asks the installer,
    // remembers the state in m_current and fills in label and button. A click goes to toggle,
    // which picks its action from m_current, refreshes the row and then reports the outcome. Both
    // paths share one message line, and m_sayingProblem records which of them wrote it last, so
    // that a refresh clears only its own text.
    bool claudeHasNoWindows(const UsageStore *store)
    {
        for (const ProviderState &state : store->states()) {
            if (state.provider == Provider::claude)
                return state.hasNoWindows;
        }
        // With no Claude state in the store, an installed command without figures reads as "no
        // figures yet".
        return false;
    }

} // namespace

// `accountHasNoWindows` matters only while no figures have arrived; the other states ignore it.
// The text for `installed` stands after the switch so that every path returns something.
QString ClaudeStatusLineSettings::stateText(StatusLineInstaller::State state, bool accountHasNoWindows)
{
    switch (state) {
    case StatusLineInstaller::State::notInstalled:
        return tr("Not installed");
    case StatusLineInstaller::State::installedNoFigures:
        return accountHasNoWindows ? tr("Installed; this account has no 5-hour limit")
                                   : tr("Installed, no figures yet");
    case StatusLineInstaller::State::installed:
        break;
    }
    return tr("Installed");
}

// The section is the QObject parent and so deletes this object. `setup` may be null, but `store`
// may not, because its signal is connected here.
ClaudeStatusLineSettings::ClaudeStatusLineSettings(
    SettingsSection *section, UsageStore *store, StatusLineInstaller *setup)
    : QObject(section)
    , m_store(store)
    , m_setup(setup)
{
    auto *label = new QWidget;
    auto *texts = new QVBoxLayout(label);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    QLabel *title = SettingsStyle::label(tr("Read Claude's limits from Claude Code"));
    title->setObjectName(QStringLiteral("claudeStatusLineTitle"));
    texts->addWidget(title);
    QLabel *explanation = SettingsStyle::caption(
        tr("After each answer Claude Code hands its status line the account's 5-hour and weekly usage. Tokavane "
           "adds its command there, keeps yours running beside it, and reads the figures on this computer."));
    explanation->setObjectName(QStringLiteral("claudeStatusLineExplanation"));
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    m_message = SettingsStyle::caption({});
    m_message->setObjectName(QStringLiteral("claudeStatusLineMessage"));
    // The text comes from the installer, so it is shown literally; automatic detection could take
    // a "<" in it for markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
    texts->addWidget(m_message);

    auto *content = new QWidget;
    auto *line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    m_state = SettingsStyle::label({});
    m_state->setObjectName(QStringLiteral("claudeStatusLineState"));
    SettingsStyle::makeSecondary(m_state);
    line->addWidget(m_state);
    m_button = new QPushButton;
    m_button->setObjectName(QStringLiteral("claudeStatusLineButton"));
    m_button->setFont(SettingsStyle::body());
    SettingsStyle::padButton(m_button);
    line->addWidget(m_button);
    section->addRow(label, content, QStringLiteral("claudeStatusLineRow"));

    connect(m_button, &QPushButton::clicked, this, &ClaudeStatusLineSettings::toggle);
    // Figures arriving turn "no figures yet" into "installed".
    connect(m_store, &UsageStore::statesChanged, this, &ClaudeStatusLineSettings::updateStatus);
    updateStatus();
}

// Runs at construction, after each click and whenever the store publishes. Without an installer
// the button is disabled, so m_current keeps its initial value.
void ClaudeStatusLineSettings::updateStatus()
{
    if (!m_setup) {
        m_state->setText(tr("Not available"));
        m_button->setText(tr("Install"));
        m_button->setEnabled(false);
        return;
    }
    const StatusLineInstaller::Status status = m_setup->status();
    m_current = status.state;
    m_state->setText(stateText(status.state, claudeHasNoWindows(m_store)));
    // Installed without figures counts as installed too, so the button offers "Remove" in both
    // cases.
    const bool installed = status.state != StatusLineInstaller::State::notInstalled;
    m_button->setText(installed ? tr("Remove") : tr("Install"));
    m_button->setAccessibleName(installed ? tr("Remove Tokavane from Claude Code's status line")
                                          : tr("Install Tokavane in Claude Code's status line"));
    // A problem in reading the settings is said until it is gone; what a click did stays until the next click.
    if (!status.problem.isEmpty()) {
        say(status.problem, true);
        m_sayingProblem = true;
    } else if (m_sayingProblem) {
        say({}, false);
        m_sayingProblem = false;
    }
}

void ClaudeStatusLineSettings::toggle()
{
    if (!m_setup)
        return;
    const StatusLineInstaller::Outcome outcome
        = m_current == StatusLineInstaller::State::notInstalled ? m_setup->install() : m_setup->uninstall();
    // The refresh comes first because it may write or clear the message line itself; the outcome
    // of the click then replaces whatever it left. Resetting m_sayingProblem afterwards marks the
    // text as a click's, so the next refresh without a problem leaves it standing.
    updateStatus();
    say(outcome.message, !outcome.done);
    m_sayingProblem = false;
}

// An empty text hides the line, so the row takes no extra height when there is nothing to say.
void ClaudeStatusLineSettings::say(const QString &text, bool problem)
{
    m_message->setText(text);
    m_message->setHidden(text.isEmpty());
    SettingsStyle::setTextColor(m_message, problem ? TokavaneTheme::warning() : TokavaneTheme::muted());
}

} // namespace tokavane
