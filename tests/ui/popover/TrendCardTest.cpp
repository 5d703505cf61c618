// SPDX-License-Identifier: GPL-3.0-or-later
// The 30-day trend card.
#include "OverviewFixture.h"

#include "store/ProviderMerge.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/charts/ChartStyle.h"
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

// Checks the trend card on two levels: the flat list of points that the static points() derives
// from provider states, and the chart, legend and empty note of a card built from such states. The
// first test reads the chart objects without showing the card. The second shows it, because
// isVisible() is false for the children of a hidden window, and then hands it new states to see
// the note give way to the chart.
TEST(TrendCardTest, oneLineOfThirtyDaysPerService)
{
    const std::vector<ProviderState> states = {
        stateOf(Provider::claude, realisticSummary(1'000'000, 1), SourceHealth::localOnly, QString()),
        stateOf(Provider::codex, summaryOf([](int) { return 0; }), SourceHealth::unavailable, QString()),
    };
    const std::vector<ChartPoint> points = TrendCard::points(states);
    // Two services of 30 days give 60 points, one service after the other in the order of the
    // states: Claude starts at index 0, Codex at index 30. A service with nothing but zeros still
    // fills its 30 places.
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points.front().provider, QStringLiteral("Claude"));
    EXPECT_EQ(points.front().date, states[0].summary.last30Days.front().date);
    EXPECT_EQ(points[30].provider, QStringLiteral("Codex"));
    EXPECT_EQ(points.back().tokens, 0);

    TrendCard card(states);
    const auto series = card.chart()->series();
    // Fatal, because the code below indexes the series at 0 and 1.
    ASSERT_EQ(series.size(), 2);
    const struct {
        const char *name;
        QColor color;
    } expected[] = { { "Claude", ChartStyle::seriesColor(Provider::claude) }, { "Codex", TokavaneTheme::codex() } };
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
    // The legend is a row of 12 px marks, not the chart's own few-pixel dots.
    EXPECT_FALSE(card.chart()->legend()->isVisible());
    auto *legend = card.findChild<QWidget *>(QStringLiteral("chartLegend"));
    ASSERT_TRUE(legend);
    // isHidden() instead of isVisible(): the card has not been shown, so isVisible() would be
    // false whatever the legend's own setting.
    EXPECT_FALSE(legend->isHidden());
    EXPECT_EQ(legend->findChildren<QWidget *>(QStringLiteral("legendSwatch")).size(), 2);
}

TEST(TrendCardTest, anEmptyChartSaysSoInOneLine)
{
    const Instant now = fixtureNow();
    // Both services are in the list, so the note has to come from states without usage, not from
    // an empty list.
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
    // Hidden widgets take no room in a Qt layout, so the hint shrinks with the chart gone. The
    // height of 150 set above does not enter into it.
    EXPECT_LT(card.sizeHint().height(), 80);

    // The same card and the same label are used on, so the switch must happen in place.
    card.setStates(realisticStates());
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(child(&card, QStringLiteral("trendChart"))->isVisible());
    EXPECT_EQ(card.chart()->series().size(), 2);
}
