// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/HomeFolderPicker.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/ShareTexts.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/SettingsToggle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

/// Answers every request at once with the next answer of its list (nothing: the user cancelled).
class ScriptedPicker : public HomeFolderPicker
{
public:
    // Calls `done` before returning, so a test can check the outcome right after the click,
    // without running the event loop. The message is kept so that requests can be counted.
    void open(const QString &, const QString &message, std::function<void(std::optional<QString>)> done) override
    {
        messages << message;
        std::optional<QString> answer;
        // With no answers left the request ends like a cancelled one, so an unexpected request
        // changes nothing and shows only in the number of messages.
        if (!answers.empty()) {
            answer = answers.front();
            // Removed before `done` runs, so a request made from inside the callback would get the
            // following answer, not the same one again.
            answers.erase(answers.begin());
        }
        done(answer);
    }
    std::vector<std::optional<QString>> answers;
    QStringList messages;
};

// The Accounts tab with a scripted folder picker. The tab is already built when a test body
// starts, and a test sets `picker->answers` before it clicks anything that asks for a folder.
struct ShareFixture : TabFixture<AccountSettingsView> {
    std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
    void SetUp() override { build(); }
    std::unique_ptr<AccountSettingsView> create() override
    {
        // Done on every build, because build() may just have replaced the store and the new one
        // would not know this picker.
        env->store->setPicker(picker);
        return std::make_unique<AccountSettingsView>(env->store.get());
    }
    SettingsToggle *enabled() const { return child<SettingsToggle>("shareEnabledToggle"); }
    // isHidden() tells whether the row itself was hidden, whatever the state of its parents. The
    // name must exist, since the pointer is not checked.
    bool rowShown(const char *name) const { return !child(name)->isHidden(); }
    // Publishes a snapshot in which the problem is the part that varies; std::nullopt takes an
    // earlier problem away.
    void publishProblem(std::optional<QString> problem)
    {
        // Reuses the provider states that the store already has, so publishing a problem does not
        // replace them.
        UsageSnapshot snapshot{ env->store->states(), std::nullopt, false, std::nullopt, {}, std::move(problem) };
        env->source->publish(snapshot);
    }
};

} // namespace

TEST_F(ShareFixture, OffByDefaultWithEveryRowNamedAndTheDefaultsAsPlaceholders)
{
    ASSERT_NE(child("shareSection"), nullptr);
    EXPECT_FALSE(enabled()->isChecked());
    EXPECT_FALSE(rowShown("shareFolderRow"));
    EXPECT_FALSE(rowShown("shareProblemRow"));
    for (const char *name :
        { "shareEnabledRow", "shareMachineNameRow", "sharePersonNameRow", "shareProjectNamesRow", "sharedItemsRow" })
        EXPECT_TRUE(rowShown(name)) << name;
    // These need only exist: some belong to rows that stay hidden while sharing is off.
    for (const char *name : { "changeShareFolderButton", "shareFolderValue", "shareProjectNamesToggle",
             "sharedItemsList", "shareStopNote", "shareProblemValue", "shareEnabledWriteFailure" })
        EXPECT_NE(child(name), nullptr) << name;
    auto *machine = child<QLineEdit>("shareMachineNameField");
    auto *person = child<QLineEdit>("sharePersonNameField");
    // Nothing is stored yet, so the field itself is empty and the default appears only as its
    // placeholder.
    EXPECT_TRUE(machine->text().isEmpty());
    EXPECT_EQ(machine->placeholderText(), Preferences::defaultShareMachineName());
    // Rules out that the comparison above passes because both texts are empty.
    EXPECT_FALSE(machine->placeholderText().isEmpty());
    EXPECT_TRUE(person->text().isEmpty());
    EXPECT_EQ(person->placeholderText(), Preferences::defaultSharePersonName());
    EXPECT_FALSE(child<SettingsToggle>("shareProjectNamesToggle")->isChecked());
    EXPECT_TRUE(preferences().shareFolder().isEmpty());
}

