// SPDX-License-Identifier: GPL-3.0-or-later
// The Overview tab: the access invitation, the cards, the footer and the keyboard path.
#include "OverviewFixture.h"

#include "store/ProviderMerge.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/OverviewView.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/ProviderCard.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/ServicesView.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TrendCard.h"
#include "ui/popover/UsageBar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ctime>

using namespace tokavane;
using namespace tokavane::overviewtest;

// Drives an OverviewView, or a whole PopoverView, with provider states published through the
// harness's source, then reads back what the widgets show. Each test starts from a new Harness, as
// GoogleTest builds the fixture anew for each one, and the tests that loop over launch states or
// card variants build a further Harness per row. Widgets are found by object name, so renaming one
// in the views breaks the lookup here. A view is shown before its geometry is read, and where a
// layout change is still pending, events run first. The time comes from the harness too, so ages
// and resets can be stepped without waiting.
class OverviewTest : public ::testing::Test
{
protected:
    Harness h;
};

TEST_F(OverviewTest, theAccessInvitationComesFirstUntilAccessIsGranted)
{
    // The third argument is the access flag: false brings the invitation up, and the second
    // publish below, with true, takes it away from the same open view.
    h.source->publish(realisticStates(), std::nullopt, false);
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    auto *access = child<QAbstractButton>(&view, QStringLiteral("historyAccessButton"));
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->isVisible());
    EXPECT_EQ(labelText(&view, QStringLiteral("historyAccessTitle")), QStringLiteral("Enable 30-day usage"));
    EXPECT_EQ(labelText(&view, QStringLiteral("historyAccessDetail")),
        QStringLiteral("Allow read-only access to Claude and Codex usage metadata"));
    EXPECT_EQ(labelText(&view, QStringLiteral("historyAccessAction")), QStringLiteral("Allow Access"));
    EXPECT_EQ(textColor(&view, QStringLiteral("historyAccessAction")), TokavaneTheme::accent());
    EXPECT_EQ(access->accessibleDescription(), QStringLiteral("Opens a folder picker for your home folder"));
    auto *firstCard = child(&view, QStringLiteral("providerCard_claude"));
    ASSERT_TRUE(firstCard);
    // Both origins are mapped into the view, because the two widgets need not share a parent and
    // their own y() values could not be compared.
    EXPECT_LT(access->mapTo(&view, QPoint()).y(), firstCard->mapTo(&view, QPoint()).y());

    h.source->publish(realisticStates(), std::nullopt, true);
    EXPECT_FALSE(access->isVisible());
    // Hiding the button takes effect at once, but the layout closes the gap only when its posted
    // request is handled. Without this the card's old position would be read.
    QApplication::processEvents();
    // Looked up afresh, since the earlier pointer holds only if the publish kept that very widget.
    firstCard = child(&view, QStringLiteral("providerCard_claude"));
    // 12 is where the first item of the list starts. A hidden invitation that still took up room
    // would push the card further down.
    EXPECT_EQ(firstCard->mapTo(&view, QPoint()).y(), 12);
}

TEST_F(OverviewTest, theClaudeCardFollowsTheChosenReference)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    OverviewView view(h.store.get());
    EXPECT_EQ(
        labelText(&view, QStringLiteral("windowReferenceLabel")), QStringLiteral("est. of your largest window (2.0M)"));
    // The budget is set before the reference is switched to it, so the label already has a figure
    // to show. 30% of 4.0M is about 1.2M tokens; measured against the 2.0M window the same use
    // would read about 60%, so the percentage below proves that the divisor changed too.
    h.store->preferences().setClaudeWindowBudget(4'000'000);
    h.store->preferences().setClaudeWindowReference(WindowReferenceKind::budget);
    EXPECT_EQ(labelText(&view, QStringLiteral("windowReferenceLabel")), QStringLiteral("est. of your budget (4.0M)"));
    EXPECT_EQ(labelText(&view, QStringLiteral("windowPercentLabel")), QStringLiteral("30%"));
}

