// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ProviderCard.h"

#include "ui/Formatting.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/TextStyle.h"
#include "ui/popover/UsageBar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tokavane
{

namespace
{

    const QString emDash = QString(QChar(0x2014));

    /// A caption on a capsule of its own colour at opacity 0.1.
    class Badge : public QLabel
    {
    public:
        Badge(const QString &text, const QColor &color, QWidget *parent)
            : QLabel(text, parent)
        {
            setFont(TextStyle::caption2(QFont::Medium));
            QPalette p = palette();
            p.setColor(QPalette::WindowText, color);
            setPalette(p);
            setContentsMargins(6, 3, 6, 3);
            setAlignment(Qt::AlignCenter);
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
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
            painter.end();
            QLabel::paintEvent(event);
        }
    };

    QLabel *iconTile(const QString &symbol, const QColor &tint, const QColor &fill, QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setFixedSize(28, 28);
        const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
        label->setPixmap(Icons::tile(symbol, tint, fill, 28, 7, 16, dpr));
        label->setProperty("symbol", symbol);
        return label;
    }

    /// Lines up the small captions' baselines with a large figure's, in a bottom-aligned row.
    int baselineLift(const QFont &large, const QFont &small)
    {
        return std::max(0, QFontMetrics(large).descent() - QFontMetrics(small).descent());
    }

} // namespace

QString ProviderCard::subtitle(Provider provider)
{
    return provider == Provider::claude ? QStringLiteral("Claude Code") : QStringLiteral("ChatGPT");
}

MeasurementConfidence ProviderCard::shownConfidence(const ProviderState &state)
{
    if (state.quota)
        return state.quota->confidence;
    return state.summary.totalTokens > 0 ? MeasurementConfidence::observed : MeasurementConfidence::unknown;
}

QColor ProviderCard::confidenceColor(MeasurementConfidence confidence)
{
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

QString ProviderCard::historyTokenText(const ProviderState &state, std::int64_t tokens)
{
    return Analytics::isHistoryKnown(state) ? tokenText(tokens) : emDash;
}

QString ProviderCard::localTokenText(const ProviderState &state)
{
    return historyTokenText(state, state.summary.totalTokens);
}

QString ProviderCard::historyText(const ProviderState &state)
{
    if (state.health == SourceHealth::permissionRequired)
        return tr("Not enabled");
    if (state.isPartialHistory)
        return tr("Partial local scan");
    return tr("Local metadata");
}

ProviderCard::ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar, QWidget *parent)
    : ProviderCard(state, now, calendar, std::nullopt, parent)
{
}

ProviderCard::ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar,
    const std::optional<EstimatedWindow> &window, QWidget *parent)
    : SurfaceCard(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("providerCard_") + providerKey(state.provider));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Reachable with Tab so a screen reader can read the card as a whole.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(providerName(state.provider));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(12);
    column->addLayout(header());
    if (state.quota)
        addQuotaRows(*state.quota, now, calendar);
    else
        addLocalRows(window, now);
}

QLayout *ProviderCard::header()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(9);
    const QColor color = providerColor(m_state.provider);
    QColor tileFill = color;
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

    row->addWidget(badge(healthLabel(m_state.health), healthColor(m_state.health), QStringLiteral("healthBadge")), 0,
        Qt::AlignVCenter);
    const MeasurementConfidence confidence = shownConfidence(m_state);
    row->addWidget(badge(confidenceLabel(confidence), confidenceColor(confidence), QStringLiteral("confidenceBadge")),
        0, Qt::AlignVCenter);

    const QString summary
        = tr("%1, %2, %3 confidence").arg(healthLabel(m_state.health), m_state.detail, confidenceLabel(confidence));
    setAccessibleDescription(summary);
    return row;
}

void ProviderCard::addQuotaRows(const QuotaSnapshot &quota, Instant now, const Calendar &calendar)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    const QColor color = providerColor(m_state.provider);
    const QString percent = percentText(quota.primary.usedPercent);

    // Row 2: the large percentage, "used", and the reset on the right, on one baseline.
    auto *percentLine = new QHBoxLayout;
    auto *percentLabel = new QLabel(percent, this);
    percentLabel->setObjectName(QStringLiteral("percentLabel"));
    percentLabel->setFont(TextStyle::roundedFigure(28));
    percentLine->addWidget(percentLabel, 0, Qt::AlignBottom);
    const int lift = baselineLift(percentLabel->font(), TextStyle::caption());
    QLabel *used = secondaryCaption(tr("used"), QStringLiteral("usedLabel"));
    used->setContentsMargins(0, 0, 0, lift);
    percentLine->addWidget(used, 0, Qt::AlignBottom);
    percentLine->addStretch(1);
    QLabel *reset = secondaryCaption(resetText(quota.primary.resetsAt, now, calendar), QStringLiteral("resetLabel"));
    reset->setContentsMargins(0, 0, 0, lift);
    percentLine->addWidget(reset, 0, Qt::AlignBottom);
    column->addLayout(percentLine);

    // Row 3: the bar.
    auto *bar = new UsageBar(quota.primary.usedPercent, color, percent, this);
    bar->setObjectName(QStringLiteral("usageBar"));
    bar->setAccessibleName(tr("%1 usage").arg(providerName(m_state.provider)));
    column->addWidget(bar);

    // Row 4: the secondary window, when there is one.
    if (quota.secondary) {
        auto *weekly = new QHBoxLayout;
        weekly->addWidget(
            secondaryCaption(weeklyUsedText(quota.secondary->usedPercent), QStringLiteral("weeklyLabel")));
        weekly->addStretch(1);
        if (quota.secondary->resetsAt) {
            weekly->addWidget(secondaryCaption(
                resetText(quota.secondary->resetsAt, now, calendar), QStringLiteral("weeklyResetLabel")));
        }
        column->addLayout(weekly);
    }

    // Row 5: the metrics.
    auto *metrics = new QHBoxLayout;
    metrics->addWidget(metric(
        tr("30D Tokens"), historyTokenText(m_state, m_state.summary.totalTokens), QStringLiteral("tokensMetric")));
    metrics->addStretch(1);
    metrics->addWidget(
        metric(tr("Today"), historyTokenText(m_state, m_state.summary.todayTokens), QStringLiteral("todayMetric")));
    metrics->addStretch(1);
    metrics->addWidget(metric(tr("Source"), m_state.detail, QStringLiteral("sourceMetric")));
    column->addLayout(metrics);
}

