// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ProviderCard.h"

#include "store/ProviderMerge.h"
#include "ui/Formatting.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/TrayStatus.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/TextStyle.h"
#include "ui/popover/UsageBar.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tokavane
{

namespace
{

    // Draws one provider's state as a card and puts the same content into words for screen
    // readers. figureOf() makes the central choice between a quota share, an estimated share and a
    // plain token count; the confidence badge, the spoken summary and the rows all follow it, so
    // they agree with each other. The constructor lays out the header, then the rows for that
    // figure, then the status line, each appended to one column layout. A card has no update path
    // here: state, estimate and time go in at construction, and callers must pass the same three
    // to the static helpers to get matching answers.
    const QString emDash = QString(QChar(0x2014));

    /// A caption on a capsule of its own colour at opacity 0.1.
    class Badge : public QLabel
    {
    public:
        // The colour is kept as the label's text colour in the palette, and paintEvent() derives
        // the capsule from it, so the two cannot drift apart.
        Badge(const QString &text, const QColor &color, QWidget *parent)
            : QLabel(text, parent)
        {
            setFont(TextStyle::caption2(QFont::Medium));
            QPalette p = palette();
            p.setColor(QPalette::WindowText, color);
            setPalette(p);
            setContentsMargins(6, 3, 6, 3);
            setAlignment(Qt::AlignCenter);
            // Holds the badge at the size of its text and margins; stretched by a layout, the
            // capsule would no longer hug the caption.
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        }

    protected:
        void paintEvent(QPaintEvent *event) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.1f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // Half the height makes the ends full half circles: a badge 20 pixels high gets a
            // radius of 10.
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
            // The base class opens its own painter on this widget, and a widget takes one active
            // painter at a time. The capsule also has to be painted first so that the text lies on
            // top.
            painter.end();
            QLabel::paintEvent(event);
        }
    };

    QLabel *iconTile(const QString &symbol, const QColor &tint, const QColor &fill, QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setFixedSize(28, 28);
        // Draws the tile for the parent's screen density so it stays sharp there; without a parent
        // a plain density of 1 is assumed.
        const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
        label->setPixmap(Icons::tile(symbol, tint, fill, 28, 7, 16, dpr));
        // Keeps the symbol's name on the label, since it cannot be read back from the drawn
        // pixmap.
        label->setProperty("symbol", symbol);
        return label;
    }

    /// A small disc in the colour of the source's health, before the status line.
    class StatusDot : public QWidget
    {
    public:
        StatusDot(const QColor &color, QWidget *parent)
            : QWidget(parent)
            , m_color(color)
        {
            setFixedSize(6, 6);
        }
        // Read by addStatusRow(), which publishes the colour as a property of the dot.
        QColor color() const { return m_color; }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color);
            painter.drawEllipse(QRectF(rect()));
        }

    private:
        QColor m_color;
    };

    /// Lines up the small captions' baselines with a large figure's, in a bottom-aligned row.
    int baselineLift(const QFont &large, const QFont &small)
    {
        // In a bottom-aligned row the font with the deeper descent has the higher baseline. With
        // descents of 7 and 3 pixels the caption is lifted by 4; a small font with the deeper
        // descent gets 0, not a negative margin.
        return std::max(0, QFontMetrics(large).descent() - QFontMetrics(small).descent());
    }

} // namespace

QString ProviderCard::subtitle(Provider provider)
{
    return provider == Provider::claude ? QStringLiteral("Claude Code") : QStringLiteral("ChatGPT");
}

// Null means there is no such week to show. figureOf() uses the answer to turn down the quota
// figure, and addWeekRow() uses it to show the week on a line of its own.
const QuotaWindow *ProviderCard::weekOnly(const ProviderState &state, Instant now)
{
    return claudeWeekAlone(state, now);
}

// Picks the large figure in order of preference: a current quota, then an estimate, then the token
// count as the fallback that needs nothing else. The result doubles as a promise to the callers:
// Figure::quota means currentQuota() is not null, and Figure::estimate means the window, its
// current part and its percent are set. They dereference these without checking again, so a
// condition loosened here must be matched there.
ProviderCard::Figure ProviderCard::figureOf(
    const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now)
{
    // A quota of which only the week still counts does not give the large figure. The card goes on
    // to the estimate or the tokens, and the week appears below them.
    if (currentQuota(state, now) && !weekOnly(state, now))
        return Figure::quota;
    // An account without windows has nothing to estimate against; a history that cannot be read now shows none.
    if (state.hasNoWindows || state.health == SourceHealth::permissionRequired)
        return Figure::tokens;
    // The window must end after now: one that resets at exactly this moment already counts as
    // over, and the card falls back to tokens.
    if (window && window->current && window->current->window.resetsAt > now && window->percent)
        return Figure::estimate;
    return Figure::tokens;
}

