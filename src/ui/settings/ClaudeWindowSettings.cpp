// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ClaudeWindowSettings.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/WriteFailureNote.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace tokavane
{

// Lets the user choose between the largest past window and a typed token budget as the measure for
// Claude's window, and tells how large that past window was. A change in either control is written
// to the preferences, after which showStored fills both controls from what the preferences now
// hold, so a failed write puts the old value back. The caption below is independent of this:
// updateLargestWindow rewrites it from the store's states whenever they change.
ClaudeWindowSettings::ClaudeWindowSettings(SettingsSection *section, UsageStore *store)
    : QObject(section)
    , m_store(store)
    , m_preferences(store->preferences())
{
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("claudeReferencePicker"));
    m_picker->setAccessibleName(tr("Measure Claude's window against"));
    m_picker->setFont(SettingsStyle::body());
    // Each item carries its enum value as data. showStored finds the row by that value and
    // referenceChosen converts it back, so the order of the items carries no meaning.
    m_picker->addItem(tr("Your largest past window"), int(WindowReferenceKind::largestWindow));
    m_picker->addItem(tr("A token budget"), int(WindowReferenceKind::budget));
    m_pickerNote = new WriteFailureNote(QStringLiteral("claudeReferenceWriteFailure"));
    section->addRow(tr("Measure Claude's window against"), WriteFailureNote::beside(m_pickerNote, m_picker),
        QStringLiteral("claudeReferenceRow"));

    m_budget = new QLineEdit;
    m_budget->setObjectName(QStringLiteral("claudeBudgetField"));
    m_budget->setAccessibleName(tr("Token budget"));
    m_budget->setFont(SettingsStyle::body());
    m_budget->setPlaceholderText(tr("tokens per window"));
    m_budget->setFixedWidth(160);
    m_budget->setAlignment(Qt::AlignRight);
    // Whole numbers only, up to 18 digits so that every accepted text fits a 64-bit count; empty is accepted so that
    // clearing the field and leaving it puts the stored budget back.
    m_budget->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,18}")), m_budget));
    m_budgetNote = new WriteFailureNote(QStringLiteral("claudeBudgetWriteFailure"));
    section->addRow(
        tr("Token budget"), WriteFailureNote::beside(m_budgetNote, m_budget), QStringLiteral("claudeBudgetRow"));

    m_largest = SettingsStyle::caption({});
    m_largest->setObjectName(QStringLiteral("claudeLargestWindowNote"));
    m_largest->setWordWrap(true);
    section->addWidgetRow(m_largest, QStringLiteral("claudeLargestWindowRow"));

    showStored();
    updateLargestWindow();
    connect(m_picker, &QComboBox::currentIndexChanged, this, &ClaudeWindowSettings::referenceChosen);
    connect(m_budget, &QLineEdit::editingFinished, this, &ClaudeWindowSettings::budgetConfirmed);
    connect(m_store, &UsageStore::statesChanged, this, &ClaudeWindowSettings::updateLargestWindow);
}

// Makes the controls match the preferences, overwriting any text in the budget field. With no
// stored budget the field is emptied.
void ClaudeWindowSettings::showStored()
{
    const WindowReferenceKind kind = m_preferences.claudeWindowReference();
    {
        // Without the blocker, moving the picker would emit currentIndexChanged and make
        // referenceChosen write the value just read.
        const QSignalBlocker block(m_picker);
        m_picker->setCurrentIndex(m_picker->findData(int(kind)));
    }
    const std::optional<std::int64_t> budget = m_preferences.claudeWindowBudget();
    m_budget->setText(budget ? QString::number(qlonglong(*budget)) : QString());
    // While the largest window is the measure, a stored budget stays visible but cannot be edited.
    m_budget->setEnabled(kind == WindowReferenceKind::budget);
}

void ClaudeWindowSettings::referenceChosen(int index)
{
    const auto kind = WindowReferenceKind(m_picker->itemData(index).toInt());
    m_pickerNote->sayUnlessSaved(m_preferences.setClaudeWindowReference(kind));
    showStored();
    // The field is enabled only if the budget choice is what the preferences hold, and empty only
    // if no budget is stored. In that case the focus moves there, since a number is still needed.
    if (m_budget->isEnabled() && m_budget->text().isEmpty())
        m_budget->setFocus(Qt::OtherFocusReason);
}

void ClaudeWindowSettings::budgetConfirmed()
{
    bool ok = false;
    const qlonglong tokens = m_budget->text().toLongLong(&ok);
    // An empty field fails the conversion and "0" converts but is below 1. Both bring the stored
    // budget back, but only "0" gets a message, because clearing the field is a way to cancel.
    if (!ok || tokens < 1) {
        m_budgetNote->say(m_budget->text().isEmpty() ? QString() : tr("Enter at least 1 token."));
        showStored();
        return;
    }
    // An unset budget equals no number, so a first budget goes on to be saved. Confirming the
    // stored one again writes nothing but removes an old message: after a rejected "0" the field
    // shows the stored number again, and Return on it clears the note.
    if (m_preferences.claudeWindowBudget() == tokens) {
        m_budgetNote->say({});
        return;
    }
    // Showing the stored value afterwards also tidies the text: "007" is saved as 7 and then reads
    // "7".
    m_budgetNote->sayUnlessSaved(m_preferences.setClaudeWindowBudget(tokens));
    showStored();
}

// Claude states without a window are skipped; if there are none with one, `largest` stays unset.
void ClaudeWindowSettings::updateLargestWindow()
{
    std::optional<UsageWindow> largest;
    for (const ProviderState &state : m_store->states()) {
        if (state.provider == Provider::claude && state.window)
            largest = state.window->largestCompleted;
    }
    // A past window of 0 tokens is treated like none at all, so the caption never names a size of
    // zero.
    m_largest->setText(largest && largest->tokens >= 1
            ? tr("Your largest past window: %1 tokens (est.). Claude reports no window of its own; Tokavane "
                 "estimates it from the local log.")
                  .arg(tokenText(largest->tokens))
            : tr("No past window in the local history yet. Claude reports no window of its own; Tokavane estimates "
                 "it from the local log."));
}

} // namespace tokavane
