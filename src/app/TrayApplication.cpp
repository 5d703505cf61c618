// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayApplication.h"

#include "app/AppearanceFollower.h"
#include "app/Log.h"
#include "app/PopoverPlacement.h"
#include "app/PopoverWindow.h"
#include "app/UsageAlertNotifier.h"
#include "platform/CaffeineController.h"
#include "platform/SwayIpc.h"
#include "platform/SystemAutostart.h"
#include "platform/SystemDesktopNotifications.h"
#include "platform/SystemGlobalShortcut.h"
#include "platform/TrayIndicator.h"
#include "platform/WindowTaskbar.h"
#include "store/Preferences.h"
#include "store/UsageAlertPolicy.h"
#include "ui/HomeFolderPickerDialog.h"
#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"
#include "ui/TrayStatus.h"
#include "ui/popover/PopoverView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SystemStatusLineInstaller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace tokavane
{

namespace
{

    /// For this long after opening against the icon (checks times the interval), the popover follows the icon.
    constexpr int settleCheckMs = 100;
    constexpr int settleChecks = 15;

    /// While the compositor has not mapped the new window yet it finds nothing to move; it is asked again this often.
    constexpr int compositorRetryMs = 40;
    constexpr int compositorAttempts = 25;

    /// The store's folder picker: the one given, else the desktop's dialog.
    UsageStoreDependencies withPicker(UsageStoreDependencies dependencies, HomeFolderPickerDialog **dialog)
    {
        if (!dependencies.picker) {
            auto picker = std::make_shared<HomeFolderPickerDialog>();
            *dialog = picker.get();
            dependencies.picker = std::move(picker);
        }
        return dependencies;
    }

} // namespace

TrayApplication::TrayApplication(TrayApplicationOptions options, QObject *parent)
    : QObject(parent)
    , m_store(std::make_unique<UsageStore>(withPicker(std::move(options.storeDependencies), &m_pickerDialog)))
    , m_caffeine(std::make_unique<CaffeineController>(std::move(options.keepAwake)))
    , m_shortcut(std::move(options.shortcut))
    , m_autostart(options.autostart ? std::move(options.autostart) : createSystemAutostart())
    , m_notifications(options.notifications ? std::move(options.notifications) : createSystemDesktopNotifications())
    , m_statusLineInstaller(std::move(options.statusLineInstaller))
    , m_colorScheme(std::move(options.colorScheme))
    , m_trayHostWaitMs(options.trayHostWaitMs)
{
    connect(m_store.get(), &UsageStore::isRefreshingChanged, this, [this] {
        if (m_store->isRefreshing())
            ++m_refreshesStarted;
    });
}

TrayApplication::~TrayApplication()
{
    delete m_settingsWindow.data();
    delete m_popover;
}

bool TrayApplication::isWithoutTray() const
{
    return m_popover && m_popover->isOrdinaryWindow();
}

void TrayApplication::launch()
{
    // Always start with no taskbar entries, whatever "showInTaskbar" says.
    m_inTaskbar = false;
    connect(&m_store->preferences(), &Preferences::changed, this, &TrayApplication::onPreferenceChanged);
    m_alertPolicy = new UsageAlertPolicy(m_store.get(), this);
    new UsageAlertNotifier(
        m_alertPolicy, m_notifications.get(), [this] { return m_store->now(); }, this);
    // The look comes first: every view takes its colours as it is built.
    m_appearance = new AppearanceFollower(
        m_store->preferences(), m_colorScheme ? std::move(m_colorScheme) : createSystemColorSchemeSource(), this);
    // Rebuilt on the next turn of the event loop: the change may come from a control of the settings view itself.
    connect(m_appearance, &AppearanceFollower::lookChanged, this, &TrayApplication::rebuildViews, Qt::QueuedConnection);
    configureTray();
    configurePopover();
    m_store->setRefreshInterval(m_store->preferences().refreshMinutes());
    m_store->refresh();
    waitForTrayHost();
    registerGlobalShortcut();
}

void TrayApplication::configureTray()
{
    m_tray = std::make_unique<TrayIndicator>(TokavaneTheme::accent(), TokavaneTheme::cream(),
        Icons::icon(QStringLiteral("chart.bar.fill"), TokavaneTheme::accent()));
    connect(m_tray.get(), &TrayIndicator::toggleRequested, this,
        [this] { requestToggle(PopoverToggleGuard::Source::trayClick); });
    connect(m_tray.get(), &TrayIndicator::refreshRequested, m_store.get(), &UsageStore::refresh);
    connect(m_tray.get(), &TrayIndicator::settingsRequested, this, &TrayApplication::showSettings);
    connect(m_tray.get(), &TrayIndicator::quitRequested, this, &TrayApplication::quitRequested);
    connect(m_store.get(), &UsageStore::combinedPercentChanged, m_tray.get(), [this] { updateTray(); });
    connect(m_store.get(), &UsageStore::statesChanged, m_tray.get(), [this] { updateTray(); });
    connect(&m_store->preferences(), &Preferences::changed, m_tray.get(), [this](const QString &key) {
        if (key == QLatin1String(Preferences::trayShowsKey)
            || key == QLatin1String(Preferences::claudeWindowReferenceKey)
            || key == QLatin1String(Preferences::claudeWindowBudgetKey))
            updateTray();
    });
    updateTray();
    m_placementTimer.setSingleShot(true);
    m_placementTimer.setInterval(placementWaitMs);
    // Waited long enough: the popover opens where it can without the icon's place.
    connect(&m_placementTimer, &QTimer::timeout, this, &TrayApplication::showPopoverNow);
    connect(m_tray.get(), &TrayIndicator::placementChanged, this, [this] {
        if (m_placementTimer.isActive() && !m_tray->isBeingPlaced())
            showPopoverNow();
    });
    m_settleTimer.setInterval(settleCheckMs);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        if (--m_settleChecksLeft <= 0 || !m_popover || !m_popover->isVisible())
            m_settleTimer.stop();
        if (!m_popover || !m_popover->isVisible() || !m_tray)
            return;
        const QRect icon = m_tray->geometry();
        if (icon.isValid() && icon != m_placedAgainst) {
            m_placedAgainst = icon;
            m_popover->place(icon, m_cursorAtRequest);
        }
    });
    m_tray->show();
}