TEST_F(ShareFixture, TurningOnWaitsForAFolderAndTurningOffForgetsIt)
{
    // Cancelled: still off, nothing stored.
    picker->answers = { std::nullopt };
    QTest::mouseClick(enabled(), Qt::LeftButton);
    EXPECT_FALSE(enabled()->isChecked());
    // Looks for the key itself, since shareFolder() could not tell a missing entry from an empty
    // one that was stored.
    EXPECT_FALSE(preferences().contains(QLatin1String(Preferences::shareFolderKey)));

    // A relative answer is no folder to share through.
    picker->answers = { QStringLiteral("relative/sync") };
    QTest::mouseClick(enabled(), Qt::LeftButton);
    EXPECT_FALSE(enabled()->isChecked());

    // An absolute path is accepted and loses its trailing slash before it is stored.
    picker->answers = { QStringLiteral("/srv/sync/team/") };
    QTest::mouseClick(enabled(), Qt::LeftButton);
    EXPECT_EQ(preferences().shareFolder(), QStringLiteral("/srv/sync/team"));
    EXPECT_TRUE(enabled()->isChecked());
    EXPECT_TRUE(rowShown("shareFolderRow"));
    EXPECT_EQ(child<QLabel>("shareFolderValue")->text(), QStringLiteral("/srv/sync/team"));
    // One request for each of the three clicks: cancelled, relative, accepted. The relative answer
    // did not make the picker open a second time.
    EXPECT_EQ(picker->messages.size(), 3);

    // Change… picks another folder; a cancelled change keeps the one there is.
    picker->answers = { std::nullopt, QStringLiteral("/home/me/Sync") };
    // Each click takes one answer: the first gets the cancel and the second the new path.
    QTest::mouseClick(child<QPushButton>("changeShareFolderButton"), Qt::LeftButton);
    EXPECT_EQ(preferences().shareFolder(), QStringLiteral("/srv/sync/team"));
    QTest::mouseClick(child<QPushButton>("changeShareFolderButton"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>("shareFolderValue")->text(), QStringLiteral("/home/me/Sync"));

    // Turning off removes the key instead of just hiding the row, so no folder remains stored.
    QTest::mouseClick(enabled(), Qt::LeftButton);
    EXPECT_FALSE(enabled()->isChecked());
    EXPECT_FALSE(preferences().contains(QLatin1String(Preferences::shareFolderKey)));
    EXPECT_FALSE(rowShown("shareFolderRow"));
}

TEST_F(ShareFixture, TheListSaysExactlyWhatIsSharedAndProjectNamesOnlyWhenTicked)
{
    // The lines that do not depend on the project names toggle, in the order in which the label
    // shows them.
    const QString always[] = {
        QStringLiteral("\u2022 For each answer logged on this machine: its service and model, the quarter-hour it "
                       "came in, and its tokens by kind (input, output, cache writes, cache reads)"),
        QStringLiteral("\u2022 A hash of each answer's log key (not its content), so that logs found on two machines "
                       "count once"),
        QStringLiteral("\u2022 Claude's 5-hour and weekly windows and limits, with when they were seen"),
        QStringLiteral("\u2022 The Codex quota, with when it was seen"),
        QStringLiteral("\u2022 This machine's name, your name (none while Ranking Privacy is on), and when the files "
                       "were written"),
    };
    const QString never = QStringLiteral("\u2022 Never log text, prompts, answers, session ids or file paths");
    struct Case {
        bool projectNames;
        QString projectLine;
    };
    // The order of the cases matters: the toggle starts off and each pass clicks it once, so the
    // first pass turns it on and the second turns it off again.
    for (const Case &c :
        { Case{ true, QStringLiteral("\u2022 The names of the project folders the tokens were spent in") },
            Case{ false, QStringLiteral("\u2022 No project names (tick \"Share project names\" to add them)") } }) {
        SCOPED_TRACE(c.projectNames);
        QTest::mouseClick(child<SettingsToggle>("shareProjectNamesToggle"), Qt::LeftButton);
        EXPECT_EQ(preferences().shareProjectNames(), c.projectNames);
        QStringList expected(std::begin(always), std::end(always));
        expected << c.projectLine << never;
        // The label holds one item per line. Comparing whole lists makes an added, missing or
        // moved line fail, so the text cannot change unnoticed.
        EXPECT_EQ(child<QLabel>("sharedItemsList")->text().split(u'\n'), expected);
    }
    EXPECT_EQ(child<QLabel>("shareStopNote")->text(),
        QStringLiteral("To stop, turn off \"Share usage through a folder\" in Settings \u2192 Accounts. What was "
                       "written already stays in the folder until you delete it."));
}

TEST_F(ShareFixture, NamesAreStoredTrimmedAndABlankOneGoesBackToTheDefault)
{
    // `key` shows whether anything is stored, while `get` gives the name in effect, which may be
    // the default.
    struct Case {
        const char *field;
        const char *key;
        QString (Preferences::*get)() const;
    };
    for (const Case &c :
        { Case{ "shareMachineNameField", Preferences::shareMachineNameKey, &Preferences::shareMachineName },
            Case{ "sharePersonNameField", Preferences::sharePersonNameKey, &Preferences::sharePersonName } }) {
        SCOPED_TRACE(c.field);
        auto *field = child<QLineEdit>(c.field);
        field->setFocus();
        // The outer spaces are dropped, but the inner space and the tags are kept as ordinary
        // characters.
        QTest::keyClicks(field, QStringLiteral("  Desk <b>one</b> "));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ((preferences().*c.get)(), QStringLiteral("Desk <b>one</b>"));
        field->clear();
        // The signal is emitted by hand, so the field is first marked as edited, as it would be
        // after typing.
        field->setModified(true);
        Q_EMIT field->editingFinished();
        // A blank name removes the entry instead of storing an empty text, and the getter then
        // returns the same default that the placeholder shows.
        EXPECT_FALSE(preferences().contains(QLatin1String(c.key)));
        EXPECT_EQ((preferences().*c.get)(), field->placeholderText());
    }
    // What was stored is what the fields open with.
    preferences().setShareMachineName(QStringLiteral("laptop"));
    // Called without file contents, build() keeps the store, so the new view has to read "laptop"
    // from it.
    build();
    EXPECT_EQ(child<QLineEdit>("shareMachineNameField")->text(), QStringLiteral("laptop"));
}

TEST_F(ShareFixture, AProblemIsShownAsPlainTextOnlyWhileSharing)
{
    // The tags make the text look like rich text, which a QLabel would render by default; the test
    // expects them to be shown as written.
    const QString problem = QStringLiteral("The folder <i>/mnt/share</i> is gone");
    publishProblem(problem);
    EXPECT_FALSE(rowShown("shareProblemRow")) << "sharing is off";

    // Sharing is turned on after the problem was published, and the row must appear without a
    // second publish.
    picker->answers = { QStringLiteral("/mnt/share") };
    QTest::mouseClick(enabled(), Qt::LeftButton);
    ASSERT_TRUE(rowShown("shareProblemRow"));
    auto *shown = child<QLabel>("shareProblemValue");
    EXPECT_EQ(shown->text(), problem);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->palette().color(QPalette::WindowText), TokavaneTheme::warning());

    // Sharing is still on here, so it is the missing problem alone that hides the row.
    publishProblem(std::nullopt);
    EXPECT_FALSE(rowShown("shareProblemRow"));
}