TEST_F(OverviewTest, emptyStatesShowTheTrendCardAndTheFooterOnly)
{
    // Access is granted here, so it is the flag that keeps the invitation away, not the lack of
    // providers. The missing time is what makes the footer say "Not updated".
    h.source->publish({}, std::nullopt, true);
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.findChildren<ProviderCard *>().size(), 0);
    EXPECT_FALSE(child(&view, QStringLiteral("historyAccessButton"))->isVisible());
    auto *trend = child<TrendCard>(&view, QStringLiteral("trendCard"));
    ASSERT_TRUE(trend);
    EXPECT_TRUE(trend->isVisible());
    // The same 12 pixels as the first provider card has elsewhere: neither the hidden invitation
    // nor the empty card list leaves a gap above the trend.
    EXPECT_EQ(trend->mapTo(&view, QPoint()).y(), 12);
    EXPECT_EQ(labelText(&view, QStringLiteral("trendTitle")), QStringLiteral("30D Trend"));
    EXPECT_TRUE(trend->chart()->series().isEmpty());
    // No chart to draw: one line in its place.
    EXPECT_FALSE(child(&view, QStringLiteral("trendChart"))->isVisible());
    EXPECT_EQ(labelText(&view, QStringLiteral("trendEmptyNote")), QStringLiteral("No tokens in the last 30 days"));
    EXPECT_TRUE(child(&view, QStringLiteral("sourceFooter"))->isVisible());
    EXPECT_EQ(labelText(&view, QStringLiteral("refreshTimeLabel")), QStringLiteral("Not updated"));
    EXPECT_EQ(labelText(&view, QStringLiteral("sourceLabel")), QStringLiteral("Local processing"));
}

TEST_F(OverviewTest, theFooterShowsTheRefreshTime)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    OverviewView view(h.store.get());
    // TZ=UTC, LC_ALL=C: the C locale's short time.
    EXPECT_EQ(labelText(&view, QStringLiteral("refreshTimeLabel")), QStringLiteral("Refreshed 14:30"));
    auto *refresh = child<QToolButton>(&view, QStringLiteral("refreshButton"));
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("Refresh"));
    EXPECT_EQ(refresh->icon().name(), QStringLiteral("arrow.clockwise"));
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(OverviewTest, theFooterSaysHowFarAFirstIndexingGot)
{
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    auto *indexing = child<QLabel>(&view, QStringLiteral("indexingLabel"));
    ASSERT_TRUE(indexing);
    EXPECT_FALSE(indexing->isVisible());
    // The two ends matter most: 0 is a real figure and must not be taken for "no indexing", and
    // 100 still shows the label.
    for (const int percent : { 0, 63, 100 }) {
        h.source->publish(realisticStates(), fixtureNow(), true, percent);
        EXPECT_TRUE(indexing->isVisible());
        EXPECT_EQ(indexing->text(), QStringLiteral("Indexing history\u2026 %1%").arg(percent));
    }
    // Leaving out the fourth argument means no indexing is reported, and that alone hides the
    // label again.
    h.source->publish(realisticStates(), fixtureNow(), true);
    EXPECT_FALSE(indexing->isVisible());
}

TEST_F(OverviewTest, whileARefreshRunsTheButtonIsDisabledAndTheSpinnerShows)
{
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    auto *refresh = child<QToolButton>(&view, QStringLiteral("refreshButton"));
    auto *spinner = child(&view, QStringLiteral("refreshSpinner"));
    EXPECT_FALSE(spinner->isVisible());

    // The spy is attached before the click so that the start of the refresh is counted.
    QSignalSpy refreshing(h.store.get(), &UsageStore::isRefreshingChanged);
    refresh->click();
    // The store is already refreshing when click() returns. No general event processing happens
    // between here and the wait below, since that could let the refresh finish before the busy
    // state is checked.
    ASSERT_TRUE(h.store->isRefreshing());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(spinner->isVisible());
    // In the footer beside the refresh time, over no card's text. (Only the layout is brought up to date: the
    // refresh itself must still run.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(child(&view, QStringLiteral("sourceFooter"))->isAncestorOf(spinner));
    // Rectangles are built in the view's coordinates so that the spinner can be compared with
    // cards that have other parents.
    const QRect spun(spinner->mapTo(&view, QPoint()), spinner->size());
    for (QWidget *card : view.findChildren<SurfaceCard *>())
        EXPECT_FALSE(QRect(card->mapTo(&view, QPoint()), card->size()).intersects(spun))
            << card->objectName().toStdString();
    // QRect::right() is the last column inside the rectangle. A spinner at x 100 and 16 wide ends
    // at 115, so a label starting at 116 passes and one at 115 overlaps and fails.
    EXPECT_LT(spun.right(), child(&view, QStringLiteral("refreshTimeLabel"))->mapTo(&view, QPoint()).x());
    refresh->click(); // disabled: nothing happens
    // One change so far, the start. A second click that got through, or a refresh that had already
    // ended, would raise the count.
    EXPECT_EQ(refreshing.count(), 1);

    // qWaitFor runs the event loop, which is what lets the refresh go on to its end. It returns as
    // soon as the condition holds; 15 seconds is only the limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.store->isRefreshing(); }, 15000));
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_NE(labelText(&view, QStringLiteral("refreshTimeLabel")), QStringLiteral("Not updated"));
}