MeasurementConfidence ProviderCard::shownConfidence(
    const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now)
{
    // Asks figureOf() again with the same arguments, so the badge describes the figure that is
    // really drawn.
    switch (figureOf(state, window, now)) {
    case Figure::quota:
        // Not null here, because figureOf() returned quota for this same state and time.
        return currentQuota(state, now)->confidence;
    case Figure::estimate:
        return MeasurementConfidence::estimated;
    case Figure::tokens:
        break;
    }
    // A count of zero gives no evidence of use, so it is marked unknown; a single token is enough
    // for observed.
    return state.summary.totalTokens > 0 ? MeasurementConfidence::observed : MeasurementConfidence::unknown;
}

QColor ProviderCard::confidenceColor(MeasurementConfidence confidence)
{
    // The switch has no default, so a compiler can warn when a new confidence level is not
    // handled. Estimated and unknown share the muted colour after it.
    switch (confidence) {
    case MeasurementConfidence::exact:
        return TokavaneTheme::success();
    case MeasurementConfidence::observed:
        return TokavaneTheme::accent();
    case MeasurementConfidence::estimated:
    case MeasurementConfidence::unknown:
        break;
    }
    return TokavaneTheme::muted();
}

QString ProviderCard::confidenceLabel(MeasurementConfidence confidence)
{
    switch (confidence) {
    case MeasurementConfidence::exact:
        return tr("Exact");
    case MeasurementConfidence::observed:
        return tr("Observed");
    case MeasurementConfidence::estimated:
        return tr("Estimated");
    case MeasurementConfidence::unknown:
        break;
    }
    return tr("Unknown");
}

// Keeps "nothing used" apart from "not known": a known history with 0 tokens still goes through
// tokenText(), while an unknown one shows a dash.
QString ProviderCard::historyTokenText(const ProviderState &state, std::int64_t tokens)
{
    return Analytics::isHistoryKnown(state) ? tokenText(tokens) : emDash;
}

QString ProviderCard::localTokenText(const ProviderState &state)
{
    return historyTokenText(state, state.summary.totalTokens);
}

// Chooses the status line in three steps: where recorded quota figures come from and when they
// were seen, then the bare health word, then the state's detail as it stands. The second step
// compares translated text, so it matches only when the detail was translated in the same language
// as now.
QString ProviderCard::statusText(const ProviderState &state, Instant now)
{
    // Figures that are not live need their source and age beside them, so this outranks the detail
    // text. Live figures pass on to the steps below.
    if (currentQuota(state, now) && state.quotaOrigin != QuotaOrigin::live)
        return quotaSourceText(state.quotaOrigin, state.quotaSeenAt, now);
    // "Observed from local history" says what the health's own word says: the word alone is enough.
    if (state.health == SourceHealth::localOnly
        && state.detail == QCoreApplication::translate("tokavane::ProviderMerge", ProviderMerge::observedDetail))
        return healthLabel(state.health);
    return state.detail;
}

// Says in one sentence what the large figure shows, following the same figureOf() choice as the
// drawn rows.
QString ProviderCard::spokenSummary(
    const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now, const Calendar &calendar)
{
    const QString name = providerName(state.provider);
    const auto withReset = [&](QString text, std::optional<Instant> resetsAt) {
        // A reset time that is missing or already past is left out, and the sentence then ends
        // after the figure.
        if (resetsAt && *resetsAt > now)
            text = tr("%1, resets at %2", "a card's figure in words, then when its window resets")
                       .arg(text, TrayStatus::resetClockText(*resetsAt, now, calendar));
        return text;
    };
    switch (figureOf(state, window, now)) {
    case Figure::quota: {
        const QuotaWindow &primary = currentQuota(state, now)->primary;
        // An empty result means the share cannot be given as a whole number; the sentence then
        // says so and leaves out the window and its reset.
        const auto percent = roundedPercent(primary.usedPercent);
        if (!percent)
            return tr("%1, usage not known").arg(name);
        return withReset(tr("%1, %2 percent of the %3 window")
                             .arg(name, QLocale::system().toString(qlonglong(*percent)),
                                 TrayStatus::windowLengthText(primary.windowMinutes, true)),
            primary.resetsAt);
    }
    case Figure::estimate: {
        // The percent is set whenever figureOf() answers estimate, but rounding it can still give
        // no value.
        const auto percent = roundedPercent(*window->percent);
        if (!percent)
            return tr("%1, usage not known").arg(name);
        return withReset(
            tr("%1, an estimated %2 percent %3")
                .arg(name, QLocale::system().toString(qlonglong(*percent)), referenceText(window->reference->kind)),
            window->current->window.resetsAt);
    }
    case Figure::tokens:
        break;
    }
    // With no known history a token count would mislead, so the detail is spoken in its place,
    // just as the drawn card shows a dash.
    if (!Analytics::isHistoryKnown(state))
        return tr("%1, %2").arg(name, state.detail);
    return tr("%1, %2 tokens in the last 30 days").arg(name, tokenText(state.summary.totalTokens));
}

