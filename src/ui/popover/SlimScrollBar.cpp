// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/SlimScrollBar.h"

#include "ui/TokavaneTheme.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tokavane
{

// Gives the popover's views a common scrolling frame with a thin vertical bar.
// addScrollingContent() builds the frame and styles its bar through applySlimScrollBar(), which
// also works on its own for any other scroll area. The colour is read at the call, so a later
// theme change needs another call.
void applySlimScrollBar(QAbstractScrollArea *area)
{
    QColor handle = TokavaneTheme::muted();
    handle.setAlphaF(0.45f);
    // Written out with its alpha because QColor::name() would drop it by default; 0.45 becomes 115
    // of 255.
    const QString rgba = QStringLiteral("rgba(%1, %2, %3, %4)")
                             .arg(handle.red())
                             .arg(handle.green())
                             .arg(handle.blue())
                             .arg(handle.alpha());
    area->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 3px 2px 3px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 28px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(rgba));
}

// `view` must not have a layout yet, as this installs one. Callers fill the returned area's
// widget().
QScrollArea *addScrollingContent(QWidget *view, const QString &name)
{
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(view);
    scroll->setObjectName(name + QLatin1String("Scroll"));
    // Makes the content follow the viewport's width. With the horizontal bar off, anything that
    // cannot shrink that far is cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applySlimScrollBar(scroll);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setObjectName(name + QLatin1String("Content"));
    scroll->setWidget(content);
    return scroll;
}

} // namespace tokavane