// What a new user sees before granting a folder fits the popover, footer included, without scrolling.
TEST_F(OverviewTest, theFirstRunFitsWithItsFooter)
{
    // Starts from the full states and strips what depends on the folder: the usage becomes zero,
    // the history flag goes and the quota is dropped, for both providers alike.
    std::vector<ProviderState> denied = realisticStates();
    for (ProviderState &state : denied) {
        state.summary = summaryOf([](int) { return 0; });
        state.hasHistory = false;
        state.health = SourceHealth::permissionRequired;
        state.detail = QStringLiteral("Home folder access required");
        state.quota.reset();
    }
    std::vector<ProviderState> codexLoggedIn = denied;
    codexLoggedIn[1].health = SourceHealth::connected;
    codexLoggedIn[1].detail = QStringLiteral("Official usage API");
    // The loop above has already reset this quota in the copy, so it is taken from a newly made
    // set. Index 1 is Codex, index 0 Claude.
    codexLoggedIn[1].quota = realisticStates()[1].quota;
    const struct {
        const char *name;
        std::optional<std::vector<ProviderState>> states; ///< nothing: as at launch
    } cases[] = { { "at launch", std::nullopt }, { "no folder, no codex", denied },
        { "no folder, codex logged in", codexLoggedIn } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that "at launch" really has had nothing published to it.
        // It is declared before the popover and so outlives it, as the popover holds plain
        // pointers into it.
        Harness fresh;
        if (c.states)
            fresh.source->publish(*c.states, fixtureNow(), false);
        PopoverView popover(fresh.store.get(), fresh.caffeine.get());
        popover.show();
        QApplication::processEvents();
        auto *scroll = child<QAbstractScrollArea>(&popover, QStringLiteral("overviewScroll"));
        ASSERT_TRUE(scroll);
        // A scroll bar maximum of 0 means the content is no taller than its viewport.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        QWidget *footer = child(&popover, QStringLiteral("sourceFooter"));
        const QRect footerArea(footer->mapTo(&popover, QPoint()), footer->size());
        EXPECT_TRUE(popover.rect().contains(footerArea)) << footerArea.bottom();
    }
}

