// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application as the desktop tests run it: the shipped program plus the test hooks on the session bus, a
// codex the test chooses (TOKAVANE_TEST_CODEX) and a wait for the tray host the test chooses
// (TOKAVANE_TEST_TRAY_WAIT_MS, in milliseconds), the display server the shortcut is chosen for
// (TOKAVANE_TEST_SHORTCUT_PLATFORM), and a clock the test moves ahead (TestHooks::AdvanceClock). None
// of this is in the shipped executable.
#include "TestHooks.h"
#include "app/ApplicationMain.h"
#include "app/TrayApplication.h"
#include "platform/SystemGlobalShortcut.h"

#include <QDBusConnection>

#include <chrono>
int main(int argc, char *argv[])
{
    tokavane::ApplicationExtensions extensions;
    extensions.adjustOptions = [](tokavane::TrayApplicationOptions &options) {
        const QString codex = qEnvironmentVariable("TOKAVANE_TEST_CODEX");
        if (!codex.isEmpty())
            options.storeDependencies.codexCandidates = QStringList{ codex };
        bool ok = false;
        const int wait = qEnvironmentVariableIntValue("TOKAVANE_TEST_TRAY_WAIT_MS", &ok);
        if (ok)
            options.trayHostWaitMs = wait;
        // The shortcut chosen as on another display server (TOKAVANE_TEST_SHORTCUT_PLATFORM=wayland), so that an X
        // display can show what a Wayland desktop's portal answers.
        const QString shortcutPlatform = qEnvironmentVariable("TOKAVANE_TEST_SHORTCUT_PLATFORM");
        if (!shortcutPlatform.isEmpty())
            options.shortcut = tokavane::createSystemGlobalShortcut(shortcutPlatform, QDBusConnection::sessionBus());
        // The system's clock until a test moves it ahead.
        options.storeDependencies.clock = [] {
            return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())
                + std::chrono::seconds(tokavane::TestHooks::clockOffsetSeconds().load());
        };
    };
    extensions.delegateMade = [](tokavane::TrayApplication &delegate) {
        // Owned by the delegate, so it goes with it.
        auto *hooks = new tokavane::TestHooks(&delegate, &delegate);
        hooks->registerOn(QDBusConnection::sessionBus());
    };
    return tokavane::applicationMain(argc, argv, extensions);
}