void ProviderCard::addLocalRows(const std::optional<EstimatedWindow> &window, Instant now)
{
    auto *column = static_cast<QVBoxLayout *>(layout());

    // Row 2: the large 30-day total, "tokens / 30D", and the detail on the right, on one baseline.
    auto *tokenLine = new QHBoxLayout;
    auto *figure = new QLabel(localTokenText(m_state), this);
    figure->setObjectName(QStringLiteral("localTokenLabel"));
    figure->setFont(TextStyle::roundedFigure(28));
    tokenLine->addWidget(figure, 0, Qt::AlignBottom);
    const int lift = baselineLift(figure->font(), TextStyle::caption());
    QLabel *unit = secondaryCaption(tr("tokens / 30D"), QStringLiteral("tokensCaptionLabel"));
    unit->setContentsMargins(0, 0, 0, lift);
    tokenLine->addWidget(unit, 0, Qt::AlignBottom);
    tokenLine->addStretch(1);
    QLabel *detail = secondaryCaption(m_state.detail, QStringLiteral("detailLabel"));
    detail->setContentsMargins(0, 0, 0, lift);
    tokenLine->addWidget(detail, 0, Qt::AlignBottom);
    column->addLayout(tokenLine);

    // Beneath the 30-day figure: the estimated window, unless the history cannot be read now.
    if (window && m_state.health != SourceHealth::permissionRequired)
        addEstimatedWindowRows(*window, now);

    // Row 3: the metrics.
    auto *metrics = new QHBoxLayout;
    metrics->addWidget(
        metric(tr("Today"), historyTokenText(m_state, m_state.summary.todayTokens), QStringLiteral("todayMetric")));
    metrics->addStretch(1);
    metrics->addWidget(metric(tr("History"), historyText(m_state), QStringLiteral("historyMetric")));
    metrics->addStretch(1);
    metrics->addWidget(
        metric(tr("Confidence"), confidenceLabel(shownConfidence(m_state)), QStringLiteral("confidenceMetric")));
    column->addLayout(metrics);
}

void ProviderCard::addEstimatedWindowRows(const EstimatedWindow &window, Instant now)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    const QColor estimatedColor = confidenceColor(MeasurementConfidence::estimated);

    auto *windowLine = new QHBoxLayout;
    windowLine->addWidget(secondaryCaption(estimatedWindowText(window.current, now), QStringLiteral("windowLabel")));
    windowLine->addStretch(1);
    QLabel *mark = badge(tr("est."), estimatedColor, QStringLiteral("windowEstimateBadge"));
    mark->setToolTip(tr("Estimated from the local log; Claude reports no window of its own"));
    windowLine->addWidget(mark, 0, Qt::AlignVCenter);
    column->addLayout(windowLine);

    if (!window.reference || !window.percent)
        return;
    const QString percent = estimatedPercentText(*window.percent);
    // The percentage and its bar read as one figure, closer together than the card's rows.
    auto *gauge = new QVBoxLayout;
    gauge->setSpacing(6);
    auto *percentLine = new QHBoxLayout;
    auto *percentLabel = new QLabel(percent, this);
    percentLabel->setObjectName(QStringLiteral("windowPercentLabel"));
    percentLabel->setFont(TextStyle::caption(QFont::DemiBold));
    percentLine->addWidget(percentLabel);
    percentLine->addWidget(
        secondaryCaption(tr("%1 (%2)", "the reference of the estimate and its tokens")
                             .arg(referenceText(window.reference->kind), tokenText(window.reference->tokens)),
            QStringLiteral("windowReferenceLabel")));
    percentLine->addStretch(1);
    gauge->addLayout(percentLine);

    auto *bar = new UsageBar(*window.percent, providerColor(m_state.provider), percent, this);
    bar->setObjectName(QStringLiteral("windowBar"));
    bar->setAccessibleName(tr("%1 estimated window usage").arg(providerName(m_state.provider)));
    gauge->addWidget(bar);
    column->addLayout(gauge);
}

QLabel *ProviderCard::badge(const QString &text, const QColor &color, const QString &objectName)
{
    auto *label = new Badge(text, color, this);
    label->setObjectName(objectName);
    return label;
}

QWidget *ProviderCard::metric(const QString &title, const QString &value, const QString &objectName)
{
    auto *box = new QWidget(this);
    box->setObjectName(objectName);
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto *titleLabel = new QLabel(title, box);
    titleLabel->setObjectName(QStringLiteral("metricTitle"));
    titleLabel->setFont(TextStyle::caption2());
    TextStyle::makeSecondary(titleLabel);
    stack->addWidget(titleLabel);
    auto *valueLabel = new QLabel(value, box);
    valueLabel->setObjectName(QStringLiteral("metricValue"));
    valueLabel->setFont(TextStyle::caption());
    valueLabel->setWordWrap(false);
    stack->addWidget(valueLabel);
    return box;
}

QLabel *ProviderCard::secondaryCaption(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(objectName);
    label->setFont(TextStyle::caption());
    TextStyle::makeSecondary(label);
    return label;
}

} // namespace tokavane