// However the Claude card reads, it fits with the Codex card, the trend card and the footer, without scrolling.
TEST_F(OverviewTest, everyClaudeCardFitsBesideCodexWithTheFooter)
{
    ProviderState noWindow = realisticStates()[0];
    // Only the current window is removed; the window record around it stays. The next two states
    // are copied after this line, so they lack a current window as well.
    noWindow.window->current.reset();
    ProviderState apiKey = noWindow;
    apiKey.hasNoWindows = true;
    ProviderState partial = noWindow;
    partial.isPartialHistory = true;
    // A detail much longer than the usual ones, to see whether its text makes the card too tall.
    partial.detail = QStringLiteral("Partial local history (history index not saved: No space left on device)");
    const struct {
        const char *name;
        ProviderState claude;
        ProviderState codex;
    } cases[] = {
        { "figures from Claude Code", claudeWithRecordedFigures(), realisticStates()[1] },
        { "estimate running", realisticStates()[0], realisticStates()[1] },
        { "no window", noWindow, realisticStates()[1] },
        { "API key", apiKey, realisticStates()[1] },
        { "a long detail", partial, codexFromItsLog() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.source->publish({ c.claude, c.codex }, fixtureNow(), true);
        PopoverView popover(fresh.store.get(), fresh.caffeine.get());
        popover.show();
        QApplication::processEvents();
        auto *scroll = child<QAbstractScrollArea>(&popover, QStringLiteral("overviewScroll"));
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        QWidget *footer = child(&popover, QStringLiteral("sourceFooter"));
        EXPECT_TRUE(popover.rect().contains(QRect(footer->mapTo(&popover, QPoint()), footer->size())));
    }
}

// While the Overview shows, the cards are drawn again as time goes by: recorded figures say their age, and once their
// window has reset they give way, without waiting for the store to publish.
TEST_F(OverviewTest, recordedFiguresAgeAndGoWhileShown)
{
    h.source->publish({ claudeWithRecordedFigures(), realisticStates()[1] }, fixtureNow(), true);
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    QApplication::processEvents();
    const auto claudeText = [&view](const char *name) {
        // The search is limited to the Claude card, because the Codex card can have labels of the
        // same names. Card and label are looked up on each call, so a redraw that replaces them
        // does no harm.
        return labelText(child(&view, QStringLiteral("providerCard_claude")), QString::fromLatin1(name));
    };
    EXPECT_EQ(claudeText("statusLabel"), QStringLiteral("from Claude Code, 3 min ago"));
    auto *clock = child<QTimer>(&view, QStringLiteral("cardClock"));
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(clock->interval(), 60'000);

    // Restarts the view's own timer at 1 ms in place of a minute. Changing h.now notifies nobody;
    // the new time shows only when the next tick draws the cards again.
    clock->start(1);
    h.now = fixtureNow() + 1h;
    // Retries while running the event loop, so a tick can come in between. The figures were 3
    // minutes old, so an hour later they are 63 minutes old and read as 1 h.
    QTRY_COMPARE(claudeText("statusLabel"), QStringLiteral("from Claude Code, 1 h ago"));
    EXPECT_EQ(claudeText("percentLabel"), QStringLiteral("41%"));
    h.now = fixtureNow() + 2h + 31min;
    // labelText gives this placeholder for a label it cannot find, so the comparison waits until
    // the percentage is gone, not merely changed. The local token count then stands in for it.
    QTRY_COMPARE(claudeText("percentLabel"), QStringLiteral("<missing percentLabel>"));
    EXPECT_EQ(claudeText("localTokenLabel"), QStringLiteral("36.3M"));

    view.hide();
    // A hidden view must not keep redrawing its cards every minute.
    EXPECT_FALSE(clock->isActive());
}

TEST_F(OverviewTest, aLongListOfCardsScrollsWithTheFooter)
{
    std::vector<ProviderState> many;
    // The same providers are repeated three times, which makes at least six cards, more than 560
    // pixels can hold.
    for (int i = 0; i < 3; ++i) {
        for (const ProviderState &s : realisticStates())
            many.push_back(s);
    }
    h.source->publish(many, fixtureNow(), true);
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    QApplication::processEvents();
    auto *scroll = child<QAbstractScrollArea>(&view, QStringLiteral("overviewScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The footer belongs to the scrolled content.
    EXPECT_TRUE(
        child(&view, QStringLiteral("overviewContent"))->isAncestorOf(child(&view, QStringLiteral("sourceFooter"))));
}

TEST_F(OverviewTest, textsAreDrawnInTheirColoursInsideTheCardButtons)
{
    // A button hands its children the button text role; the cards must still draw in their own colours.
    h.source->publish(realisticStates(), fixtureNow(), false);
    OverviewView view(h.store.get());
    view.resize(420, 560);
    view.show();
    QApplication::processEvents();
    const struct {
        const char *name;
        QColor color;
    } cases[] = {
        { "historyAccessAction", TokavaneTheme::accent() },
        { "historyAccessDetail", TokavaneTheme::muted() },
        { "historyAccessTitle", TokavaneTheme::ink() },
        { "trendTitle", TokavaneTheme::ink() },
    };
    for (const auto &c : cases) {
        auto *label = child(&view, QString::fromLatin1(c.name));
        ASSERT_TRUE(label) << c.name;
        // More than a handful of matching pixels is enough: antialiasing blends the edges of thin
        // letters, so only part of a text has its exact colour.
        EXPECT_GT(pixelsOf(label, c.color), 10) << c.name;
    }
}

TEST_F(OverviewTest, keyboardReachesEveryControlInOrder)
{
    h.source->publish(realisticStates(), fixtureNow(), false);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    popover.activateWindow();
    QApplication::processEvents();
    // Focus the window hands out on opening draws no ring; focus reached with Tab does.
    auto *cup = child(&popover, QStringLiteral("keepAwakeButton"));
    cup->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_FALSE(cup->property("keyboardFocus").toBool());
    QStringList order;
    // Setting focus on a widget that already has it sends no focus event, so the Tab reason would
    // go unnoticed. The focus is dropped first.
    cup->clearFocus();
    cup->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(cup->property("keyboardFocus").toBool());
    // Twelve steps cover the nine controls named below with some to spare. The bound also ends the
    // loop where the focus would otherwise go round for ever.
    for (int i = 0; i < 12; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            break;
        order.append(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
        QApplication::processEvents();
    }
    const QStringList expected = {
        QStringLiteral("keepAwakeButton"),
        QStringLiteral("settingsButton"),
        QStringLiteral("connectServicesButton"),
        QStringLiteral("tabPicker_Overview"),
    };
    // Only the first four stops are fixed by position. The rest are searched by name, so further
    // stops between them are allowed.
    EXPECT_EQ(order.mid(0, 4), expected) << order.join(QLatin1Char(' ')).toStdString();
    for (const char *name :
        { "historyAccessButton", "providerCard_claude", "providerCard_codex", "trendButton", "refreshButton" })
        EXPECT_TRUE(order.contains(QString::fromLatin1(name)))
            << name << ": " << order.join(QLatin1Char(' ')).toStdString();
    // indexOf returns -1 for a missing name, which would pass as "earlier". The contains checks
    // above rule that out.
    EXPECT_LT(order.indexOf(QStringLiteral("historyAccessButton")), order.indexOf(QStringLiteral("trendButton")));
    EXPECT_LT(order.indexOf(QStringLiteral("trendButton")), order.indexOf(QStringLiteral("refreshButton")));
}