void TrayApplication::updateTray()
{
    const Instant now = m_store->now();
    const Preferences &preferences = m_store->preferences();
    m_tray->setPercent(TrayStatus::iconPercent(m_store->states(), preferences, now));
    // Nothing is known about any window before the first refresh has finished.
    m_tray->setDetails(m_store->lastUpdated()
            ? TrayStatus::lines(m_store->states(), preferences, now, m_store->calendar())
            : QStringList());
}

void TrayApplication::configurePopover()
{
    m_popoverView = new PopoverView(m_store.get(), m_caffeine.get());
    m_popover = new PopoverWindow(m_popoverView);
    connectPopoverView();
    m_popover->setWindowIcon(Icons::appIcon());
    // Wayland leaves a window's place to the compositor; sway can be asked to move it afterwards.
    if (const QString socket = SwayIpc::sessionSocket(); !socket.isEmpty())
        m_compositor = new SwayIpc(socket, this);
    // The folder picker is a window of its own; the popover stays while it is open.
    if (m_pickerDialog) {
        connect(m_pickerDialog, &HomeFolderPickerDialog::opened, m_popover,
            [this] { m_popover->setAutoHideSuspended(true); });
        connect(m_pickerDialog, &HomeFolderPickerDialog::closed, m_popover,
            [this] { m_popover->setAutoHideSuspended(false); });
    }
    // Without a tray the window is the program: closing it quits, as closing a program's only window does.
    connect(m_popover, &PopoverWindow::closedAsWindow, this, &TrayApplication::quitRequested);
}

void TrayApplication::connectPopoverView()
{
    connect(m_popoverView, &PopoverView::settingsRequested, this, [this] {
        if (!m_popover->isOrdinaryWindow())
            m_popover->close();
        showSettings();
    });
}

