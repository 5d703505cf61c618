// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AboutSettingsView.h"

#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#ifndef TOKAVANE_VERSION
// Builds the About tab once, in the constructor: a section with a painted badge, the name and the
// version, then a section of fixed privacy statements. The version reaches the label through the
// constructor's argument, whose default is compiledVersion(), which reads this macro. Nothing is
// updated afterwards, as the view connects to no signals.
#define TOKAVANE_VERSION ""
#endif

namespace tokavane
{

namespace
{

    /// The application badge: the chart symbol in cream on an accent rounded square.
    class AppBadge : public QWidget
    {
    public:
        AppBadge()
        {
            setObjectName(QStringLiteral("appBadge"));
            setFixedSize(52, 52);
        }

    protected:
        // The symbol is requested at the widget's device pixel ratio so it stays sharp on scaled
        // displays, then centred: (52 - 28) / 2 leaves 12 px on each side.
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Without this the default pen would outline the square.
            painter.setPen(Qt::NoPen);
            painter.setBrush(TokavaneTheme::accent());
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
            const QSize glyph(28, 28);
            const QPixmap symbol
                = Icons::pixmap(QStringLiteral("chart.bar.fill"), TokavaneTheme::cream(), glyph, devicePixelRatioF());
            painter.drawPixmap(
                QRect(QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph), symbol);
        }
    };

    using SettingsStyle::value;

} // namespace

QString AboutSettingsView::compiledVersion()
{
    // QStringLiteral accepts only a string literal, so a build that defines the macro must include
    // the quotes in its value.
    return QStringLiteral(TOKAVANE_VERSION);
}

AboutSettingsView::AboutSettingsView(const QString &version, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("aboutSettingsView"));

    // The widgets here are created without a parent; adding them to a layout installed on identity
    // makes them its children, including those in the nested text column.
    auto *identity = new QWidget;
    auto *row = new QHBoxLayout(identity);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(14);
    row->addWidget(new AppBadge, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *name = new QLabel(QStringLiteral("Tokavane"));
    name->setObjectName(QStringLiteral("appName"));
    name->setFont(SettingsStyle::title2());
    auto *versionLabel
        = SettingsStyle::label(tr("Version %1").arg(version.isEmpty() ? QStringLiteral("0.1.0") : version));
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    SettingsStyle::makeSecondary(versionLabel);
    texts->addWidget(name);
    texts->addWidget(versionLabel);
    row->addLayout(texts, 1);
    row->setAlignment(texts, Qt::AlignVCenter);

    // This section has no heading, so the badge row stands directly at the top of the tab.
    SettingsSection *header = addSection({}, QStringLiteral("identitySection"));
    header->addWidgetRow(identity, QStringLiteral("identityRow"));

    SettingsSection *privacy = addSection(tr("Privacy"), QStringLiteral("privacySection"));
    // These three values are fixed texts, not read from any setting; they have to be edited by
    // hand if the handling of data changes.
    privacy->addRow(
        tr("Processing"), value(tr("100% Local"), QStringLiteral("processingValue")), QStringLiteral("processingRow"));
    privacy->addRow(tr("Raw transcripts"), value(tr("Never stored"), QStringLiteral("rawTranscriptsValue")),
        QStringLiteral("rawTranscriptsRow"));
    privacy->addRow(tr("Provider credentials"), value(tr("Never read"), QStringLiteral("providerCredentialsValue")),
        QStringLiteral("providerCredentialsRow"));
}

AboutSettingsView::~AboutSettingsView() = default;

} // namespace tokavane
