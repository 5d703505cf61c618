// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CaffeineController.h"
#include "platform/TrayIconPainter.h"
#include "platform/TrayIndicator.h"
#include "platform/TrayText.h"

#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <QStyle>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

using namespace tokavane;

namespace
{

// A KeepAwake that keeps the answer callback instead of calling it, so a test decides when the
// system replies and can look at the controller in between. It counts the calls to begin() and
// end() for the checks below.
struct RecordingKeepAwake : KeepAwake {
    int begun = 0;
    int ended = 0;
    QString lastReason;
    Answer pending;
    void begin(const QString &reason, Answer answer) override
    {
        lastReason = reason;
        ++begun;
        // A second begin() would overwrite an answer still waiting, which is why the tests check
        // the count of begun requests before they reply.
        pending = std::move(answer);
    }
    void end() override { ++ended; }
    // Needs a begin() before it. The exchange empties `pending` before the callback runs, so a
    // callback that led to a new begin() would not have its fresh answer wiped afterwards, and one
    // request cannot be answered twice.
    void answer(bool granted) { std::exchange(pending, nullptr)(granted); }
};

} // namespace

TEST(CaffeineController, isPendingUntilTheSystemAnswersThenHoldsOneInhibitor)
{
    auto fake = std::make_unique<RecordingKeepAwake>();
    // Taken before the move, because the controller owns the object from then on. The pointer is
    // valid only as long as `caffeine` lives.
    RecordingKeepAwake *keepAwake = fake.get();
    CaffeineController caffeine(std::move(fake));
    // The spies are attached before the first toggle so that their counts cover the whole
    // sequence, including signals that should not have come.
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

    // The grant, not the key press, is what turns the state on: isEnabled() was still false after
    // both presses above.
    keepAwake->answer(true);
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_FALSE(caffeine.isPending());

    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(keepAwake->ended, 1);
    // Asserted rather than expected, since at(0) and at(1) below would read past the end of a
    // shorter list. The two changes are on at the grant and off at the last toggle; the press made
    // while pending adds none.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    // True at the first toggle and false at the answer. Switching off adds no third signal,
    // because end() has no reply to wait for.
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
    EXPECT_TRUE(caffeine.wasRefused());
    // The state was off before the request and is off after the refusal, so listeners must not
    // hear of a change.
    EXPECT_EQ(changes.count(), 0);
    // The next toggle tries again rather than "ending" what was never held.
    caffeine.toggle();
    // The new request clears the refusal at once, before its own answer is known.
    EXPECT_FALSE(caffeine.wasRefused());
    keepAwake->answer(true);
    EXPECT_FALSE(caffeine.wasRefused());
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_EQ(keepAwake->ended, 0);
}

