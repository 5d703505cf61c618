// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/RankingView.h"

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/ShareTexts.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/SharedFigures.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TextStyle.h"

#include <QDir>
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
        // Paints itself, so it has no child label that could be found or read out. The object
        // name, the "symbol" property and the accessible name set here are what the badge tells
        // the outside about itself.
        explicit TrophyBadge(QWidget *parent)
            : QWidget(parent)
        {
            setObjectName(QStringLiteral("trophyBadge"));
            setFixedSize(76, 76);
            setProperty("symbol", QStringLiteral("trophy.fill"));
            setAccessibleName(tr("Trophy"));
        }

    protected:
        // Runs on every repaint and asks the theme for both colours each time, so a change of
        // theme needs a repaint and no stored brush or pixmap has to be renewed.
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(TokavaneTheme::surfaceStrong());
            painter.drawEllipse(rect());
            const QSize glyph(38, 38);
            // The device pixel ratio goes along because the glyph's 38 px are logical pixels,
            // while a high-density screen has more physical ones to fill.
            const QPixmap trophy
                = Icons::pixmap(QStringLiteral("trophy.fill"), TokavaneTheme::warning(), glyph, devicePixelRatioF());
            // Centres the glyph: (76 - 38) / 2 = 19, so it is drawn 19 px in from each edge of the
            // circle's square.
            painter.drawPixmap(
                QRect(QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph), trophy);
        }
    };

    // Leaves the label at QLabel's default format, which detects markup. It is used here for the
    // view's own translated text and token figures; names that come from people or machines go
    // through plain() or note() instead.
    QLabel *centredLabel(const QString &text, const QString &name, const QFont &font, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(name);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }

    /// A wrapping caption of plain text (names and folders in it are never read as markup).
    QLabel *note(const QString &name, QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(name);
        label->setFont(TextStyle::caption());
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    }

    // Starts from a copy of the label's own palette so that only the text colour changes. Calling
    // it again replaces the earlier colour, which the status line relies on when it switches
    // between muted and warning.
    void setColor(QLabel *label, const QColor &color)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }

    // The format is set before the text, so a name such as "<b>x</b>" is shown letter for letter.
    QLabel *plain(const QString &text, const QString &name, const QFont &font, QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setText(text);
        return label;
    }

} // namespace