// Without an estimate figureOf() can answer only quota or tokens, so addEstimateRows() is not
// reached on this path.
ProviderCard::ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar, QWidget *parent)
    : ProviderCard(state, now, calendar, std::nullopt, parent)
{
}

ProviderCard::ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar,
    const std::optional<EstimatedWindow> &window, QWidget *parent)
    : SurfaceCard(parent)
    , m_state(state)
{
    // The provider's key makes the name differ between cards that sit side by side.
    setObjectName(QStringLiteral("providerCard_") + providerKey(state.provider));
    // Keeps the card at the height its rows need; spare height in the column does not stretch it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Reachable with Tab so a screen reader can read the card as a whole.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(spokenSummary(state, window, now, calendar));

    // Installed on the card before any rows are added, because the methods that add rows fetch it
    // back through layout() and cast it to QVBoxLayout. Changing the layout type here would break
    // those casts.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(10);
    // Chosen once for the rows and the status line. The spoken name above was built from the same
    // state, window and time, so it describes the same figure.
    const Figure figure = figureOf(state, window, now);
    const MeasurementConfidence confidence = shownConfidence(state, window, now);
    column->addLayout(header(confidence));
    switch (figure) {
    case Figure::quota:
        // The dereference relies on figureOf() having found a current quota at this same time; a
        // later reading of the clock could make it null.
        addQuotaRows(*currentQuota(state, now), now, calendar);
        break;
    case Figure::estimate:
        addEstimateRows(*window, now, calendar);
        break;
    case Figure::tokens:
        addTokenRows(window, now, calendar);
        break;
    }
    // The 30-day total goes to the status line when the large figure is a share.
    addStatusRow(now, figure != Figure::tokens);

    // statusText() can return the bare health word. The description then says it once, followed by
    // the confidence, rather than repeating it as health and as status.
    const QString status = statusText(state, now);
    setAccessibleDescription(status == healthLabel(state.health)
            ? tr("%1, %2 confidence").arg(status, confidenceLabel(confidence))
            : tr("%1, %2, %3 confidence").arg(healthLabel(state.health), status, confidenceLabel(confidence)));
}

