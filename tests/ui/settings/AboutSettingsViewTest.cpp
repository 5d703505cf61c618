// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AboutSettingsView.h"

#include "tests/ui/settings/SettingsTestSupport.h"
#include <QLabel>

#include <gtest/gtest.h>

using namespace tokavane;

// Builds the About page once for each version string and checks the texts and the badge it shows,
// looking the widgets up by object name.
TEST(AboutSettingsView, ShowsNameVersionAndPrivacy)
{
    struct Case {
        QString version;
        const char *shown;
    };
    // An empty version falls back to 0.1.0 and a given one is shown as it stands. The last case
    // ties the version compiled into the view to the project version that the build passes to this
    // test, so the two cannot drift apart.
    for (const Case &c : { Case{ QString(), "Version 0.1.0" }, Case{ "2.3", "Version 2.3" },
             Case{ AboutSettingsView::compiledVersion(), "Version " TOKAVANE_TEST_PROJECT_VERSION } }) {
        SCOPED_TRACE(c.shown);
        AboutSettingsView view(c.version);
        EXPECT_EQ(view.findChild<QLabel *>("versionLabel")->text(), c.shown);
        EXPECT_EQ(view.findChild<QLabel *>("appName")->text(), "Tokavane");
        EXPECT_NE(view.findChild<QWidget *>("appBadge"), nullptr);
        EXPECT_EQ(view.findChild<QWidget *>("appBadge")->size(), QSize(52, 52));
        EXPECT_EQ(view.findChild<QLabel *>("privacySectionTitle")->text(), "Privacy");
        EXPECT_EQ(view.findChild<QLabel *>("identitySectionTitle"), nullptr) << "the first section has no title";
        EXPECT_EQ(view.findChild<QLabel *>("processingValue")->text(), "100% Local");
        EXPECT_EQ(view.findChild<QLabel *>("rawTranscriptsValue")->text(), "Never stored");
        EXPECT_EQ(view.findChild<QLabel *>("providerCredentialsValue")->text(), "Never read");
    }
}
