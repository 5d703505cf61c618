// SPDX-License-Identifier: GPL-3.0-or-later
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

template <typename T = QWidget>
T *child(const QObject *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

QString labelText(const QObject *parent, const QString &name)
{
    const auto *label = child<QLabel>(parent, name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

QString metricValue(const QObject *card, const QString &metric)
{
    const QWidget *box = child(card, metric);
    return box ? labelText(box, QStringLiteral("metricValue")) : QStringLiteral("<missing %1>").arg(metric);
}

QColor textColor(const QObject *parent, const QString &name)
{
    const auto *label = child<QLabel>(parent, name);
    return label ? label->palette().color(QPalette::WindowText) : QColor();
}

/// How many pixels of the widget's rendering are within a small distance of `color`.
int pixelsOf(QWidget *widget, const QColor &color)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (std::abs(c.red() - color.red()) <= 2 && std::abs(c.green() - color.green()) <= 2
                && std::abs(c.blue() - color.blue()) <= 2)
                ++count;
        }
    }
    return count;
}

/// Drains deferred deletions so a replaced tab view is really gone.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QAbstractButton *segment(const PopoverView &popover, const QString &title)
{
    return child<QAbstractButton>(&popover, QStringLiteral("tabPicker_") + title);
}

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
    EXPECT_TRUE(qobject_cast<OverviewView *>(popover.currentTabView()));
}

TEST(PopoverTabTest, rawValuesAreTheSegmentTitlesAndNothingElseNamesATab)
{
    const QStringList titles = { "Overview", "Dashboard", "Ranking", "Services" };
    for (std::size_t i = 0; i < allPopoverTabs.size(); ++i) {
        EXPECT_EQ(rawValue(allPopoverTabs[i]), titles[qsizetype(i)]);
        EXPECT_EQ(popoverTabFromRawValue(titles[qsizetype(i)]), allPopoverTabs[i]);
    }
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
    EXPECT_TRUE(h.inhibitorHeld);
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer.fill"));
    cup->click();
    EXPECT_FALSE(h.caffeine->isEnabled());
    EXPECT_FALSE(h.inhibitorHeld);
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer"));
    // A change made elsewhere (the tray menu, say) shows too.
    h.caffeine->toggle();
    EXPECT_EQ(cup->icon().name(), QStringLiteral("cup.and.saucer.fill"));
    h.caffeine->toggle();
}

TEST_F(PopoverViewTest, tabsSwitchAndAreBuiltAfresh)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();

    // The plus button shows the Services tab.
    child<QToolButton>(&popover, QStringLiteral("connectServicesButton"))->click();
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
    for (const auto &t : tabs) {
        segment(popover, QString::fromLatin1(t.title))->click();
        settle();
        EXPECT_EQ(popover.selectedTab(), t.tab) << t.title;
        EXPECT_EQ(popover.currentTabView()->objectName(), QString::fromLatin1(t.viewName));
        EXPECT_TRUE(popover.currentTabView()->isVisible());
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
    ASSERT_EQ(segments.size(), 3);
    segments.front()->click();
    EXPECT_NE(dashboard->range(), 30);
    segment(popover, QStringLiteral("Overview"))->click();
    segment(popover, QStringLiteral("Dashboard"))->click();
    settle();
    dashboard = qobject_cast<DashboardView *>(popover.currentTabView());
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->range(), 30);

    // Closing and reopening the popover keeps the tab.
    popover.hide();
    popover.show();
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    auto *trend = child<QAbstractButton>(&popover, QStringLiteral("trendButton"));
    ASSERT_TRUE(trend);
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
    EXPECT_TRUE(child(&popover, QStringLiteral("keepAwakeButton"))->property("keyboardFocus").toBool());
}

TEST_F(PopoverViewTest, openingAndSwitchingNeverStartsARefresh)
{
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    for (const char *title : { "Dashboard", "Ranking", "Services", "Overview" }) {
        segment(popover, QString::fromLatin1(title))->click();
        EXPECT_FALSE(h.store->isRefreshing()) << title;
    }
}

// The Overview tab.

