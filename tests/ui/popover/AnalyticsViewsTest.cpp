// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnalyticsFixture.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedStore.h"
#include "ui/Formatting.h"
#include "ui/TokavaneTheme.h"
#include "ui/charts/ChartStyle.h"
#include "ui/popover/DashboardView.h"
#include "ui/popover/HeatmapView.h"
#include "ui/popover/RankingView.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/ServiceRowWidget.h"
#include "ui/popover/ServicesView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tokavane;
using namespace tokavane::testing;

namespace
{

// GoogleTest builds a new fixture object for each test, so every test starts with its own store
// and nothing published before. A test publishes states, builds a view on the store and reads the
// view's widgets by object name.
class AnalyticsViewsTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp() keeps the test body from running, so no test works on a store
    // without its directory.
    void SetUp() override { ASSERT_TRUE(m_env.dir.isValid()); }

    // Sends the states through the source, as of the instant at which the fixture histories end.
    // The tests read the widgets straight after this call without running the event loop, so views
    // have to follow a change synchronously.
    void publish(std::vector<ProviderState> states, bool hasHomeAccess = true)
    {
        m_env.source->publish(std::move(states), fixtureNow(), hasHomeAccess);
    }

    // Looks through all descendants of root. A missing widget is reported by its name and still
    // returned as null. EXPECT is used because the ASSERT macros return nothing and can't stand in
    // a function with a result.
    template <typename T>
    T *find(QWidget &root, const char *name)
    {
        T *child = root.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // A missing label yields an empty string after find() has recorded the failure, so the
    // comparison in the test fails as well instead of crashing.
    QString text(QWidget &root, const char *name)
    {
        QLabel *label = find<QLabel>(root, name);
        return label ? label->text() : QString();
    }

    // Reads the palette role that a QLabel draws its text with, so a colour set on the palette is
    // seen here.
    static QColor textColor(QLabel *label) { return label->palette().color(QPalette::WindowText); }

    // Built with the same instant that publish() passes on. The views hold a plain pointer to its
    // store; as locals of the test body they are destroyed before this member.
    test::RecordedStore m_env{ fixtureNow() };
};

// Gives null both for a chart without series and for a first series of another type, so a caller
// has to check before use.
QStackedBarSeries *barSeries(QChartView *view)
{
    const auto series = view->chart()->series();
    return series.isEmpty() ? nullptr : qobject_cast<QStackedBarSeries *>(series.first());
}

} // namespace

// Takes the first axis of that orientation, and null if there is none or if it isn't a category
// axis.
QCategoryAxis *axis(QChartView *view, Qt::Orientation orientation)
{
    const auto axes = view->chart()->axes(orientation);
    return axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis *>(axes.first());
}