// Builds every widget once and leaves the changing texts to redraw(). The board starts as the
// first one because the picker below is created with index 0 selected; the two have to agree,
// since nothing else brings them together before the first click.
RankingView::RankingView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_board(Analytics::rankingBoards().constFirst())
{
    setObjectName(QStringLiteral("rankingView"));

    // The page is laid out on the widget inside the scrolling area, not on this view, so widgets
    // added to the page need `content` as their parent to scroll with it.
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
    // The list of boards is captured by value because the local one is gone by the time a segment
    // is clicked. An index outside the list, such as -1, falls back to the first board. m_board
    // has to be set before redraw(), which reads it.
    connect(m_boardPicker, &SegmentedControl::currentIndexChanged, this, [this, boards](int index) {
        m_board = boards.value(index, boards.constFirst());
        redraw();
    });

    // Trophy badge.
    column->addWidget(new TrophyBadge(content), 0, Qt::AlignHCenter);

    // Title, caption and the user's own figure.
    m_title = centredLabel(QString(), QStringLiteral("rankingTitle"), TextStyle::title3(), content);
    column->addWidget(m_title);
    m_caption = centredLabel(tr("Last 30 days"), QStringLiteral("rankingCaption"), TextStyle::caption(), content);
    TextStyle::makeSecondary(m_caption);
    column->addWidget(m_caption);
    m_figure = centredLabel(QString(), QStringLiteral("monthlyTotalValue"), TextStyle::roundedFigure(30), content);
    column->addWidget(m_figure);

    // The board's places.
    m_list = new SurfaceCard(content);
    m_list->setObjectName(QStringLiteral("rankingList"));
    m_list->setAccessibleName(tr("Ranking"));
    m_entries = new QVBoxLayout(m_list);
    m_entries->setContentsMargins(13, 11, 13, 11);
    m_entries->setSpacing(7);
    column->addWidget(m_list);

    m_geminiNote = note(QStringLiteral("geminiNote"), content);
    m_geminiNote->setText(tr("Gemini CLI logs are not read, so this board stays empty."));
    m_geminiNote->setAlignment(Qt::AlignCenter);
    TextStyle::makeSecondary(m_geminiNote);
    column->addWidget(m_geminiNote);

    // Both calls also set the members for their card and its text, which redraw() writes to
    // without a null check, so they have to come before the first redraw().
    column->addWidget(confirmation(content));
    column->addWidget(explanation(content));

    // Buttons.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *howItWorks = new QPushButton(tr("How it works"), content);
    howItWorks->setObjectName(QStringLiteral("howItWorksButton"));
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
    // press it. The view's other push buttons turn this off too.
    howItWorks->setAutoDefault(false);
    TextStyle::makeDefaultButton(howItWorks);
    connect(howItWorks, &QPushButton::clicked, this, [this] {
        // isHidden() reports the card's own flag, not whether it is on screen, so the toggle also
        // works while the view or one of its parents is hidden.
        m_explanation->setHidden(!m_explanation->isHidden());
        redraw();
    });
    buttons->addWidget(howItWorks);
    m_submit = new QPushButton(tr("Submit My Ranking"), content);
    m_submit->setObjectName(QStringLiteral("submitRankingButton"));
    m_submit->setAutoDefault(false);
    TextStyle::makeProminentButton(m_submit);
    // Asks first: nothing is written until the user has read what and chosen where.
    connect(m_submit, &QPushButton::clicked, this, [this] {
        // The redraw() that follows brings the card's text up to date, and hides the card again if
        // a folder has been set in the meantime.
        m_confirmation->show();
        redraw();
    });
    buttons->addWidget(m_submit);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Status: how to set up a folder, where the entry is shared, or what keeps the folder from being used.
    m_status = note(QStringLiteral("rankingStatus"), content);
    m_status->setAlignment(Qt::AlignCenter);
    column->addWidget(m_status);
    column->addStretch(1);

    connect(m_store, &UsageStore::statesChanged, this, &RankingView::redraw);
    connect(m_store, &UsageStore::sharedMachinesChanged, this, &RankingView::redraw);
    // A change of the folder closes the confirmation in either direction. redraw() alone would
    // close it only when a folder is set, not when one is cleared.
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::shareFolderKey))
            m_confirmation->hide();
        // These are the preferences redraw() and redrawEntries() read: the folder decides whether
        // anything is ranked, the private flag and the person's name decide how the user's own row
        // is called, and the project names flag changes the list of what is shared.
        if (key == QLatin1String(Preferences::shareFolderKey) || key == QLatin1String(Preferences::rankingPrivateKey)
            || key == QLatin1String(Preferences::sharePersonNameKey)
            || key == QLatin1String(Preferences::shareProjectNamesKey))
            redraw();
    });
    // Has to stay last: redraw() uses the labels, cards, list layout and submit button created
    // above.
    redraw();
}

RankingView::~RankingView() = default;

// Builds the card that stands between the submit button and the folder choice, and keeps it in
// m_confirmation. The caller places the returned card in the page. Its text stays empty until
// redraw() fills it.
QWidget *RankingView::confirmation(QWidget *parent)
{
    auto *card = new SurfaceCard(parent);
    card->setObjectName(QStringLiteral("shareConfirmation"));
    card->setAccessibleName(tr("Share your usage?"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(8);
    auto *title = new QLabel(tr("Share your usage?"), card);
    title->setObjectName(QStringLiteral("shareConfirmationTitle"));
    title->setFont(TextStyle::headline());
    column->addWidget(title);
    m_confirmationText = note(QStringLiteral("shareConfirmationText"), card);
    column->addWidget(m_confirmationText);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), card);
    cancel->setObjectName(QStringLiteral("cancelShareButton"));
    cancel->setAutoDefault(false);
    TextStyle::makeDefaultButton(cancel);
    // Only closes the card. No preference is touched, so submitting again starts from the same
    // point.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_confirmation->hide();
        redraw();
    });
    row->addWidget(cancel);
    auto *confirm = new QPushButton(tr("Choose Folder\u2026"), card);
    confirm->setObjectName(QStringLiteral("confirmShareButton"));
    confirm->setAccessibleName(tr("Choose Folder and Share"));
    confirm->setAutoDefault(false);
    TextStyle::makeProminentButton(confirm);
    // The folder's choice turns sharing on; the card goes when it does.
    connect(confirm, &QPushButton::clicked, m_store, &UsageStore::requestShareFolder);
    row->addWidget(confirm);
    column->addLayout(row);
    // An explicit hide keeps the card hidden when its parent is shown; without it the card would
    // appear together with the page.
    card->hide();
    m_confirmation = card;
    return card;
}