class OverviewTest : public ::testing::Test
{
protected:
    Harness h;
};

TEST_F(OverviewTest, theAccessInvitationComesFirstUntilAccessIsGranted)
{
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
    EXPECT_LT(access->mapTo(&view, QPoint()).y(), firstCard->mapTo(&view, QPoint()).y());

    h.source->publish(realisticStates(), std::nullopt, true);
    EXPECT_FALSE(access->isVisible());
    QApplication::processEvents();
    firstCard = child(&view, QStringLiteral("providerCard_claude"));
    EXPECT_EQ(firstCard->mapTo(&view, QPoint()).y(), 12);
}

TEST_F(OverviewTest, theClaudeCardFollowsTheChosenReference)
{
    h.source->publish(realisticStates(), fixtureNow(), true);
    OverviewView view(h.store.get());
    EXPECT_EQ(
        labelText(&view, QStringLiteral("windowReferenceLabel")), QStringLiteral("of your largest window (2.0M)"));
    h.store->preferences().setClaudeWindowBudget(4'000'000);
    h.store->preferences().setClaudeWindowReference(WindowReferenceKind::budget);
    EXPECT_EQ(labelText(&view, QStringLiteral("windowReferenceLabel")), QStringLiteral("of your budget (4.0M)"));
    EXPECT_EQ(labelText(&view, QStringLiteral("windowPercentLabel")), QStringLiteral("est. 30%"));
}

TEST_F(OverviewTest, emptyStatesShowTheTrendCardAndTheFooterOnly)
{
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
    EXPECT_EQ(labelText(&view, QStringLiteral("refreshTimeLabel")), QStringLiteral("Refreshed 14:30:00"));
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
    for (const int percent : { 0, 63, 100 }) {
        h.source->publish(realisticStates(), fixtureNow(), true, percent);
        EXPECT_TRUE(indexing->isVisible());
        EXPECT_EQ(indexing->text(), QStringLiteral("Indexing history\u2026 %1 %").arg(percent));
    }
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

    QSignalSpy refreshing(h.store.get(), &UsageStore::isRefreshingChanged);
    refresh->click();
    ASSERT_TRUE(h.store->isRefreshing());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(spinner->isVisible());
    // In the footer beside the refresh time, over no card's text. (Only the layout is brought up to date: the
    // refresh itself must still run.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(child(&view, QStringLiteral("sourceFooter"))->isAncestorOf(spinner));
    const QRect spun(spinner->mapTo(&view, QPoint()), spinner->size());
    for (QWidget *card : view.findChildren<SurfaceCard *>())
        EXPECT_FALSE(QRect(card->mapTo(&view, QPoint()), card->size()).intersects(spun))
            << card->objectName().toStdString();
    EXPECT_LT(spun.right(), child(&view, QStringLiteral("refreshTimeLabel"))->mapTo(&view, QPoint()).x());
    refresh->click(); // disabled: nothing happens
    EXPECT_EQ(refreshing.count(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.store->isRefreshing(); }, 15000));
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_NE(labelText(&view, QStringLiteral("refreshTimeLabel")), QStringLiteral("Not updated"));
}

// What a new user sees before granting a folder fits the popover, footer included, without scrolling.
TEST_F(OverviewTest, theFirstRunFitsWithItsFooter)
{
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
    codexLoggedIn[1].quota = realisticStates()[1].quota;
    const struct {
        const char *name;
        std::optional<std::vector<ProviderState>> states; ///< nothing: as at launch
    } cases[] = { { "at launch", std::nullopt }, { "no folder, no codex", denied },
        { "no folder, codex logged in", codexLoggedIn } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        if (c.states)
            fresh.source->publish(*c.states, fixtureNow(), false);
        PopoverView popover(fresh.store.get(), fresh.caffeine.get());
        popover.show();
        QApplication::processEvents();
        auto *scroll = child<QAbstractScrollArea>(&popover, QStringLiteral("overviewScroll"));
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        QWidget *footer = child(&popover, QStringLiteral("sourceFooter"));
        const QRect footerArea(footer->mapTo(&popover, QPoint()), footer->size());
        EXPECT_TRUE(popover.rect().contains(footerArea)) << footerArea.bottom();
    }
}