TEST_F(AnalyticsViewsTest, DashboardRangesApplyToTheBarsAndTheTotal)
{
    // Claude's tokens grow with the day index, so every range has a different total and a shift by
    // one day would show. Codex adds a constant 500 a day.
    publish({ stateOf(Provider::claude, summaryOf([](int i) { return 1000 * i; })),
        stateOf(Provider::codex, summaryOf([](int) { return 500; })) });
    DashboardView view(m_env.store.get());
    auto *picker = find<SegmentedControl>(view, "rangePicker");
    auto *chart = find<QChartView>(view, "tokenChart");
    ASSERT_TRUE(picker && chart);

    // The view starts at 30 days, and the picker must agree: its segments run 7D, 30D, 6M, so
    // index 1 is the middle one.
    EXPECT_EQ(view.range(), 30);
    EXPECT_TRUE(picker->segment(1)->isChecked());
    // Today is day 364: 364 * 1000 from Claude and 500 from Codex. The text is computed once,
    // because no range may change it.
    const QString today = tokenText(364000 + 500);
    EXPECT_EQ(text(view, "todayTokensValue"), today);

    struct Case {
        const char *segment;
        int range;
        const char *totalTitle;
        std::int64_t total; // Claude's days 365 - range ... 364 at 1,000 tokens a day of index, Codex's at 500
        QStringList firstLabels;
    };
    // Claude's part is the sum of an arithmetic series: for 7 days (358 + 364) * 7 / 2 = 2,527,
    // times 1,000, plus 3,500 from Codex makes 2,530,500. 30D stands last because the view starts
    // there, so that its click is a real change too. The labels depend on the range: 7 days begin
    // on Monday, March 9; 30 days are marked weekly back from today, so the first mark is February
    // 15 although the range begins on the 14th; 180 days begin in mid-September, so October is the
    // first month to start inside them.
    const Case cases[] = {
        { "rangePicker_7D", 7, "7D Total", 1000 * (358 + 364) * 7 / 2 + 7 * 500,
            { QStringLiteral("Mon"), QStringLiteral("Tue") } },
        { "rangePicker_6M", 180, "6M Total", 1000 * (185 + 364) * 180 / 2 + 180 * 500,
            { QStringLiteral("Oct"), QStringLiteral("Nov") } },
        { "rangePicker_30D", 30, "30D Total", 1000 * (335 + 364) * 30 / 2 + 30 * 500,
            { QStringLiteral("Feb 15"), QStringLiteral("22") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.segment);
        QAbstractButton *segment = find<QAbstractButton>(view, c.segment);
        ASSERT_TRUE(segment);
        // The click goes through the button, so the picker, the view's range and the redraw are
        // tested together.
        segment->click();
        EXPECT_EQ(view.range(), c.range);
        EXPECT_EQ(text(view, "todayTokensValue"), today) << "today stays today";
        EXPECT_EQ(text(view, "rangeTotalValueTitle"), QString::fromLatin1(c.totalTitle));
        EXPECT_EQ(text(view, "rangeTotalValue"), tokenText(c.total));

        // Looked up again after every click, so the test doesn't rely on the chart keeping its
        // series object across a redraw.
        QStackedBarSeries *series = barSeries(chart);
        ASSERT_TRUE(series);
        const auto sets = series->barSets();
        ASSERT_EQ(sets.size(), 2);
        EXPECT_EQ(sets[0]->label(), QStringLiteral("Claude"));
        EXPECT_EQ(sets[0]->color(), ChartStyle::seriesColor(Provider::claude));
        EXPECT_EQ(sets[1]->label(), QStringLiteral("Codex"));
        EXPECT_EQ(sets[1]->color(), TokavaneTheme::codex());
        // One value per day and service. With fewer values in one set, the stacks would no longer
        // line up by day.
        for (QBarSet *set : sets)
            EXPECT_EQ(set->count(), c.range);
        // The newest day is the last column, Claude below Codex in the same stack.
        EXPECT_EQ(sets[0]->at(c.range - 1), 364000.0);
        EXPECT_EQ(sets[1]->at(c.range - 1), 500.0);

        // Dates under the bars, today last.
        QCategoryAxis *days = axis(chart, Qt::Horizontal);
        ASSERT_TRUE(days);
        EXPECT_TRUE(days->isVisible());
        const QStringList labels = days->categoriesLabels();
        // Two labels are compared at the front and one at the back, so three are needed for these
        // to be different entries.
        ASSERT_GE(labels.size(), 3);
        EXPECT_EQ(labels.mid(0, 2), c.firstLabels);
        EXPECT_EQ(labels.back(), QStringLiteral("Today"));
        // The label's position is the index of the newest column, which for 7 days is 6, so
        // "Today" really stands under today's bar.
        EXPECT_EQ(days->endValue(labels.back()), c.range - 1);
    }
}

// The card by model follows the range picker, most first; the figures are those added up in AnalyticsTest.
TEST_F(AnalyticsViewsTest, TokensByModelFollowTheRange)
{
    publish(
        { stateWithModels(Provider::claude,
              { { "claude-opus-4-1", 0, 400 }, { "claude-sonnet-4-5", 0, 100 }, { "claude-sonnet-4-5", 10, 5000 } }),
            stateWithModels(Provider::codex, { { "gpt-5", 3, 1000 }, { std::nullopt, 100, 200 } }) });
    DashboardView view(m_env.store.get());
    // Size and visibility are needed for a real layout, since QTest::mouseClick() below aims at
    // the middle of a button.
    view.resize(420, 900);
    view.show();
    // Searches the card anew on each call, so it sees the rows as they are after the latest
    // redraw. Each row becomes one string of name, service, tokens and share, which lets a
    // comparison cover contents and order at once.
    const auto rows = [&] {
        QStringList out;
        for (QWidget *row : find<QWidget>(view, "modelsCard")->findChildren<QWidget *>(QStringLiteral("modelRow")))
            out << row->findChild<QLabel *>(QStringLiteral("modelName"))->text() + u' '
                    + row->findChild<QLabel *>(QStringLiteral("modelService"))->text() + u' '
                    + row->findChild<QLabel *>(QStringLiteral("modelTokens"))->text() + u' '
                    + row->findChild<QLabel *>(QStringLiteral("modelShare"))->text();
        return out;
    };
    // Before any click the 30-day range applies. Shares are rounded one by one: 5,100 of 6,500 is
    // 78.46 and shows as 78%, so the column adds up to 99 here and to 101 for 7 days.
    EXPECT_EQ(rows(),
        (QStringList{ QStringLiteral("claude-sonnet-4-5 Claude 5.1K 78%"), QStringLiteral("gpt-5 Codex 1.0K 15%"),
            QStringLiteral("claude-opus-4-1 Claude 400 6%") }));
    const struct {
        const char *segment;
        QStringList rows;
    } cases[] = {
        { "rangePicker_7D",
            { QStringLiteral("gpt-5 Codex 1.0K 67%"), QStringLiteral("claude-opus-4-1 Claude 400 27%"),
                QStringLiteral("claude-sonnet-4-5 Claude 100 7%") } },
        { "rangePicker_6M",
            { QStringLiteral("claude-sonnet-4-5 Claude 5.1K 76%"), QStringLiteral("gpt-5 Codex 1.0K 15%"),
                QStringLiteral("claude-opus-4-1 Claude 400 6%"), QStringLiteral("Model not logged Codex 200 3%") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.segment);
        QAbstractButton *segment = find<QAbstractButton>(view, c.segment);
        ASSERT_TRUE(segment);
        QTest::mouseClick(segment, Qt::LeftButton);
        EXPECT_EQ(rows(), c.rows);
    }
    // With the states gone, the old rows must disappear and the label must take their place, not
    // stand beside them.
    publish({});
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(text(view, "noModelsLabel"), QStringLiteral("No model usage in this range"));
}

TEST_F(AnalyticsViewsTest, PickersWorkFromTheKeyboard)
{
    publish(
        { stateOf(Provider::claude, summaryWithTotal(1200000)), stateOf(Provider::codex, summaryWithTotal(300000)) });
    DashboardView dashboard(m_env.store.get());
    QAbstractButton *thirty = find<QAbstractButton>(dashboard, "rangePicker_30D");
    // The policy is a set of flags, so the test masks out the Tab flag and leaves the others free.
    EXPECT_EQ(thirty->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(thirty->accessibleName(), QStringLiteral("30D"));
    // An arrow key selects the neighbour at once, without a further key to confirm. The next key
    // goes to the 6M button because the selection has moved there.
    QTest::keyClick(thirty, Qt::Key_Right);
    EXPECT_EQ(dashboard.range(), 180);
    QTest::keyClick(find<QAbstractButton>(dashboard, "rangePicker_6M"), Qt::Key_Left);
    EXPECT_EQ(dashboard.range(), 30);

    RankingView ranking(m_env.store.get());
    // Claude's board follows Overall, and the total below proves that the view has switched its
    // data, not just the picker.
    QTest::keyClick(find<QAbstractButton>(ranking, "boardPicker_Overall"), Qt::Key_Right);
    EXPECT_EQ(ranking.board(), QStringLiteral("Claude"));
    EXPECT_EQ(text(ranking, "monthlyTotalValue"), tokenText(1200000));
}

TEST_F(AnalyticsViewsTest, DashboardWithoutStatesShowsTitlesAndZeroes)
{
    // Publishing an empty list is different from publishing nothing: the figures become zeroes
    // here, while the store as first created gives dashes.
    publish({});
    DashboardView view(m_env.store.get());
    EXPECT_EQ(text(view, "todayTokensValue"), tokenText(0));
    EXPECT_EQ(text(view, "rangeTotalValue"), tokenText(0));
    EXPECT_EQ(text(view, "estimatedCostValue"), QStringLiteral("$0.00"));
    auto *heatmap = find<HeatmapView>(view, "yearHeatmap");
    ASSERT_TRUE(heatmap);
    EXPECT_EQ(heatmap->cellCount(), 0);
    QStackedBarSeries *series = barSeries(find<QChartView>(view, "tokenChart"));
    // Both outcomes count as an empty chart: no series at all, or a series without bar sets.
    EXPECT_TRUE(!series || series->barSets().isEmpty());
    // The titles are looked for by their text among all labels, so their place in the view and
    // their object names don't matter.
    QStringList labels;
    for (QLabel *label : view.findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Token Dashboard")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Year Heatmap")));
}

TEST_F(AnalyticsViewsTest, BeforeAnyLogIsReadFiguresAreDashesAndTheChartSaysSo)
{
    // The store as at launch: two states, nothing read.
    DashboardView dashboard(m_env.store.get());
    // A child widget is never visible inside a window that isn't shown, so the check of the note
    // below depends on this call.
    dashboard.show();
    for (const char *figure : { "todayTokensValue", "rangeTotalValue", "estimatedCostValue" })
        EXPECT_EQ(text(dashboard, figure), QStringLiteral("\u2014")) << figure;
    // The pointer is used again after publish(), so the view has to hide this label and not
    // replace it.
    QLabel *note = find<QLabel>(dashboard, "tokenChartEmptyNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("No usage read yet"));
    // No scale for a chart of nothing: the y axis shows no stray "0" and "1".
    QCategoryAxis *scale = axis(find<QChartView>(dashboard, "tokenChart"), Qt::Vertical);
    ASSERT_TRUE(scale);
    EXPECT_TRUE(scale->categoriesLabels().isEmpty());
    RankingView ranking(m_env.store.get());
    EXPECT_EQ(text(ranking, "monthlyTotalValue"), QStringLiteral("\u2014"));

    // Codex has a history of zero tokens here. One service with tokens is enough for figures in
    // place of dashes and for the note to go.
    publish({ stateOf(Provider::claude, summaryWithTotal(2000)), stateOf(Provider::codex, summaryWithTotal(0)) });
    EXPECT_EQ(text(dashboard, "rangeTotalValue"), tokenText(2000));
    EXPECT_FALSE(note->isVisible());
}

TEST_F(AnalyticsViewsTest, DashboardRedrawsWhenTheStorePublishes)
{
    // The view is built on empty states and gets its data only afterwards, so the figures can come
    // only from its reaction to the store. One million tokens at three dollars a million make
    // $3.00, and the heatmap grows from no cells to 365.
    publish({});
    DashboardView view(m_env.store.get());
    publish({ stateOf(Provider::claude, summaryWithTotal(1000000)) });
    EXPECT_EQ(text(view, "estimatedCostValue"), QStringLiteral("$3.00"));
    EXPECT_EQ(find<HeatmapView>(view, "yearHeatmap")->cellCount(), 365);
}

TEST_F(AnalyticsViewsTest, HeatmapCellsTooltipsAndAccessibility)
{
    // Busiest day 1,000,000 tokens; one day of 1 token, one of 500,000, the rest empty.
    publish({ stateOf(Provider::claude, summaryOf([](int i) {
                 return i == 364 ? 600000 : i == 0 ? 1 : i == 53 ? 500000 : 0;
             })),
        stateOf(Provider::codex, summaryOf([](int i) { return i == 364 ? 400000 : 0; })) });
    DashboardView view(m_env.store.get());
    auto *heatmap = find<HeatmapView>(view, "yearHeatmap");
    ASSERT_TRUE(heatmap);
    ASSERT_EQ(heatmap->cellCount(), 365);

    // A calendar, weeks from Monday (the C locale's first day): the year begins on Sunday 2025-03-16, alone at the
    // foot of the first column, and ends with today, Sunday 2026-03-15, at the foot of the 53rd.
    EXPECT_EQ(heatmap->columnCount(), 53);
    // alpha is the heat intensity of the day, 0.2 + 0.8 * tokens / 1,000,000, or 0.08 without
    // tokens. position is column and row, with Monday in row 0.
    struct Case {
        int index;
        double alpha;
        QPoint position;
    };
    // Index 1 opens column 1, so a later day i is in column 1 + (i - 1) / 7 and row (i - 1) % 7.
    // For 53 that is 1 + 7 = 8 and 52 % 7 = 3. The last cell reaches 1.0 only if both services are
    // added, 600,000 + 400,000.
    const Case cases[] = {
        { 0, 0.2000008, QPoint(0, 6) },
        { 1, 0.08, QPoint(1, 0) }, // Monday 2025-03-17 opens the second week
        { 53, 0.6, QPoint(8, 3) }, // Thursday 2025-05-08
        { 364, 1.0, QPoint(52, 6) },
    };
    // The reference is cell 1 and not cell 0, because it lies in the top row. It is in column 1,
    // so the expected offset below takes one column off: cell 53 is 7 steps to the right and 3
    // down.
    const QRect first = heatmap->cellRect(1);
    const int pitch = HeatmapView::cellSize + HeatmapView::spacing;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(heatmap->cellPosition(c.index), c.position);
        const QRect rect = heatmap->cellRect(c.index);
        EXPECT_EQ(rect.width(), rect.height()) << "square cells";
        EXPECT_EQ(rect.topLeft(), first.topLeft() + QPoint((c.position.x() - 1) * pitch, c.position.y() * pitch));
        // cellAt() must undo cellRect(), or the pointer would show the tooltip of another day.
        EXPECT_EQ(heatmap->cellAt(rect.center()), c.index);
        const QColor color = heatmap->cellColor(c.index);
        // rgb() leaves the alpha out, so the hue is compared here and the intensity in the next
        // line.
        EXPECT_EQ(color.rgb(), TokavaneTheme::accent().rgb());
        EXPECT_NEAR(color.alphaF(), c.alpha, 1e-4); // QColor keeps 16 bits of alpha
    }
    // Above the grid the months, each over the first week that it begins: April 2025 begins on a Tuesday, so
    // its first full column is the fifth; March 2026 begins on a Sunday.
    const std::vector<HeatmapView::MonthLabel> months = heatmap->monthLabels();
    ASSERT_GE(months.size(), 12u);
    // The first column is labelled March although that month began before the first day shown.
    // April's first Monday is the 7th, day 22, which gives column 1 + 21 / 7 = 4.
    EXPECT_EQ(months[0], (HeatmapView::MonthLabel{ 0, QStringLiteral("Mar") }));
    EXPECT_EQ(months[1], (HeatmapView::MonthLabel{ 4, QStringLiteral("Apr") }));
    EXPECT_EQ(months[2], (HeatmapView::MonthLabel{ 8, QStringLiteral("May") }));
    EXPECT_EQ(months.back(), (HeatmapView::MonthLabel{ 51, QStringLiteral("Mar") }));
    // One step to the left of cell 1 is the top of the first column. That place is inside the grid
    // but empty, since this column holds only a Sunday.
    EXPECT_EQ(heatmap->cellAt(first.topLeft() - QPoint(pitch, 0)), -1) << "no day before the first";
    // QRect::topRight() is still the last pixel inside the cell, so one more pixel to the right is
    // the first of the gap.
    EXPECT_EQ(heatmap->cellAt(first.topRight() + QPoint(1, 0)), -1) << "the gap between two cells";

    const QString today = heatmap->cellDateText(364);
    EXPECT_FALSE(today.isEmpty());
    // The date comes from cellDateText(), so the test ties the two texts together without fixing
    // the date format.
    EXPECT_EQ(heatmap->cellToolTip(364), today + QStringLiteral(": ") + tokenText(1000000));

    // A screen reader meets the grid as one parent with a child per day. The child names the date
    // and gives the tokens as its value, and the index must survive the way from child() back
    // through indexOfChild().
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(heatmap);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->childCount(), 365);
    QAccessibleInterface *cell = grid->child(364);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(QAccessible::Name), today);
    EXPECT_EQ(cell->text(QAccessible::Value), tokenText(1000000));
    EXPECT_EQ(cell->childCount(), 0);
    EXPECT_EQ(grid->indexOfChild(cell), 364);
}