// Takes the confidence as an argument because it depends on the estimate and the time, neither of
// which the header is given. The icon, the tile behind it and the names follow from the provider
// alone.
QLayout *ProviderCard::header(MeasurementConfidence confidence)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(9);
    const QColor color = providerColor(m_state.provider);
    QColor tileFill = color;
    // The tile is a pale wash of the provider's own colour, so the icon in the full colour stays
    // readable on it.
    tileFill.setAlphaF(0.12f);
    QLabel *icon = iconTile(providerSymbol(m_state.provider), color, tileFill, this);
    icon->setObjectName(QStringLiteral("providerIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *title = new QLabel(providerName(m_state.provider), this);
    title->setObjectName(QStringLiteral("providerTitle"));
    title->setFont(TextStyle::headline());
    names->addWidget(title);
    names->addWidget(secondaryCaption(subtitle(m_state.provider), QStringLiteral("providerSubtitle")));
    row->addLayout(names);
    row->addStretch(1);

    row->addWidget(badge(confidenceLabel(confidence), confidenceColor(confidence), QStringLiteral("confidenceBadge")),
        0, Qt::AlignVCenter);
    return row;
}

QLayout *ProviderCard::figureLine(const QString &figure, const QString &figureName, const QString &caption,
    const QString &captionName, const QString &right, const QString &rightName)
{
    // The large figure, its caption and a note on the right, on one baseline.
    auto *line = new QHBoxLayout;
    auto *figureLabel = new QLabel(figure, this);
    figureLabel->setObjectName(figureName);
    figureLabel->setFont(TextStyle::roundedFigure(28));
    line->addWidget(figureLabel, 0, Qt::AlignBottom);
    // Measured from the label's actual font, so a change to the figure's size moves the captions
    // with it.
    const int lift = baselineLift(figureLabel->font(), TextStyle::caption());
    QLabel *captionLabel = secondaryCaption(caption, captionName);
    // The bottom margin raises the text inside a label whose bottom edge is aligned with the
    // figure's.
    captionLabel->setContentsMargins(0, 0, 0, lift);
    line->addWidget(captionLabel, 0, Qt::AlignBottom);
    line->addStretch(1);
    // The name decides whether there is a note on the right, not its text: an empty text with a
    // name still creates a label that can be found.
    if (!rightName.isEmpty()) {
        QLabel *rightLabel = secondaryCaption(right, rightName);
        rightLabel->setContentsMargins(0, 0, 0, lift);
        line->addWidget(rightLabel, 0, Qt::AlignBottom);
    }
    return line;
}

// Adds the figure line, the bar and, where it still means something, the weekly line. It needs the
// column layout from the constructor and a quota that is current at this time.
void ProviderCard::addQuotaRows(const QuotaSnapshot &quota, Instant now, const Calendar &calendar)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    // The label and the bar get the same string, so what is read and what is spoken cannot round
    // differently.
    const QString percent = percentText(quota.primary.usedPercent);
    column->addLayout(figureLine(percent, QStringLiteral("percentLabel"), tr("used"), QStringLiteral("usedLabel"),
        resetText(quota.primary.resetsAt, now, calendar), QStringLiteral("resetLabel")));

    auto *bar = new UsageBar(quota.primary.usedPercent, providerColor(m_state.provider), percent, this);
    bar->setObjectName(QStringLiteral("usageBar"));
    bar->setAccessibleName(tr("%1 usage").arg(providerName(m_state.provider)));
    column->addWidget(bar);

    // Recorded figures of a week that has reset since say nothing about the new one.
    const bool weekOver = m_state.quotaOrigin != QuotaOrigin::live && quota.secondary && quota.secondary->resetsAt
        && *quota.secondary->resetsAt <= now;
    // The weekly line is dropped only for recorded figures with a known reset time that has come.
    // A recorded week that reset an hour ago is left out; a live one, or one without a reset time,
    // stays.
    if (quota.secondary && !weekOver) {
        auto *weekly = new QHBoxLayout;
        weekly->addWidget(
            secondaryCaption(weeklyUsedText(quota.secondary->usedPercent), QStringLiteral("weeklyLabel")));
        weekly->addStretch(1);
        // Without a reset time the line shows the share alone, not an empty label on the right.
        if (quota.secondary->resetsAt) {
            weekly->addWidget(secondaryCaption(
                resetText(quota.secondary->resetsAt, now, calendar), QStringLiteral("weeklyResetLabel")));
        }
        column->addLayout(weekly);
    }
}

// Valid only after figureOf() has answered estimate, since the percent and the current window are
// dereferenced without a check.
void ProviderCard::addEstimateRows(const EstimatedWindow &window, Instant now, const Calendar &calendar)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    const QString percent = percentText(*window.percent);
    const QString reference = tr("est. %1 (%2)", "the reference of the estimate and its tokens")
                                  .arg(referenceText(window.reference->kind), tokenText(window.reference->tokens));
    QLayout *line
        = figureLine(percent, QStringLiteral("windowPercentLabel"), reference, QStringLiteral("windowReferenceLabel"));
    column->addLayout(line);
    // figureLine() returns a layout, not its labels, so the caption is looked up by name. This
    // works because secondaryCaption() makes each label a child of the card from the start.
    if (QWidget *referenceLabel = findChild<QLabel *>(QStringLiteral("windowReferenceLabel")))
        referenceLabel->setToolTip(tr("Estimated from the local log; Claude Code has sent no figures of its own"));

    auto *bar
        = new UsageBar(*window.percent, providerColor(m_state.provider), estimatedPercentText(*window.percent), this);
    bar->setObjectName(QStringLiteral("windowBar"));
    bar->setAccessibleName(tr("%1 estimated window usage").arg(providerName(m_state.provider)));
    column->addWidget(bar);
    column->addLayout(windowRow(*window.current, now));
    // The estimate covers the running window; a week that Claude Code reported itself can still be
    // added below it.
    addWeekRow(now, calendar);
}