TEST_F(OverviewTest, aLongListOfCardsScrollsWithTheFooter)
{
    std::vector<ProviderState> many;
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
    cup->clearFocus();
    cup->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(cup->property("keyboardFocus").toBool());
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
    EXPECT_EQ(order.mid(0, 4), expected) << order.join(QLatin1Char(' ')).toStdString();
    for (const char *name :
        { "historyAccessButton", "providerCard_claude", "providerCard_codex", "trendButton", "refreshButton" })
        EXPECT_TRUE(order.contains(QString::fromLatin1(name)))
            << name << ": " << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(order.indexOf(QStringLiteral("historyAccessButton")), order.indexOf(QStringLiteral("trendButton")));
    EXPECT_LT(order.indexOf(QStringLiteral("trendButton")), order.indexOf(QStringLiteral("refreshButton")));
}

TEST_F(PopoverViewTest, staysLightOnADarkDesktop)
{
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
        h.source->publish(realisticStates(), fixtureNow(), true);
        PopoverView popover(h.store.get(), h.caffeine.get());
        popover.show();
        QApplication::processEvents();
        EXPECT_EQ(popover.palette().color(QPalette::Window), TokavaneTheme::canvas());
        EXPECT_EQ(textColor(&popover, QStringLiteral("providerTitle")), TokavaneTheme::ink());
        const QImage image = popover.grab().toImage();
        EXPECT_EQ(QColor(image.pixel(4, image.height() - 4)).rgb(), TokavaneTheme::canvas().rgb());
        // No area painted in the desktop's dark window colour (a few antialiased pixels may come close).
        EXPECT_LT(pixelsOf(&popover, QColor(30, 30, 30)), 50);
    }
    QApplication::setPalette(before);
}

// The provider card.