TEST_F(AnalyticsViewsTest, RankingBoards)
{
    publish(
        { stateOf(Provider::claude, summaryWithTotal(1200000)), stateOf(Provider::codex, summaryWithTotal(300000)) });
    RankingView view(m_env.store.get());
    EXPECT_EQ(view.board(), QStringLiteral("Overall"));
    struct Case {
        const char *segment;
        std::int64_t total;
    };
    // Overall is the board shown at the start, so it comes last: its click is then a real change,
    // and the checks after the loop find it selected. The title, the status and the disabled
    // submit button must be the same on each board.
    for (const Case &c : { Case{ "boardPicker_Claude", 1200000 }, Case{ "boardPicker_Codex", 300000 },
             Case{ "boardPicker_Gemini", 0 }, Case{ "boardPicker_Overall", 1500000 } }) {
        find<QAbstractButton>(view, c.segment)->click();
        EXPECT_EQ(text(view, "monthlyTotalValue"), tokenText(c.total)) << c.segment;
        EXPECT_EQ(text(view, "rankingTitle"), QStringLiteral("No ranking yet"));
        EXPECT_EQ(text(view, "rankingStatus"), QStringLiteral("Ranking server is not connected"));
        EXPECT_FALSE(find<QPushButton>(view, "submitRankingButton")->isEnabled());
    }
    auto *howItWorks = find<QPushButton>(view, "howItWorksButton");
    EXPECT_TRUE(howItWorks->isEnabled());
    // The press must leave the board and its total as they were.
    howItWorks->click();
    EXPECT_EQ(text(view, "monthlyTotalValue"), tokenText(1500000));

    publish({});
    EXPECT_EQ(text(view, "monthlyTotalValue"), tokenText(0));
    EXPECT_EQ(text(view, "rankingCaption"), QStringLiteral("Monthly total"));
}

