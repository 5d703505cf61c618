// SPDX-License-Identifier: GPL-3.0-or-later
// Settings → Accounts, "Log Folders": the folders in use, a folder added through the picker, and "Forget
// History…" pressed and answered with the pointer, on a store reading real files into an index of its own.
#include "store/HomeFolderPicker.h"
#include "support/FakeQuotaSource.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/AccountSettingsView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

// Makes one log line with its closing newline. Output tokens are 0, so the line adds exactly
// `tokens` to the total. The tests give each line a different id, so that no two stand for the
// same message.
QByteArray claudeLine(const char *id, int tokens)
{
    return QStringLiteral(R"({"type":"assistant","timestamp":"2025-06-02T10:00:00.000Z","message":{"id":"%1",)"
                          R"("model":"claude-x","usage":{"input_tokens":%2,"output_tokens":0}}})")
               .arg(QLatin1String(id))
               .arg(tokens)
               .toUtf8()
        + '\n';
}

// Creates the missing parent folders first. The file is flushed and closed when the function
// returns, so a store that reads afterwards finds the full content.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

/// Answers the next request with the folder the test set.
class AnsweringPicker : public HomeFolderPicker
{
public:
    // Calls done before it returns, so the caller has the answer handled by the time the click is
    // over and needs no wait for a dialog.
    void open(const QString &, const QString &message, std::function<void(std::optional<QString>)> done) override
    {
        messages << message;
        done(answer);
    }
    // An empty optional stands for a cancelled dialog, and it is also the state before a test sets
    // a folder.
    std::optional<QString> answer;
    QStringList messages;
};

// Member order matters: the view points to the store, and the store works on files below dir.
// Destruction runs in reverse, so the view goes first and the folder last.
struct LogFoldersFixture : ::testing::Test {
    QTemporaryDir dir;
    QString home;
    // Shared with the store, so a test can still change the answer after the store is built.
    std::shared_ptr<AnsweringPicker> picker = std::make_shared<AnsweringPicker>();
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<AccountSettingsView> view;

    void SetUp() override
    {
        home = dir.filePath(QStringLiteral("home"));
        // The two files hold 120 and 10 tokens, 130 together. The amounts differ so that a total
        // tells which file was counted.
        writeFile(home + QStringLiteral("/.claude/projects/p/old.jsonl"), claudeLine("a", 120));
        writeFile(home + QStringLiteral("/.claude/projects/p/new.jsonl"), claudeLine("b", 10));
        UsageStore::Dependencies deps;
        deps.preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
        deps.preferences->setHomeFolder(home.toUtf8());
        deps.picker = picker;
        deps.quotaSource = std::make_shared<FakeQuotaSource>();
        // The clock stands at 12:00 on the day of the log lines, two hours after their 10:00
        // timestamp, so the entries are in the recent past whenever the test runs.
        deps.clock = [] {
            return Instant(std::chrono::sys_days{ std::chrono::year{ 2025 } / 6 / 2 } + std::chrono::hours{ 12 });
        };
        // UTC keeps the day boundaries independent of the time zone of the machine.
        deps.calendar = [] { return Calendar::utc(); };
        // The index lies in the test's own folder, so each test starts without history from
        // another run.
        deps.historyIndexFile = dir.filePath(QStringLiteral("cache/tokavane/usage-index")).toStdString();
        deps.logEnvironment = LogEnvironment{};
        store = std::make_unique<UsageStore>(std::move(deps));
        store->refresh();
        // The first read runs in the background and has to end before the view is built. A failed
        // ASSERT in SetUp also keeps the test body from running with a null view.
        ASSERT_TRUE(waitUntil([this] { return store->isIdle(); }, 10000));
        view = std::make_unique<AccountSettingsView>(store.get());
        view->resize(900, 900);
        view->show();
    }

    // Relies on Claude being the first entry of states().
    qint64 claudeTotal() const { return store->states()[0].summary.totalTokens; }

    /// The rows of the folders added by hand for `provider`.
    QList<QWidget *> addedRows(Provider provider) const
    {
        // The container and its rows differ only by the last letter: claudeAddedLogFolders holds
        // the rows named claudeAddedLogFolder. Only visible rows count, so one that is hidden but
        // not deleted is taken as gone.
        const QString key = provider == Provider::claude ? QStringLiteral("claude") : QStringLiteral("codex");
        QList<QWidget *> shown;
        for (QWidget *row :
            view->findChild<QWidget *>(key + QStringLiteral("AddedLogFolders"))
                ->findChildren<QWidget *>(key + QStringLiteral("AddedLogFolder"), Qt::FindDirectChildrenOnly))
            if (row->isVisible())
                shown << row;
        return shown;
    }
    // Keeps the order of the rows, so tests can compare it with the order in which the folders
    // were added.
    QStringList addedFolders(Provider provider) const
    {
        QStringList shown;
        for (QWidget *row : addedRows(provider))
            shown << row->findChild<QLabel *>(QStringLiteral("addedLogFolderPath"))->text();
        return shown;
    }

