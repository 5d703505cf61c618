// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Log.h"
#include "platform/Log.h"
#include "store/Log.h"

#include <gtest/gtest.h>

using namespace tokavane;

// Checks that each of the three logging categories starts with warnings on and info and debug off,
// then that one wildcard rule turns debug on for all three. Filter rules apply to the whole
// process, which is why they are set again at the end.
TEST(Logging, quietUntilAskedForAndAskedForByCategory)
{
    struct Case {
        // Held by reference because a QLoggingCategory cannot be copied.
        const QLoggingCategory &category;
        const char *name;
    };
    const Case cases[]
        = { { lcStore(), "tokavane.store" }, { lcPlatform(), "tokavane.platform" }, { lcApp(), "tokavane.app" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.category.categoryName(), c.name);
        EXPECT_TRUE(c.category.isWarningEnabled());
        EXPECT_FALSE(c.category.isInfoEnabled());
        EXPECT_FALSE(c.category.isDebugEnabled());
    }
    // What a user reporting a fault sets (QT_LOGGING_RULES takes the same rules).
    QLoggingCategory::setFilterRules(QStringLiteral("tokavane.*.debug=true"));
    for (const Case &c : cases)
        EXPECT_TRUE(c.category.isDebugEnabled()) << c.name;
    QLoggingCategory::setFilterRules({});
}
