// SPDX-License-Identifier: GPL-3.0-or-later
// The four tabs of the settings window, and some of their rows in other states.
#include "Screenshots.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/StatusLineInstaller.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

TEST(Screenshots, settingsTabs)
{
    StoreFixture env;
    // Only service, health and detail are filled in; the tabs are drawn without any usage figures.
    ProviderState claude;
    claude.provider = Provider::claude;
    claude.health = SourceHealth::localOnly;
    claude.detail = QStringLiteral("Observed from local history");
    ProviderState codex;
    codex.provider = Provider::codex;
    codex.health = SourceHealth::connected;
    codex.detail = QStringLiteral("Official usage API");
    // No refresh time and no access, as the last two arguments say.
    env.source->publish({ claude, codex }, std::nullopt, false);
    auto view = makeView(env.store.get());
    view->resize(900, 480);
    view->show();
    // In the order of the tabs: the index below picks both the tab and the file, so a tab that
    // moves must move here too.
    const char *names[]
        = { "settings-general.png", "settings-accounts.png", "settings-notifications.png", "settings-about.png" };
    for (int i = 0; i < 4; ++i) {
        view->tabBar()->setCurrentIndex(i);
        // The newly chosen page needs its layout and paint events before it is grabbed.
        QCoreApplication::processEvents();
        save(*view, QLatin1String(names[i]));
    }
}

// The Accounts tab's Claude window section, measured against a typed budget.
TEST(Screenshots, accountsClaudeWindowWithABudget)
{
    StoreFixture env;
    ProviderState claude;
    claude.provider = Provider::claude;
    claude.health = SourceHealth::localOnly;
    claude.detail = QStringLiteral("Observed from local history");
    // Gives the optional an empty estimate first, since the next statement reaches into it.
    claude.window = UsageWindowEstimate();
    // From 30 to 25 hours ago: a five-hour window that is already over, with 2,000,000 tokens.
    claude.window->largestCompleted
        = UsageWindow{ env.now - std::chrono::hours(30), env.now - std::chrono::hours(25), 2'000'000 };
    ProviderState codex;
    codex.provider = Provider::codex;
    env.source->publish({ claude, codex }, std::nullopt, true);
    env.preferences().setClaudeWindowReference(WindowReferenceKind::budget);
    // Below the largest completed window's 2,000,000, so the budget and the recorded maximum
    // cannot be mistaken for each other in the picture.
    env.preferences().setClaudeWindowBudget(1'500'000);
    AccountSettingsView view(env.store.get());
    view.resize(900, 440);
    view.show();
    // Scrolls to the note, which must exist under this name. It follows the call to show so that
    // the view has a geometry to scroll in.
    view.ensureWidgetVisible(view.findChild<QWidget *>(QStringLiteral("claudeLargestWindowNote")));
    QCoreApplication::processEvents();
    save(view, QStringLiteral("settings-accounts-claude-window.png"));
}

namespace
{

/// Installed, without figures yet; removing is refused.
struct RefusingInstaller final : StatusLineInstaller {
    // Constant, so the row still reads as installed after the refusal.
    Status status() const override { return { State::installedNoFigures, {} }; }
    Outcome install() override { return { true, {} }; }
    Outcome uninstall() override
    {
        // A long message on purpose of the picture: it shows how the row copes with a path, a
        // position and a reason in one text.
        return { false,
            QStringLiteral("~/.claude/settings.json is not valid JSON (line 4, column 3: a trailing comma); nothing "
                           "was changed.") };
    }
};

} // namespace

// The Accounts tab's Claude Code row after a refused click.
TEST(Screenshots, accountsClaudeStatusLineRefused)
{
    StoreFixture env;
    // Declared before the view, which is handed a pointer to it, so it is destroyed after the
    // view.
    RefusingInstaller installer;
    AccountSettingsView view(env.store.get(), &installer);
    view.resize(900, 440);
    view.show();
    // With the installer reporting an installed line, the click asks for removal and gets the
    // refusal above.
    view.findChild<QPushButton *>(QStringLiteral("claudeStatusLineButton"))->click();
    QCoreApplication::processEvents();
    save(view, QStringLiteral("settings-accounts-claude-code.png"));
}

// The Accounts tab's shared folder section, sharing on, with a problem the store reports.
TEST(Screenshots, accountsSharedFolder)
{
    StoreFixture env;
    env.preferences().setShareFolder(QStringLiteral("/home/ann/Sync"));
    env.preferences().setShareMachineName(QStringLiteral("ann-laptop"));
    // No states at all; the last member carries the problem that the section has to show.
    env.source->publish(UsageSnapshot{
        {}, std::nullopt, true, std::nullopt, {}, QStringLiteral("The folder /home/ann/Sync cannot be written") });
    AccountSettingsView view(env.store.get());
    view.resize(900, 700);
    view.show();
    // The note sits in the shared folder section, so scrolling to it brings that section into the
    // picture.
    view.ensureWidgetVisible(view.findChild<QWidget *>(QStringLiteral("shareStopNote")));
    QCoreApplication::processEvents();
    save(view, QStringLiteral("settings-accounts-shared-folder.png"));
}
