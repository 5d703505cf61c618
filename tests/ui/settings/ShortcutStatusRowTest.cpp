// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ShortcutStatusRow.h"

#include "platform/GlobalShortcut.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;

namespace
{

/// A mechanism whose answer the test gives.
class ScriptedShortcut : public GlobalShortcut
{
public:
    explicit ScriptedShortcut(QString backend, QString trigger = {})
        : m_backend(std::move(backend))
        , m_trigger(std::move(trigger))
    {
    }
    // Reports success but emits nothing, so a row stays in the "being registered" state until the
    // test calls answer().
    bool registerShortcut() override { return true; }
    QString backendName() const override { return m_backend; }
    // An empty trigger falls back to the base class text, which is why cases that leave it as {}
    // expect Ctrl+Alt+B, while the portal case with Super+U overrides it.
    QString triggerText() const override { return m_trigger.isEmpty() ? GlobalShortcut::triggerText() : m_trigger; }
    // The tests read the row right after this call, so they rely on the signal being delivered
    // directly, without an event loop running.
    void answer(bool registered) { Q_EMIT registrationFinished(registered); }

private:
    QString m_backend;
    QString m_trigger;
};

struct Shown {
    QString status;
    bool fix = false;
};

// Finds the widgets by object name and dereferences them unchecked, so renaming either one in the
// row crashes the tests instead of failing an expectation. The row is never shown on screen, so
// isVisible() would be false throughout; isVisibleTo() tells whether the widget would appear if
// the row did.
Shown shown(ShortcutStatusRow &row)
{
    return { row.findChild<QLabel *>(QStringLiteral("globalShortcutValue"))->text(),
        row.findChild<QWidget *>(QStringLiteral("globalShortcutFix"))->isVisibleTo(&row) };
}

} // namespace

TEST(ShortcutStatusRow, saysWhichMechanismHoldsTheShortcutOrWhyNoneDoes)
{
    struct Case {
        const char *name;
        QString backend;
        QString trigger;
        std::optional<bool> answer; ///< nothing: not answered yet
        QString status;
        bool fix;
    };
    // The fix is expected only after an explicit refusal. A pending answer hides it just as a
    // grant does, and the reason given for a refusal depends on the backend name.
    const Case cases[] = {
        { "asked, no answer yet", QStringLiteral("kglobalaccel"), {}, std::nullopt,
            QString::fromUtf8("Ctrl+Alt+B, being registered…"), false },
        { "the portal, with the keys the user chose there", QStringLiteral("portal"), QStringLiteral("Super+U"), true,
            QStringLiteral("Super+U, through the desktop portal"), false },
        { "kglobalaccel", QStringLiteral("kglobalaccel"), {}, true,
            QStringLiteral("Ctrl+Alt+B, through KDE's kglobalaccel"), false },
        { "an X11 grab", QStringLiteral("x11"), {}, true, QStringLiteral("Ctrl+Alt+B, through an X11 key grab"),
            false },
        { "no mechanism at all (sway's portal has no GlobalShortcuts)", QStringLiteral("none"), {}, false,
            QStringLiteral("Not registered: this desktop offers programs no global shortcuts"), true },
        { "the X11 grab refused: taken", QStringLiteral("x11"), {}, false,
            QStringLiteral("Not registered: Ctrl+Alt+B is taken by another program"), true },
        { "the portal refused", QStringLiteral("portal"), {}, false,
            QStringLiteral("Not registered: the desktop portal did not grant it"), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the row, so that the row, which is given a pointer to it, is destroyed
        // first.
        ScriptedShortcut shortcut(c.backend, c.trigger);
        ShortcutStatusRow row(&shortcut);
        // Tests whether an answer exists, not its value: a refusal (false) must still be sent, and
        // only nullopt leaves the row waiting.
        if (c.answer)
            shortcut.answer(*c.answer);
        const Shown now = shown(row);
        EXPECT_EQ(now.status, c.status);
        EXPECT_EQ(now.fix, c.fix);
    }

    // A grant that is lost later (the portal session closed) brings the fix back.
    ScriptedShortcut portal(QStringLiteral("portal"));
    ShortcutStatusRow row(&portal);
    portal.answer(true);
    EXPECT_FALSE(shown(row).fix);
    portal.answer(false);
    EXPECT_TRUE(shown(row).fix);

    // No shortcut object at all reads as none held.
    ShortcutStatusRow without(nullptr);
    EXPECT_TRUE(shown(without).status.startsWith(QStringLiteral("Not registered")));
    EXPECT_TRUE(shown(without).fix);
}

TEST(ShortcutStatusRow, theCopyButtonPutsTheShownCommandOnTheClipboard)
{
    ScriptedShortcut shortcut(QStringLiteral("none"));
    ShortcutStatusRow row(&shortcut);
    shortcut.answer(false);
    // Computed rather than written out, since the command depends on where the running program
    // lies.
    const QString command = ShortcutStatusRow::toggleCommand();
    // Read whole by a screen reader, even where a long path is shortened on screen.
    auto *fix = row.findChild<QLabel *>(QStringLiteral("globalShortcutFixText"));
    EXPECT_EQ(fix->accessibleName(), QStringLiteral("Bind %1 in your desktop's keyboard settings").arg(command));
    // Only the start is compared, because the end of the visible text may be shortened to keep
    // within the width checked next.
    EXPECT_TRUE(fix->text().startsWith(QStringLiteral("Bind "))) << qPrintable(fix->text());
    EXPECT_LE(fix->fontMetrics().horizontalAdvance(fix->text()), 600);
    // Emptied first, so that text left from earlier cannot satisfy the comparison after the click.
    QGuiApplication::clipboard()->clear();
    auto *copy = row.findChild<QPushButton *>(QStringLiteral("copyToggleCommandButton"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
}

TEST(ShortcutStatusRow, theCommandNamesTheProgramAsItCanBeRun)
{
    QTemporaryDir dir;
    // Creates an empty file in the temporary directory and returns its full path. EXPECT_TRUE is
    // needed here because a fatal ASSERT_TRUE returns void and would not compile in a lambda that
    // returns a string.
    const auto program = [&](const QString &name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    };
    const QString installed = program(QStringLiteral("tokavane"));
    const QString other = program(QStringLiteral("other"));
    const QString spaced = program(QStringLiteral("it's here"));
    struct Case {
        const char *name;
        QString program;
        // Empty when no such program is found on PATH.
        QString onPath;
        QString expected;
    };
    // In the quoted case, a single quote cannot be escaped inside single quotes, so it's here
    // becomes 'it'\''s here': close, escaped quote, reopen. The unquoted full paths hold only
    // while the temporary directory's own path needs no quoting.
    const Case cases[] = {
        { "the tokavane on PATH is this one", installed, installed, QStringLiteral("tokavane --toggle") },
        { "none on PATH: the full path", installed, {}, installed + QStringLiteral(" --toggle") },
        { "another tokavane on PATH: the full path", other, installed, other + QStringLiteral(" --toggle") },
        { "a path a shell would split: quoted", spaced, {},
            QStringLiteral("'") + dir.path() + QStringLiteral("/it'\\''s here' --toggle") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Passing both paths in keeps the result independent of the PATH of the machine running
        // the test.
        EXPECT_EQ(ShortcutStatusRow::toggleCommand(c.program, c.onPath), c.expected);
    }
}
