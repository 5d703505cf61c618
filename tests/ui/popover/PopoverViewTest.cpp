// SPDX-License-Identifier: GPL-3.0-or-later
// The popover frame: header, tab picker, tab switching and the dark-desktop look.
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
#include <QToolButton>

#include <gtest/gtest.h>

#include <ctime>

using namespace tokavane;
using namespace tokavane::overviewtest;

namespace
{

// Builds a PopoverView over the harness's store and keep-awake controller and checks the frame
// around the tabs. A segment, the plus button, the trend card or an accessibility action changes
// the selected tab, and the popover then replaces the tab view with a new one. The selection can
// be read at once, but the old view is gone only after events have run, so settle() comes before
// views are counted or looked up again, and pointers into an earlier view must not be kept. The
// popover borrows the store and the controller, which therefore have to outlive it. The
// dark-desktop test changes the palette of the whole application and puts it back.
class PopoverViewTest : public ::testing::Test
{
protected:
    Harness h;
};

} // namespace

TEST_F(PopoverViewTest, frameHeaderAndPicker)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    EXPECT_EQ(popover.size(), QSize(420, 680));
    EXPECT_EQ(popover.palette().color(QPalette::Window), TokavaneTheme::canvas());
    EXPECT_EQ(popover.palette().color(QPalette::WindowText), TokavaneTheme::ink());
    EXPECT_EQ(labelText(&popover, QStringLiteral("titleLabel")), QStringLiteral("Tokavane"));
    EXPECT_EQ(labelText(&popover, QStringLiteral("subtitleLabel")), QStringLiteral("Usage Overview"));
    EXPECT_EQ(child(&popover, QStringLiteral("header"))->height(), 52);
    EXPECT_EQ(child<QLabel>(&popover, QStringLiteral("productMark"))->property("symbol").toString(),
        QStringLiteral("chart.bar.fill"));

    const struct {
        const char *name, *help, *symbol;
    } buttons[] = {
        { "keepAwakeButton", "Keep Computer Awake", "cup.and.saucer" },
        { "settingsButton", "Settings", "gearshape" },
        { "connectServicesButton", "Connect Services", "plus" },
    };
    for (const auto &b : buttons) {
        auto *button = child<QToolButton>(&popover, QString::fromLatin1(b.name));
        ASSERT_TRUE(button) << b.name;
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(b.help));
        EXPECT_EQ(button->accessibleName(), QString::fromLatin1(b.help));
        EXPECT_EQ(button->icon().name(), QString::fromLatin1(b.symbol));
        EXPECT_EQ(button->size(), QSize(24, 24));
        // The focus policy is a set of bits. Testing the Tab bit accepts both TabFocus and
        // StrongFocus, and refuses a button that takes focus by click only.
        EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
    }

    auto *picker = child(&popover, QStringLiteral("tabPicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("View"));
    for (const char *title : { "Overview", "Dashboard", "Ranking", "Services" }) {
        auto *seg = segment(popover, QString::fromLatin1(title));
        ASSERT_TRUE(seg) << title;
        EXPECT_EQ(seg->text(), QString::fromLatin1(title));
    }
    // On first opening the Overview is selected and shown.
    EXPECT_TRUE(segment(popover, QStringLiteral("Overview"))->isChecked());
    EXPECT_EQ(popover.selectedTab(), PopoverTab::overview);
    // currentTabView() is checked by its type, so a picker that shows one tab as selected over the
    // view of another would fail.
    EXPECT_TRUE(qobject_cast<OverviewView *>(popover.currentTabView()));
}

TEST(PopoverTabTest, keysAreTheSegmentTitlesAndNothingElseNamesATab)
{
    const QStringList titles = { QStringLiteral("Overview"), QStringLiteral("Dashboard"), QStringLiteral("Ranking"),
        QStringLiteral("Services") };
    for (std::size_t i = 0; i < allPopoverTabs.size(); ++i) {
        // Checked in both directions: tab to key, then key back to the same tab. The titles must
        // be listed in the order of allPopoverTabs, since both are read with the same index.
        EXPECT_EQ(keyOf(allPopoverTabs[i]), titles[qsizetype(i)]);
        EXPECT_EQ(popoverTabFromRawValue(titles[qsizetype(i)]), allPopoverTabs[i]);
    }
    // The match is exact. A different case, a trailing space and an empty string all give no
    // value, and "Settings" is a header button, not a tab.
    for (const char *other : { "overview", "Services ", "", "Settings" })
        EXPECT_FALSE(popoverTabFromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST_F(PopoverViewTest, settingsButtonAsksTheApplication)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    QSignalSpy spy(&popover, &PopoverView::settingsRequested);
    child<QToolButton>(&popover, QStringLiteral("settingsButton"))->click();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PopoverViewTest, theCupButtonTogglesKeepAwakeAndItsIcon)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    auto *cup = child<QToolButton>(&popover, QStringLiteral("keepAwakeButton"));
    cup->click();
    EXPECT_TRUE(h.caffeine->isEnabled());
    // The controller's state and the inhibitor behind it are checked together, because a cup that
    // looks full while nothing is held would mislead the user.
    EXPECT_TRUE(h.inhibitorHeld);
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer.fill"));
    cup->click();
    EXPECT_FALSE(h.caffeine->isEnabled());
    EXPECT_FALSE(h.inhibitorHeld);
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer"));
    // A change made elsewhere (the tray menu, say) shows too.
    h.caffeine->toggle();
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer.fill"));
    // Switched off again, so the test does not end with the inhibitor held.
    h.caffeine->toggle();
}

// Refused, the cup stays as it was; its tooltip and accessible description say why, until the next press is granted.
TEST_F(PopoverViewTest, theCupSaysWhenTheSystemRefused)
{
    // Stands in for the system's inhibitor and answers inside begin() itself, so the outcome can
    // be checked as soon as click() returns.
    struct Answers : KeepAwake {
        bool grants = false;
        void begin(const QString &, Answer answer) override { answer(grants); }
        void end() override { }
    };
    auto fake = std::make_unique<Answers>();
    // Taken before the move below, which hands ownership to the controller. The plain pointer
    // stays good as long as the controller lives, and lets the test change the answer later.
    Answers *answers = fake.get();
    CaffeineController caffeine(std::move(fake));
    PopoverView popover(h.store.get(), &caffeine);
    auto *cup = child<QToolButton>(&popover, QStringLiteral("keepAwakeButton"));
    cup->click();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer"));
    // The refusal is added on a line after the usual tooltip, so the button's name still comes
    // first. The accessible name stays untouched, and the reason goes into the accessible
    // description.
    EXPECT_TRUE(cup->toolTip().startsWith(QStringLiteral("Keep Computer Awake\n"))) << cup->toolTip().toStdString();
    EXPECT_TRUE(cup->toolTip().contains(QStringLiteral("did not allow"))) << cup->toolTip().toStdString();
    EXPECT_EQ(cup->accessibleName(), QStringLiteral("Keep Computer Awake"));
    EXPECT_TRUE(cup->accessibleDescription().contains(QStringLiteral("did not allow")));
    // Turns the next answer into a grant. The press that follows must then clear the reason from
    // both places, not just fill the cup.
    answers->grants = true;
    cup->click();
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_EQ(cup->toolTip(), QStringLiteral("Keep Computer Awake"));
    EXPECT_EQ(cup->accessibleDescription(), QString());
}

TEST_F(PopoverViewTest, tabsSwitchAndAreBuiltAfresh)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();

    // The plus button shows the Services tab.
    child<QToolButton>(&popover, QStringLiteral("connectServicesButton"))->click();
    // The switch is complete only after this: the count of Overview views below would otherwise
    // still include the one just left.
    settle();
    EXPECT_TRUE(segment(popover, QStringLiteral("Services"))->isChecked());
    EXPECT_TRUE(qobject_cast<ServicesView *>(popover.currentTabView()));
    EXPECT_EQ(popover.findChildren<OverviewView *>().size(), 0);

    // Each segment shows its view; only one tab view exists at a time.
    const struct {
        const char *title;
        PopoverTab tab;
        const char *viewName;
    } tabs[] = {
        { "Dashboard", PopoverTab::dashboard, "dashboardView" },
        { "Ranking", PopoverTab::ranking, "rankingView" },
        { "Services", PopoverTab::services, "servicesView" },
        { "Overview", PopoverTab::overview, "overviewView" },
    };
    // The walk starts from Services, and each row differs from the one before it, so each click is
    // a real switch. It ends on the Overview.
    for (const auto &t : tabs) {
        segment(popover, QString::fromLatin1(t.title))->click();
        settle();
        EXPECT_EQ(popover.selectedTab(), t.tab) << t.title;
        EXPECT_EQ(popover.currentTabView()->objectName(), QString::fromLatin1(t.viewName));
        EXPECT_TRUE(popover.currentTabView()->isVisible());
        // The sum over the four view types has to be exactly one, which catches an old view left
        // behind as well as a new one that was not built.
        EXPECT_EQ(popover.findChildren<OverviewView *>().size() + popover.findChildren<DashboardView *>().size()
                + popover.findChildren<RankingView *>().size() + popover.findChildren<ServicesView *>().size(),
            1);
    }

    // Leaving the Dashboard forgets its range.
    segment(popover, QStringLiteral("Dashboard"))->click();
    settle();
    auto *dashboard = qobject_cast<DashboardView *>(popover.currentTabView());
    ASSERT_TRUE(dashboard);
    const auto segments
        = dashboard->findChildren<QAbstractButton *>(QRegularExpression(QStringLiteral("^rangePicker_")));
    // Asserted, because front() on an empty list is undefined.
    ASSERT_EQ(segments.size(), 3);
    segments.front()->click();
    // The first segment stands for a range other than 30, so the 30 found after coming back cannot
    // be the old choice carried over.
    EXPECT_NE(dashboard->range(), 30);
    // Away and back with no settling in between: the Dashboard must be built anew even when both
    // switches come in one go.
    segment(popover, QStringLiteral("Overview"))->click();
    segment(popover, QStringLiteral("Dashboard"))->click();
    settle();
    // The earlier pointer belongs to the view that was left, so it is replaced before the range is
    // read.
    dashboard = qobject_cast<DashboardView *>(popover.currentTabView());
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->range(), 30);

    // Closing and reopening the popover keeps the tab.
    popover.hide();
    popover.show();
    // Hiding only closes the window; unlike the Dashboard's range, the chosen tab belongs to the
    // popover itself and lasts as long as it does.
    EXPECT_EQ(popover.selectedTab(), PopoverTab::dashboard);
    EXPECT_TRUE(segment(popover, QStringLiteral("Dashboard"))->isChecked());
}

