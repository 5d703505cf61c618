// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrayIndicator.h"

#include "platform/ApplicationId.h"
#include "platform/Log.h"
#include "platform/StatusNotifierItem.h"
#include "platform/TrayIconPainter.h"
#include "platform/TrayText.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QSystemTrayIcon>
#include <QWindow>

namespace tokavane
{

namespace
{

    // Shows the percentage in the tray through a StatusNotifierItem or Qt's own tray icon. The
    // setters push new texts and pictures to whichever of the two exists and keep the latest copy,
    // so that a Qt icon made later starts up to date. Changes of host arrive as signals from the
    // item or, while Qt's icon is in use, through a poll; both lead to updateHost, which signals
    // only a changed answer. Qt's icon stays hidden until show() has been called.
    constexpr int xembedPollMs = 500;

    /// The window `icon` docks into an XEmbed tray. Qt maps it only once the tray has taken it in; until then it
    /// stands unmapped at the top-left corner of the screen, and the icon's geometry says so. It is the window that
    /// stands where the icon says it is: Qt's icon geometry is that window's, docked or not.
    QWindow *xembedIconWindow(const QSystemTrayIcon *icon)
    {
        if (!icon)
            return nullptr;
        const QRect place = icon->geometry();
        if (place.isEmpty())
            return nullptr;
        const QWindowList windows = QGuiApplication::allWindows();
        for (QWindow *window : windows) {
            // Docked, the window's own geometry is relative to the tray that holds it.
            if (window->isTopLevel() && window->handle() && window->geometry().size() == place.size()
                && (window->geometry().topLeft() == place.topLeft()
                    || window->mapToGlobal(QPoint(0, 0)) == place.topLeft()))
                return window;
        }
        return nullptr;
    }

    /// Fusion etches disabled text, which makes the menu's first line, a status and no command, hard to read.
    class PlainStatusLineStyle final : public QProxyStyle
    {
    public:
        int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
            QStyleHintReturn *returnData) const override
        {
            if (hint == SH_EtchDisabledText)
                return 0;
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    };

} // namespace

TrayIndicator::TrayIndicator(QColor badge, QColor text, QIcon glyph, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_badge(badge)
    , m_text(text)
    , m_glyph(std::move(glyph))
    , m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto *style = new PlainStatusLineStyle;
    style->setParent(m_menu);
    m_menu->setStyle(style);
    m_line = m_menu->addAction(TrayText::accessibilityLabel({}));
    m_line->setObjectName(QStringLiteral("trayStatusLine"));
    // A status, not a command: disabled, so it cannot be chosen, but drawn in the text colour.
    m_line->setEnabled(false);
    QPalette palette = m_menu->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, palette.color(QPalette::Active, QPalette::WindowText));
    m_menu->setPalette(palette);
    m_toolTip = m_line->text();
    m_percentLabel = m_toolTip;
    m_menu->addSeparator();
    QAction *open = m_menu->addAction(tr("Open Tokavane"));
    open->setObjectName(QStringLiteral("trayOpenAction"));
    QAction *refresh = m_menu->addAction(tr("Refresh"));
    refresh->setObjectName(QStringLiteral("trayRefreshAction"));
    QAction *settings = m_menu->addAction(tr("Settings…"));
    settings->setObjectName(QStringLiteral("traySettingsAction"));
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("Quit Tokavane"));
    quit->setObjectName(QStringLiteral("trayQuitAction"));
    // Chosen from the menu, the popover opens where the menu was opened from (at the icon), as a click on the icon
    // would open it, not where the pointer is on the menu.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { m_menuOrigin = QCursor::pos(); });
    connect(open, &QAction::triggered, this, [this] {
        m_toggleOrigin = m_menuOrigin.value_or(QCursor::pos());
        Q_EMIT toggleRequested();
    });
    connect(refresh, &QAction::triggered, this, &TrayIndicator::refreshRequested);
    connect(settings, &QAction::triggered, this, &TrayIndicator::settingsRequested);
    connect(quit, &QAction::triggered, this, &TrayIndicator::quitRequested);

    m_xembedPoll.setInterval(xembedPollMs);
    connect(&m_xembedPoll, &QTimer::timeout, this, &TrayIndicator::updateHost);

    if (bus.isConnected()) {
        m_item = new StatusNotifierItem(QLatin1String(applicationId), QStringLiteral("Tokavane"), m_menu, bus, this);
        connect(m_item, &StatusNotifierItem::activated, this, [this](const QPoint &at) {
            // Hosts that do not know the position send (0, 0).
            if (!at.isNull())
                m_hostClickPoint = at;
            requestToggleAtPointer();
        });
        connect(
            m_item, &StatusNotifierItem::contextMenuRequested, this, [this](const QPoint &at) { m_menu->popup(at); });
        connect(m_item, &StatusNotifierItem::menuOpening, this, [this] { m_menuOrigin = QCursor::pos(); });
        connect(m_item, &StatusNotifierItem::shownChanged, this, &TrayIndicator::updateHost);
        // A watcher takes over from Qt's icon, so that one panel never shows the item twice.
        connect(m_item, &StatusNotifierItem::watcherPresenceChanged, this, [this](bool present) {
            m_watcherKnown = true;
            useQtTrayIcon(!present);
            Q_EMIT placementChanged();
        });
        updateToolTip();
    } else {
        m_watcherKnown = true;
    }
    repaint();
    if (!m_item)
        useQtTrayIcon(true);
}

TrayIndicator::~TrayIndicator()
{
    // Neither object has a parent, so both are deleted here, the icon first because it refers to
    // the menu.
    delete m_qtIcon;
    delete m_menu;
}

