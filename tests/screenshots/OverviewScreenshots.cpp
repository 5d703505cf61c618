// SPDX-License-Identifier: GPL-3.0-or-later
// The Overview tab as the popover shows it: with realistic states, without access, before the first refresh, and
// with a service that needs permission beside a stale one.
#include "OverviewFixture.h"
#include "Screenshots.h"
#include "ui/popover/PopoverView.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::overviewtest;

TEST(Screenshots, overviewWithARealisticState)
{
    Harness h;
    const struct {
        const char *file;
        bool access;
    } shots[] = { { "overview.png", true }, { "overview-no-access.png", false } };
    for (const auto &shot : shots) {
        h.source->publish(realisticStates(), fixtureNow(), shot.access);
        PopoverView popover(h.store.get(), h.caffeine.get());
        popover.show();
        QApplication::processEvents();
        save(popover, QString::fromLatin1(shot.file));
    }
    {
        // A fresh store, as at launch before the first refresh.
        Harness fresh;
        PopoverView popover(fresh.store.get(), fresh.caffeine.get());
        popover.show();
        QApplication::processEvents();
        save(popover, QStringLiteral("overview-fresh.png"));
    }
    // Each way the Claude card can read, beside a Codex card.
    ProviderState noWindow = realisticStates()[0];
    noWindow.window->current.reset();
    ProviderState apiKey = noWindow;
    apiKey.hasNoWindows = true;
    apiKey.window.reset();
    const struct {
        const char *file;
        ProviderState claude;
        ProviderState codex;
    } claudeShots[] = {
        { "overview-claude-code.png", claudeWithRecordedFigures(), realisticStates()[1] },
        { "overview-no-window.png", noWindow, realisticStates()[1] },
        { "overview-api-key.png", apiKey, realisticStates()[1] },
        { "overview-codex-log.png", noWindow, codexFromItsLog() },
    };
    for (const auto &shot : claudeShots) {
        h.source->publish({ shot.claude, shot.codex }, fixtureNow(), true);
        PopoverView popover(h.store.get(), h.caffeine.get());
        popover.show();
        QApplication::processEvents();
        save(popover, QString::fromLatin1(shot.file));
    }
    // The Overview with a permission-less Claude and a stale Codex.
    std::vector<ProviderState> states = realisticStates();
    states[0].health = SourceHealth::permissionRequired;
    states[0].detail = QStringLiteral("Home folder access required");
    states[0].summary = summaryOf([](int) { return 0; });
    states[1].health = SourceHealth::stale;
    states[1].detail = QStringLiteral("Showing last successful quota");
    states[1].isQuotaStale = true;
    h.source->publish(states, fixtureNow(), false);
    PopoverView popover(h.store.get(), h.caffeine.get());
    popover.show();
    QApplication::processEvents();
    save(popover, QStringLiteral("overview-permission-stale.png"));
}
