// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tokavane
{
namespace
{

    TEST(Utf8Test, ReplacesEachMaximalInvalidSequence)
    {
        struct Row {
            std::string in;
            std::string out;
        };
        const std::string r = "\xEF\xBF\xBD";
        const Row rows[] = {
            { "ok \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "ok \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
            { "[\xFF]", "[" + r + "]" },
            { "[\xE2\x82]", "[" + r + "]" }, // a cut character is one replacement
            { "[\xC0\xAF]", "[" + r + r + "]" }, // an overlong form: two stray bytes
            { "[\xED\xA0\x80]", "[" + r + r + r + "]" }, // a surrogate
            { "[\xF4\x90\x80\x80]", "[" + r + r + r + r + "]" }, // above U+10FFFF
            { "[\xF0\x9F\x98]", "[" + r + "]" },
            { "\xE2\x82"
              "a\xE2\x82",
                r + "a" + r }, // an ASCII byte ends the sequence and is kept
            { "", "" },
        };
        for (const Row &row : rows) {
            std::vector<char> out(3 * row.in.size() + 1);
            const std::size_t size = replaceInvalidUtf8(row.in, out.data());
            EXPECT_EQ(std::string(out.data(), size), row.out) << row.in;
        }
    }

} // namespace
} // namespace tokavane
