// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsSection.h"

#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tokavane
{

// Stacks rows in a vertical layout without gaps and paints the card behind them. The add methods
// build a row through one shared helper, then insert and show it. Painting walks the same layout,
// so the separators follow the rows that are present and not hidden at that moment.
SettingsSection::SettingsSection(QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

// Wraps the widgets in a new row, which becomes their parent and so deletes them with it. Next to
// a label, the content keeps its own width at the right edge; alone, it gets the whole stretch,
// and an empty alignment lets it fill the row. Either widget may be null and is then left out.
QWidget *SettingsSection::makeRow(QWidget *label, QWidget *content, const QString &objectName, Qt::Alignment alignment)
{
    auto *row = new QWidget(this);
    row->setObjectName(objectName);
    // The compact flag is read only here and for the padding, so changing it leaves existing rows
    // as they are.
    row->setMinimumHeight(m_compact ? 34 : 40);
    auto *layout = new QHBoxLayout(row);
    const int padding = m_compact ? 4 : 8;
    layout->setContentsMargins(14, padding, 14, padding);
    layout->setSpacing(12);
    if (label) {
        label->setParent(row);
        layout->addWidget(label, 1, Qt::AlignVCenter);
    }
    if (content) {
        content->setParent(row);
        if (label)
            layout->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
        else
            layout->addWidget(content, 1, alignment);
    }
    return row;
}

QWidget *SettingsSection::addRow(QWidget *label, QWidget *content, const QString &objectName, int index)
{
    QWidget *row = makeRow(label, content, objectName, {});
    m_rows->insertWidget(index, row);
    // Makes the row visible at once, even when the section is already on screen.
    row->show();
    return row;
}

QWidget *SettingsSection::addRow(const QString &label, QWidget *content, const QString &objectName)
{
    return addRow(SettingsStyle::label(label), content, objectName);
}

QWidget *SettingsSection::addWidgetRow(QWidget *content, const QString &objectName, Qt::Alignment alignment)
{
    QWidget *row = makeRow(nullptr, content, objectName, alignment);
    m_rows->addWidget(row);
    row->show();
    return row;
}

void SettingsSection::removeRows(int from, int count)
{
    // Taking a row moves the later ones down, so the index stays at from. The loop ends early when
    // rows run out: from 2 and count 3 on four rows remove the last two.
    for (int i = 0; i < count && from < m_rows->count(); ++i) {
        QLayoutItem *item = m_rows->takeAt(from);
        delete item->widget();
        delete item;
    }
}

void SettingsSection::setCompact(bool compact)
{
    m_compact = compact;
}

int SettingsSection::rowCount() const
{
    return m_rows->count();
}

void SettingsSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = TokavaneTheme::line();
    outline.setAlphaF(0.9f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(TokavaneTheme::surface());
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(outline, 1));
    bool first = true;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        // Hidden rows are skipped before first is cleared, so the topmost visible row gets no line
        // above it.
        if (!row || row->isHidden())
            continue;
        if (!first)
            painter.drawLine(14, row->geometry().top(), width() - 15, row->geometry().top());
        first = false;
    }
}

} // namespace tokavane
