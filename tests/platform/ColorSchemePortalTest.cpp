// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside a private session bus against the fake portal of FakeDesktopServices.cpp: the desktop's light or dark
// preference, read once without blocking and followed as it changes.
#include "platform/ColorScheme_portal.h"

#include "FakeDesktop.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace tokavane;
using tokavane::testing::FakeDesktop;

namespace
{

bool spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(ColorSchemePortal, valuesOfTheSetting)
{
    const struct {
        QVariant value;
        ColorScheme scheme;
    } cases[] = {
        { QVariant(0u), ColorScheme::unknown }, // no preference
        { QVariant(1u), ColorScheme::dark },
        { QVariant(2u), ColorScheme::light },
        { QVariant(1), ColorScheme::dark }, // an int32 from a back-end that sends one
        { QVariant(7u), ColorScheme::unknown },
        { QVariant(QStringLiteral("1")), ColorScheme::unknown },
        { QVariant(), ColorScheme::unknown },
        { QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u))))), ColorScheme::dark },
    };
    for (const auto &c : cases)
        EXPECT_EQ(PortalColorSchemeSource::fromPortalValue(c.value), c.scheme) << c.value.typeName();
}

// Dark at start, light and dark again as the desktop switches; the constructor asks without waiting for the answer.
TEST(ColorSchemePortal, readsThePreferenceAndFollowsIt)
{
    FakeDesktop fake({ QStringLiteral("--color-scheme=1") });
    ASSERT_TRUE(fake.isReady());
    PortalColorSchemeSource source(QDBusConnection::sessionBus());
    QSignalSpy changes(&source, &ColorSchemeSource::colorSchemeChanged);
    EXPECT_EQ(source.colorScheme(), ColorScheme::unknown) << "answered inside the constructor";
    ASSERT_TRUE(spinUntil([&] { return source.colorScheme() == ColorScheme::dark; }));
    EXPECT_EQ(fake.nextLine(), QStringLiteral("settings.Read org.freedesktop.appearance color-scheme"));
    fake.emitColorScheme(2);
    ASSERT_TRUE(spinUntil([&] { return source.colorScheme() == ColorScheme::light; }));
    fake.emitColorScheme(0);
    ASSERT_TRUE(spinUntil([&] { return source.colorScheme() == ColorScheme::unknown; }));
    fake.emitColorScheme(1);
    ASSERT_TRUE(spinUntil([&] { return source.colorScheme() == ColorScheme::dark; }));
    EXPECT_EQ(changes.size(), 4);
}

TEST(ColorSchemePortal, anIntegerFromTheBackEndIsTakenToo)
{
    FakeDesktop fake({ QStringLiteral("--color-scheme=1"), QStringLiteral("--color-scheme-as-int") });
    ASSERT_TRUE(fake.isReady());
    PortalColorSchemeSource source(QDBusConnection::sessionBus());
    EXPECT_TRUE(spinUntil([&] { return source.colorScheme() == ColorScheme::dark; }));
}

// No portal on the bus, or one without the Settings interface: nothing is known, and nothing waits for it.
TEST(ColorSchemePortal, withoutAnAnswerNothingIsKnown)
{
    for (const QStringList &services : { QStringList{}, QStringList{ QStringLiteral("--portal") } }) {
        FakeDesktop fake(services);
        ASSERT_TRUE(fake.isReady());
        PortalColorSchemeSource source(QDBusConnection::sessionBus());
        QSignalSpy changes(&source, &ColorSchemeSource::colorSchemeChanged);
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(source.colorScheme(), ColorScheme::unknown);
        EXPECT_TRUE(changes.isEmpty());
    }
}

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
