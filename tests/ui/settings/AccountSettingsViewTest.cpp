// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AccountSettingsView.h"
#include "store/HomeFolderPicker.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/ClaudeStatusLineSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

// Drives the account settings page on a UsageStore: a test publishes provider states through the
// fixture's source, or clicks and types in the page, then reads labels, colours, rows and stored
// preferences back by object name. The page follows the store, so a test builds it, acts, and then
// reads. Some effects are there when the call returns, while a refresh or the check of an
// executable ends later and has to be waited for. The status-line row runs on a fake setup whose
// state the tests change directly between two readings.
ProviderState state(Provider provider, SourceHealth health, const char *detail)
{
    ProviderState s;
    s.provider = provider;
    s.health = health;
    s.detail = QString::fromUtf8(detail);
    return s;
}

// The page made here has no status-line setup; StatusLineFixture below passes one.
struct AccountFixture : TabFixture<AccountSettingsView> {
    void SetUp() override { build(); }
    std::unique_ptr<AccountSettingsView> create() override
    {
        return std::make_unique<AccountSettingsView>(env->store.get());
    }
    // Gives the object names of a section's rows from top to bottom, leaving out hidden ones.
    // Comparing the whole list therefore checks order, presence and absence at once: granting
    // access turns homeAccessRow, allowHomeAccessRow, localHistoryNoteRow into the first and last
    // of these.
    QStringList rowNames(const char *section) const
    {
        QStringList names;
        QLayout *rows = child(QLatin1String(section))->layout();
        for (int i = 0; i < rows->count(); ++i) {
            QWidget *row = rows->itemAt(i)->widget();
            // widget() is null for layout items that are spacers or nested layouts. isHidden()
            // looks at the row's own setting, so the result does not depend on whether the page
            // around it is on screen.
            if (row && !row->isHidden())
                names << row->objectName();
        }
        return names;
    }
};

TEST_F(AccountFixture, AFreshStoreListsBothServicesAsUnavailable)
{
    EXPECT_EQ(rowNames("connectedAccountsSection"),
        (QStringList{ QStringLiteral("claudeAccountRow"), QStringLiteral("codexAccountRow"),
            QStringLiteral("syncAccountsRow") }));
    for (const char *row : { "claudeAccountRow", "codexAccountRow" }) {
        SCOPED_TRACE(row);
        // Both account rows use the same child names, such as accountStatus, so the search has to
        // start at the row; from the page it could return the other service's label.
        QWidget *r = child(QLatin1String(row));
        EXPECT_EQ(r->findChild<QLabel *>(QStringLiteral("accountStatus"))->text(), QStringLiteral("Unavailable"));
        EXPECT_EQ(r->findChild<QLabel *>(QStringLiteral("accountStatus"))->palette().color(QPalette::WindowText),
            TokavaneTheme::muted());
        EXPECT_EQ(r->findChild<QLabel *>(QStringLiteral("accountDetail"))->text(),
            QStringLiteral("Waiting for first refresh"));
        EXPECT_FALSE(r->findChild<QLabel *>(QStringLiteral("accountIcon"))->pixmap().isNull());
    }
    EXPECT_EQ(child<QWidget>("claudeAccountRow")->findChild<QLabel *>(QStringLiteral("accountName"))->text(),
        QStringLiteral("Claude"));
    EXPECT_EQ(child<QWidget>("codexAccountRow")->findChild<QLabel *>(QStringLiteral("accountName"))->text(),
        QStringLiteral("Codex"));
    EXPECT_EQ(child<QPushButton>("syncAccountsButton")->text(), QStringLiteral("Sync Accounts"));
    EXPECT_FALSE(child<QPushButton>("syncAccountsButton")->icon().isNull());
    EXPECT_EQ(child<QLabel>("noRemovedAccounts")->text(), QStringLiteral("No removed accounts"));
    EXPECT_EQ(child<QLabel>("localHistoryNote")->text(),
        QStringLiteral("Claude and Codex usage metadata is read in place and is never copied."));
}

