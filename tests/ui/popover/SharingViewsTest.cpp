// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnalyticsFixture.h"
#include "store/HomeFolderPicker.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedStore.h"
#include "ui/Formatting.h"
#include "ui/ShareTexts.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/MachineScope.h"
#include "ui/popover/OverviewView.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/ServicesView.h"
#include "ui/popover/SharedFigures.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::testing;
using SharedFigures::RankedMachine;
using SharedFigures::RankingEntry;

namespace
{

// The two counts are stored in the order Claude, Codex, and the boards pick their service from
// that pair. `skipped` is left unset, which makes the machine a readable one; tests that need a
// skipped one set it afterwards.
SharedMachine machine(const char *id, const char *name, const char *person, std::int64_t claude, std::int64_t codex,
    bool isThisMachine = false)
{
    SharedMachine m;
    m.id = QString::fromLatin1(id);
    m.machineName = QString::fromUtf8(name);
    m.personName = QString::fromUtf8(person);
    m.isThisMachine = isThisMachine;
    m.tokens30Days = { claude, codex };
    return m;
}

/// Three machines of two people: Ann's laptop (this one) and desk, and Bo's box.
std::vector<SharedMachine> team()
{
    // The numbers are chosen so that the leader depends on the board. Overall, Bo has 1.8M against
    // Ann's 1.2M + 0.3M = 1.5M. Counting Claude only, Ann leads with 1.3M against 0.9M. Most
    // expectations below follow from these sums.
    return {
        machine("a1", "laptop", "Ann", 1'000'000, 200'000, true),
        machine("a2", "desk", "Ann", 300'000, 0),
        machine("b1", "bo-box", "Bo", 900'000, 900'000),
    };
}

} // namespace

// Checks the ranking as a plain function, without any view. The rows cover how machines are
// grouped into people, how a board restricts the count, how ties are ranked and what happens with
// no input.
TEST(SharedFigures, RankingOfMachinesPeopleAndBoards)
{
    struct Case {
        const char *what;
        std::vector<SharedMachine> machines;
        QString board;
        std::vector<RankingEntry> expected;
    };
    // Its 9M would put it first by far, so a ranking that counted a skipped machine could not go
    // unnoticed.
    SharedMachine skipped = machine("x", "old", "Ann", 9'000'000, 0);
    skipped.skipped = QStringLiteral("written by a newer version");
    // With one person the entries are the machines themselves and have no nested list. With
    // several, each entry is a person whose count is the sum of their machines. Machines without a
    // person name stand under their machine name, and two "Anonymous" ones are not merged. Equal
    // counts share a rank and the next rank is skipped: 7, 7, 1 gives 1, 1, 3. A count of zero
    // still makes an entry, as the Codex row shows.
    const std::vector<Case> cases = {
        { "one person: the machines, skipped ones left out",
            { machine("a1", "laptop", "Ann", 100, 50, true), machine("a2", "desk", "Ann", 400, 0), skipped },
            QStringLiteral("Overall"),
            { { 1, QStringLiteral("desk"), false, 400, {} }, { 2, QStringLiteral("laptop"), true, 150, {} } } },
        { "a team: people, each with their machines", team(), QStringLiteral("Overall"),
            { { 1, QStringLiteral("Bo"), false, 1'800'000, { { QStringLiteral("bo-box"), false, 1'800'000 } } },
                { 2, QStringLiteral("Ann"), true, 1'500'000,
                    { { QStringLiteral("laptop"), true, 1'200'000 }, { QStringLiteral("desk"), false, 300'000 } } } } },
        { "a board counts its service only", team(), QStringLiteral("Claude"),
            { { 1, QStringLiteral("Ann"), true, 1'300'000,
                  { { QStringLiteral("laptop"), true, 1'000'000 }, { QStringLiteral("desk"), false, 300'000 } } },
                { 2, QStringLiteral("Bo"), false, 900'000, { { QStringLiteral("bo-box"), false, 900'000 } } } } },
        { "anonymous machines are people of their own and name no machine",
            { machine("a1", "laptop", "Anonymous", 10, 0, true), machine("c1", "cy-pc", "Anonymous", 10, 0),
                machine("b1", "bo-box", "Bo", 5, 0) },
            QStringLiteral("Codex"),
            { { 1, QStringLiteral("Anonymous"), true, 0, {} }, { 1, QStringLiteral("Anonymous"), false, 0, {} },
                { 1, QStringLiteral("Bo"), false, 0, { { QStringLiteral("bo-box"), false, 0 } } } } },
        { "ties share a rank",
            { machine("a", "a", "", 7, 0), machine("b", "b", "", 7, 0), machine("c", "c", "", 1, 0) },
            QStringLiteral("Overall"),
            { { 1, QStringLiteral("a"), false, 7, { { QStringLiteral("a"), false, 7 } } },
                { 1, QStringLiteral("b"), false, 7, { { QStringLiteral("b"), false, 7 } } },
                { 3, QStringLiteral("c"), false, 1, { { QStringLiteral("c"), false, 1 } } } } },
        { "Gemini has no entries", team(), QStringLiteral("Gemini"), {} },
        { "nothing shared yet", {}, QStringLiteral("Overall"), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RankingEntry> got = SharedFigures::ranking(c.machines, c.board);
        // Stops here on a different size, because the loop indexes both lists with the same i.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].rank, c.expected[i].rank);
            EXPECT_EQ(got[i].name, c.expected[i].name);
            EXPECT_EQ(got[i].isOwn, c.expected[i].isOwn);
            EXPECT_EQ(got[i].tokens, c.expected[i].tokens);
            // Compares the nested lists as a whole, so the order of a person's machines matters as
            // well as their names, marks and counts.
            EXPECT_EQ(got[i].machines, c.expected[i].machines);
        }
    }
}

// The rows keep skipped machines, unlike the ranking, so that the user can see them with the
// reason.
TEST(SharedFigures, MachineRowsMostFirstWithSkippedOnesLast)
{
    std::vector<SharedMachine> machines = team();
    SharedMachine skipped = machine("x", "attic", "Ann", 5'000'000, 0);
    skipped.skipped = QStringLiteral("damaged");
    // Put at the front, and with the largest count, so that its last place in the result can come
    // neither from the input order nor from its tokens.
    machines.insert(machines.begin(), skipped);
    machines.push_back(machine("n", "negative", "Ann", -50, 0));
    const auto rows = SharedFigures::machineRows(machines);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, QStringLiteral("bo-box"));
    EXPECT_EQ(rows[0].tokens, 1'800'000);
    // The whole is 1.8M + 1.2M + 0.3M = 3.3M. Neither the skipped machine's 5M nor the negative
    // count enters it; otherwise this share of about 0.545 would change.
    EXPECT_DOUBLE_EQ(rows[0].share, 1'800'000.0 / 3'300'000.0);
    EXPECT_EQ(rows[1].name, QStringLiteral("laptop"));
    EXPECT_TRUE(rows[1].isThisMachine);
    EXPECT_EQ(rows[2].name, QStringLiteral("desk"));
    // Two rows end up with zero tokens. The readable one comes first, so being skipped weighs more
    // in the order than the count does.
    EXPECT_EQ(rows[3].name, QStringLiteral("negative"));
    EXPECT_EQ(rows[3].tokens, 0) << "a damaged count adds nothing";
    EXPECT_EQ(rows[4].name, QStringLiteral("attic"));
    EXPECT_EQ(rows[4].tokens, 0);
    EXPECT_EQ(rows[4].skipped, QStringLiteral("damaged"));
}

namespace
{

/// Answers each request with the folder it holds, once.
class OnePicker : public HomeFolderPicker
{
public:
    // Ignores both texts and calls back before returning. A click on the confirm button has
    // therefore run its course when the click returns, and the test can check the result on the
    // next line without waiting.
    void open(const QString &, const QString &, std::function<void(std::optional<QString>)> done) override
    {
        ++opened;
        // Takes the answer out and leaves nothing behind, so a later call reports a cancelled
        // choice unless the test sets a new folder first.
        done(std::exchange(answer, std::nullopt));
    }
    // Empty stands for a picker the user cancelled, which is also how each test starts.
    std::optional<QString> answer;
    // Lets a test show that no picker was opened before the user agreed.
    int opened = 0;
};

// Drives the views the way the program does: snapshots go in through the store's source, settings
// through its preferences, and the test reads what the widgets show. GoogleTest creates a new
// object for each test, so no folder or setting carries over from one to the next.
class SharingViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT, because the recorded store lives in this temporary directory and nothing
        // after it would mean much without one.
        ASSERT_TRUE(m_env.dir.isValid());
        m_env.store->setPicker(m_picker);
    }

    // Each call publishes a complete snapshot, not a change to the last one. Leaving out the
    // machines or the problem therefore clears what an earlier call had set, and some tests depend
    // on that.
    void publish(std::vector<ProviderState> states, std::vector<SharedMachine> machines = {},
        std::optional<QString> problem = std::nullopt)
    {
        m_env.source->publish(
            UsageSnapshot{ std::move(states), fixtureNow(), true, std::nullopt, std::move(machines), problem });
    }

    // Records a failure when the widget is missing but still returns null. A fatal ASSERT is not
    // possible here, since GoogleTest allows it only in functions returning void. For a widget
    // that is meant to be absent, use findChildren instead, or the lookup itself fails the test.
    template <typename T = QWidget>
    T *find(QWidget &root, const QString &name)
    {
        T *child = root.findChild<T *>(name);
        EXPECT_NE(child, nullptr) << name.toStdString();
        return child;
    }
    // Gives an empty string for a missing label, so the failure recorded by find is followed by a
    // failed comparison and not by a crash.
    QString text(QWidget &root, const char *name)
    {
        QLabel *label = find<QLabel>(root, QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // Collects every label of that name in the order Qt finds them in the widget tree. It expects
    // no particular number, so an empty list is a valid result and can be tested for.
    QStringList texts(QWidget &root, const char *name)
    {
        QStringList all;
        for (QLabel *label : root.findChildren<QLabel *>(QString::fromLatin1(name)))
            all << label->text();
        return all;
    }

    test::RecordedStore m_env{ fixtureNow() };
    std::shared_ptr<OnePicker> m_picker = std::make_shared<OnePicker>();
};

} // namespace

TEST_F(SharingViewsTest, WithoutAFolderTheRankingSaysHowToSetOneUpAndSubmitAsksFirst)
{
    // The team's data is already in the snapshot although no folder is set. That makes the hidden
    // ranking list below a decision of the view and not a lack of data.
    publish({ stateOf(Provider::claude, summaryWithTotal(1'200'000)) }, team());
    RankingView view(m_env.store.get());
    view.resize(420, 900);
    // Needed for the isVisible checks: Qt reports a child as invisible as long as its window is
    // not shown.
    view.show();
    EXPECT_EQ(text(view, "rankingTitle"), QStringLiteral("No ranking yet"));
    EXPECT_EQ(text(view, "monthlyTotalValue"), tokenText(1'200'000));
    EXPECT_TRUE(text(view, "rankingStatus").startsWith(QStringLiteral("No shared folder yet.")));
    EXPECT_FALSE(text(view, "rankingStatus").contains(QStringLiteral("server")));
    EXPECT_FALSE(find(view, QStringLiteral("rankingList"))->isVisible()) << "no folder: the others are not shown";
    auto *submit = find<QPushButton>(view, QStringLiteral("submitRankingButton"));
    // A disabled button swallows mouse clicks, and all the steps after this one begin with a click
    // on it.
    ASSERT_TRUE(submit->isEnabled());

    // How it works: what, where and how to stop, and again hidden.
    QTest::mouseClick(find<QPushButton>(view, QStringLiteral("howItWorksButton")), Qt::LeftButton);
    ASSERT_TRUE(find(view, QStringLiteral("howItWorksCard"))->isVisible());
    const QString how = text(view, "howItWorksText");
    // The expected parts come from ShareTexts, so the wording can change in one place without
    // touching this test, as long as the card still includes every part.
    for (const QString &part : { ShareTexts::sharedList(false), ShareTexts::where({}), ShareTexts::howToStop() })
        EXPECT_TRUE(how.contains(part)) << part.toStdString();
    QTest::mouseClick(find<QPushButton>(view, QStringLiteral("howItWorksButton")), Qt::LeftButton);
    EXPECT_FALSE(find(view, QStringLiteral("howItWorksCard"))->isVisible());

    // Submit asks; cancel leaves everything as it was.
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(find(view, QStringLiteral("shareConfirmation"))->isVisible());
    EXPECT_TRUE(text(view, "shareConfirmationText").contains(ShareTexts::sharedList(false)));
    EXPECT_EQ(m_picker->opened, 0) << "nothing chosen before the user says yes";
    QTest::mouseClick(find<QPushButton>(view, QStringLiteral("cancelShareButton")), Qt::LeftButton);
    EXPECT_FALSE(find(view, QStringLiteral("shareConfirmation"))->isVisible());
    EXPECT_TRUE(m_env.preferences().shareFolder().isEmpty());

    // Yes, then a cancelled picker: still off, the question still open.
    QTest::mouseClick(submit, Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(view, QStringLiteral("confirmShareButton")), Qt::LeftButton);
    EXPECT_EQ(m_picker->opened, 1);
    EXPECT_TRUE(m_env.preferences().shareFolder().isEmpty());
    EXPECT_TRUE(find(view, QStringLiteral("shareConfirmation"))->isVisible());

    // Yes and a folder: sharing is on, and the ranking shows with the user's own entry marked.
    m_picker->answer = QStringLiteral("/srv/sync");
    // The question stayed open after the cancelled picker, so confirming again is enough and
    // Submit is not clicked a second time.
    QTest::mouseClick(find<QPushButton>(view, QStringLiteral("confirmShareButton")), Qt::LeftButton);
    EXPECT_EQ(m_env.preferences().shareFolder(), QStringLiteral("/srv/sync"));
    EXPECT_FALSE(find(view, QStringLiteral("shareConfirmation"))->isVisible());
    // With a folder set there is nothing left to submit, so the button must be off. The same view
    // object picks this up; it is not built anew.
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(text(view, "rankingStatus"), QStringLiteral("Shared through /srv/sync"));
    EXPECT_TRUE(find(view, QStringLiteral("rankingList"))->isVisible());
    // The laptop belongs to Ann, whose 1.5M stands behind Bo's 1.8M. The "of 2" counts people, not
    // the three machines.
    EXPECT_EQ(text(view, "rankingTitle"), QStringLiteral("You are #2 of 2"));
}

TEST_F(SharingViewsTest, TheRankingOfATeamGroupsMachinesAndMarksTheUsersEntry)
{
    // Set before the view is built, so it starts with sharing on. Privacy is switched off
    // explicitly because the first half of the test expects Ann's real name in the list.
    m_env.preferences().setShareFolder(QStringLiteral("/srv/sync"));
    m_env.preferences().setSharePersonName(QStringLiteral("Ann"));
    m_env.preferences().setRankingPrivate(false);
    std::vector<SharedMachine> machines = team();
    // Names come from other machines' files: markup in them is text.
    machines[2].personName = QStringLiteral("<b>Bo</b>");
    // This machine's own state holds 1.0M, different from every ranking sum on purpose. The total
    // of 1.5M expected below can then only come from the user's entry.
    publish({ stateOf(Provider::claude, summaryWithTotal(1'000'000)) }, machines);
    RankingView view(m_env.store.get());
    EXPECT_EQ(texts(view, "rankingName"), (QStringList{ QStringLiteral("<b>Bo</b>"), QStringLiteral("Ann") }));
    // Qt labels guess by default whether a text is rich text, which would turn these tags into
    // bold type. Checking the text alone would not reveal that, so the format is checked too.
    for (QLabel *label : view.findChildren<QLabel *>(QStringLiteral("rankingName")))
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(texts(view, "rankingRank"), (QStringList{ QStringLiteral("#1"), QStringLiteral("#2") }));
    EXPECT_EQ(texts(view, "rankingYouMark").size(), 1);
    // The machine labels of all entries in one list: Bo's single machine first, then Ann's two,
    // largest first. Only the visible label carries "(this machine)"; the accessible name below
    // goes without it.
    EXPECT_EQ(texts(view, "rankingMachineName"),
        (QStringList{ QStringLiteral("bo-box"), QStringLiteral("laptop (this machine)"), QStringLiteral("desk") }));
    EXPECT_EQ(text(view, "rankingTitle"), QStringLiteral("You are #2 of 2"));
    EXPECT_EQ(text(view, "monthlyTotalValue"), tokenText(1'500'000)) << "the user's entry, all their machines";
    const auto entries = view.findChildren<QWidget *>(QStringLiteral("rankingEntry"));
    // Guards the access to entries[1] below.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]->accessibleName(),
        QStringLiteral("#2 Ann (you): %1 tokens; laptop %2, desk %3")
            .arg(tokenText(1'500'000), tokenText(1'200'000), tokenText(300'000)));

    // Ranking Privacy: the user's entry reads as the others see it.
    m_env.preferences().setRankingPrivate(true);
    // The view that already exists must react to the setting. The name changes but the rank does
    // not, so the user's entry is still the last one.
    EXPECT_EQ(texts(view, "rankingName").last(), QStringLiteral("Anonymous"));

    // Gemini: no entries, and why.
    find<QAbstractButton>(view, QStringLiteral("boardPicker_Gemini"))->click();
    EXPECT_TRUE(texts(view, "rankingName").isEmpty());
    // isHidden and not isVisible: in a view that was never shown isVisible would be false in any
    // case, while isHidden tells whether the note itself was switched off.
    EXPECT_FALSE(find(view, QStringLiteral("geminiNote"))->isHidden());
    EXPECT_EQ(text(view, "geminiNote"), QStringLiteral("Gemini CLI logs are not read, so this board stays empty."));
    EXPECT_EQ(text(view, "rankingTitle"), QStringLiteral("No ranking yet"));

    // A problem with the folder is said instead of where it is.
    publish({}, machines, QStringLiteral("The folder /srv/sync is gone"));
    EXPECT_EQ(text(view, "rankingStatus"), QStringLiteral("The folder /srv/sync is gone"));
    EXPECT_EQ(find<QLabel>(view, QStringLiteral("rankingStatus"))->palette().color(QPalette::WindowText),
        TokavaneTheme::warning());
}

TEST_F(SharingViewsTest, TheMachinesSwitchShowsOnlyWhileSharingAndPicksTheJoinedHistory)
{
    // This machine's own history is 1,000 tokens. The joined one below adds 4,000 under a
    // different day, which makes 5,000 in the range but leaves today at 1,000. The two totals tell
    // the histories apart in every later check.
    ProviderState claude = stateWithRequests(
        Provider::claude, { { "claude-sonnet-4-5-20250929", std::nullopt, 0, TokenKinds{ 1'000, 0, 0, 0, 0 } } });
    const ProviderState joined = stateWithRequests(Provider::claude,
        { { "claude-sonnet-4-5-20250929", std::nullopt, 0, TokenKinds{ 1'000, 0, 0, 0, 0 } },
            { "claude-sonnet-4-5-20250929", std::nullopt, 1, TokenKinds{ 0, 4'000, 0, 0, 0 } } });
    // The joined history travels beside the machine's own and does not replace it. Choosing a
    // scope decides which of the two the figures are made from.
    claude.allMachines = joined.aggregates;
    publish({ claude, stateOf(Provider::codex, summaryWithTotal(0)) }, team());

    DashboardView dashboard(m_env.store.get());
    OverviewView overview(m_env.store.get());
    // The casts give both pointers one common type, without which the braced list has no type to
    // deduce.
    for (QWidget *view : { static_cast<QWidget *>(&dashboard), static_cast<QWidget *>(&overview) }) {
        view->resize(420, 900);
        view->show();
    }
    // The joined history is already published at this point. The switch and the machines card must
    // still stay away until a folder is set.
    EXPECT_FALSE(find(dashboard, QStringLiteral("machineScope"))->isVisible());
    EXPECT_FALSE(find(overview, QStringLiteral("machineScope"))->isVisible());
    EXPECT_FALSE(find(dashboard, QStringLiteral("machinesCard"))->isVisible());
    EXPECT_EQ(text(dashboard, "rangeTotalValue"), tokenText(1'000));

    m_env.preferences().setShareFolder(QStringLiteral("/srv/sync"));
    ASSERT_TRUE(find(dashboard, QStringLiteral("machineScope"))->isVisible());
    ASSERT_TRUE(find(overview, QStringLiteral("machineScope"))->isVisible());
    // Turning sharing on only offers the choice. Figures the user knows must not jump to a larger
    // total on their own.
    EXPECT_EQ(text(dashboard, "rangeTotalValue"), tokenText(1'000)) << "this machine until chosen";

    QTest::mouseClick(
        find<QAbstractButton>(dashboard, QStringLiteral("machineScopePicker_All machines")), Qt::LeftButton);
    EXPECT_EQ(text(dashboard, "rangeTotalValue"), tokenText(5'000));
    // The 4,000 tokens from the other day count in the range but not in today's figure, which
    // shows that the joined history keeps its days.
    EXPECT_EQ(text(dashboard, "todayTokensValue"), tokenText(1'000));
    QTest::mouseClick(
        find<QAbstractButton>(overview, QStringLiteral("machineScopePicker_All machines")), Qt::LeftButton);
    // Looks the card up again on every call, so no pointer to it is kept while scope and settings
    // change. The 30-day total sits in localTokenLabel when it is the card's main figure and in
    // tokensMetric otherwise; both places are tried, and an empty string means neither was found.
    const auto overviewTokens = [&] {
        QWidget *card = find(overview, QStringLiteral("providerCard_claude"));
        if (auto *local = card->findChild<QLabel *>(QStringLiteral("localTokenLabel")))
            return local->text();
        QWidget *metric = card->findChild<QWidget *>(QStringLiteral("tokensMetric"));
        return metric ? metric->findChild<QLabel *>(QStringLiteral("metricValue"))->text() : QString();
    };
    EXPECT_EQ(overviewTokens(), tokenText(5'000));

    // The machines card: most first, this machine marked.
    ASSERT_TRUE(find(dashboard, QStringLiteral("machinesCard"))->isVisible());
    // Gathered row by row, so the order of the rows is tested: 1.8M, 1.2M, 0.3M.
    QStringList names;
    for (QWidget *row : dashboard.findChildren<QWidget *>(QStringLiteral("machineRow")))
        names << row->findChild<QLabel *>(QStringLiteral("machineName"))->text();
    EXPECT_EQ(names, (QStringList{ QStringLiteral("bo-box"), QStringLiteral("laptop"), QStringLiteral("desk") }));
    EXPECT_EQ(dashboard.findChildren<QLabel *>(QStringLiteral("thisMachineMark")).size(), 1);

    // Turned off: the switch goes, and the figures are this machine's again.
    m_env.preferences().setShareFolder({});
    EXPECT_FALSE(find(dashboard, QStringLiteral("machineScope"))->isVisible());
    EXPECT_EQ(text(dashboard, "rangeTotalValue"), tokenText(1'000));
    EXPECT_EQ(overviewTokens(), tokenText(1'000));
    EXPECT_FALSE(find(dashboard, QStringLiteral("machinesCard"))->isVisible());
}

TEST(MachineScope, AllMachinesTakesTheJoinedHistoryAndKeepsTheRest)
{
    // Works on the function alone, without store or views. One state has a joined history and the
    // other has none, so both paths run in the same call.
    ProviderState own = stateWithRequests(Provider::claude, { { "m", std::nullopt, 0, TokenKinds{ 10, 0, 0, 0, 0 } } });
    // An empty snapshot is enough: the check below only asks whether the quota survives the change
    // of scope.
    own.quota = QuotaSnapshot{};
    ProviderState none = stateOf(Provider::codex, summaryWithTotal(7));
    const ProviderState joined = stateWithRequests(Provider::claude,
        { { "m", std::nullopt, 0, TokenKinds{ 10, 0, 0, 0, 0 } }, { "n", "/p", 2, TokenKinds{ 0, 5, 0, 0, 0 } } });
    own.allMachines = joined.aggregates;
    const std::vector<ProviderState> states{ own, none };

    // For this machine the list must come back equal to the input, even though the first state
    // carries a joined history.
    EXPECT_EQ(scopedStates(states, MachineScope::thisMachine, fixtureNow(), Calendar::utc()), states);
    const auto all = scopedStates(states, MachineScope::allMachines, fixtureNow(), Calendar::utc());
    // 10 + 5 = 15, so the summary is worked out again from the joined history and not copied from
    // the machine's own. The same goes for the models, now "m" and "n".
    EXPECT_EQ(all[0].summary.totalTokens, 15);
    EXPECT_EQ(all[0].aggregates, joined.aggregates);
    EXPECT_EQ(all[0].models.size(), 2u);
    EXPECT_TRUE(all[0].quota.has_value()) << "the quota is the account's";
    EXPECT_EQ(all[1], none) << "no joined history: as it is";
}

TEST_F(SharingViewsTest, ServicesSayWhatOfTheFolderWasSkippedAndWhy)
{
    std::vector<SharedMachine> machines = team();
    // Carries markup like the person name in the ranking test, since this text is put on a label
    // too and must appear letter for letter.
    machines[1].skipped = QStringLiteral("written by a newer Tokavane; <b>skipped</b>");
    publish({}, machines, QStringLiteral("The folder /srv/sync cannot be written"));
    ServicesView view(m_env.store.get());
    view.resize(420, 900);
    view.show();
    // The snapshot already reports a problem and a skipped machine. With no folder set, neither
    // may bring the card up.
    EXPECT_FALSE(find(view, QStringLiteral("sharedFolderCard"))->isVisible()) << "sharing is off";

    m_env.preferences().setShareFolder(QStringLiteral("/srv/sync"));
    ASSERT_TRUE(find(view, QStringLiteral("sharedFolderCard"))->isVisible());
    EXPECT_EQ(text(view, "sharedFolderProblem"), QStringLiteral("The folder /srv/sync cannot be written"));
    // Three machines were found and one of them was skipped, which leaves two as read.
    EXPECT_EQ(text(view, "sharedFolderStatus"), QStringLiteral("2 machines read"));
    EXPECT_EQ(texts(view, "skippedMachine"),
        QStringList{ QStringLiteral("desk: written by a newer Tokavane; <b>skipped</b>") });
    EXPECT_EQ(find<QLabel>(view, QStringLiteral("skippedMachine"))->textFormat(), Qt::PlainText);

    // Neither a problem nor a skipped machine this time, so the labels of the previous snapshot
    // have to disappear from the same view.
    publish({}, team());
    // Searched with findChildren directly, because the find helper records a failure for a widget
    // that is not there, and absence is what is expected.
    EXPECT_TRUE(view.findChildren<QLabel *>(QStringLiteral("sharedFolderProblem")).isEmpty());
    EXPECT_TRUE(texts(view, "skippedMachine").isEmpty());
    EXPECT_EQ(text(view, "sharedFolderStatus"), QStringLiteral("3 machines read"));
}