    // Checks for null and for visibility first, as a user could not press a hidden button. A
    // failed ASSERT leaves only this helper, and the test goes on.
    void click(QAbstractButton *button) const
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    /// The confirmation the forget button opened, once it shows.
    QMessageBox *confirmation() const
    {
        QMessageBox *box = nullptr;
        // The box may open after the click has returned, so it is looked up anew at each poll. The
        // result of the wait is not used; if no box turns up the function returns null, which the
        // callers check.
        waitUntil([&] {
            box = view->window()->findChild<QMessageBox *>(QStringLiteral("forgetHistoryConfirmation"));
            return box && box->isVisible();
        });
        return box;
    }
};

} // namespace

TEST_F(LogFoldersFixture, listsTheFoldersInUseAndTheIndexFolder)
{
    const QString claude = view->findChild<QLabel *>(QStringLiteral("claudeLogFolders"))->text();
    EXPECT_TRUE(claude.contains(home + QStringLiteral("/.claude/projects"))) << qPrintable(claude);
    // SetUp creates only .claude, so this folder and the Codex one below are listed although they
    // do not exist.
    EXPECT_TRUE(claude.contains(home + QStringLiteral("/.config/claude/projects"))) << qPrintable(claude);
    const QString codex = view->findChild<QLabel *>(QStringLiteral("codexLogFolders"))->text();
    EXPECT_TRUE(codex.contains(home + QStringLiteral("/.codex/archived_sessions"))) << qPrintable(codex);
    EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("historyKeptNote"))
                    ->text()
                    .contains(dir.filePath(QStringLiteral("cache/tokavane"))));
}

TEST_F(LogFoldersFixture, aFolderAddedThroughThePickerIsReadAndListed)
{
    const QString extra = dir.filePath(QStringLiteral("elsewhere/projects"));
    // The log is in place before the folder is added, so the read that follows finds it.
    writeFile(extra + QStringLiteral("/q/session.jsonl"), claudeLine("c", 7));
    picker->answer = extra;
    click(view->findChild<QPushButton *>(QStringLiteral("addClaudeLogFolderButton")));
    ASSERT_EQ(picker->messages, QStringList{ QStringLiteral("Choose a folder that holds Claude Code logs.") });
    // Needs no wait, since the picker answers during the click.
    EXPECT_EQ(store->preferences().logFolders(Provider::claude), QStringList{ extra });
    // The logs are read in the background, so the total is polled: 120 + 10 + 7 = 137.
    ASSERT_TRUE(waitUntil([this] { return claudeTotal() == 137; }, 10000)) << claudeTotal();
    EXPECT_EQ(addedFolders(Provider::claude), QStringList{ extra });
    // The label keeps to the tools' own folders; an added one appears only in its row with a
    // button.
    EXPECT_FALSE(view->findChild<QLabel *>(QStringLiteral("claudeLogFolders"))->text().contains(extra));

    // Cancelled: nothing changes.
    picker->answer.reset();
    click(view->findChild<QPushButton *>(QStringLiteral("addCodexLogFolderButton")));
    EXPECT_TRUE(store->preferences().logFolders(Provider::codex).isEmpty());
}