void TrayIndicator::show()
{
    // Remembered because the Qt icon may be made only later; useQtTrayIcon then reads it to decide
    // on visibility.
    m_shown = true;
    if (m_qtIcon)
        m_qtIcon->show();
    updateHost();
}

void TrayIndicator::useQtTrayIcon(bool use)
{
    // Without a watcher Qt's icon is an XEmbed one, which only an X11 display can dock; elsewhere (Wayland) Qt
    // would only warn as it tried.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        use = false;
    if (use && !m_qtIcon) {
        m_qtIcon = new QSystemTrayIcon(m_icon);
        m_qtIcon->setContextMenu(m_menu);
        m_qtIcon->setToolTip(m_toolTip);
        connect(m_qtIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                requestToggleAtPointer();
        });
    }
    if (!m_qtIcon)
        return;
    m_qtIcon->setVisible(use && m_shown);
    watchIconWindow();
    if (use)
        m_xembedPoll.start();
    else
        m_xembedPoll.stop();
    updateHost();
}

void TrayIndicator::updateHost()
{
    // Qt makes its docking window anew whenever an XEmbed tray (re)appears.
    watchIconWindow();
    const bool host = (m_item && m_item->isShown())
        || (m_qtIcon && m_qtIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
    if (host == m_hasHost)
        return;
    m_hasHost = host;
    qCDebug(lcPlatform) << "tray: shown by" << hostKind();
    Q_EMIT hostChanged(host);
    Q_EMIT placementChanged();
}

void TrayIndicator::watchIconWindow()
{
    QWindow *window = m_qtIcon ? xembedIconWindow(m_qtIcon) : nullptr;
    if (window == m_iconWindow)
        return;
    if (m_iconWindow)
        m_iconWindow->removeEventFilter(this);
    m_iconWindow = window;
    if (!window)
        return;
    window->installEventFilter(this);
    // Docked before we looked.
    if (window->isExposed())
        Q_EMIT placementChanged();
}

bool TrayIndicator::eventFilter(QObject *watched, QEvent *event)
{
    // The tray took the icon in and showed it (or hid it): by the next turn of the event loop, its place is known.
    if (watched == m_iconWindow && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &TrayIndicator::placementChanged, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

bool TrayIndicator::isBeingPlaced() const
{
    if (!m_watcherKnown)
        return true;
    if (!m_qtIcon || !m_qtIcon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    const QWindow *window = xembedIconWindow(m_qtIcon);
    return window && !window->isExposed();
}

void TrayIndicator::setPercent(std::optional<int> percent)
{
    const QString label = TrayText::accessibilityLabel(percent);
    // The item is told about the menu only when its text differs: a second 42 in a row neither
    // announces the menu nor repaints the icon.
    if (label != m_line->text()) {
        m_line->setText(label);
        if (m_item)
            m_item->menuChanged();
    }
    m_percentLabel = label;
    updateToolTip();
    if (percent == m_percent)
        return;
    m_percent = percent;
    repaint();
}

void TrayIndicator::setDetails(const QStringList &lines)
{
    m_details = lines;
    updateToolTip();
}

void TrayIndicator::updateToolTip()
{
    // The services' lines say the figures, each naming its service; the label says them only while there are none.
    // A panel shows the item's title above its tooltip's text, so that text starts with the first service; Qt's
    // tooltip is one text, so there the name comes first.
    const QString body = m_details.isEmpty() ? m_percentLabel : m_details.join(u'\n');
    m_toolTip = m_details.isEmpty() ? m_percentLabel : QStringLiteral("Tokavane") + u'\n' + body;
    if (m_qtIcon)
        m_qtIcon->setToolTip(m_toolTip);
    if (m_item)
        m_item->setToolTip(body == QLatin1String("Tokavane") ? QString() : body);
}

void TrayIndicator::repaint()
{
    m_icon = TrayIconPainter::icon(m_percent, m_badge, m_text, m_glyph);
    if (m_qtIcon)
        m_qtIcon->setIcon(m_icon);
    if (m_item) {
        // The item takes finished images rather than a QIcon, so every listed size is painted up
        // front.
        QList<QImage> images;
        for (int size : TrayIconPainter::sizes)
            images << TrayIconPainter::paint(m_percent, size, m_badge, m_text, m_glyph);
        m_item->setIcon(images);
    }
    // Counts rounds, not images; the constructor's own round makes it 1.
    ++m_paintCount;
}

QString TrayIndicator::toolTip() const
{
    return m_toolTip;
}

QString TrayIndicator::menuLine() const
{
    return m_line->text();
}

void TrayIndicator::requestToggleAtPointer()
{
    m_toggleOrigin = QCursor::pos();
    Q_EMIT toggleRequested();
}

QRect TrayIndicator::geometry() const
{
    if (!m_qtIcon || !m_qtIcon->isVisible())
        return {};
    // Not docked yet: Qt would give the corner of the screen where the undocked window stands.
    if (const QWindow *window = xembedIconWindow(m_qtIcon); window && !window->isExposed())
        return {};
    return m_qtIcon->geometry();
}

bool TrayIndicator::isVisible() const
{
    return m_hasHost;
}

QString TrayIndicator::hostKind() const
{
    if (m_item && m_item->isShown())
        return QStringLiteral("statusnotifier");
    // With the item ruled out, the host that updateHost last recorded is taken to be Qt's icon.
    if (m_hasHost)
        return QStringLiteral("xembed");
    return QStringLiteral("none");
}

} // namespace tokavane