TEST_F(AccountFixture, EachHealthShowsItsLabelInItsColour)
{
    struct Case {
        SourceHealth health;
        const char *label;
        QColor color;
    };
    // Local history and Stale share one colour, so for these two the label alone tells them apart.
    for (const Case &c : { Case{ SourceHealth::connected, "Connected", TokavaneTheme::success() },
             Case{ SourceHealth::localOnly, "Local history", TokavaneTheme::claude() },
             Case{ SourceHealth::stale, "Stale", TokavaneTheme::claude() },
             Case{ SourceHealth::permissionRequired, "Permission", TokavaneTheme::warning() },
             Case{ SourceHealth::unavailable, "Unavailable", TokavaneTheme::muted() } }) {
        SCOPED_TRACE(c.label);
        // Claude's state stays the same on each pass while Codex takes the health under test, so a
        // label taken from the wrong service shows up in four of the five cases.
        env->source->publish({ state(Provider::claude, SourceHealth::localOnly, "Observed from local history"),
                                 state(Provider::codex, c.health, "Official usage API") },
            std::nullopt, false);
        // Looked up again after each publication, since a publication replaces the rows and a
        // pointer from the pass before could dangle.
        QWidget *row = child(QStringLiteral("codexAccountRow"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("accountStatus"))->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(
            row->findChild<QLabel *>(QStringLiteral("accountStatus"))->palette().color(QPalette::WindowText), c.color);
        EXPECT_EQ(
            row->findChild<QLabel *>(QStringLiteral("accountDetail"))->text(), QStringLiteral("Official usage API"));
        // Two services and the sync row make three; rows left over from earlier passes would raise
        // the count.
        EXPECT_EQ(rowNames("connectedAccountsSection").size(), 3) << "rows are replaced, not added";
    }
}

TEST_F(AccountFixture, WithoutStatesOnlySyncRemains)
{
    // The sync row does not come from the states, so an empty list leaves it standing alone.
    env->source->publish({}, std::nullopt, false);
    EXPECT_EQ(rowNames("connectedAccountsSection"), QStringList{ QStringLiteral("syncAccountsRow") });
}

TEST_F(AccountFixture, HomeAccessRowAndButton)
{
    EXPECT_EQ(child<QLabel>("homeAccessValue")->text(), QStringLiteral("Required"));
    EXPECT_EQ(rowNames("localHistorySection"),
        (QStringList{ QStringLiteral("homeAccessRow"), QStringLiteral("allowHomeAccessRow"),
            QStringLiteral("localHistoryNoteRow") }));
    EXPECT_EQ(child<QPushButton>("allowHomeAccessButton")->text(), QStringLiteral("Allow Home Folder Access"));

    // The last argument is the home access. Publishing the store's own states again leaves that
    // flag as the one thing that changes.
    env->source->publish(env->store->states(), std::nullopt, true);
    EXPECT_EQ(child<QLabel>("homeAccessValue")->text(), QStringLiteral("Allowed"));
    // The flag alone brings no homeFolderRow; that row is expected further down, once a folder has
    // been picked.
    EXPECT_EQ(rowNames("localHistorySection"),
        (QStringList{ QStringLiteral("homeAccessRow"), QStringLiteral("localHistoryNoteRow") }));

    env->source->publish(env->store->states(), std::nullopt, false);
    EXPECT_EQ(child<QLabel>("homeAccessValue")->text(), QStringLiteral("Required"));
    EXPECT_TRUE(child<QPushButton>("allowHomeAccessButton")->isVisible());
}

namespace
{

    /// Answers every request at once with the next folder of its list.
    class ListPicker : public HomeFolderPicker
    {
    public:
        explicit ListPicker(QStringList folders)
            : m_folders(std::move(folders))
        {
        }
        // Calls done before it returns, so a click that leads here has its answer by the time the
        // click returns. Each call uses up one folder, and an empty list answers with nullopt, as
        // if nothing had been chosen.
        void open(const QString &, const QString &, std::function<void(std::optional<QString>)> done) override
        {
            ++opened;
            done(m_folders.isEmpty() ? std::nullopt : std::optional<QString>(m_folders.takeFirst()));
        }
        int opened = 0;

    private:
        QStringList m_folders;
    };

    /// A status-line setup whose answers the test chooses; install and remove change its state unless told to fail.
    struct FakeStatusLineSetup final : StatusLineInstaller {
        Status status() const override { return current; }
        // The call is counted before the failure check, so a test can tell a refused install from
        // a click that never arrived. A refusal leaves the state alone. Success leads to
        // installedNoFigures, not installed; a test sets the latter itself to play the arrival of
        // figures.
        Outcome install() override
        {
            ++installs;
            if (!failWith.isEmpty())
                return { false, failWith };
            current.state = State::installedNoFigures;
            return { true, QStringLiteral("Installed in ~/.claude/settings.json") };
        }
        // Mirrors install(): counted first, then refused with failWith or carried out by going to
        // notInstalled.
        Outcome uninstall() override
        {
            ++uninstalls;
            if (!failWith.isEmpty())
                return { false, failWith };
            current.state = State::notInstalled;
            return { true, QStringLiteral("Removed; the status line is as it was before") };
        }

        // Written by the tests directly. The page learns of a change when it next reads status(),
        // so a publication, a click or a new page has to follow.
        Status current;
        // Switch and message in one: empty lets install and uninstall succeed, any other text
        // makes them fail with it.
        QString failWith;
        int installs = 0;
        int uninstalls = 0;
    };

    struct StatusLineFixture : TabFixture<AccountSettingsView> {
        FakeStatusLineSetup setup;
        void SetUp() override { build(); }
        // The page gets the address of the fixture's setup, not a copy, so what a test changes in
        // setup is what the page reads next.
        std::unique_ptr<AccountSettingsView> create() override
        {
            return std::make_unique<AccountSettingsView>(env->store.get(), &setup);
        }
        // This and the two getters below search by name on each call, so they also find the
        // widgets of a page that a second build() has made.
        QString stateShown() const { return child<QLabel>("claudeStatusLineState")->text(); }
        QPushButton *button() const { return child<QPushButton>("claudeStatusLineButton"); }
        QLabel *message() const { return child<QLabel>("claudeStatusLineMessage"); }
    };

} // namespace

TEST(ClaudeStatusLineSettings, StateTexts)
{
    using S = StatusLineInstaller::State;
    // The flag matters where a status line is installed but has brought no figures: there it turns
    // "no figures yet" into the lasting reason. With notInstalled both values give the same text.
    const struct {
        S state;
        bool noWindows;
        const char *text;
    } cases[] = {
        { S::notInstalled, false, "Not installed" },
        { S::notInstalled, true, "Not installed" },
        { S::installedNoFigures, false, "Installed, no figures yet" },
        { S::installedNoFigures, true, "Installed; this account has no 5-hour limit" },
        { S::installed, false, "Installed" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClaudeStatusLineSettings::stateText(c.state, c.noWindows).toStdString(), c.text);
}

// The row installs with one click and removes with the next, saying what it did.
TEST_F(StatusLineFixture, InstallAndRemoveByClicking)
{
    EXPECT_EQ(child<QLabel>("claudeStatusLineTitle")->text(), QStringLiteral("Read Claude's limits from Claude Code"));
    EXPECT_FALSE(child<QLabel>("claudeStatusLineExplanation")->text().isEmpty());
    EXPECT_EQ(stateShown(), QStringLiteral("Not installed"));
    EXPECT_EQ(button()->text(), QStringLiteral("Install"));
    EXPECT_TRUE(message()->isHidden());

    // No publication follows the click, so the row must read the state again by itself after
    // install() returns.
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(setup.installs, 1);
    EXPECT_EQ(stateShown(), QStringLiteral("Installed, no figures yet"));
    EXPECT_EQ(button()->text(), QStringLiteral("Remove"));
    EXPECT_EQ(message()->text(), QStringLiteral("Installed in ~/.claude/settings.json"));
    EXPECT_EQ(message()->palette().color(QPalette::WindowText), TokavaneTheme::muted());

    // Figures arrive: the next publication of the store reads the state again.
    setup.current.state = StatusLineInstaller::State::installed;
    env->source->publish({}, std::nullopt, false);
    EXPECT_EQ(stateShown(), QStringLiteral("Installed"));

    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(setup.uninstalls, 1);
    // Still one: the same button now has to call uninstall() instead of installing a second time.
    EXPECT_EQ(setup.installs, 1);
    EXPECT_EQ(stateShown(), QStringLiteral("Not installed"));
    EXPECT_EQ(button()->text(), QStringLiteral("Install"));
}

// A refusal is said in the row, in the warning colour, and the state stays as it was; so is a settings file that
// cannot be read when the row is shown.
TEST_F(StatusLineFixture, ErrorsAreShownInTheRow)
{
    setup.failWith = QStringLiteral("~/.claude/settings.json is not valid JSON (line 3); nothing was changed");
    QTest::mouseClick(button(), Qt::LeftButton);
    // The count shows that the click reached the setup, so the unchanged state below is the result
    // of the refusal.
    EXPECT_EQ(setup.installs, 1);
    EXPECT_EQ(stateShown(), QStringLiteral("Not installed"));
    EXPECT_FALSE(message()->isHidden());
    EXPECT_EQ(message()->text(), setup.failWith);
    EXPECT_EQ(message()->palette().color(QPalette::WindowText), TokavaneTheme::warning());

    // With failWith empty, the message checked next can come from nowhere but status().
    setup.failWith.clear();
    setup.current.problem = QStringLiteral("~/.claude/settings.json cannot be read: Permission denied");
    // A new page is built while the problem is already set, so the warning must be there without
    // any click.
    build();
    EXPECT_EQ(message()->text(), setup.current.problem);
    EXPECT_EQ(message()->palette().color(QPalette::WindowText), TokavaneTheme::warning());
    // Once it can be read again, the problem goes.
    setup.current.problem.clear();
    env->source->publish({}, std::nullopt, false);
    EXPECT_TRUE(message()->isHidden());
}

TEST(ClaudeStatusLineSettings, WithoutASetupTheRowSaysSo)
{
    StoreFixture env;
    // Without a second argument the page has no setup to ask, so the row stays but its button is
    // disabled.
    AccountSettingsView view(env.store.get());
    EXPECT_EQ(
        view.findChild<QLabel *>(QStringLiteral("claudeStatusLineState"))->text(), QStringLiteral("Not available"));
    EXPECT_FALSE(view.findChild<QPushButton *>(QStringLiteral("claudeStatusLineButton"))->isEnabled());
}

TEST_F(AccountFixture, TheGrantedFolderIsShownAndCanBeChanged)
{
    QTemporaryDir first;
    QTemporaryDir second;
    auto picker = std::make_shared<ListPicker>(QStringList{ first.path(), second.path() });
    // Has to be in place before the first click, since the store asks its picker for the folder.
    // The list holds one folder for each of the two clicks.
    env->store->setPicker(picker);

    QTest::mouseClick(child<QPushButton>("allowHomeAccessButton"), Qt::LeftButton);
    // Can be checked without waiting because ListPicker answers inside open(). Fatal, since the
    // folder row used below depends on the grant.
    ASSERT_TRUE(env->store->hasHomeAccess());
    EXPECT_EQ(rowNames("localHistorySection"),
        (QStringList{
            QStringLiteral("homeAccessRow"), QStringLiteral("homeFolderRow"), QStringLiteral("localHistoryNoteRow") }));
    auto *folder = child<QLabel>("homeFolderValue");
    EXPECT_EQ(folder->text(), first.path());
    EXPECT_EQ(folder->toolTip(), first.path());

    auto *change = child<QPushButton>("changeHomeFolderButton");
    ASSERT_TRUE(change->isVisible());
    QTest::mouseClick(change, Qt::LeftButton);
    // The second click asks again although access is already granted, and so takes the second
    // folder.
    EXPECT_EQ(picker->opened, 2);
    // The label found before the change is read again, so the row must be updated in place and not
    // rebuilt.
    EXPECT_EQ(folder->text(), second.path());
    EXPECT_EQ(child<QLabel>("homeAccessValue")->text(), QStringLiteral("Allowed"));
    // A refresh still running could be reading the temporary folders, which are removed when this
    // test returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !env->store->isRefreshing(); }, 10000));
}

TEST(AccountSettingsView, AFolderThatCannotBeStoredIsShownAsNotSaved)
{
    // Preferences on a FIFO take no write.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("Tokavane.conf"));
    // Mode 0600 lets the owner read and write, so it is the kind of file and not its permissions
    // that stands in the way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    UsageStore::Dependencies deps;
    // Keeps whatever opening such preferences prints out of the test's output; the captured text
    // is dropped.
    testing::internal::CaptureStderr();
    deps.preferences = std::make_shared<Preferences>(fifo);
    testing::internal::GetCapturedStderr();
    deps.codexCandidates = QStringList{};
    deps.picker = std::make_shared<ListPicker>(QStringList{ dir.path() });
    UsageStore store(std::move(deps));
    AccountSettingsView view(&store);
    // Needed for the isVisible() checks below, which would be false on a hidden page.
    view.show();
    auto *note = view.findChild<QLabel *>(QStringLiteral("homeAccessWriteFailure"));
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());

    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("allowHomeAccessButton")), Qt::LeftButton);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Not saved: the settings file cannot be written."));
    // The picker did name a folder, but a grant that could not be stored does not count: the value
    // stays Required, the button stays for another try, and no refresh starts.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("homeAccessValue"))->text(), QStringLiteral("Required"));
    EXPECT_TRUE(view.findChild<QPushButton *>(QStringLiteral("allowHomeAccessButton"))->isVisible());
    EXPECT_FALSE(store.isRefreshing());
}