TEST_F(PopoverViewTest, theTrendCardOpensTheDashboard)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    auto *trend = child<QAbstractButton>(&popover, QStringLiteral("trendButton"));
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->accessibleName(), QStringLiteral("Open Token Dashboard"));
    // Anywhere on the card, the chart included.
    QTest::mouseClick(trend, Qt::LeftButton, {}, QPoint(trend->width() / 2, trend->height() - 30));
    settle();
    EXPECT_EQ(popover.selectedTab(), PopoverTab::dashboard);
    EXPECT_TRUE(segment(popover, QStringLiteral("Dashboard"))->isChecked());
    EXPECT_TRUE(qobject_cast<DashboardView *>(popover.currentTabView()));
}

TEST_F(PopoverViewTest, pressingTheTrendCardLeavesNoFocusRingBehind)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    popover.activateWindow();
    // A widget gets the keyboard focus only in an active window. Without this wait the click might
    // move no focus, and the checks below would pass without having tested anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    auto *trend = child<QAbstractButton>(&popover, QStringLiteral("trendButton"));
    ASSERT_TRUE(trend);
    // The press gives the card the focus, and the release switches the tab and so removes the
    // focused widget. Qt tends to pass such focus along the chain as if Tab had been pressed,
    // which would draw a ring on a header button.
    QTest::mouseClick(trend, Qt::LeftButton, {}, trend->rect().center());
    settle();
    ASSERT_EQ(popover.selectedTab(), PopoverTab::dashboard);
    // The pressed card went with its tab; the focus it held does not pass to a header button as if tabbed to.
    for (const char *name : { "keepAwakeButton", "settingsButton", "connectServicesButton" }) {
        auto *button = child(&popover, QString::fromLatin1(name));
        EXPECT_FALSE(button->property("keyboardFocus").toBool()) << name;
        EXPECT_FALSE(button->hasFocus()) << name;
    }
    // The keyboard still starts at the top.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &popover, Qt::Key_Tab);
    // With no focus widget left, the key goes to the popover itself, and this first Tab has to
    // land on the first header button with its ring drawn.
    EXPECT_TRUE(child(&popover, QStringLiteral("keepAwakeButton"))->property("keyboardFocus").toBool());
}

