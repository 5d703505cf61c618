// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Besides crashes: whatever reads as an index writes out and reads back as the same contents. The input is taken
// both as a whole file and as a payload alone, since random bytes never carry a right checksum.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane::UsageIndexFile;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const auto &contents : { decode(bytes), decodePayload(bytes, 7) }) {
        if (!contents)
            continue;
        const auto again = decode(encode(*contents));
        if (!again || !(*again == *contents))
            std::abort();
    }
    return 0;
}
