// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/FakeSettingsServices.h"
#include "support/RecordedStore.h"
#include "ui/settings/SettingsView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLatin1String>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tokavane::test
{

/// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitUntil(const std::function<bool()> &done, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// The settings tests' store, at noon of 2 June 2025, without a home-folder grant; `fileContents`, when given, is
/// the preferences file it starts from.
struct StoreFixture : RecordedStore {
    explicit StoreFixture(const QByteArray &fileContents = {})
        : RecordedStore(Instant(std::chrono::sys_days{ std::chrono::year{ 2025 } / 6 / 2 } + std::chrono::hours{ 12 }),
            fileContents)
    {
    }
};

/// One settings tab, shown at the window's size on a store of its own, with fake desktop services. build() makes it
/// again, on a new store when given a preferences file.
template <typename View>
struct TabFixture : ::testing::Test {
    std::unique_ptr<StoreFixture> env = std::make_unique<StoreFixture>();
    FakeAutostart autostart;
    FakeNotifications notifications;
    std::unique_ptr<View> view;

    void build(const QByteArray &fileContents = {})
    {
        view.reset();
        if (!fileContents.isNull())
            env = std::make_unique<StoreFixture>(fileContents);
        view = create();
        view->resize(900, 440);
        view->show();
    }
    Preferences &preferences() const { return env->preferences(); }
    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        const QWidget *tab = view.get();
        return tab->findChild<T *>(name);
    }
    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return child<T>(QLatin1String(name));
    }

protected:
    /// The tab on `env`'s store and the fakes.
    virtual std::unique_ptr<View> create() = 0;
};

/// Fake desktop services that live as long as the view they serve.
struct OwnedFakes : QObject {
    FakeAutostart autostart;
    FakeNotifications notifications;
};

/// A settings window on `store` with fake desktop services it owns.
inline std::unique_ptr<SettingsView> makeView(UsageStore *store)
{
    auto *fakes = new OwnedFakes;
    auto view = std::make_unique<SettingsView>(store, SettingsServices{ &fakes->autostart, &fakes->notifications });
    fakes->setParent(view.get());
    return view;
}

} // namespace tokavane::test