void TrayApplication::rebuildViews()
{
    if (m_popover && m_popoverView) {
        const PopoverTab tab = m_popoverView->selectedTab();
        m_popoverView = new PopoverView(m_store.get(), m_caffeine.get());
        m_popoverView->setSelectedTab(tab);
        m_popover->setContent(m_popoverView);
        connectPopoverView();
        m_popover->update();
    }
    if (m_settingsWindow) {
        auto *old = m_settingsWindow->findChild<SettingsView *>();
        const int tab = old ? old->tabBar()->currentIndex() : 0;
        auto *view = static_cast<SettingsView *>(makeSettingsView(m_settingsWindow));
        view->tabBar()->setCurrentIndex(tab);
        if (old) {
            delete m_settingsWindow->layout()->replaceWidget(old, view);
            old->hide();
            old->deleteLater();
        } else {
            m_settingsWindow->layout()->addWidget(view);
        }
        view->show();
    }
}

QWidget *TrayApplication::makeSettingsView(QWidget *window)
{
    if (!m_statusLineInstaller)
        m_statusLineInstaller = std::make_unique<SystemStatusLineInstaller>();
    return new SettingsView(m_store.get(),
        SettingsServices{ m_autostart.get(), m_notifications.get(), m_statusLineInstaller.get(), m_shortcut.get() },
        window);
}

void TrayApplication::registerGlobalShortcut()
{
    if (!m_shortcut)
        m_shortcut = createSystemGlobalShortcut();
    connect(m_shortcut.get(), &GlobalShortcut::activated, this, [this] { requestToggle(); });
    connect(m_shortcut.get(), &GlobalShortcut::registrationFinished, this,
        [this](bool registered) { m_shortcutRegistered = registered; });
    // Claimed once the tray is up and the first refresh is under way: finding the desktop's mechanism asks it
    // questions that may be slow to answer. The answer comes through registrationFinished; a refusal (the
    // combination is taken) leaves the tray icon and `tokavane --toggle` working.
    QMetaObject::invokeMethod(
        m_shortcut.get(),
        [shortcut = m_shortcut.get()] {
            // A mechanism that cannot even start asking has said all it will.
            if (!shortcut->registerShortcut())
                Q_EMIT shortcut->registrationFinished(false);
        },
        Qt::QueuedConnection);
}

void TrayApplication::waitForTrayHost()
{
    m_trayHostTimer.setSingleShot(true);
    m_trayHostTimer.setInterval(m_trayHostWaitMs);
    connect(&m_trayHostTimer, &QTimer::timeout, this, [this] {
        if (m_tray->hasHost())
            return;
        // No tray to click: the popover becomes an ordinary window so the program stays usable.
        m_popover->becomeOrdinaryWindow();
        if (!m_popover->isVisible())
            showPopoverNow();
    });
    connect(m_tray.get(), &TrayIndicator::hostChanged, this, [this](bool hasHost) {
        if (!hasHost) {
            // The tray went away (a panel restart, say): give it the same time to come back.
            if (!m_popover->isOrdinaryWindow())
                m_trayHostTimer.start();
            return;
        }
        m_trayHostTimer.stop();
        if (m_popover->isOrdinaryWindow()) {
            // A tray turned up: the program moves into it, as if it had been there at launch.
            m_popover->becomePopover();
            applyTaskbarPolicy(m_popover);
        }
    });
    if (!m_tray->hasHost())
        m_trayHostTimer.start();
}

void TrayApplication::requestToggle(PopoverToggleGuard::Source source)
{
    if (m_popover && m_popover->actionFor(source) == PopoverToggleGuard::Action::none) {
        ++m_togglesHandled;
        return;
    }
    const bool fromTray = source == PopoverToggleGuard::Source::trayClick && m_tray;
    m_cursorAtRequest = fromTray ? m_tray->toggleOrigin() : QCursor::pos();
    m_hostClickAtRequest = fromTray ? m_tray->hostClickPoint() : std::nullopt;
    // Requests that come in before the queued toggle runs are carried out as that one toggle.
    if (m_togglesWaiting++ > 0)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            togglePopover();
            m_togglesHandled += m_togglesWaiting;
            m_togglesWaiting = 0;
        },
        Qt::QueuedConnection);
}

void TrayApplication::requestShow()
{
    m_cursorAtRequest = QCursor::pos();
    m_hostClickAtRequest.reset();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_popover && m_popover->isVisible()) {
                m_popover->raise();
                m_popover->activateWindow();
            } else if (!m_placementTimer.isActive()) {
                openPopover();
            }
            ++m_togglesHandled;
        },
        Qt::QueuedConnection);
}