TEST_F(LogFoldersFixture, forgetHistoryAsksFirstThenDropsWhatDeletedLogsLeft)
{
    ASSERT_EQ(claudeTotal(), 130);
    // The tool deletes an old log; its tokens stay counted.
    ASSERT_TRUE(QFile::remove(home + QStringLiteral("/.claude/projects/p/old.jsonl")));
    // Reading again after the deletion is what makes the next check count: the 120 can now come
    // only from the index, not from the file.
    store->refreshHistory();
    ASSERT_TRUE(waitUntil([this] { return store->isIdle(); }, 10000));
    ASSERT_EQ(claudeTotal(), 130);

    auto *forget = view->findChild<QPushButton *>(QStringLiteral("forgetHistoryButton"));
    click(forget);
    QMessageBox *box = confirmation();
    ASSERT_NE(box, nullptr) << "no question before forgetting";
    // Compares the first 29 characters only, which leaves the rest of the wording free to change.
    EXPECT_EQ(box->text().left(29), QStringLiteral("Tokavane forgets the token co"));
    click(box->findChild<QPushButton *>(QStringLiteral("cancelForgetHistoryButton")));
    // Waits until idle before looking, so a read started by mistake would already show in the
    // total.
    ASSERT_TRUE(waitUntil([this] { return store->isIdle(); }));
    EXPECT_EQ(claudeTotal(), 130);

    click(forget);
    // The question is fetched again, as the first box has been answered and its pointer must not
    // be reused.
    box = confirmation();
    ASSERT_NE(box, nullptr);
    click(box->findChild<QPushButton *>(QStringLiteral("confirmForgetHistoryButton")));
    // The deleted file cannot be read again, so its 120 are gone, while the 10 of new.jsonl are
    // still on disk and stay counted. Polling the total avoids stopping at an idle state from
    // before the read began.
    ASSERT_TRUE(waitUntil([this] { return claudeTotal() == 10; }, 10000)) << claudeTotal();
}

TEST_F(LogFoldersFixture, anAddedFolderIsRemovedWithItsButtonAndNoLongerRead)
{
    // The tools' own folders are listed without a button.
    EXPECT_TRUE(addedRows(Provider::claude).isEmpty());
    // The search also returns hidden buttons, so the check holds whether there are none or only
    // hidden ones.
    for (QPushButton *button : view->findChildren<QPushButton *>(QStringLiteral("removeClaudeLogFolderButton")))
        EXPECT_FALSE(button->isVisible());

    const QString extra = dir.filePath(QStringLiteral("elsewhere/projects"));
    writeFile(extra + QStringLiteral("/q/session.jsonl"), claudeLine("c", 7));
    const QString other = dir.filePath(QStringLiteral("other/projects"));
    // This folder stays empty and adds no tokens, so the total with both folders is 137, the same
    // as with the first alone.
    QDir().mkpath(other);
    for (const QString &folder : { extra, other }) {
        picker->answer = folder;
        click(view->findChild<QPushButton *>(QStringLiteral("addClaudeLogFolderButton")));
        // Lets the read of one folder finish before the next is added.
        ASSERT_TRUE(waitUntil([this] { return store->isIdle(); }, 10000));
    }
    ASSERT_EQ(addedFolders(Provider::claude), (QStringList{ extra, other }));
    ASSERT_EQ(claudeTotal(), 137);

    // Rows follow the order of adding, so row 0 belongs to extra.
    QList<QWidget *> rows = addedRows(Provider::claude);
    click(rows[0]->findChild<QPushButton *>(QStringLiteral("removeClaudeLogFolderButton")));
    EXPECT_EQ(store->preferences().logFolders(Provider::claude), QStringList{ other });
    // A second Preferences on the file shows that the removal was saved and not only made in
    // memory.
    EXPECT_EQ(
        Preferences(dir.filePath(QStringLiteral("Tokavane.conf"))).logFolders(Provider::claude), QStringList{ other });
    EXPECT_EQ(addedFolders(Provider::claude), QStringList{ other });
    // Has to come before the wait below, since it proves that the removal itself started a new
    // read.
    EXPECT_FALSE(store->isIdle()) << "no history read started";
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("claudeLogFolderRemoveFailure"))->isVisible());
    ASSERT_TRUE(waitUntil([this] { return store->isIdle(); }, 10000));
    const QString inUse = view->findChild<QLabel *>(QStringLiteral("claudeLogFolders"))->text();
    EXPECT_FALSE(inUse.contains(extra)) << qPrintable(inUse);
    EXPECT_TRUE(inUse.contains(home + QStringLiteral("/.claude/projects"))) << qPrintable(inUse);
    // The store's list of folders to read is checked apart from the stored preference: dropping
    // the entry must also stop the reading.
    for (const std::filesystem::path &folder : store->logFolders(Provider::claude))
        EXPECT_NE(QString::fromStdString(folder.string()), extra);

    // The rows are fetched again because the removal changed them; the remaining folder is now row
    // 0.
    click(addedRows(Provider::claude)[0]->findChild<QPushButton *>(QStringLiteral("removeClaudeLogFolderButton")));
    EXPECT_TRUE(store->preferences().logFolders(Provider::claude).isEmpty());
    EXPECT_TRUE(addedRows(Provider::claude).isEmpty());
}
