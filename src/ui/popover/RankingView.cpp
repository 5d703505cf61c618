// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/RankingView.h"

#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    /// The trophy on a 76 px circle of the strong surface colour.
    class TrophyBadge : public QWidget
    {
    public:
        explicit TrophyBadge(QWidget *parent)
            : QWidget(parent)
        {
            setObjectName(QStringLiteral("trophyBadge"));
            setFixedSize(76, 76);
            setProperty("symbol", QStringLiteral("trophy.fill"));
            setAccessibleName(tr("Trophy"));
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(TokavaneTheme::surfaceStrong());
            painter.drawEllipse(rect());
            const QSize glyph(38, 38);
            const QPixmap trophy
                = Icons::pixmap(QStringLiteral("trophy.fill"), TokavaneTheme::warning(), glyph, devicePixelRatioF());
            painter.drawPixmap(
                QRect(QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph), trophy);
        }
    };

    QLabel *centredLabel(const QString &text, const QString &name, const QFont &font, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(name);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }

} // namespace

RankingView::RankingView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_board(Analytics::rankingBoards().constFirst())
{
    setObjectName(QStringLiteral("rankingView"));

    auto *content = addScrollingContent(this, QStringLiteral("ranking"))->widget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    // Board picker.
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    auto *boardLabel = new QLabel(tr("Board"), content);
    boardLabel->setObjectName(QStringLiteral("boardLabel"));
    pickerRow->addWidget(boardLabel);
    const QStringList boards = Analytics::rankingBoards();
    m_boardPicker = new SegmentedControl(QStringLiteral("boardPicker"), boards, 0, content);
    m_boardPicker->setAccessibleName(tr("Board"));
    boardLabel->setBuddy(m_boardPicker->segment(0));
    pickerRow->addWidget(m_boardPicker, 1);
    column->addLayout(pickerRow);
    connect(m_boardPicker, &SegmentedControl::currentIndexChanged, this, [this, boards](int index) {
        m_board = boards.value(index, boards.constFirst());
        redraw();
    });

    // Trophy badge.
    column->addWidget(new TrophyBadge(content), 0, Qt::AlignHCenter);

    // Title, caption and figure.
    column->addWidget(centredLabel(tr("No ranking yet"), QStringLiteral("rankingTitle"), TextStyle::title3(), content));
    QLabel *caption = centredLabel(tr("Last 30 days"), QStringLiteral("rankingCaption"), TextStyle::caption(), content);
    TextStyle::makeSecondary(caption);
    column->addWidget(caption);
    m_figure = centredLabel(QString(), QStringLiteral("monthlyTotalValue"), TextStyle::roundedFigure(30), content);
    column->addWidget(m_figure);

    // Buttons: neither sends anything; submitting is not possible without a ranking server.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *howItWorks = new QPushButton(tr("How it works"), content);
    howItWorks->setObjectName(QStringLiteral("howItWorksButton"));
    howItWorks->setAutoDefault(false);
    TextStyle::makeDefaultButton(howItWorks);
    buttons->addWidget(howItWorks);
    auto *submit = new QPushButton(tr("Submit My Ranking"), content);
    submit->setObjectName(QStringLiteral("submitRankingButton"));
    submit->setEnabled(false);
    TextStyle::makeProminentButton(submit);
    buttons->addWidget(submit);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Status.
    QLabel *status = centredLabel(
        tr("Ranking server is not connected"), QStringLiteral("rankingStatus"), TextStyle::caption(), content);
    TextStyle::makeSecondary(status);
    column->addWidget(status);
    column->addStretch(1);

    connect(m_store, &UsageStore::statesChanged, this, &RankingView::redraw);
    redraw();
}

RankingView::~RankingView() = default;

void RankingView::redraw()
{
    std::vector<ProviderState> onBoard;
    for (const ProviderState &state : m_store->states()) {
        // The first board is every service's.
        if (m_board == Analytics::rankingBoards().constFirst() || providerName(state.provider) == m_board)
            onBoard.push_back(state);
    }
    // A board without a service of ours (Gemini) is a plain zero; one whose logs were not read yet is no figure.
    m_figure->setText(Analytics::knownTokenText(onBoard, Analytics::monthlyTotal(onBoard, m_board)));
}

} // namespace tokavane
