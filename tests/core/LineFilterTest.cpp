// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace tokavane
{
namespace
{

    TEST(LineFilterTest, FindsTheStringOrAnEscapeAtEveryPosition)
    {
        const std::string needle = "\"assistant\"";
        // Every offset and length around the 16-byte rounds, so both the vector loop and the byte-wise tail see
        // the needle, a near miss and an escape at their edges.
        for (std::size_t before = 0; before < 200; before += before < 40 ? 1 : 7) {
            for (std::size_t after = 0; after < 20; ++after) {
                const std::string pad1(before, 'x');
                const std::string pad2(after, 'y');
                EXPECT_TRUE(LineFilter::mayContainString(pad1 + needle + pad2, needle)) << before << " " << after;
                EXPECT_TRUE(LineFilter::mayContainString(pad1 + "\\u" + pad2, needle)) << before << " " << after;
                EXPECT_FALSE(LineFilter::mayContainString(pad1 + "\"assistent\"" + pad2, needle))
                    << before << " " << after;
                EXPECT_FALSE(LineFilter::mayContainString(pad1 + "\"assistant" + pad2, needle))
                    << before << " " << after;
                EXPECT_FALSE(LineFilter::mayContainString(pad1 + "\\n\\t\\\"" + pad2, needle))
                    << before << " " << after;
            }
        }
        EXPECT_FALSE(LineFilter::mayContainString("", needle));
        EXPECT_FALSE(LineFilter::mayContainString("\\", needle));
        EXPECT_TRUE(LineFilter::mayContainString("\\u", needle));
    }

} // namespace
} // namespace tokavane