void TrayApplication::togglePopover()
{
    if (!m_popover)
        return;
    // Toggled again while the opening waits for the icon: it stays closed.
    if (m_placementTimer.isActive()) {
        m_placementTimer.stop();
        return;
    }
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    openPopover();
}

void TrayApplication::openPopover()
{
    // Opened before the tray has given the icon its place, the popover would go to the corner of the screen where
    // the icon waits to be docked; it waits for the place instead. An ordinary window goes where the window manager
    // puts it.
    if (m_tray && m_tray->isBeingPlaced() && !m_popover->isOrdinaryWindow()) {
        m_placementTimer.start();
        return;
    }
    showPopoverNow();
}

void TrayApplication::showPopoverNow()
{
    m_placementTimer.stop();
    if (!m_popover || m_popover->isVisible())
        return;
    applyTaskbarPolicy(m_popover);
    m_placedAgainst = m_tray ? m_tray->geometry() : QRect();
    m_popover->open(m_placedAgainst, m_cursorAtRequest);
    if (m_placedAgainst.isValid()) {
        m_settleChecksLeft = settleChecks;
        m_settleTimer.start();
    }
    if (!m_popover->isOrdinaryWindow())
        placeThroughCompositor(m_hostClickAtRequest);
    m_store->refresh();
}

void TrayApplication::placeThroughCompositor(std::optional<QPoint> click)
{
    if (!m_compositor)
        return;
    const int opening = ++m_openings;
    m_compositor->outputs(m_popover, [this, click, opening](const QList<OutputArea> &outputs) {
        if (opening != m_openings || !m_popover->isVisible())
            return;
        const std::optional<OutputArea> output = PopoverPlacement::outputFor(outputs, click);
        if (!output) {
            qCDebug(lcApp) << "popover: the compositor named no output; left where it put it";
            return;
        }
        const QPoint topLeft = PopoverPlacement::placeOnOutput(*output, click, m_popover->size());
        qCDebug(lcApp) << "popover: to" << topLeft << "on" << output->name << "work area" << output->workArea << "click"
                       << (click ? *click : QPoint());
        moveOnceMapped(topLeft, opening, compositorAttempts);
    });
}

void TrayApplication::moveOnceMapped(QPoint topLeft, int opening, int attemptsLeft)
{
    if (opening != m_openings || !m_popover->isVisible())
        return;
    if (attemptsLeft <= 0) {
        qCDebug(lcApp) << "popover: the compositor never found the window to move";
        return;
    }
    m_compositor->moveWindow(m_popover->windowTitle(), topLeft, m_popover, [=, this](bool moved) {
        if (moved)
            return;
        QTimer::singleShot(
            compositorRetryMs, m_popover, [=, this] { moveOnceMapped(topLeft, opening, attemptsLeft - 1); });
    });
}

void TrayApplication::showSettings()
{
    if (m_settingsWindow) {
        applyTaskbarPolicy(m_settingsWindow);
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->activateWindow();
        return;
    }
    auto *window = new QWidget(nullptr,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
            | Qt::CustomizeWindowHint);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(tr("Tokavane Settings"));
    window->setWindowIcon(Icons::appIcon());
    window->setFixedSize(900, 480);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeSettingsView(window));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window->move(available.center() - QPoint(450, 240));
    }
    m_settingsWindow = window;
    ++m_settingsWindowsMade;
    applyTaskbarPolicy(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void TrayApplication::applyTaskbarPolicy(QWidget *window)
{
    if (!window)
        return;
    window->winId();
    if (m_popover == window && m_popover->isOrdinaryWindow()) {
        // Without a tray the window is the program: it belongs in the taskbar.
        WindowTaskbar::setSkipTaskbar(window->windowHandle(), false);
        return;
    }
    WindowTaskbar::setSkipTaskbar(window->windowHandle(), !m_inTaskbar);
}

void TrayApplication::onPreferenceChanged(const QString &key)
{
    if (key != QLatin1String(Preferences::showInTaskbarKey))
        return;
    m_inTaskbar = m_store->preferences().showInTaskbar();
    applyTaskbarPolicy(m_popover);
    applyTaskbarPolicy(m_settingsWindow);
}

} // namespace tokavane