// Built like the confirmation: hidden at first, text filled by redraw(), card kept in a member.
// Only the "How it works" button shows or hides it.
QWidget *RankingView::explanation(QWidget *parent)
{
    auto *card = new SurfaceCard(parent);
    card->setObjectName(QStringLiteral("howItWorksCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(8);
    auto *title = new QLabel(tr("How it works"), card);
    title->setFont(TextStyle::headline());
    column->addWidget(title);
    m_explanationText = note(QStringLiteral("howItWorksText"), card);
    column->addWidget(m_explanationText);
    card->hide();
    m_explanation = card;
    return card;
}

// Works out the whole view afresh from the store, the preferences and m_board, so the signals and
// buttons can call it in any order and as often as they like. Widgets that outlive a call need
// their text, colour, tooltip and visibility set for each case, or the previous state would
// remain.
void RankingView::redraw()
{
    const Preferences &preferences = m_store->preferences();
    const QString folder = preferences.shareFolder();
    const bool sharing = !folder.isEmpty();
    // The last board is of a service whose logs are not read.
    const bool gemini = m_board == Analytics::rankingBoards().constLast();

    // A service joins a board other than the first only if its providerName() equals the board's
    // name exactly; a difference in spelling would leave that board without states.
    std::vector<ProviderState> onBoard;
    for (const ProviderState &state : m_store->states()) {
        // The first board is every service's.
        if (m_board == Analytics::rankingBoards().constFirst() || providerName(state.provider) == m_board)
            onBoard.push_back(state);
    }
    // A board without a service of ours (Gemini) is a plain zero; one whose logs were not read yet is no figure.
    QString figure = Analytics::knownTokenText(onBoard, Analytics::monthlyTotal(onBoard, m_board));

    // Without a folder the list is empty, which leads to "No ranking yet" and a hidden list below.
    // The empty vector is spelled out because a bare {} is not allowed as an operand of ?:.
    const std::vector<SharedFigures::RankingEntry> entries = sharing
        ? SharedFigures::ranking(m_store->sharedMachines(), m_board)
        : std::vector<SharedFigures::RankingEntry>{};
    const auto own = std::find_if(entries.begin(), entries.end(), [](const auto &entry) { return entry.isOwn; });
    if (own != entries.end()) {
        // The place is the entry's own rank, not its position in the vector. With rank 2 among
        // five entries the title reads "You are #2 of 5".
        m_title->setText(tr("You are #%1 of %2").arg(own->rank).arg(entries.size()));
        // The user's entry: this machine's and, in a team, the person's other machines'.
        figure = tokenText(own->tokens);
    } else {
        m_title->setText(tr("No ranking yet"));
    }
    m_figure->setText(figure);
    redrawEntries(entries);
    // Hidden when there are no rows, since the card's margins would otherwise leave an empty box
    // on the page.
    m_list->setVisible(!entries.empty());
    m_geminiNote->setVisible(gemini);

    // Sharing is turned on here but off in the settings, so the button is disabled while a folder
    // is set and the tooltip says where to go. The tooltip is emptied again once sharing stops,
    // because the button itself stays.
    m_submit->setEnabled(!sharing);
    m_submit->setToolTip(sharing ? tr("Your usage is shared; turn it off in Settings \u2192 Accounts") : QString());
    if (sharing)
        m_confirmation->hide();
    // Written even while the cards are hidden, so that they show current text the moment they are
    // opened.
    m_confirmationText->setText(ShareTexts::sharedList(preferences.shareProjectNames()) + QStringLiteral("\n\n")
        + ShareTexts::where(folder) + u'\n' + ShareTexts::howToStop());
    m_explanationText->setText(
        tr("Every Tokavane that shares one folder writes its own usage there and reads the others'. The ranking is "
           "made from those files on this machine; there is no server.")
        + QStringLiteral("\n\n") + ShareTexts::sharedList(preferences.shareProjectNames()) + QStringLiteral("\n\n")
        + ShareTexts::where(folder) + u'\n' + ShareTexts::howToStop());

    // A problem is asked for only while sharing. The order below matters: no folder comes first,
    // then a problem with the folder, and the folder's path is shown only when neither applies.
    const std::optional<QString> problem = sharing ? m_store->shareProblem() : std::nullopt;
    if (!sharing) {
        m_status->setText(tr("No shared folder yet. Choose a folder that a sync tool (Syncthing, Nextcloud, a "
                             "network share) keeps in step across your machines or your team's: press Submit My "
                             "Ranking, or turn on sharing in Settings \u2192 Accounts."));
        setColor(m_status, TokavaneTheme::muted());
    } else if (problem) {
        m_status->setText(*problem);
        setColor(m_status, TokavaneTheme::warning());
    } else {
        // The path is turned to the platform's own form for display only: on Windows "C:/share"
        // reads "C:\share".
        m_status->setText(tr("Shared through %1").arg(QDir::toNativeSeparators(folder)));
        setColor(m_status, TokavaneTheme::muted());
    }
}

// Replaces all rows instead of matching old ones to new ones, so no pointer to a row or its labels
// may be kept between redraws.
void RankingView::redrawEntries(const std::vector<SharedFigures::RankingEntry> &entries)
{
    // takeAt() hands over the layout item but not its widget, which belongs to m_list, so both are
    // deleted; otherwise old rows would stay on the card. Deleting a row takes its labels and
    // inner layouts along. At the end takeAt(0) returns null and the loop stops.
    while (QLayoutItem *item = m_entries->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Preferences &preferences = m_store->preferences();
    for (const SharedFigures::RankingEntry &entry : entries) {
        auto *row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("rankingEntry"));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(3);
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        QLabel *rank = plain(QStringLiteral("#%1").arg(entry.rank), QStringLiteral("rankingRank"),
            TextStyle::body(QFont::DemiBold), row);
        // Gives short ranks such as "#1" and "#2" the same width, so the names beside them start
        // at one edge.
        rank->setMinimumWidth(28);
        setColor(rank, entry.isOwn ? TokavaneTheme::accent() : TokavaneTheme::muted());
        line->addWidget(rank);
        // In a team the user's entry goes by the name they share it under.
        const QString name = entry.isOwn && !entry.machines.empty()
            ? (preferences.rankingPrivate() ? SharedFigures::anonymousName() : preferences.sharePersonName())
            : entry.name;
        // With a private ranking the user's own row is anonymous on this screen too, even if a
        // name is set. An own entry without machines keeps the name it came with.
        QLabel *nameLabel = plain(name, QStringLiteral("rankingName"),
            entry.isOwn ? TextStyle::body(QFont::DemiBold) : TextStyle::body(), row);
        // The Ignored policy leaves the text's length out of the width calculation. A long name is
        // cut off instead of widening the row and pushing the tokens out; the minimum of 40 px
        // keeps part of it visible.
        nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        nameLabel->setMinimumWidth(40);
        line->addWidget(nameLabel, 1);
        if (entry.isOwn) {
            QLabel *you = plain(tr("You"), QStringLiteral("rankingYouMark"), TextStyle::caption(QFont::DemiBold), row);
            setColor(you, TokavaneTheme::accent());
            line->addWidget(you);
        }
        QLabel *tokens = plain(tokenText(entry.tokens), QStringLiteral("rankingTokens"), TextStyle::body(), row);
        tokens->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(tokens);
        rowColumn->addLayout(line);
        QStringList machineNames;
        for (const SharedFigures::RankedMachine &machine : entry.machines) {
            auto *machineLine = new QHBoxLayout;
            // The indent of 36 px is the rank's minimum width plus the spacing of the line above,
            // 28 + 8, so machine names start below the entry's name. Changing either number means
            // changing this one.
            machineLine->setContentsMargins(36, 0, 0, 0);
            QLabel *machineName
                = plain(machine.isThisMachine ? tr("%1 (this machine)").arg(machine.name) : machine.name,
                    QStringLiteral("rankingMachineName"), TextStyle::caption(), row);
            TextStyle::makeSecondary(machineName);
            machineName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            machineLine->addWidget(machineName, 1);
            QLabel *machineTokens
                = plain(tokenText(machine.tokens), QStringLiteral("rankingMachineTokens"), TextStyle::caption(), row);
            TextStyle::makeSecondary(machineTokens);
            machineLine->addWidget(machineTokens);
            rowColumn->addLayout(machineLine);
            // Collected for the row's accessible name below. The two-argument arg() fills both
            // places in one pass, so a machine name containing "%2" is not taken for a
            // placeholder.
            machineNames << tr("%1 %2").arg(machine.name, tokenText(machine.tokens));
        }
        // The rank goes in first, then name and tokens together, so a "%3" inside a name stays as
        // it is. Rank 2 with the name "desk" gives "#2 desk (you): 1.2M tokens" for the user's own
        // entry.
        QString accessible = entry.isOwn
            ? tr("#%1 %2 (you): %3 tokens").arg(entry.rank).arg(name, tokenText(entry.tokens))
            : tr("#%1 %2: %3 tokens").arg(entry.rank).arg(name, tokenText(entry.tokens));
        if (!machineNames.isEmpty())
            accessible += QStringLiteral("; ") + machineNames.join(QStringLiteral(", "));
        // Puts the whole entry, machines included, into one phrase on the row, so a screen reader
        // need not piece it together from separate labels.
        row->setAccessibleName(accessible);
        m_entries->addWidget(row);
    }
}

} // namespace tokavane