TEST(CaffeineController, anAnswerGivenAtOnceLeavesNoPendingState)
{
    // Replies from inside begin(), so the controller receives the answer while its own toggle() is
    // still running. If it marked itself pending only after begin() returned, that mark would
    // never be cleared.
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
    // One percentage with the texts expected for it; `icon16` is also the text expected at 32
    // pixels.
    struct Case {
        std::optional<int> percent;
        const char *title;
        const char *label;
        const char *icon16;
        const char *icon48;
    };
    // No value and 0 are different cases: the first gives an empty title, the second " 0%". Values
    // outside 0 to 100 are written as they are, not clamped, as 250 and -3 show.
    const Case cases[] = {
        { std::nullopt, "", "Tokavane", "", "" },
        { 0, " 0%", "Tokavane, 0 percent used", "0", "0%" },
        { 42, " 42%", "Tokavane, 42 percent used", "42", "42%" },
        { 100, " 100%", "Tokavane, 100 percent used", "100", "100%" },
        { 250, " 250%", "Tokavane, 250 percent used", "250", "250%" },
        { -3, " -3%", "Tokavane, -3 percent used", "-3", "-3%" },
    };
    for (const Case &c : cases) {
        // The -999 only labels the trace for the case without a value; it is never passed to
        // TrayText.
        SCOPED_TRACE(c.percent ? *c.percent : -999);
        EXPECT_EQ(TrayText::title(c.percent), QString::fromUtf8(c.title));
        EXPECT_EQ(TrayText::accessibilityLabel(c.percent), QString::fromUtf8(c.label));
        EXPECT_EQ(TrayText::iconText(c.percent, 16), QString::fromUtf8(c.icon16));
        // At 32 pixels the percent sign is still left out, while at 48 there is room for it: 42
        // gives "42" and then "42%".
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
            // Mostly transparent pixels are left out, whatever their colour. The distance is taken
            // per channel and must stay below 40, so for a red of 123 the values 84 to 162 count.
            if (p.alpha() > 200 && std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40
                && std::abs(p.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

// The two colours lie 125, 160 and 173 apart in red, green and blue. With a tolerance below 40 on
// either side, no pixel can be counted for both.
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
            // The pixel counts below are measured against `size`, so they mean nothing if the
            // image has other dimensions.
            ASSERT_EQ(image.size(), QSize(size, size));
            // Something of the badge colour is drawn; with a number, text pixels stand out on it.
            EXPECT_GT(pixelsNear(image, badge), size * size / 10);
            if (percent) {
                // The threshold grows with the side, not the area, as strokes are thin: at 16
                // pixels more than 8 ink pixels are needed, against more than 25 of the badge
                // colour.
                EXPECT_GT(pixelsNear(image, ink), size / 2);
            }
        }
    }
    // Neighbouring numbers must be told apart even at 16 pixels. The pair 100 and 10 below would
    // come out equal if the last digit were lost.
    EXPECT_NE(TrayIconPainter::paint(42, 16, badge, ink), TrayIconPainter::paint(43, 16, badge, ink));
    EXPECT_NE(TrayIconPainter::paint(100, 16, badge, ink), TrayIconPainter::paint(10, 16, badge, ink));
    EXPECT_EQ(
        TrayIconPainter::icon(42, badge, ink).availableSizes().size(), qsizetype(std::size(TrayIconPainter::sizes)));
}

namespace
{

// Relative luminance as WCAG defines it: 0 for black, 1 for white. The sRGB channels are made
// linear first, because the weights hold for light and not for the stored values.
double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio, from 1 for equal luminance to 21 for black on white, (1 + 0.05) / (0 +
// 0.05). The order of the arguments does not matter, and the added 0.05 keeps the divisor above
// zero.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The icon laid over a panel of colour `panel`, as the tray shows it.
QImage onPanel(const QImage &icon, const QColor &panel)
{
    // A format without alpha, filled first, so that transparent and half transparent icon pixels
    // end up as the colour they give over the panel.
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

/// Rows that hold pixels close to `colour`: the height of what is drawn in it.
int rowsWith(const QImage &image, const QColor &colour)
{
    // These starting values make an image without a match end with `bottom` below `top`, which
    // gives 0. Matches in rows 3 to 11 give 9, and rows without a match between them are counted
    // too.
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Compares luminance only, so another hue of similar brightness matches as well. A
            // fully transparent pixel reads as black here, far from the light ink.
            if (contrast(image.pixelColor(x, y), colour) < 1.5) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return bottom < top ? 0 : bottom - top + 1;
}

} // namespace

TEST(TrayIconPainter, standsOutOnDarkAndLightPanelsWithTallDigitsAtSixteenPixels)
{
    const QColor panels[]
        = { QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x23, 0x23), QColor(0xef, 0xf0, 0xf1), QColor(0xff, 0xff, 0xff) };
    const QString shots = qEnvironmentVariable("TOKAVANE_TRAY_ICON_SHOTS");
    // Four columns, one per panel, and ten rows, for five percentages at two sizes. A cell of 220
    // by 190 holds the largest picture: 22 enlarged eight times is 176, which ends at 40 + 176 =
    // 216 across and 8 + 176 = 184 down.
    QImage sheet(4 * 220, 10 * 190, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    // Counts the pictures placed so far, not rows: picture 5, counting from 0, goes to row 1,
    // column 1.
    int sheetRows = 0;
    for (std::optional<int> percent : { std::optional<int>(), std::optional<int>(7), std::optional<int>(42),
             std::optional<int>(100), std::optional<int>(130) }) {
        for (int size : { 16, 22, 24, 32 }) {
            const QImage icon = TrayIconPainter::paint(percent, size, badge, ink);
            for (const QColor &panel : panels) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 px on %3")
                                 .arg(percent ? QString::number(*percent) : QStringLiteral("none"))
                                 .arg(size)
                                 .arg(panel.name())
                                 .toStdString());
                const QImage shown = onPanel(icon, panel);
                // Some part of the icon stands out from the panel as text does (4.5:1), whatever the panel.
                double best = 1;
                // Starting from 1, the ratio of a colour to itself, this keeps the best pixel.
                // Badge or digits may supply it, so a badge that fades into a dark panel is made
                // up for by light digits.
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        best = std::max(best, contrast(shown.pixelColor(x, y), panel));
                EXPECT_GE(best, 4.5);
                if (!shots.isEmpty() && (size == 16 || size == 22)) {
                    // For a person to look at: every case at 1:1 and enlarged eight times, on each panel.
                    const int row = sheetRows++ / int(std::size(panels));
                    const int column = (sheetRows - 1) % int(std::size(panels));
                    QPainter sheetPainter(&sheet);
                    sheetPainter.drawImage(QPoint(column * 220 + 8, row * 190 + 8), shown);
                    sheetPainter.drawImage(QPoint(column * 220 + 40, row * 190 + 8), shown.scaled(size * 8, size * 8));
                }
            }
            // Digits fill most of the badge's height, three of them included (about 4 px tall once).
            if (percent) {
                // Measured on the bare icon, not on `shown`: the ink has a contrast of about 1.14
                // to white, so over a white panel the panel itself would count as ink. At 16
                // pixels the limit is 8.8, hence at least 9 rows.
                EXPECT_GE(rowsWith(icon, ink), size * 0.55) << size << " px, " << *percent;
            }
        }
    }
    if (!shots.isEmpty())
        sheet.save(shots + QStringLiteral("/tray-icons.png"));
}

TEST(TrayIconPainter, paintsAtTheExactSizeAskedForAndAtHighDensity)
{
    const QIcon icon = TrayIconPainter::icon(100, badge, ink);
    for (int size : { 16, 19, 22, 26, 44 }) {
        SCOPED_TRACE(size);
        // Both sides need the same format, as QImage treats images of different formats as
        // unequal.
        const QImage asked
            = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(asked, TrayIconPainter::paint(100, size, badge, ink)) << "painted afresh, not scaled";
    }
    // A panel at twice the density asks for 22 logical pixels and gets 44 device pixels painted as such.
    const QPixmap dense = icon.pixmap(QSize(22, 22), 2.0);
    EXPECT_EQ(dense.size(), QSize(44, 44));
    EXPECT_EQ(dense.devicePixelRatio(), 2.0);
    EXPECT_EQ(dense.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
        TrayIconPainter::paint(100, 44, badge, ink));
}

TEST(TrayIndicator, followsThePercentAndRepaintsOnlyOnChange)
{
    TrayIndicator tray(badge, ink);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane"));
    EXPECT_EQ(tray.menuLine(), QStringLiteral("Tokavane"));
    // Later counts are taken relative to this one, so the test does not depend on how often
    // construction paints.
    const int initialPaints = tray.paintCount();

    tray.setPercent(42);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(tray.menuLine(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(tray.paintCount(), initialPaints + 1);
    tray.setPercent(42);
    EXPECT_EQ(tray.paintCount(), initialPaints + 1);
    tray.setPercent(std::nullopt);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tokavane"));
    // Going back to no value is a change like any other and costs one paint.
    EXPECT_EQ(tray.paintCount(), initialPaints + 2);

    QStringList texts;
    for (QAction *action : tray.menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    // The whole list is compared, so an added, renamed or moved entry fails here.
    EXPECT_EQ(texts,
        (QStringList{ QStringLiteral("Tokavane"), QStringLiteral("Open Tokavane"), QStringLiteral("Refresh"),
            QStringLiteral("Settings…"), QStringLiteral("Quit Tokavane") }));
    EXPECT_FALSE(tray.menu()->actions().constFirst()->isEnabled());
    // The status line reads as plain text: not etched, in the colour of the entries below it.
    QMenu *menu = tray.menu();
    EXPECT_EQ(menu->style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, menu), 0);
    EXPECT_EQ(menu->palette().color(QPalette::Disabled, QPalette::Text),
        menu->palette().color(QPalette::Active, QPalette::Text));

    QSignalSpy toggles(&tray, &TrayIndicator::toggleRequested);
    QSignalSpy refreshes(&tray, &TrayIndicator::refreshRequested);
    QSignalSpy quits(&tray, &TrayIndicator::quitRequested);
    // Entries are found by their text, so renaming one means changing it here as well as in the
    // list above. "Settings…" is not triggered.
    for (QAction *action : tray.menu()->actions()) {
        if (action->text() == QStringLiteral("Open Tokavane") || action->text() == QStringLiteral("Quit Tokavane")
            || action->text() == QStringLiteral("Refresh"))
            action->trigger();
    }
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(quits.count(), 1);
}

TEST(TrayIndicator, offersNoXEmbedIconWhereTheDisplayIsNotX11)
{
    // Outside X11 (Wayland; here the offscreen platform) only a StatusNotifier host can show the item: Qt's own
    // icon would be an XEmbed one, which such a display cannot hold, and Qt warns on the terminal as it tries.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
              if (type != QtDebugMsg && type != QtInfoMsg)
                  warnings << text;
          });
    {
        // A connection name that was never opened gives a disconnected bus, so no StatusNotifier
        // host can be found. The enclosing block destroys the tray before the old handler returns,
        // so warnings from its destruction are caught too.
        TrayIndicator tray(badge, ink, {}, QDBusConnection(QStringLiteral("no bus")));
        tray.show();
        tray.setPercent(42);
        EXPECT_EQ(tray.hostKind(), QStringLiteral("none"));
        EXPECT_FALSE(tray.isVisible());
        EXPECT_FALSE(tray.geometry().isValid());
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}