TEST_F(AnalyticsViewsTest, FreshViewsStartAtTheirDefaults)
{
    // The inner block destroys the first two views before the new ones are built on the same
    // store. A choice kept in the store or anywhere shared would show up in the second pair.
    publish({ stateOf(Provider::claude, summaryWithTotal(1200000)) });
    {
        DashboardView dashboard(m_env.store.get());
        find<QAbstractButton>(dashboard, "rangePicker_6M")->click();
        RankingView ranking(m_env.store.get());
        find<QAbstractButton>(ranking, "boardPicker_Gemini")->click();
    }
    DashboardView dashboard(m_env.store.get());
    EXPECT_EQ(dashboard.range(), 30);
    EXPECT_TRUE(find<QAbstractButton>(dashboard, "rangePicker_30D")->isChecked());
    RankingView ranking(m_env.store.get());
    EXPECT_EQ(ranking.board(), QStringLiteral("Overall"));
    EXPECT_TRUE(find<QAbstractButton>(ranking, "boardPicker_Overall")->isChecked());
}

TEST_F(AnalyticsViewsTest, ServicesRowsCountAndAnnouncedServices)
{
    // One row gives the states to publish and the resulting count line; what each service row
    // should show is worked out from the states themselves.
    struct Case {
        const char *name;
        std::vector<ProviderState> states;
        const char *countLine;
    };
    const Case cases[] = {
        { "no states", {}, "Connected Accounts (0)" },
        { "claude connected, codex stale",
            { stateOf(Provider::claude, UsageSummary(), SourceHealth::connected, QStringLiteral("Official usage API")),
                stateOf(Provider::codex, UsageSummary(), SourceHealth::stale,
                    QStringLiteral("Showing last successful quota")) },
            "Connected Accounts (1)" },
        { "permission required",
            { stateOf(Provider::claude, UsageSummary(), SourceHealth::permissionRequired,
                QStringLiteral("Home folder access required")) },
            "Connected Accounts (0)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.states);
        // A new view for each case, so no row can be left over from the case before.
        ServicesView view(m_env.store.get());
        EXPECT_EQ(text(view, "connectedCountLine"), QString::fromLatin1(c.countLine));
        EXPECT_EQ(text(view, "servicesTitle"), QStringLiteral("Manage AI Services"));
        // The rows are sorted by position below, and positions mean something only once the view
        // has a size and is laid out.
        view.resize(420, 560);
        view.show();
        // Rows in the order they are laid out, top to bottom.
        auto rows = view.findChildren<ServiceRowWidget *>();
        // findChildren() follows the object tree, which needn't match the order on screen. Mapping
        // to the view makes the heights comparable even if the rows have different parents.
        std::sort(rows.begin(), rows.end(),
            [&view](QWidget *a, QWidget *b) { return a->mapTo(&view, QPoint()).y() < b->mapTo(&view, QPoint()).y(); });
        // One row per state plus the two announced services. The check is fatal because rows is
        // indexed by these counts.
        ASSERT_EQ(rows.size(), qsizetype(c.states.size() + 2));
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            // The row's text and colour must be what ServiceRow::fromState() gives, so the mapping
            // itself is tested in AnalyticsTest and only its display here.
            const ServiceRow expected = ServiceRow::fromState(c.states[i]);
            ServiceRowWidget *row = rows[qsizetype(i)];
            // Rows of a provider are named in lower case, unlike those of the announced services,
            // such as serviceRow_Gemini.
            EXPECT_EQ(row->objectName(),
                QStringLiteral("serviceRow_")
                    + QLatin1String(c.states[i].provider == Provider::claude ? "claude" : "codex"));
            EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("serviceRowName"))->text(), expected.name);
            // The icon label carries the symbol's name as a property, which can be compared
            // without looking at pixels.
            EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("serviceRowIcon"))->property("symbol").toString(),
                expected.symbol);
            EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("serviceRowDetail"))->text(), c.states[i].detail);
            QLabel *status = row->findChild<QLabel *>(QStringLiteral("serviceRowStatus"));
            EXPECT_EQ(status->text(), expected.status);
            EXPECT_EQ(textColor(status), expected.statusColor);
        }
        // The announced services follow, always, with the caption and the privacy note.
        auto *gemini = find<ServiceRowWidget>(view, "serviceRow_Gemini");
        auto *windsurf = find<ServiceRowWidget>(view, "serviceRow_Windsurf");
        ASSERT_TRUE(gemini && windsurf);
        // The index just past the provider rows. With no states at all this is row 0.
        EXPECT_EQ(rows[qsizetype(c.states.size())], gemini);
        EXPECT_EQ(rows.last(), windsurf);
        QLabel *geminiStatus = gemini->findChild<QLabel *>(QStringLiteral("serviceRowStatus"));
        EXPECT_EQ(geminiStatus->text(), QStringLiteral("Coming Soon"));
        EXPECT_EQ(textColor(geminiStatus), TokavaneTheme::muted());
        EXPECT_EQ(gemini->findChild<QLabel *>(QStringLiteral("serviceRowDetail"))->text(),
            QStringLiteral("CLI support staged"));
        EXPECT_EQ(text(view, "comingSoonCaption"), QStringLiteral("Coming Soon"));
        EXPECT_EQ(text(view, "privacyNote"), QStringLiteral("All data is processed on your computer"));
    }
}