namespace
{

struct CardCase {
    const char *name;
    ProviderState state;
    std::map<QString, QString> texts; ///< label object name -> text; an empty text means "not present"
    std::map<QString, QString> metrics; ///< metric object name -> value
    QString health;
    QColor healthColor;
    QString confidence;
    QColor confidenceColor;
};

std::vector<CardCase> cardCases()
{
    const Instant now = fixtureNow();
    std::vector<CardCase> cases;

    ProviderState codex = stateOf(Provider::codex, summaryOf([](int i) { return i >= 335 ? 50'000 : 0; }),
        SourceHealth::connected, QStringLiteral("Official usage API"));
    codex.quota = codexQuota(42.5, now + 3h, std::nullopt);
    cases.push_back({ "codex 42.5% resetting in three hours", codex,
        { { "percentLabel", "43%" }, { "usedLabel", "used" }, { "resetLabel", "Resets in 3 hr." },
            { "weeklyLabel", "" }, { "providerTitle", "Codex" }, { "providerSubtitle", "ChatGPT" } },
        { { "tokensMetric", "1.5M" }, { "todayMetric", "50.0K" }, { "sourceMetric", "Official usage API" } },
        "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState low = codex;
    low.quota = codexQuota(0.4, std::nullopt, QuotaWindow{ 60.5, std::nullopt, 10080 });
    cases.push_back({ "0.4% without a reset date, weekly 60.5% without one", low,
        { { "percentLabel", "0%" }, { "resetLabel", "Reset not reported" }, { "weeklyLabel", "Weekly 61% used" },
            { "weeklyResetLabel", "" } },
        {}, "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState high = codex;
    high.quota = codexQuota(99.5, now - 5min, QuotaWindow{ 12, now + days(2) + 1h, 10080 });
    cases.push_back({ "99.5% with a past reset and a weekly reset", high,
        { { "percentLabel", "100%" }, { "resetLabel", "Resets 5 min. ago" }, { "weeklyLabel", "Weekly 12% used" },
            { "weeklyResetLabel", "Resets in 2 days" } },
        {}, "Connected", TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState stale = codex;
    stale.health = SourceHealth::stale;
    stale.detail = QStringLiteral("Showing last successful quota");
    stale.isQuotaStale = true;
    cases.push_back({ "stale codex keeps its quota", stale, { { "percentLabel", "43%" }, { "localTokenLabel", "" } },
        { { "sourceMetric", "Showing last successful quota" } }, "Stale", TokavaneTheme::claude(), "Exact",
        TokavaneTheme::success() });

    ProviderState nan = codex;
    nan.quota = codexQuota(std::nan(""), now + 1h, std::nullopt);
    cases.push_back({ "a percentage that is not a number", nan, { { "percentLabel", "\u2014" } }, {}, "Connected",
        TokavaneTheme::success(), "Exact", TokavaneTheme::success() });

    ProviderState permission = stateOf(Provider::claude, summaryOf([](int) { return 0; }),
        SourceHealth::permissionRequired, QStringLiteral("Home folder access required"));
    cases.push_back({ "claude without permission", permission,
        { { "localTokenLabel", "\u2014" }, { "tokensCaptionLabel", "tokens / 30D" },
            { "detailLabel", "Home folder access required" }, { "percentLabel", "" }, { "providerTitle", "Claude" },
            { "providerSubtitle", "Claude Code" } },
        { { "todayMetric", "\u2014" }, { "historyMetric", "Not enabled" }, { "confidenceMetric", "Unknown" } },
        "Permission", TokavaneTheme::warning(), "Unknown", TokavaneTheme::muted() });

    // Before any log was read (the first refresh runs, or no folder is granted) no figure looks measured.
    ProviderState waiting = ProviderMerge::initialState(Provider::claude, now, Calendar::utc());
    cases.push_back({ "claude before the first refresh", waiting, { { "localTokenLabel", "\u2014" } },
        { { "todayMetric", "\u2014" }, { "confidenceMetric", "Unknown" } }, "Unavailable", TokavaneTheme::muted(),
        "Unknown", TokavaneTheme::muted() });
    ProviderState quotaFirst = waiting;
    quotaFirst.provider = Provider::codex;
    quotaFirst.health = SourceHealth::connected;
    quotaFirst.quota = codexQuota(42, now + 3h, std::nullopt);
    cases.push_back({ "a codex quota before any log was read", quotaFirst, { { "percentLabel", "42%" } },
        { { "tokensMetric", "\u2014" }, { "todayMetric", "\u2014" } }, "Connected", TokavaneTheme::success(), "Exact",
        TokavaneTheme::success() });

    ProviderState observed = stateOf(Provider::claude, summaryOf([](int i) { return i == 364 ? 1250 : 0; }),
        SourceHealth::localOnly, QStringLiteral("Observed from local history"));
    cases.push_back({ "claude from local history", observed, { { "localTokenLabel", "1.2K" } },
        { { "todayMetric", "1.2K" }, { "historyMetric", "Local metadata" }, { "confidenceMetric", "Observed" } },
        "Local history", TokavaneTheme::claude(), "Observed", TokavaneTheme::accent() });

    ProviderState partial = observed;
    partial.isPartialHistory = true;
    partial.detail = QStringLiteral("Partial local history");
    cases.push_back({ "a partial scan", partial, { { "detailLabel", "Partial local history" } },
        { { "historyMetric", "Partial local scan" } }, "Local history", TokavaneTheme::claude(), "Observed",
        TokavaneTheme::accent() });

    ProviderState nothing = stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::unavailable,
        QStringLiteral("Log in via CLI and refresh"));
    cases.push_back(
        { "codex with nothing", nothing, { { "localTokenLabel", "0" } }, { { "confidenceMetric", "Unknown" } },
            "Unavailable", TokavaneTheme::muted(), "Unknown", TokavaneTheme::muted() });
    return cases;
}

} // namespace

TEST(ProviderCardTest, textsBadgesAndColours)
{
    for (const CardCase &c : cardCases()) {
        SCOPED_TRACE(c.name);
        ProviderCard card(c.state, fixtureNow(), Calendar::utc());
        for (const auto &[name, text] : c.texts) {
            if (text.isEmpty())
                EXPECT_FALSE(child(&card, name)) << name.toStdString();
            else
                EXPECT_EQ(labelText(&card, name), text) << name.toStdString();
        }
        for (const auto &[name, value] : c.metrics)
            EXPECT_EQ(metricValue(&card, name), value) << name.toStdString();
        EXPECT_EQ(labelText(&card, QStringLiteral("healthBadge")), c.health);
        EXPECT_EQ(textColor(&card, QStringLiteral("healthBadge")), c.healthColor);
        EXPECT_EQ(labelText(&card, QStringLiteral("confidenceBadge")), c.confidence);
        EXPECT_EQ(textColor(&card, QStringLiteral("confidenceBadge")), c.confidenceColor);
        EXPECT_EQ(child<QLabel>(&card, QStringLiteral("providerIcon"))->property("symbol").toString(),
            providerSymbol(c.state.provider));
        // The quota branch and the local branch never mix.
        EXPECT_EQ(bool(child(&card, QStringLiteral("usageBar"))), c.state.quota.has_value());
        EXPECT_EQ(bool(child(&card, QStringLiteral("historyMetric"))), !c.state.quota.has_value());
    }
}

TEST(ProviderCardTest, theBarShowsTheExactShareInTheProviderColour)
{
    const struct {
        double percent;
        double fraction;
        const char *value; ///< what assistive technologies read: the percent text
    } cases[] = { { 42.5, 0.425, "43%" }, { 0.4, 0.004, "0%" }, { 99.5, 0.995, "100%" }, { 130.2, 1.0, "130%" },
        { -3, 0.0, "-3%" }, { std::nan(""), 0.0, "\u2014" } };
    for (const auto &c : cases) {
        ProviderState state = stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::connected,
            QStringLiteral("Official usage API"));
        state.quota = codexQuota(c.percent, std::nullopt, std::nullopt);
        ProviderCard card(state, fixtureNow(), Calendar::utc());
        auto *bar = child<QProgressBar>(&card, QStringLiteral("usageBar"));
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction) << c.percent;
        EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::codex());
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("Codex usage"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf8(c.value)) << c.percent;
    }
}

// Beneath Claude's 30-day figure: the estimated window's line, its "est." mark, and a bar when a reference exists.
TEST(ProviderCardTest, claudesEstimatedWindowBelowThe30DayFigure)
{
    using K = WindowReferenceKind;
    const Instant now = fixtureNow();
    ProviderState running = realisticStates()[0]; // 1.2M tokens, resets in 2 h 30 min, 12K/min, largest 2M
    ProviderState quiet = running;
    quiet.window->current.reset();
    ProviderState noHistory = running;
    noHistory.window->largestCompleted.reset();
    ProviderState permission = running;
    permission.health = SourceHealth::permissionRequired;
    ProviderState codex = realisticStates()[1];

    const struct {
        const char *what;
        const ProviderState &state;
        Instant at;
        K kind;
        std::optional<std::int64_t> budget;
        const char *line; ///< nullptr: no window rows
        const char *percent; ///< nullptr: no bar
        const char *reference;
        double fraction;
    } cases[] = {
        { "running, against the largest window", running, now, K::largestWindow, std::nullopt,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", "est. 60%",
            "of your largest window (2.0M)", 0.6 },
        { "running, against a typed budget", running, now, K::budget, 1'000'000,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", "est. 120%", "of your budget (1.0M)",
            1.0 },
        { "seen after the reset", running, now + 2h + 30min, K::largestWindow, std::nullopt, "Window: none running",
            "est. 0%", "of your largest window (2.0M)", 0.0 },
        { "no window running", quiet, now, K::largestWindow, std::nullopt, "Window: none running", "est. 0%",
            "of your largest window (2.0M)", 0.0 },
        { "no completed window yet and no budget", noHistory, now, K::largestWindow, std::nullopt,
            "Window: 1.2M tokens \u00b7 resets in 2 h 30 min \u00b7 12.0K/min", nullptr, nullptr, 0 },
        { "no permission", permission, now, K::largestWindow, std::nullopt, nullptr, nullptr, nullptr, 0 },
        { "codex has no estimate", codex, now, K::largestWindow, std::nullopt, nullptr, nullptr, nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProviderCard card(c.state, c.at, Calendar::utc(), EstimatedWindow::of(c.state, c.kind, c.budget, c.at));
        EXPECT_EQ(bool(child(&card, QStringLiteral("windowLabel"))), c.line != nullptr);
        EXPECT_EQ(bool(child(&card, QStringLiteral("windowEstimateBadge"))), c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowLabel")), QString::fromUtf8(c.line));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowEstimateBadge")), QStringLiteral("est."));
            EXPECT_EQ(textColor(&card, QStringLiteral("windowEstimateBadge")), TokavaneTheme::muted());
        }
        auto *bar = child<UsageBar>(&card, QStringLiteral("windowBar"));
        ASSERT_EQ(bool(bar), c.percent != nullptr);
        if (c.percent) {
            EXPECT_EQ(labelText(&card, QStringLiteral("windowPercentLabel")), QString::fromUtf8(c.percent));
            EXPECT_EQ(labelText(&card, QStringLiteral("windowReferenceLabel")), QString::fromUtf8(c.reference));
            EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), c.fraction);
            EXPECT_EQ(bar->valueText(), QString::fromUtf8(c.percent));
            EXPECT_EQ(bar->property("tint").value<QColor>(), TokavaneTheme::claude());
        }
        // The spec's rows are all still there.
        if (!c.state.quota) {
            EXPECT_EQ(labelText(&card, QStringLiteral("tokensCaptionLabel")), QStringLiteral("tokens / 30D"));
        }
    }
}

