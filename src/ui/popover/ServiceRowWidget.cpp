// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServiceRowWidget.h"

#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tokavane
{

// Lays out a ServiceRow as a card, once, in the constructor. The row is copied into m_row for
// later reading, but the labels do not follow it, so changed data needs a new widget.
ServiceRowWidget::ServiceRowWidget(const ServiceRow &row, QWidget *parent)
    : SurfaceCard(parent)
    , m_row(row)
{
    setAccessibleName(row.name);
    // The note is part of the description, so a screen reader gets the reason for a missing quota
    // as well. All values go into one arg() call, which keeps a "%1" inside a detail or a note
    // from being taken for a placeholder.
    setAccessibleDescription(row.note.isEmpty()
            ? tr("%1, %2", "a service's detail and status").arg(row.detail, row.status)
            : tr("%1, %2. %3", "a service's detail, status and quota note").arg(row.detail, row.status, row.note));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(10);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("serviceRowIcon"));
    icon->setFixedSize(26, 26);
    icon->setAlignment(Qt::AlignCenter);
    // Drawn for the pixel ratio at construction, so that the 18 by 18 logical pixels are sharp on
    // a scaled display.
    icon->setPixmap(Icons::pixmap(row.symbol, TokavaneTheme::ink(), QSize(18, 18), devicePixelRatioF()));
    // The symbol is decoration: the row's accessible name already says which service it is.
    icon->setProperty("symbol", row.symbol);
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(row.name, this);
    name->setObjectName(QStringLiteral("serviceRowName"));
    name->setFont(TextStyle::body(QFont::Medium));
    texts->addWidget(name);
    auto *detail = new QLabel(row.detail, this);
    detail->setObjectName(QStringLiteral("serviceRowDetail"));
    detail->setFont(TextStyle::caption());
    TextStyle::makeSecondary(detail);
    texts->addWidget(detail);
    // With a note, the text column takes the spare width so the note can wrap across it. Without
    // one, an empty stretch takes that width instead; either way the status ends up at the right
    // edge.
    if (!row.note.isEmpty()) {
        auto *note = new QLabel(row.note, this);
        note->setObjectName(QStringLiteral("serviceRowNote"));
        note->setTextFormat(Qt::PlainText); // it may quote the tool's own words
        note->setWordWrap(true);
        note->setFont(TextStyle::caption());
        TextStyle::makeSecondary(note);
        texts->addWidget(note);
        layout->addLayout(texts, 1);
    } else {
        layout->addLayout(texts);
        layout->addStretch(1);
    }

    auto *status = new QLabel(row.status, this);
    status->setObjectName(QStringLiteral("serviceRowStatus"));
    status->setFont(TextStyle::caption2());
    // Only the text colour is replaced; the other roles stay as the label had them.
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, row.statusColor);
    status->setPalette(palette);
    layout->addWidget(status, 0, Qt::AlignVCenter);
}

} // namespace tokavane