TEST_F(AccountFixture, SyncIsDisabledDuringARefresh)
{
    auto *sync = child<QPushButton>("syncAccountsButton");
    ASSERT_TRUE(sync->isEnabled());
    sync->click();
    // The click starts the refresh and returns while it is still running, so the disabled button
    // can be seen before any waiting.
    EXPECT_TRUE(env->store->isRefreshing());
    EXPECT_FALSE(sync->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !env->store->isRefreshing(); }, 10000));
    EXPECT_TRUE(sync->isEnabled());
    // Without a grant the refresh ends with both services asking for permission.
    EXPECT_EQ(child<QWidget>("claudeAccountRow")->findChild<QLabel *>(QStringLiteral("accountStatus"))->text(),
        QStringLiteral("Permission"));
}

TEST_F(AccountFixture, ShowAccountEmailsChangesNothingHere)
{
    const QStringList before = rowNames("connectedAccountsSection");
    env->preferences().setShowAccountEmails(true);
    // Compares which rows there are and their order, not the text inside them.
    EXPECT_EQ(rowNames("connectedAccountsSection"), before);
}

TEST_F(AccountFixture, ACodexExecutableNamedByHandIsCheckedBeforeItIsKept)
{
    auto *field = child<QLineEdit>(QStringLiteral("codexExecutableField"));
    auto *status = child<QLabel>(QStringLiteral("codexExecutableStatus"));
    ASSERT_TRUE(field && status);
    const QString automatic = QStringLiteral("Looked for on PATH and in the usual install folders.");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(status->text(), automatic);

    const QString executable = env->dir.filePath(QStringLiteral("codex"));
    const QString plain = env->dir.filePath(QStringLiteral("notes.txt"));
    // Both files have the same content and differ in their mode: codex may be executed by its
    // owner, notes.txt only read. The check is thus tested on the permission. Should a refresh run
    // the script, it ends at once.
    for (const QString &path : { executable, plain }) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(path == executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
    }
    struct Case {
        QString typed;
        QString status;
        QString stored;
        bool refreshes;
    };
    // The cases run in order on one field and one store, each starting from what the last one
    // kept. The plain file comes twice: first with nothing stored, where the setting stays empty,
    // then after the executable, where that path must survive. The empty entry clears it and
    // returns to the automatic search. No two neighbours share a status text, nor does the first
    // case share the initial one, so the wait below cannot be met by a text left from before; a
    // new case must keep to this.
    const Case cases[] = {
        { plain, QStringLiteral("Not executable; the setting is unchanged."), QString(), false },
        { QStringLiteral("bin/codex"),
            QStringLiteral("Give the full path of the codex executable; the setting is unchanged."), QString(), false },
        { env->dir.path(), QStringLiteral("Not a regular file; the setting is unchanged."), QString(), false },
        { executable, QStringLiteral("Used for the live Codex quota."), executable, true },
        { plain, QStringLiteral("Not executable; the setting is unchanged."), executable, false },
        { QString(), automatic, QString(), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Made anew for each case, before typing, so it counts the signals of this entry alone.
        QSignalSpy refreshing(env->store.get(), &UsageStore::isRefreshingChanged);
        field->setFocus();
        // Clearing by keys lets the last case, which types nothing, end with an empty field. Real
        // key presses also mark the text as edited by the user, which setText() does not.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return status->text() == c.status; })) << status->text().toStdString();
        EXPECT_EQ(env->preferences().codexExecutable(), c.stored);
        // Asks whether there was any signal, not how many, since one refresh can signal both its
        // start and its end.
        EXPECT_EQ(refreshing.count() > 0, c.refreshes);
        // Lets the refresh finish before the next case, whose spy would otherwise count its
        // closing signal.
        ASSERT_TRUE(waitUntil([&] { return !env->store->isRefreshing(); }, 10000));
    }

    // The chooser answers without a loop of its own; what it picks goes through the same check.
    child<QPushButton>(QStringLiteral("chooseCodexExecutableButton"))->click();
    QFileDialog *dialog = nullptr;
    // The dialog is a window of its own, so it is sought among the application's top-level widgets
    // by name, and repeatedly, as it may not be up when click() returns.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("codexExecutableDialog") && w->isVisible())
                dialog = qobject_cast<QFileDialog *>(w);
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->selectFile(executable);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept(); // as its Open button does
    // The last case above cleared the setting, so a path found here can come from the dialog
    // alone.
    ASSERT_TRUE(waitUntil([&] { return env->preferences().codexExecutable() == executable; }));
    EXPECT_EQ(field->text(), executable);
    EXPECT_EQ(status->text(), QStringLiteral("Used for the live Codex quota."));
    ASSERT_TRUE(waitUntil([&] { return !env->store->isRefreshing(); }, 10000));
}

} // namespace

