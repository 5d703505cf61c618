// SPDX-License-Identifier: GPL-3.0-or-later
// Settings → General says which mechanism holds Ctrl+Alt+B, read as a screen reader reads it: an X11 grab on a plain
// X display, KDE's kglobalaccel when it is on the bus, and on a Wayland desktop whose portal has no GlobalShortcuts
// (sway's) that none does, with the command to bind instead and a button, clicked, that copies it.
#include "DesktopHarness.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

/// The program with its accessibility on, the desktop services `services` of the fake desktop beside it, and the
/// settings' General tab open.
class ShortcutRowDesktop
{
public:
    ::testing::AssertionResult start(const QStringList &services, const QProcessEnvironment &extra = {})
    {
        if (!services.isEmpty()) {
            m_fake = std::make_unique<ChildProcess>(QStringLiteral(TOKAVANE_FAKE_DESKTOP), services);
            if (m_fake->nextLine() != QLatin1String("ready"))
                return ::testing::AssertionFailure() << "the fake desktop did not start";
        }
        if (!m_home.create())
            return ::testing::AssertionFailure() << "no home";
        QProcessEnvironment environment = hookedEnvironment(m_home.environment());
        environment.insert(extra);
        if (auto started = m_desktop.start(hookedProgram(), environment); !started)
            return started;
        if (!run(shippedProgram(), { QStringLiteral("--toggle") }, { .environment = m_home.environment() }))
            return ::testing::AssertionFailure() << "--toggle failed";
        if (!user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }))
            return ::testing::AssertionFailure() << "no popover";
        return openSettings();
    }

    ~ShortcutRowDesktop() { m_desktop.stop(); }

private:
    std::unique_ptr<ChildProcess> m_fake;
    TestHome m_home{ QStringLiteral("shortcut-row") };
    AccessibleDesktop m_desktop;
};

::testing::AssertionResult settingsShow(const QString &text)
{
    if (user({ QStringLiteral("wait"), text, QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the settings never showed \"" << qPrintable(text) << '"';
}

TEST(ShortcutRowX11, namesTheX11Grab)
{
    ShortcutRowDesktop desktop;
    ASSERT_TRUE(desktop.start({}));
    EXPECT_TRUE(settingsShow(QStringLiteral("Ctrl+Alt+B, through an X11 key grab")));
    EXPECT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Copy Command") }));
}

TEST(ShortcutRowKGlobalAccel, namesKdesDaemon)
{
    ShortcutRowDesktop desktop;
    ASSERT_TRUE(desktop.start({ QStringLiteral("--kglobalaccel") }));
    EXPECT_TRUE(settingsShow(QStringLiteral("Ctrl+Alt+B, through KDE's kglobalaccel")));
}

TEST(ShortcutRowPortalWithoutShortcuts, saysNoneIsRegisteredAndCopiesTheCommandToBind)
{
    ShortcutRowDesktop desktop;
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("TOKAVANE_TEST_SHORTCUT_PLATFORM"), QStringLiteral("wayland"));
    ASSERT_TRUE(desktop.start({ QStringLiteral("--portal") }, wayland));
    EXPECT_TRUE(settingsShow(QStringLiteral("Not registered: this desktop offers programs no global shortcuts")));
    // The hooked program is not the tokavane on PATH: the command names it by its path.
    const QString command = hookedProgram() + QStringLiteral(" --toggle");
    ASSERT_TRUE(settingsShow(QStringLiteral("Bind %1 in your desktop's keyboard settings").arg(command)));

    QRect button;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Copy Command"), QStringLiteral("--role"),
                         QStringLiteral("push button") },
        &button));
    ASSERT_TRUE(button.isValid());
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(clickAt(button.center()));
    EXPECT_TRUE(settingsShow(QStringLiteral("Copied")));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == command; }, 10000))
        << "the clipboard holds \"" << qPrintable(QGuiApplication::clipboard()->text()) << '"';
    screenshot(QStringLiteral("shortcut-row-none.png"));
}

} // namespace
