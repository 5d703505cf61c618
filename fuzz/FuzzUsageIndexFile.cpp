// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Besides crashes: whatever reads as an index writes out and reads back as the same contents. The input is taken
// both as a whole file and as a payload alone, since random bytes never carry a right checksum; and as a journal,
// whose good frames end within it and write out as they were read.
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
    std::size_t valid = 0;
    const std::vector<Delta> deltas = decodeJournal(bytes, 7, 7, valid);
    if (valid > bytes.size())
        std::abort();
    std::string again = journalHeader(7, 7);
    for (const Delta &delta : deltas)
        again += encodeFrame(delta, 7);
    std::size_t againValid = 0;
    if (decodeJournal(again, 7, 7, againValid) != deltas || againValid != again.size())
        std::abort();
    return 0;
}
