// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AboutSettingsView.h"

#include "tests/ui/settings/SettingsTestSupport.h"
#include <QLabel>

#include <gtest/gtest.h>

using namespace tokavane;

// Builds the About page once per version string and checks its labels: a null string falls back to
// 0.1.0, a given one is shown as it stands, and the compiled version must agree with
// TOKAVANE_TEST_PROJECT_VERSION, joined to "Version " as a string literal. Name, badge and privacy
// lines are checked on each pass, so they must not depend on the version.
TEST(AboutSettingsView, ShowsNameVersionAndPrivacy)
{
    struct Case {
        QString version;
        const char *shown;
    };
    for (const Case &c : { Case{ QString(), "Version 0.1.0" }, Case{ QStringLiteral("2.3"), "Version 2.3" },
             Case{ AboutSettingsView::compiledVersion(), "Version " TOKAVANE_TEST_PROJECT_VERSION } }) {
        SCOPED_TRACE(c.shown);
        AboutSettingsView view(c.version);
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("appName"))->text(), QStringLiteral("Tokavane"));
        EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("appBadge")), nullptr);
        // The view is not shown in this test, so the badge must have its 52 by 52 px without
        // waiting for the window to appear.
        EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("appBadge"))->size(), QSize(52, 52));
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("privacySectionTitle"))->text(), QStringLiteral("Privacy"));
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("identitySectionTitle")), nullptr)
            << "the first section has no title";
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("processingValue"))->text(), QStringLiteral("100% Local"));
        EXPECT_EQ(
            view.findChild<QLabel *>(QStringLiteral("rawTranscriptsValue"))->text(), QStringLiteral("Never stored"));
        EXPECT_EQ(
            view.findChild<QLabel *>(QStringLiteral("providerCredentialsValue"))->text(), QStringLiteral("Never read"));
    }
}