TEST_F(AccountFixture, ClaudesWindowIsMeasuredAgainstTheLargestPastWindowOrATypedBudget)
{
    auto *picker = child<QComboBox>("claudeReferencePicker");
    auto *budget = child<QLineEdit>("claudeBudgetField");
    ASSERT_TRUE(picker && budget);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Your largest past window"));
    EXPECT_FALSE(budget->isEnabled());
    EXPECT_EQ(budget->text(), QString());
    EXPECT_TRUE(child<QLabel>("claudeLargestWindowNote")
                    ->text()
                    .startsWith(QLatin1String("No past window in the local history")));

    ProviderState claude = state(Provider::claude, SourceHealth::localOnly, "Observed from local history");
    // The estimate is optional and has to be created before its largest completed window can be
    // set.
    claude.window = UsageWindowEstimate();
    // From 30 to 25 hours ago is one window of 5 hours, already over; its 2,000,000 tokens are
    // shown as 2.0M.
    claude.window->largestCompleted
        = UsageWindow{ env->now - std::chrono::hours(30), env->now - std::chrono::hours(25), 2'000'000 };
    env->source->publish({ claude, state(Provider::codex, SourceHealth::unavailable, "") }, std::nullopt, true);
    EXPECT_TRUE(child<QLabel>("claudeLargestWindowNote")
                    ->text()
                    .startsWith(QLatin1String("Your largest past window: 2.0M tokens (est.)")));

    // Choosing the budget with the keyboard stores it and opens the field.
    picker->setFocus();
    // One step down in the list moves from the first entry to the budget and stores the choice
    // without a confirming key.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(picker->currentText(), QStringLiteral("A token budget"));
    EXPECT_EQ(env->preferences().claudeWindowReference(), WindowReferenceKind::budget);
    EXPECT_TRUE(budget->isEnabled());

    // Each entry starts from the budget left by the one before. 1500000 is stored; 0 is below the
    // minimum, so the field goes back to 1500000 with a note; an empty entry restores the same
    // number without a note, so it does not clear the budget; 12x3 loses its letter and is stored
    // as 123.
    const struct {
        const char *typed;
        std::optional<std::int64_t> stored;
        const char *field;
        const char *note;
    } entries[] = {
        { "1500000", 1'500'000, "1500000", "" }, { "0", 1'500'000, "1500000", "Enter at least 1 token." },
        { "", 1'500'000, "1500000", "" }, { "12x3", 123, "123", "" }, // the field refuses the letter
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.typed);
        budget->setFocus();
        budget->selectAll();
        QTest::keyClick(budget, Qt::Key_Backspace);
        QTest::keyClicks(budget, QString::fromLatin1(e.typed));
        QTest::keyClick(budget, Qt::Key_Return);
        EXPECT_EQ(env->preferences().claudeWindowBudget(), e.stored);
        EXPECT_EQ(budget->text(), QString::fromLatin1(e.field));
        auto *note = child<QLabel>("claudeBudgetWriteFailure");
        // A hidden note counts as empty whatever text it still holds, so the warning given for 0
        // must be gone by the next entry.
        EXPECT_EQ(note->isVisible() ? note->text() : QString(), QString::fromLatin1(e.note));
    }

    // Back to the largest window: the budget is kept for later but the field is closed.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Up);
    EXPECT_EQ(env->preferences().claudeWindowReference(), WindowReferenceKind::largestWindow);
    // The 123 of the last entry outlives the change of reference, ready for when the budget is
    // chosen again.
    EXPECT_EQ(env->preferences().claudeWindowBudget(), 123);
    EXPECT_FALSE(budget->isEnabled());
}