// Shows the 30-day count as the large figure, then whatever else is known: a note for accounts
// without limits, or the running window and the week.
void ProviderCard::addTokenRows(const std::optional<EstimatedWindow> &window, Instant now, const Calendar &calendar)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->addLayout(figureLine(localTokenText(m_state), QStringLiteral("localTokenLabel"), tr("tokens / 30D"),
        QStringLiteral("tokensCaptionLabel")));

    if (m_state.hasNoWindows) {
        QLabel *plain = secondaryCaption(
            tr("Your account has no 5-hour or weekly limit (API key)"), QStringLiteral("noWindowsLabel"));
        plain->setWordWrap(true);
        column->addWidget(plain);
        // An account without windows gets no window or week lines, which would contradict the note
        // just added.
        return;
    }
    // A running window without a reference to measure it against: its tokens and pace, no share.
    if (m_state.health != SourceHealth::permissionRequired && window && window->current
        && window->current->window.resetsAt > now)
        column->addLayout(windowRow(*window->current, now));
    addWeekRow(now, calendar);
}

// Called for the estimate and token figures only. The quota figure writes its own weekly line
// under the same object names, so a card holds at most one of them.
void ProviderCard::addWeekRow(Instant now, const Calendar &calendar)
{
    // Claude Code's figures of a week that still runs, once their 5-hour window has reset.
    const QuotaWindow *week = weekOnly(m_state, now);
    if (!week)
        return;
    auto *row = new QHBoxLayout;
    row->addWidget(secondaryCaption(weeklyUsedText(week->usedPercent), QStringLiteral("weeklyLabel")));
    row->addStretch(1);
    if (week->resetsAt)
        row->addWidget(secondaryCaption(resetText(week->resetsAt, now, calendar), QStringLiteral("weeklyResetLabel")));
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
}

// Both callers pass a window that ends after now, one through figureOf() and the other by its own
// test, so the countdown has time left to show.
QLayout *ProviderCard::windowRow(const CurrentUsageWindow &window, Instant now)
{
    auto *row = new QHBoxLayout;
    row->addWidget(secondaryCaption(estimatedWindowText(window, now), QStringLiteral("windowLabel")));
    row->addStretch(1);
    row->addWidget(secondaryCaption(
        tr("Resets in %1").arg(countdownText(window.window.resetsAt, now)), QStringLiteral("windowResetLabel")));
    return row;
}

// Closes the card with the health dot, the status text and the token metrics. It is the same for
// all three figures except for the 30-day total.
void ProviderCard::addStatusRow(Instant now, bool withTotal)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *dot = new StatusDot(healthColor(m_state.health), this);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setToolTip(healthLabel(m_state.health));
    // The dot is painted by hand, so its colour is also published as a property that can be read
    // from outside.
    dot->setProperty("tint", dot->color());
    row->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel *status = secondaryCaption(statusText(m_state, now), QStringLiteral("statusLabel"));
    status->setWordWrap(true);
    // The stretch gives the status text all the spare width. A long text wraps there, while the
    // metrics beside it keep their fixed size.
    row->addWidget(status, 1);
    row->addSpacing(6);
    row->addWidget(
        metric(tr("Today"), historyTokenText(m_state, m_state.summary.todayTokens), QStringLiteral("todayMetric")));
    // False for the token figure, which already shows the 30-day total in large type; a second
    // copy here would only repeat it.
    if (withTotal) {
        row->addSpacing(6);
        row->addWidget(
            metric(tr("30D"), historyTokenText(m_state, m_state.summary.totalTokens), QStringLiteral("tokensMetric")));
    }
    column->addLayout(row);
}

QLabel *ProviderCard::badge(const QString &text, const QColor &color, const QString &objectName)
{
    auto *label = new Badge(text, color, this);
    label->setObjectName(objectName);
    return label;
}

// Puts title and value in a box of their own so that the pair moves as one and can be found by its
// name. The two inner labels are named alike in every metric, so look them up within their box,
// not from the card.
QWidget *ProviderCard::metric(const QString &title, const QString &value, const QString &objectName)
{
    // "Today 1.2M": the title in the secondary style, the value in the primary one.
    auto *box = new QWidget(this);
    box->setObjectName(objectName);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *titleLabel = new QLabel(title, box);
    titleLabel->setObjectName(QStringLiteral("metricTitle"));
    titleLabel->setFont(TextStyle::caption());
    TextStyle::makeSecondary(titleLabel);
    row->addWidget(titleLabel);
    auto *valueLabel = new QLabel(value, box);
    valueLabel->setObjectName(QStringLiteral("metricValue"));
    valueLabel->setFont(TextStyle::caption(QFont::Medium));
    valueLabel->setWordWrap(false);
    row->addWidget(valueLabel);
    // Fixed in both directions, so a long status text cannot squeeze the number.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// Creates the label as a child of the card, which owns it from then on; the layouts only place it.
// Callers may set margins or wrapping on the returned label.
QLabel *ProviderCard::secondaryCaption(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(objectName);
    label->setFont(TextStyle::caption());
    TextStyle::makeSecondary(label);
    return label;
}

} // namespace tokavane
