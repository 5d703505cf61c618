// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrayIndicator.h"

#include "platform/TrayIconPainter.h"
#include "platform/TrayText.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tokavane
{

TrayIndicator::TrayIndicator(QColor badge, QColor text, QIcon glyph, QObject *parent)
    : QObject(parent)
    , m_badge(badge)
    , m_text(text)
    , m_glyph(std::move(glyph))
    , m_tray(new QSystemTrayIcon(this))
    , m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_line = m_menu->addAction(TrayText::accessibilityLabel({}));
    m_line->setObjectName(QStringLiteral("trayStatusLine"));
    m_line->setEnabled(false);
    m_menu->addSeparator();
    QAction *open = m_menu->addAction(QStringLiteral("Open Tokavane"));
    open->setObjectName(QStringLiteral("trayOpenAction"));
    QAction *settings = m_menu->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("traySettingsAction"));
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit Tokavane"));
    quit->setObjectName(QStringLiteral("trayQuitAction"));
    connect(open, &QAction::triggered, this, &TrayIndicator::toggleRequested);
    connect(settings, &QAction::triggered, this, &TrayIndicator::settingsRequested);
    connect(quit, &QAction::triggered, this, &TrayIndicator::quitRequested);

    m_tray->setContextMenu(m_menu);
    m_tray->setToolTip(TrayText::accessibilityLabel({}));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT toggleRequested();
    });
    repaint();
}

TrayIndicator::~TrayIndicator()
{
    delete m_menu;
}

bool TrayIndicator::isHostAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIndicator::show()
{
    m_tray->show();
}

void TrayIndicator::setPercent(std::optional<int> percent)
{
    const QString label = TrayText::accessibilityLabel(percent);
    m_tray->setToolTip(label);
    m_line->setText(label);
    if (percent == m_percent)
        return;
    m_percent = percent;
    repaint();
}

void TrayIndicator::repaint()
{
    m_tray->setIcon(TrayIconPainter::icon(m_percent, m_badge, m_text, m_glyph));
    ++m_paintCount;
}

QString TrayIndicator::toolTip() const
{
    return m_tray->toolTip();
}

QString TrayIndicator::menuLine() const
{
    return m_line->text();
}

QRect TrayIndicator::geometry() const
{
    return m_tray->geometry();
}

bool TrayIndicator::isVisible() const
{
    return m_tray->isVisible();
}

} // namespace tokavane