TEST_F(PopoverViewTest, openingAndSwitchingNeverStartsARefresh)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    for (const char *title : { "Dashboard", "Ranking", "Services", "Overview" }) {
        segment(popover, QString::fromLatin1(title))->click();
        // Read right after the click: a refresh marks the store as refreshing at once, while
        // running events first could let a short one end unseen.
        EXPECT_FALSE(h.store->isRefreshing()) << title;
    }
}

TEST_F(PopoverViewTest, staysLightOnADarkDesktop)
{
    // The palette belongs to the application, not to this test, so it is kept here and restored at
    // the end for the tests that follow.
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(dark);
    {
        // The popover lives in an inner block, so it is destroyed while the dark palette is still
        // set and never sees the old one come back.
        h.source->publish(realisticStates(), fixtureNow(), true);
        PopoverView popover(h.store.get(), h.caffeine.get());
        popover.show();
        QApplication::processEvents();
        // The popover's own palette must win over the application's. The label colour and the
        // painted pixels below check that this also reaches the children and the screen.
        EXPECT_EQ(popover.palette().color(QPalette::Window), TokavaneTheme::canvas());
        EXPECT_EQ(textColor(&popover, QStringLiteral("providerTitle")), TokavaneTheme::ink());
        const QImage image = popover.grab().toImage();
        // A point near the bottom left corner, outside the cards, where nothing but the background
        // is painted. In an image 680 pixels high it is row 676.
        EXPECT_EQ(QColor(image.pixel(4, image.height() - 4)).rgb(), TokavaneTheme::canvas().rgb());
        // No area painted in the desktop's dark window colour (a few antialiased pixels may come close).
        EXPECT_LT(pixelsOf(&popover, QColor(30, 30, 30)), 50);
    }
    QApplication::setPalette(before);
}

