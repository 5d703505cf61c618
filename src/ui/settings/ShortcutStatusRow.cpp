// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ShortcutStatusRow.h"

#include "platform/GlobalShortcut.h"
#include "ui/settings/SettingsStyle.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Shows one row that says which keys toggle the program and, when no mechanism holds them, a
    // command to bind by hand. The constructor builds the widgets once. After that, update()
    // rewrites their text from the shortcut's status, backend name and keys, first directly and
    // then on each statusChanged signal. The label and the clipboard both take the command from
    // toggleCommand(), so they agree even when the label shows it shortened.
    constexpr int copiedShownMs = 2000;
    constexpr int longestCommandPx = 260;

    QString shellQuoted(const QString &word)
    {
        // Anchored at both ends, so a single space, quote or `~` in the word is enough to send it
        // to the quoting below. An empty word has no match either and becomes a pair of quotes.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
        if (plain.match(word).hasMatch())
            return word;
        QString quoted = word;
        // A shell has no escape inside single quotes, so each one closes the quoting, adds an
        // escaped quote and opens it again: `it's` becomes `'it'\''s'`.
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }

} // namespace

ShortcutStatusRow::ShortcutStatusRow(GlobalShortcut *shortcut, QWidget *parent)
    : QWidget(parent)
    , m_shortcut(shortcut)
{
    setObjectName(QStringLiteral("globalShortcutStatus"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_status = SettingsStyle::value(QString(), QStringLiteral("globalShortcutValue"));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_status, 0, Qt::AlignRight);

    // The way round it, on one line: the command to bind and a button that copies it.
    m_fix = new QWidget;
    m_fix->setObjectName(QStringLiteral("globalShortcutFix"));
    auto *fixLayout = new QHBoxLayout(m_fix);
    fixLayout->setContentsMargins(0, 0, 0, 0);
    fixLayout->setSpacing(8);
    m_fixText = SettingsStyle::caption(QString());
    m_fixText->setObjectName(QStringLiteral("globalShortcutFixText"));
    // Keeps the command on one line; update() limits its width instead.
    m_fixText->setWordWrap(false);
    m_fixText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copy = new QPushButton(tr("Copy Command"));
    m_copy->setObjectName(QStringLiteral("copyToggleCommandButton"));
    m_copy->setFont(SettingsStyle::caption());
    fixLayout->addStretch(1);
    fixLayout->addWidget(m_fixText);
    fixLayout->addWidget(m_copy);
    connect(m_copy, &QPushButton::clicked, this, &ShortcutStatusRow::copyCommand);
    layout->addWidget(m_fix);

    // A null shortcut has no signal to connect to, but the first update() below still runs and
    // shows the row as unavailable.
    if (m_shortcut)
        connect(m_shortcut, &GlobalShortcut::statusChanged, this, &ShortcutStatusRow::update);
    // Comes last because update() writes to the labels and to m_fix, which must exist by then. The
    // layout has also given m_fix its parent, without which setVisible(true) would open it as a
    // window of its own.
    update();
}

QString ShortcutStatusRow::toggleCommand(const QString &program, const QString &onPath)
{
    const QString toggle = QStringLiteral(" --toggle");
    // Canonical paths resolve symbolic links: a `/usr/bin/tokavane` that links to
    // `/opt/tokavane/bin/tokavane` counts as the same program. A different copy on PATH does not,
    // as the short name would then start that copy.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(program).canonicalFilePath())
        return QStringLiteral("tokavane") + toggle;
    // Only the path is quoted, so ` --toggle` stays a separate argument: `/opt/my apps/tokavane`
    // gives `'/opt/my apps/tokavane' --toggle`.
    return shellQuoted(QFileInfo(program).absoluteFilePath()) + toggle;
}

QString ShortcutStatusRow::toggleCommand()
{
    return toggleCommand(
        QCoreApplication::applicationFilePath(), QStandardPaths::findExecutable(QStringLiteral("tokavane")));
}

void ShortcutStatusRow::update()
{
    // m_shortcut is a QPointer and turns null when the shortcut is destroyed, so it is tested on
    // each call and not only in the constructor.
    const GlobalShortcut::Status status = m_shortcut ? m_shortcut->status() : GlobalShortcut::Status::unavailable;
    const QString backend = m_shortcut ? m_shortcut->backendName() : QString();
    const QString keys = m_shortcut ? m_shortcut->triggerText() : QStringLiteral("Ctrl+Alt+B");
    switch (status) {
    case GlobalShortcut::Status::pending:
        m_status->setText(tr("%1, being registered…").arg(keys));
        break;
    case GlobalShortcut::Status::registered:
        // These names must match what backendName() returns. One that is not listed here falls
        // through to the keys alone.
        if (backend == QLatin1String("portal"))
            m_status->setText(tr("%1, through the desktop portal").arg(keys));
        else if (backend == QLatin1String("kglobalaccel"))
            m_status->setText(tr("%1, through KDE's kglobalaccel").arg(keys));
        else if (backend == QLatin1String("x11"))
            m_status->setText(tr("%1, through an X11 key grab").arg(keys));
        else
            m_status->setText(keys);
        break;
    case GlobalShortcut::Status::unavailable:
        // The mechanism named is the last one that said no.
        if (backend == QLatin1String("x11"))
            m_status->setText(tr("Not registered: %1 is taken by another program").arg(keys));
        else if (backend == QLatin1String("portal"))
            m_status->setText(tr("Not registered: the desktop portal did not grant it"));
        else if (backend == QLatin1String("kglobalaccel"))
            m_status->setText(tr("Not registered: KDE's kglobalaccel did not grant it"));
        else
            m_status->setText(tr("Not registered: this desktop offers programs no global shortcuts"));
        break;
    }
    // A pending shortcut does not count: the desktop may still grant it, and the fix would then
    // flash up for nothing.
    const bool needsFix = status == GlobalShortcut::Status::unavailable;
    if (needsFix) {
        // A long path is shortened in its middle to fit the row; a screen reader, the tooltip and the clipboard get
        // it whole.
        const QString command = toggleCommand();
        // Measured with the label's own font, so it must follow any change of that font.
        const QString shortened = m_fixText->fontMetrics().elidedText(command, Qt::ElideMiddle, longestCommandPx);
        m_fixText->setText(tr("Bind %1 in your desktop's keyboard settings").arg(shortened));
        m_fixText->setAccessibleName(tr("Bind %1 in your desktop's keyboard settings").arg(command));
        m_fixText->setToolTip(command);
    }
    m_fix->setVisible(needsFix);
}

void ShortcutStatusRow::copyCommand()
{
    // Computed afresh and not read from the label, whose text may have its middle cut out.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(toggleCommand());
    m_copy->setText(tr("Copied"));
    // The button is the timer's context object, so the call is dropped if the button is destroyed
    // before the two seconds are over.
    QTimer::singleShot(copiedShownMs, m_copy, [copy = m_copy] { copy->setText(tr("Copy Command")); });
}

} // namespace tokavane
