// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsStyle.h"

#include "ui/TokavaneTheme.h"
#include "ui/Typography.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tokavane::SettingsStyle
{

using Typography::sized;

// Gives the settings pages one set of pixel-sized fonts and ready-made labels, so that they look
// alike. The label makers build on the font functions and on makeSecondary(), which in turn goes
// through setTextColor(). They return plain-text labels, so characters such as "<" appear as they
// are.
QFont body(int weight)
{
    return sized(13, weight);
}
QFont caption()
{
    return sized(11, QFont::Normal);
}
QFont sectionTitle()
{
    return sized(12, QFont::DemiBold);
}
QFont title2()
{
    return sized(17, QFont::DemiBold);
}

QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(body());
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(caption());
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    makeSecondary(l);
    return l;
}

QLabel *value(const QString &text, const QString &objectName)
{
    QLabel *l = label(text);
    l->setObjectName(objectName);
    makeSecondary(l);
    return l;
}

// Reads the size hint at the moment of the call, so the text and font have to be set before. A
// hint of 70 x 20 gives a minimum of 86 x 26.
void padButton(QPushButton *button)
{
    const QSize hint = button->sizeHint();
    button->setMinimumSize(hint.width() + 16, std::max(hint.height(), 26));
}

void makeSecondary(QLabel *label)
{
    setTextColor(label, TokavaneTheme::muted());
}

void setTextColor(QLabel *label, const QColor &color)
{
    // Works on a copy of the label's palette, so its other colours are kept; nothing changes until
    // the copy is set back.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace tokavane::SettingsStyle
