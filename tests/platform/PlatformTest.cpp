// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CaffeineController.h"
#include "platform/TrayIconPainter.h"
#include "platform/TrayIndicator.h"
#include "platform/TrayText.h"

#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

using namespace tokavane;

namespace
{

struct RecordingKeepAwake : KeepAwake {
    int begun = 0;
    int ended = 0;
    QString lastReason;
    Answer pending;
    void begin(const QString &reason, Answer answer) override
    {
        lastReason = reason;
        ++begun;
        pending = std::move(answer);
    }
    void end() override { ++ended; }
    void answer(bool granted) { std::exchange(pending, nullptr)(granted); }
};

} // namespace

TEST(CaffeineController, isPendingUntilTheSystemAnswersThenHoldsOneInhibitor)
{
    auto fake = std::make_unique<RecordingKeepAwake>();
    RecordingKeepAwake *keepAwake = fake.get();
    CaffeineController caffeine(std::move(fake));
    QSignalSpy changes(&caffeine, &CaffeineController::isEnabledChanged);
    QSignalSpy pending(&caffeine, &CaffeineController::isPendingChanged);
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_FALSE(caffeine.isPending());
    EXPECT_EQ(keepAwake->begun, 0);

    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_TRUE(caffeine.isPending());
    EXPECT_EQ(keepAwake->begun, 1);
    EXPECT_EQ(keepAwake->lastReason, QStringLiteral("Tokavane Keep Computer Awake"));
    // Pressing again while the system has not answered asks nothing more and ends nothing.
    caffeine.toggle();
    EXPECT_EQ(keepAwake->begun, 1);
    EXPECT_EQ(keepAwake->ended, 0);

    keepAwake->answer(true);
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_FALSE(caffeine.isPending());

    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(keepAwake->ended, 1);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    ASSERT_EQ(pending.count(), 2);
    EXPECT_TRUE(pending.at(0).at(0).toBool());
    EXPECT_FALSE(pending.at(1).at(0).toBool());
}

TEST(CaffeineController, staysOffWhenNothingGrantsTheInhibitor)
{
    auto fake = std::make_unique<RecordingKeepAwake>();
    RecordingKeepAwake *keepAwake = fake.get();
    CaffeineController caffeine(std::move(fake));
    QSignalSpy changes(&caffeine, &CaffeineController::isEnabledChanged);
    caffeine.toggle();
    keepAwake->answer(false);
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_FALSE(caffeine.isPending());
    EXPECT_EQ(changes.count(), 0);
    // The next toggle tries again rather than "ending" what was never held.
    caffeine.toggle();
    keepAwake->answer(true);
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_EQ(keepAwake->ended, 0);
}

TEST(CaffeineController, anAnswerGivenAtOnceLeavesNoPendingState)
{
    struct Immediate : KeepAwake {
        bool grants;
        explicit Immediate(bool g)
            : grants(g)
        {
        }
        void begin(const QString &, Answer answer) override { answer(grants); }
        void end() override { }
    };
    for (bool grants : { true, false }) {
        SCOPED_TRACE(grants);
        CaffeineController caffeine(std::make_unique<Immediate>(grants));
        caffeine.toggle();
        EXPECT_EQ(caffeine.isEnabled(), grants);
        EXPECT_FALSE(caffeine.isPending());
    }
}

TEST(TrayText, titleLabelAndIconText)
{
    struct Case {
        std::optional<int> percent;
        const char *title;
        const char *label;
        const char *icon16;
        const char *icon48;
    };
    const Case cases[] = {
        { std::nullopt, "", "Tokavane", "", "" },
        { 0, " 0%", "Tokavane, 0 percent used", "0", "0%" },
        { 42, " 42%", "Tokavane, 42 percent used", "42", "42%" },
        { 100, " 100%", "Tokavane, 100 percent used", "100", "100%" },
        { 250, " 250%", "Tokavane, 250 percent used", "250", "250%" },
        { -3, " -3%", "Tokavane, -3 percent used", "-3", "-3%" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent ? *c.percent : -999);
        EXPECT_EQ(TrayText::title(c.percent), QString::fromUtf8(c.title));
        EXPECT_EQ(TrayText::accessibilityLabel(c.percent), QString::fromUtf8(c.label));
        EXPECT_EQ(TrayText::iconText(c.percent, 16), QString::fromUtf8(c.icon16));
        EXPECT_EQ(TrayText::iconText(c.percent, 32), QString::fromUtf8(c.icon16));
        EXPECT_EQ(TrayText::iconText(c.percent, 48), QString::fromUtf8(c.icon48));
    }
}

namespace
{

/// Pixels of `image` close to `colour`.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() > 200 && std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40
                && std::abs(p.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

const QColor badge(123, 79, 53);
const QColor ink(248, 239, 226);

} // namespace

TEST(TrayIconPainter, drawsTheDigitsVisiblyAtEverySize)
{
    for (int size : TrayIconPainter::sizes) {
        for (std::optional<int> percent :
            { std::optional<int>(), std::optional<int>(7), std::optional<int>(42), std::optional<int>(100) }) {
            SCOPED_TRACE(size);
            const QImage image = TrayIconPainter::paint(percent, size, badge, ink);
            ASSERT_EQ(image.size(), QSize(size, size));
            // Something of the badge colour is drawn; with a number, text pixels stand out on it.
            EXPECT_GT(pixelsNear(image, badge), size * size / 10);
            if (percent) {
                EXPECT_GT(pixelsNear(image, ink), size / 2);
            }
        }
    }
    EXPECT_NE(TrayIconPainter::paint(42, 16, badge, ink), TrayIconPainter::paint(43, 16, badge, ink));
    EXPECT_NE(TrayIconPainter::paint(100, 16, badge, ink), TrayIconPainter::paint(10, 16, badge, ink));
    EXPECT_EQ(
        TrayIconPainter::icon(42, badge, ink).availableSizes().size(), qsizetype(std::size(TrayIconPainter::sizes)));
}

TEST(TrayIndicator, followsThePercentAndRepaintsOnlyOnChange)
{
    TrayIndicator tray(badge, ink);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane"));
    EXPECT_EQ(tray.menuLine(), QStringLiteral("Tokavane"));
    const int initialPaints = tray.paintCount();

    tray.setPercent(42);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(tray.menuLine(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(tray.paintCount(), initialPaints + 1);
    tray.setPercent(42);
    EXPECT_EQ(tray.paintCount(), initialPaints + 1);
    tray.setPercent(std::nullopt);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane"));
    EXPECT_EQ(tray.paintCount(), initialPaints + 2);

    QStringList texts;
    for (QAction *action : tray.menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts,
        (QStringList{ QStringLiteral("Tokavane"), QStringLiteral("Open Tokavane"), QStringLiteral("Settings…"),
            QStringLiteral("Quit Tokavane") }));
    EXPECT_FALSE(tray.menu()->actions().constFirst()->isEnabled());

    QSignalSpy toggles(&tray, &TrayIndicator::toggleRequested);
    QSignalSpy quits(&tray, &TrayIndicator::quitRequested);
    for (QAction *action : tray.menu()->actions()) {
        if (action->text() == QStringLiteral("Open Tokavane") || action->text() == QStringLiteral("Quit Tokavane"))
            action->trigger();
    }
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(quits.count(), 1);
}