TEST(TrendCardTest, oneLineOfThirtyDaysPerService)
{
    const std::vector<ProviderState> states = {
        stateOf(Provider::claude, realisticSummary(1'000'000, 1), SourceHealth::localOnly, QString()),
        stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::unavailable, QString()),
    };
    const std::vector<ChartPoint> points = TrendCard::points(states);
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points.front().provider, QStringLiteral("Claude"));
    EXPECT_EQ(points.front().date, states[0].summary.last30Days.front().date);
    EXPECT_EQ(points[30].provider, QStringLiteral("Codex"));
    EXPECT_EQ(points.back().tokens, 0);

    TrendCard card(states);
    const auto series = card.chart()->series();
    ASSERT_EQ(series.size(), 2);
    const struct {
        const char *name;
        QColor color;
    } expected[] = { { "Claude", TokavaneTheme::claude() }, { "Codex", TokavaneTheme::codex() } };
    for (int i = 0; i < 2; ++i) {
        auto *line = qobject_cast<QLineSeries *>(series[i]);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->name(), QString::fromLatin1(expected[i].name));
        EXPECT_EQ(line->pen().color(), expected[i].color);
        EXPECT_EQ(line->count(), 30);
        for (QAbstractAxis *axis : line->attachedAxes())
            EXPECT_FALSE(axis->isVisible());
    }
    // A day without tokens is a point at zero, not a gap.
    EXPECT_EQ(qobject_cast<QLineSeries *>(series[1])->at(10).y(), 0.0);
    EXPECT_TRUE(card.chart()->legend()->isVisible());
}

TEST(TrendCardTest, anEmptyChartSaysSoInOneLine)
{
    const Instant now = fixtureNow();
    TrendCard card({ ProviderMerge::initialState(Provider::claude, now, Calendar::utc()),
        ProviderMerge::initialState(Provider::codex, now, Calendar::utc()) });
    card.resize(396, 150);
    card.show();
    auto *note = child<QLabel>(&card, QStringLiteral("trendEmptyNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("No usage read yet"));
    EXPECT_FALSE(note->wordWrap());
    // The line takes the place of the chart area, so the card is its header and one line.
    EXPECT_FALSE(child(&card, QStringLiteral("trendChart"))->isVisible());
    EXPECT_LT(card.sizeHint().height(), 80);

    card.setStates(realisticStates());
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(child(&card, QStringLiteral("trendChart"))->isVisible());
    EXPECT_EQ(card.chart()->series().size(), 2);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(TokavaneTheme::palette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