// A screen reader is told the popover's views are page tabs in a page tab list, the current one checked and
// selected, each chosen by its press action; the Dashboard's range is a group of radio buttons.
TEST_F(PopoverViewTest, theTabsAreExposedAsPageTabs)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    // Qt owns and caches the interfaces it returns here, so the test does not delete them.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(child(&popover, QStringLiteral("tabPicker")));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("View"));
    ASSERT_EQ(list->childCount(), 4);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *tab = list->child(i);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        // The Overview comes first and is the tab selected on opening, so only index 0 may report
        // itself as selected and checked.
        EXPECT_EQ(tab->state().selected, i == 0) << i;
        EXPECT_EQ(tab->state().checked, i == 0) << i;
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names,
        (QStringList{ QStringLiteral("Overview"), QStringLiteral("Dashboard"), QStringLiteral("Ranking"),
            QStringLiteral("Services") }));
    QAccessibleActionInterface *press = list->child(1)->actionInterface();
    ASSERT_TRUE(press);
    ASSERT_TRUE(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Goes through the accessibility interface instead of a click, as a screen reader would, and
    // must have the same effect on the popover.
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(popover.selectedTab(), PopoverTab::dashboard);
    EXPECT_TRUE(list->child(1)->state().selected);
    EXPECT_FALSE(list->child(0)->state().selected);

    // The range picker is part of the Dashboard, so it can be found only because the press above
    // has switched to that tab.
    QAccessibleInterface *range = QAccessible::queryAccessibleInterface(child(&popover, QStringLiteral("rangePicker")));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->role(), QAccessible::Grouping);
    ASSERT_GT(range->childCount(), 0);
    EXPECT_EQ(range->child(0)->role(), QAccessible::RadioButton);
}

// Tab visits the controls as they are read, top to bottom: the header's buttons, the views, then the view's own.
TEST_F(PopoverViewTest, theKeyboardVisitsTheControlsInReadingOrder)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    QStringList visited;
    QWidget *start = child(&popover, QStringLiteral("keepAwakeButton"));
    ASSERT_TRUE(start);
    // The focus chain is a ring that also holds hidden widgets and ones that take no focus. The
    // loop follows it once round, keeps only the widgets Tab would stop at, and ends on returning
    // to the start or leaving the popover.
    QWidget *w = start;
    int lastY = -1;
    bool inOrder = true;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&popover) && w->isEnabled()) {
            // A control without an object name is listed by its class name, so it still shows in
            // the failure message.
            visited << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                  : w->objectName());
            const int y = w->mapTo(&popover, QPoint(0, 0)).y();
            // Two pixels of tolerance let controls in one row differ slightly in height: after a
            // control at y 20, one at 18 is in order and one at 17 is not.
            inOrder = inOrder && y >= lastY - 2;
            lastY = y;
        }
        w = w->nextInFocusChain();
    } while (w && w != start && popover.isAncestorOf(w));
    // Three header buttons and four segments make seven, so eight means the view adds at least one
    // control of its own.
    ASSERT_GE(visited.size(), 8) << visited.join(u' ').toStdString();
    EXPECT_EQ(visited.mid(0, 7),
        (QStringList{ QStringLiteral("keepAwakeButton"), QStringLiteral("settingsButton"),
            QStringLiteral("connectServicesButton"), QStringLiteral("tabPicker_Overview"),
            QStringLiteral("tabPicker_Dashboard"), QStringLiteral("tabPicker_Ranking"),
            QStringLiteral("tabPicker_Services") }))
        << visited.join(u' ').toStdString();
    // Checked once after the walk and not at each step, so that the message can give the whole
    // order.
    EXPECT_TRUE(inOrder) << "the focus goes back up the page: " << visited.join(u' ').toStdString();
}
