// SPDX-License-Identifier: GPL-3.0-or-later
// The four tabs of the settings window.
#include "Screenshots.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/SettingsView.h"

#include <QCoreApplication>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

TEST(Screenshots, settingsTabs)
{
    StoreFixture env;
    ProviderState claude;
    claude.provider = Provider::claude;
    claude.health = SourceHealth::localOnly;
    claude.detail = QStringLiteral("Observed from local history");
    ProviderState codex;
    codex.provider = Provider::codex;
    codex.health = SourceHealth::connected;
    codex.detail = QStringLiteral("Official usage API");
    env.source->publish({ claude, codex }, std::nullopt, false);
    auto view = makeView(env.store.get());
    view->resize(900, 480);
    view->show();
    const char *names[]
        = { "settings-general.png", "settings-accounts.png", "settings-notifications.png", "settings-about.png" };
    for (int i = 0; i < 4; ++i) {
        view->tabBar()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        save(*view, QLatin1String(names[i]));
    }
}