TEST(AccountSettingsView, AStoredReferenceIsShownAndAnUnreadableBudgetReadsAsNone)
{
    // Reference and budget are read independently. With "lots" the budget is no number, yet the
    // reference stays on the budget and the field is empty. An unknown reference falls back to the
    // largest past window, and -4 reads as no budget.
    const struct {
        const char *file;
        const char *picker;
        const char *field;
    } cases[] = {
        { "[General]\nclaudeWindowReference=budget\nclaudeWindowBudget=2500000\n", "A token budget", "2500000" },
        { "[General]\nclaudeWindowReference=budget\nclaudeWindowBudget=lots\n", "A token budget", "" },
        { "[General]\nclaudeWindowReference=somethingElse\nclaudeWindowBudget=-4\n", "Your largest past window", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The text goes in as the settings file itself, which is how values that the page would
        // refuse to store can reach it.
        StoreFixture env{ QByteArray(c.file) };
        AccountSettingsView view(env.store.get());
        EXPECT_EQ(view.findChild<QComboBox *>(QStringLiteral("claudeReferencePicker"))->currentText(),
            QString::fromUtf8(c.picker));
        EXPECT_EQ(view.findChild<QLineEdit *>(QStringLiteral("claudeBudgetField"))->text(), QString::fromUtf8(c.field));
    }
}