TEST_F(AnalyticsViewsTest, ServicesSaysWhyTheCodexQuotaIsMissing)
{
    ProviderState codex = stateOf(
        Provider::codex, UsageSummary(), SourceHealth::unavailable, QStringLiteral("Log in via CLI and refresh"));
    // The detail holds tags on purpose: a label that guesses its format would show it in bold and
    // swallow the tags.
    codex.quotaFailure = QuotaFailure{ QuotaFailure::Reason::notLoggedIn, {}, QStringLiteral("<b>bold</b>") };
    publish({ stateOf(Provider::claude, UsageSummary()), codex });
    ServicesView view(m_env.store.get());
    view.resize(420, 560);
    view.show();
    auto *row = find<ServiceRowWidget>(view, "serviceRow_codex");
    ASSERT_TRUE(row);
    auto *note = row->findChild<QLabel *>(QStringLiteral("serviceRowNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), ServiceRow::fromState(codex).note);
    EXPECT_EQ(note->textFormat(), Qt::PlainText); // the tool's words are never read as markup
    EXPECT_TRUE(note->isVisible());
    // The sentence is longer than a status word, so this checks that it stays within the row
    // instead of running past its right edge.
    EXPECT_LE(note->geometry().right(), row->width());
    // A row without a reason has no note label at all, so a hidden or empty one would fail here.
    EXPECT_FALSE(
        find<ServiceRowWidget>(view, "serviceRow_claude")->findChild<QLabel *>(QStringLiteral("serviceRowNote")));

    // Once a quota arrives the reason goes.
    codex.quotaFailure.reset();
    codex.health = SourceHealth::connected;
    publish({ stateOf(Provider::claude, UsageSummary()), codex });
    // Fetched again because the pointer from before publish() may belong to a row that the update
    // has replaced.
    row = find<ServiceRowWidget>(view, "serviceRow_codex");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->findChild<QLabel *>(QStringLiteral("serviceRowNote")));
}

TEST_F(AnalyticsViewsTest, ServicesButtonsFollowTheStore)
{
    // The second argument withdraws home access, and that flag is what makes the button appear.
    publish({ stateOf(Provider::claude, UsageSummary(), SourceHealth::permissionRequired,
                QStringLiteral("Home folder access required")) },
        false);
    ServicesView view(m_env.store.get());
    view.show();
    auto *sync = find<QPushButton>(view, "syncAccountsButton");
    auto *home = find<QPushButton>(view, "homeAccessButton");
    ASSERT_TRUE(sync && home);
    EXPECT_TRUE(home->isVisible());
    // Between the provider rows and the "Coming Soon" caption.
    const int homeY = home->mapTo(&view, QPoint()).y();
    EXPECT_GT(homeY, find<QWidget>(view, "serviceRow_claude")->mapTo(&view, QPoint()).y());
    EXPECT_LT(homeY, find<QWidget>(view, "comingSoonCaption")->mapTo(&view, QPoint()).y());

    // One press starts one refresh; while it runs the button is disabled.
    QSignalSpy refreshing(m_env.store.get(), &UsageStore::isRefreshingChanged);
    EXPECT_TRUE(sync->isEnabled());
    // The refresh has to be flagged as running before click() returns: the next three checks come
    // without a turn of the event loop.
    sync->click();
    EXPECT_TRUE(m_env.store->isRefreshing());
    EXPECT_EQ(refreshing.count(), 1);
    EXPECT_FALSE(sync->isEnabled());
    // Runs the event loop until the refresh ends, for ten seconds at most. The check is fatal, as
    // the button's state means nothing while a refresh still runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_env.store->isRefreshing(); }, 10000));
    EXPECT_TRUE(sync->isEnabled());

    // Publishes the store's own states again with access granted, so the access flag decides
    // whether the button goes.
    publish(m_env.store->states(), true);
    EXPECT_FALSE(home->isVisible());
}

// The variables are set before QApplication is constructed, because it reads the platform plugin
// and the locale then. The tests rely on them: weeks from Monday and names such as "Mar" come from
// the C locale. QApplication takes its own arguments out of argv first and leaves the rest to
// GoogleTest, and it must outlive all widgets the tests create.
int main(int argc, char **argv)
{
    // Pinned here so test discovery and every run see the same environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    // A fixed style keeps sizes and palette handling independent of the desktop the tests run on.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication app(argc, argv);
    // The tests build views without the program's own start-up, so the theme's palette is applied
    // here.
    QApplication::setPalette(TokavaneTheme::palette());
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, by which a test runner sees a failure.
    return RUN_ALL_TESTS();
}
