// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsForm.h"

#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tokavane
{

// Sets up a scrolling page with one column of sections and lets callers append to it. The column
// ends in a stretch that takes up spare height; addSection inserts in front of it, so sections
// stay packed at the top in the order they were added.
SettingsForm::SettingsForm(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, which is why the page can do without a
    // horizontal scroll bar.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, TokavaneTheme::canvas());
    setPalette(canvas);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(canvas);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsFormContent"));
    content->setAutoFillBackground(true);
    content->setPalette(canvas);
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(72, 16, 72, 20);
    m_sections->setSpacing(6);
    m_sections->addStretch(1);
    setWidget(content);
}

SettingsSection *SettingsForm::addSection(const QString &title, const QString &objectName)
{
    // Worked example: the first section finds only the stretch, so it starts at index 0 without a
    // gap. If it had a title, the layout then counts 3 items and the next section starts at 2,
    // with the gap at 2, its heading at 3 and its card at 4.
    const int at = m_sections->count() - 1; // before the stretch
    int inserted = 0;
    if (m_sections->count() > 1) {
        m_sections->insertSpacing(at, 14);
        ++inserted;
    }
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, widget());
        heading->setObjectName(objectName + QLatin1String("Title"));
        heading->setFont(SettingsStyle::sectionTitle());
        heading->setContentsMargins(4, 0, 0, 2);
        SettingsStyle::setTextColor(heading, TokavaneTheme::ink());
        m_sections->insertWidget(at + inserted, heading);
        ++inserted;
    }
    auto *section = new SettingsSection(widget());
    section->setObjectName(objectName);
    m_sections->insertWidget(at + inserted, section);
    return section;
}

} // namespace tokavane