TEST(SharePreferences, DefaultsAndValuesThatReadAsThem)
{
    struct Case {
        QByteArray file;
        QString folder;
        bool projectNames;
        bool machineIsDefault;
    };
    // No file at all, usable values, and values that count as absent: "maybe" is no boolean and
    // reads as false, and a name of three blanks gives the default name.
    for (const Case &c : {
             Case{ {}, {}, false, true },
             Case{ "[General]\nshareFolder=/srv/s\nshareProjectNames=true\nshareMachineName=box\n",
                 QStringLiteral("/srv/s"), true, false },
             Case{ "[General]\nshareProjectNames=maybe\nshareMachineName=\"   \"\n", {}, false, true },
         }) {
        SCOPED_TRACE(c.file.toStdString());
        StoreFixture env(c.file);
        EXPECT_EQ(env.preferences().shareFolder(), c.folder);
        EXPECT_EQ(env.preferences().shareProjectNames(), c.projectNames);
        // The default name can differ from machine to machine, so the case says only whether the
        // name equals it.
        EXPECT_EQ(env.preferences().shareMachineName() == Preferences::defaultShareMachineName(), c.machineIsDefault);
        // No case sets a person's name, so this checks that the default is never empty.
        EXPECT_FALSE(env.preferences().sharePersonName().isEmpty());
    }
}
