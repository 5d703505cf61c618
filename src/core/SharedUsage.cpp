// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedUsage.h"

#include "core/Saturating.h"
#include "core/UsageIndexFile.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace tokavane
{

namespace
{

    // Packs one machine's usage records and manifest into compressed, checksummed files, reads
    // such files back, and joins the records of other machines to this machine's own aggregates.
    // Payloads are plain sequences of values without field names, so each decoder must read in
    // precisely the order its encoder wrote. A fixed header in front of the compressed frame is
    // checked before anything is unpacked. Decoding either yields a complete value or reports a
    // failure. The join drops records whose key it has already seen, then merges what remains into
    // rows and recent samples.
    constexpr std::string_view magic = "TKVSHARE";
    // The kind is stored in the header, so a manifest renamed to look like a month file is refused
    // instead of being misread.
    constexpr std::uint32_t manifestKind = 1;
    constexpr std::uint32_t monthKind = 2;
    /// magic, version, kind, decoded size, checksum of the frame
    constexpr std::size_t headerBytes = 8 + 4 + 4 + 8 + 8;
    // Part of the file format: `wrap` and `unwrap` must use the same seed, and changing it makes
    // every file already written look damaged.
    constexpr std::uint64_t checksumSeed = 0x746b7673686172ULL;
    /// Quarter-hours either side of 1970 a record may name: some 122,000 years, well within what an instant holds.
    constexpr std::int64_t farthestBucket = std::int64_t(1) << 32;
    // The order of the token columns in the file. `encode` and `decodeMonth` both walk this array;
    // reordering it would silently swap the kinds in files already written.
    constexpr std::int64_t TokenKinds::*kindColumns[] = { &TokenKinds::input, &TokenKinds::output,
        &TokenKinds::cacheWrite5m, &TokenKinds::cacheWrite1h, &TokenKinds::cacheRead };

    // Appends values to one growing buffer. Each method has a counterpart in Reader, and the two
    // must change together.
    class Writer
    {
    public:
        void u8(std::uint8_t v) { m_out.push_back(char(v)); }
        // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
        // 0xAC 0x02. Values below 128 take one byte, the largest take ten.
        void varint(std::uint64_t v)
        {
            while (v >= 0x80) {
                m_out.push_back(char(std::uint8_t(v) | 0x80));
                v >>= 7;
            }
            m_out.push_back(char(v));
        }
        // Interleaves negative and positive values so that small ones of either sign stay short:
        // 0, -1, 1, -2 become 0, 1, 2, 3. Without this, -1 would fill ten bytes.
        void signedVarint(std::int64_t v) { varint((std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63)); }
        // Lowest byte first whatever the machine's own byte order, and always eight bytes;
        // `decodeMonth` relies on that width when it limits the record count.
        void fixed64(std::uint64_t v)
        {
            for (int i = 0; i < 8; ++i)
                m_out.push_back(char(std::uint8_t(v >> (8 * i))));
        }
        void text(std::string_view s)
        {
            varint(s.size());
            m_out.append(s);
        }
        void instant(Instant t) { signedVarint(t.time_since_epoch().count()); }
        void optionalInstant(const std::optional<Instant> &t)
        {
            u8(t ? 1 : 0);
            if (t)
                instant(*t);
        }
        void window(const std::optional<QuotaWindow> &w)
        {
            u8(w ? 1 : 0);
            if (!w)
                return;
            // The bit pattern is stored, so the percentage comes back exactly, with no rounding
            // through text.
            fixed64(std::bit_cast<std::uint64_t>(w->usedPercent));
            optionalInstant(w->resetsAt);
            u8(w->windowMinutes ? 1 : 0);
            if (w->windowMinutes)
                signedVarint(*w->windowMinutes);
        }
        // Empties the writer; call it last.
        std::string take() { return std::move(m_out); }

    private:
        std::string m_out;
    };

    /// Reads what Writer wrote; every read past the end or of a value out of range sets `failed` and yields 0.
    class Reader
    {
    public:
        // Keeps a view, not a copy: the bytes must outlive the reader.
        explicit Reader(std::string_view bytes)
            : m_in(bytes)
        {
        }
        bool failed() const { return m_failed; }
        // Also true after a failure, because `fail` moves to the end; check `failed` as well.
        bool atEnd() const { return m_at == m_in.size(); }
        std::uint8_t u8()
        {
            if (m_at >= m_in.size())
                return fail();
            return std::uint8_t(m_in[m_at++]);
        }
        std::uint64_t varint()
        {
            std::uint64_t v = 0;
            // Shifts run from 0 to 63 in steps of 7, so at most ten bytes are read; a tenth byte
            // that still announces another is a failure.
            for (int shift = 0; shift < 64; shift += 7) {
                if (m_at >= m_in.size())
                    return fail();
                const auto b = std::uint8_t(m_in[m_at++]);
                v |= std::uint64_t(b & 0x7f) << shift;
                if ((b & 0x80) == 0)
                    return v;
            }
            return fail();
        }
        std::int64_t signedVarint()
        {
            const std::uint64_t v = varint();
            // Undoes the interleaving: 5 gives 2 ^ -1 = -3. The 0 of a failed read stays 0.
            return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
        }
        std::uint64_t fixed64()
        {
            if (m_in.size() - m_at < 8 || m_at > m_in.size())
                return fail();
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= std::uint64_t(std::uint8_t(m_in[m_at++])) << (8 * i);
            return v;
        }
        std::string text()
        {
            const std::uint64_t size = varint();
            // The length is compared with the bytes left rather than added to the position, so a
            // huge declared length cannot wrap around.
            if (m_failed || size > m_in.size() - m_at) {
                fail();
                return {};
            }
            std::string s(m_in.substr(m_at, std::size_t(size)));
            m_at += std::size_t(size);
            return s;
        }
        /// A count of items that each take at least `bytesEach` bytes: never more than the bytes left allow, so what
        /// a damaged or hostile file declares cannot make memory grow beyond its size.
        std::size_t count(std::size_t bytesEach = 1)
        {
            const std::uint64_t n = varint();
            // Dividing avoids the overflow that `n * bytesEach` could cause. With 100 bytes left
            // and 17 per item, at most 5 items are accepted.
            if (n > (m_in.size() - m_at) / bytesEach)
                return std::size_t(fail());
            return std::size_t(n);
        }
        bool flag()
        {
            const std::uint8_t b = u8();
            // Only 0 and 1 are ever written, so another value means the reader is out of step with
            // the data or the data is damaged.
            if (b > 1)
                fail();
            return b == 1;
        }
        Instant instant() { return Instant(std::chrono::microseconds(signedVarint())); }
        std::optional<Instant> optionalInstant()
        {
            if (!flag())
                return std::nullopt;
            return instant();
        }
        // Reads in the order of `Writer::window`. After a failed read the fields are merely zeros,
        // so the caller must check `failed` before using the result.
        std::optional<QuotaWindow> window()
        {
            if (!flag())
                return std::nullopt;
            QuotaWindow w;
            w.usedPercent = std::bit_cast<double>(fixed64());
            w.resetsAt = optionalInstant();
            if (flag())
                w.windowMinutes = signedVarint();
            return w;
        }

    private:
        // Jumping to the end makes every later read of a byte fail too. Decoders can therefore run
        // through their fields and check once afterwards, and `m_at` never passes the size.
        std::uint64_t fail()
        {
            m_failed = true;
            m_at = m_in.size();
            return 0;
        }
        std::string_view m_in;
        std::size_t m_at = 0;
        bool m_failed = false;
    };

    void putLE(std::string &out, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char(std::uint8_t(v >> (8 * i))));
    }

    // The caller guarantees that `at + bytes` lies within `in`; `unwrap` checks the header's
    // length first.
    std::uint64_t getLE(std::string_view in, std::size_t at, int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(std::uint8_t(in[at + std::size_t(i)])) << (8 * i);
        return v;
    }

    // Lays out the header as magic at byte 0, version at 8, kind at 12, decoded size at 16 and
    // checksum at 24, with the frame from byte 32. `unwrap` reads from these same offsets. The
    // checksum covers the compressed frame, not the header.
    std::string wrap(std::uint32_t kind, const std::string &payload)
    {
        // The bound is the largest size compression can produce for this payload, so a single call
        // has room enough; the string is then cut to the size used.
        std::string frame(ZSTD_compressBound(payload.size()), '\0');
        const std::size_t size = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 9);
        frame.resize(ZSTD_isError(size) ? 0 : size);
        std::string out(magic);
        putLE(out, SharedUsageFile::formatVersion, 4);
        putLE(out, kind, 4);
        putLE(out, payload.size(), 8);
        putLE(out, UsageIndexFile::hash(frame, checksumSeed), 8);
        out += frame;
        return out;
    }

    std::optional<std::string> unwrap(
        std::string_view bytes, std::uint32_t kind, std::uint64_t largest, SharedUsageFile::Failure &failure)
    {
        using Failure = SharedUsageFile::Failure;
        // The default for every plain return below; only a newer version, an excessive size and
        // success replace it.
        failure = Failure::damaged;
        if (bytes.size() < headerBytes || bytes.substr(0, magic.size()) != magic)
            return std::nullopt;
        // Tested before the kind and the rest of the header, since a later format may give those
        // bytes another meaning. The caller can then tell a newer file from a broken one.
        if (getLE(bytes, 8, 4) > SharedUsageFile::formatVersion) {
            failure = Failure::newerVersion;
            return std::nullopt;
        }
        if (getLE(bytes, 12, 4) != kind)
            return std::nullopt;
        const std::uint64_t decodedSize = getLE(bytes, 16, 8);
        // Refuses the declared size before memory of that size is allocated.
        if (decodedSize > largest) {
            failure = Failure::tooLarge;
            return std::nullopt;
        }
        const std::string_view frame = bytes.substr(headerBytes);
        // The frame is verified before zstd sees it, so accidental damage is caught here.
        if (UsageIndexFile::hash(frame, checksumSeed) != getLE(bytes, 24, 8))
            return std::nullopt;
        // The size in the header lies outside the checksum, so it is compared with the one zstd
        // recorded in the frame.
        if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != decodedSize)
            return std::nullopt;
        std::string out(std::size_t(decodedSize), '\0');
        const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
        if (ZSTD_isError(got) || got != decodedSize)
            return std::nullopt;
        failure = Failure::none;
        return out;
    }

    // Returns a position counted from 1, with 0 for an empty name: the first name stored gets 1.
    // Names are only appended, so numbers already handed out stay valid. The search is linear,
    // which suits short tables.
    std::uint32_t intern(std::vector<std::string> &table, std::string_view name)
    {
        if (name.empty())
            return 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i] == name)
                return std::uint32_t(i + 1);
        }
        table.emplace_back(name);
        return std::uint32_t(table.size());
    }

    // The inverse of `intern`: 1 gives the first name, while 0 or a number past the table gives an
    // empty view. The view points into `table` and must not outlive a change to it.
    std::string_view nameAt(const std::vector<std::string> &table, std::uint32_t index)
    {
        return index == 0 || index > table.size() ? std::string_view() : std::string_view(table[index - 1]);
    }

    // True for an empty string as well; the callers pass slices of fixed length.
    bool isDigits(std::string_view s)
    {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

} // namespace

void SharedRecords::add(const SharedRecord &record, std::string_view model, std::string_view project)
{
    // The numbers in `record` refer to the tables of the set it came from, so both are replaced
    // with numbers from this set's tables.
    SharedRecord r = record;
    r.model = intern(models, model);
    r.project = intern(projects, project);
    records.push_back(r);
}

// Pass only records of this set: the same number stands for another name in another set.
std::string_view SharedRecords::modelOf(const SharedRecord &r) const
{
    return nameAt(models, r.model);
}

std::string_view SharedRecords::projectOf(const SharedRecord &r) const
{
    return nameAt(projects, r.project);
}

namespace SharedUsageFile
{

    // For each provider, writes the two name tables first and then the records, so that the
    // decoder can check every name number as it reads it.
    std::string encode(const SharedMonth &month)
    {
        Writer w;
        for (const SharedRecords &set : month.providers) {
            w.varint(set.models.size());
            for (const std::string &m : set.models)
                w.text(m);
            w.varint(set.projects.size());
            for (const std::string &p : set.projects)
                w.text(p);
            // In time order, so the quarter-hours are small steps.
            std::vector<SharedRecord> records = set.records;
            // The key settles the order within a quarter-hour, so records with distinct keys are
            // written in the same order however they were added. The sort works on a copy because
            // `month` is const.
            std::sort(records.begin(), records.end(), [](const SharedRecord &a, const SharedRecord &b) {
                return std::tie(a.bucket, a.key) < std::tie(b.bucket, b.key);
            });
            // Column by column: like values side by side compress far better than records one after the other.
            w.varint(records.size());
            // Starts again from 0 for each provider, as in `decodeMonth`. Quarter-hours 1000, 1000
            // and 1003 are written as 1000, 0 and 3.
            std::int64_t bucket = 0;
            for (const SharedRecord &r : records) {
                w.signedVarint(r.bucket - bucket);
                bucket = r.bucket;
            }
            for (const SharedRecord &r : records)
                w.fixed64(r.key);
            for (const SharedRecord &r : records)
                w.varint(r.model);
            for (const SharedRecord &r : records)
                w.varint(r.project);
            // Tokens of no known kind, so a total that is the kinds' sum (all but converted history) costs a byte.
            for (const SharedRecord &r : records)
                w.signedVarint(r.totalTokens - r.kinds.sum());
            for (std::int64_t TokenKinds::*kind : kindColumns) {
                for (const SharedRecord &r : records)
                    w.signedVarint(r.kinds.*kind);
            }
        }
        return wrap(monthKind, w.take());
    }

    // The column loops note a bad value and read on; the checks after each provider and at the end
    // turn it into a refusal. No partly read month is returned.
    std::optional<SharedMonth> decodeMonth(std::string_view bytes, Failure &failure)
    {
        const std::optional<std::string> payload = unwrap(bytes, monthKind, largestDecodedBytes, failure);
        if (!payload)
            return std::nullopt;
        Reader r(*payload);
        SharedMonth month;
        for (SharedRecords &set : month.providers) {
            // Each name takes at least the byte of its length, so the default of one byte per item
            // holds here.
            set.models.resize(r.count());
            for (std::string &m : set.models)
                m = r.text();
            set.projects.resize(r.count());
            for (std::string &p : set.projects)
                p = r.text();
            // Each record takes at least its 8-byte key and a byte in each of the other eight columns.
            set.records.resize(r.count(17));
            std::int64_t bucket = 0;
            for (SharedRecord &rec : set.records) {
                // The steps come from the file and could add up past 64 bits; the sum stops at the
                // limit instead, which the range check below then refuses.
                bucket = saturatingSum(bucket, r.signedVarint());
                rec.bucket = bucket;
                // A time no instant can hold (the joined rows' times would overflow): another machine's file is
                // damaged, or not of this program.
                if (bucket > farthestBucket || bucket < -farthestBucket)
                    failure = Failure::damaged;
            }
            for (SharedRecord &rec : set.records)
                rec.key = r.fixed64();
            for (SharedRecord &rec : set.records) {
                const std::uint64_t model = r.varint();
                // Compared at full width before narrowing: 2^32 + 1 would otherwise shrink to 1
                // and pass as a valid name. A number equal to the table's size is valid, since
                // counting starts at 1.
                if (model > set.models.size())
                    failure = Failure::damaged;
                rec.model = std::uint32_t(model);
            }
            for (SharedRecord &rec : set.records) {
                const std::uint64_t project = r.varint();
                if (project > set.projects.size())
                    failure = Failure::damaged;
                rec.project = std::uint32_t(project);
            }
            // This column precedes the kinds in the file, so it has to be held until they are
            // known.
            std::vector<std::int64_t> unknown(set.records.size());
            for (std::int64_t &u : unknown)
                u = r.signedVarint();
            for (std::int64_t TokenKinds::*kind : kindColumns) {
                for (SharedRecord &rec : set.records)
                    rec.kinds.*kind = r.signedVarint();
            }
            // Restores the totals: kinds adding up to 800 and a stored 200 give 1,000. Saturating,
            // because both parts come from the file.
            for (std::size_t i = 0; i < set.records.size(); ++i)
                set.records[i].totalTokens = saturatingSum(set.records[i].kinds.sum(), unknown[i]);
            if (r.failed() || failure != Failure::none)
                break;
        }
        // Bytes left over mean that the payload is not what this decoder takes it for, so they
        // count as damage too.
        if (r.failed() || !r.atEnd() || failure != Failure::none) {
            failure = Failure::damaged;
            return std::nullopt;
        }
        return month;
    }

    // Optional parts follow a byte that says whether they are present. Provider and confidence of
    // the Codex quota are not written; `decodeManifest` fills them in.
    std::string encode(const SharedManifest &m)
    {
        Writer w;
        w.text(m.machineId);
        w.text(m.machineName);
        w.text(m.personName);
        w.instant(m.writtenAt);
        w.u8(m.claudeLimits ? 1 : 0);
        if (m.claudeLimits) {
            w.instant(m.claudeLimits->receivedAt);
            w.window(m.claudeLimits->fiveHour);
            w.window(m.claudeLimits->sevenDay);
            w.optionalInstant(m.claudeLimits->answerWithoutLimitsAt);
        }
        w.u8(m.codexQuota ? 1 : 0);
        if (m.codexQuota) {
            w.window(m.codexQuota->primary);
            w.window(m.codexQuota->secondary);
        }
        w.optionalInstant(m.codexQuotaSeenAt);
        return wrap(manifestKind, w.take());
    }

    std::optional<SharedManifest> decodeManifest(std::string_view bytes, Failure &failure)
    {
        const std::optional<std::string> payload = unwrap(bytes, manifestKind, largestManifestBytes, failure);
        if (!payload)
            return std::nullopt;
        Reader r(*payload);
        SharedManifest m;
        m.machineId = r.text();
        m.machineName = r.text();
        m.personName = r.text();
        m.writtenAt = r.instant();
        if (r.flag()) {
            ClaudeLimits limits;
            limits.receivedAt = r.instant();
            limits.fiveHour = r.window();
            limits.sevenDay = r.window();
            limits.answerWithoutLimitsAt = r.optionalInstant();
            m.claudeLimits = std::move(limits);
        }
        if (r.flag()) {
            std::optional<QuotaWindow> primary = r.window();
            // Read before `primary` is tested, because its bytes follow in either case; skipping
            // them would shift every later field.
            std::optional<QuotaWindow> secondary = r.window();
            // A quota without a primary window is dropped, while the rest of the manifest is kept.
            if (primary)
                m.codexQuota = QuotaSnapshot{ Provider::codex, *primary, secondary, MeasurementConfidence::exact };
        }
        m.codexQuotaSeenAt = r.optionalInstant();
        if (r.failed() || !r.atEnd()) {
            failure = Failure::damaged;
            return std::nullopt;
        }
        return m;
    }

    std::string monthOf(std::int64_t bucket)
    {
        // Rounds down, not towards zero, so times before 1970 land on the right day: bucket -1 is
        // the last quarter-hour of 1969 and gives "1969-12". Months are taken in UTC.
        const auto day = std::chrono::floor<std::chrono::days>(Instant(UsageRow::bucketLength * bucket));
        const std::chrono::year_month_day date(day);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u", int(date.year()), unsigned(date.month()));
        return text;
    }

    std::string monthFileName(std::string_view month)
    {
        return "usage-" + std::string(month) + ".tkv";
    }

    // Accepts "usage-2027-01.tkv" and "usage-2027-01 (2).tkv", both giving "2027-01", so conflict
    // copies are read for the same month.
    std::optional<std::string> monthOfFileName(std::string_view name)
    {
        // "usage-" YYYY "-" MM, then nothing or a conflict copy's mark, then ".tkv".
        constexpr std::string_view prefix = "usage-";
        constexpr std::string_view suffix = ".tkv";
        // The minimum length, 6 + 7 + 4 = 17, keeps the slices and fixed positions below within
        // the name.
        if (name.size() > 255 || !name.starts_with(prefix) || !name.ends_with(suffix)
            || name.size() < prefix.size() + 7 + suffix.size())
            return std::nullopt;
        const std::string_view month = name.substr(prefix.size(), 7);
        if (!isDigits(month.substr(0, 4)) || month[4] != '-' || !isDigits(month.substr(5, 2)))
            return std::nullopt;
        const int number = (month[5] - '0') * 10 + (month[6] - '0');
        if (number < 1 || number > 12)
            return std::nullopt;
        const std::string_view rest = name.substr(prefix.size() + 7, name.size() - prefix.size() - 7 - suffix.size());
        // An extra part must begin with a separator; "usage-2027-013.tkv" leaves "3" and is
        // refused.
        if (!rest.empty() && rest.front() != '.' && rest.front() != ' ' && rest.front() != '_' && rest.front() != '-')
            return std::nullopt;
        return std::string(month);
    }

    bool isManifestName(std::string_view name)
    {
        constexpr std::string_view stem = "manifest";
        constexpr std::string_view suffix = ".tkv";
        if (name.size() > 255 || !name.starts_with(stem) || !name.ends_with(suffix))
            return false;
        // The stem contains no '.', so stem and suffix cannot overlap and the subtraction cannot
        // go below zero. "manifest (2).tkv" passes, "manifests.tkv" does not.
        const std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
        return rest.empty() || rest.front() == '.' || rest.front() == ' ' || rest.front() == '_' || rest.front() == '-';
    }

    // Exactly 32 hexadecimal digits in lower case; the same digits in capitals are refused.
    bool isMachineId(std::string_view name)
    {
        return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    }

} // namespace SharedUsageFile

// Starting from this machine's own keys keeps its records from counting twice when another
// machine's file contains them too.
SharedUsageJoin::SharedUsageJoin(const UsageAggregates &own, std::unordered_map<std::uint64_t, std::int64_t> ownKeys)
    : m_all(own)
    , m_keys(std::move(ownKeys))
{
}

// May be called for several sets before `result`. Returns only the tokens added from `since` on,
// although older records are joined as well.
std::int64_t SharedUsageJoin::add(const SharedRecords &set, Instant since, SharedRecords *accepted)
{
    std::int64_t added = 0;
    for (const SharedRecord &r : set.records) {
        // The first record with a key wins, across all sets added so far. Key 0 bypasses the
        // check, so such records are counted each time.
        if (r.key != 0 && !m_keys.emplace(r.key, r.totalTokens).second)
            continue;
        // Collects exactly the records that were counted, renumbered for the receiving set's own
        // name tables.
        if (accepted)
            accepted->add(r, set.modelOf(r), set.projectOf(r));
        UsageRow row;
        row.bucket = r.bucket;
        // Renumbered into the tables of `m_all`, so that `result` can match added rows with own
        // ones by number alone.
        row.model = intern(m_all.models, set.modelOf(r));
        row.project = intern(m_all.projects, set.projectOf(r));
        // The file does not carry this flag; it is derived again from the kinds.
        row.longPrompt = UsageRow::isLongPrompt(r.kinds);
        row.kinds = r.kinds;
        row.totalTokens = r.totalTokens;
        row.records = 1;
        // A shared record names only its quarter-hour, so its start stands in for both times.
        row.firstAt = row.lastAt = row.startsAt();
        m_extra.push_back(row);
        if (row.startsAt() >= since)
            added = saturatingSum(added, r.totalTokens);
        if (row.startsAt() >= m_all.recentSince) {
            UsageSample s;
            s.provider = m_all.provider;
            s.timestamp = row.startsAt();
            if (r.model != 0)
                s.model = std::string(set.modelOf(r));
            s.totalTokens = r.totalTokens;
            s.kinds = r.kinds;
            s.inputTokens = r.kinds.input;
            s.outputTokens = r.kinds.output;
            s.cachedInputTokens = r.kinds.cacheRead;
            m_recent.push_back(std::move(s));
        }
    }
    return added;
}

// Callable only on an object being given up, since it moves the aggregates out; add every set
// first.
UsageAggregates SharedUsageJoin::result(Instant now) &&
{
    using Key = std::tuple<std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t, bool>;
    // Besides merging, the map puts the finished rows in order of quarter-hour, then model,
    // project, session and prompt length.
    std::map<Key, UsageRow> rows;
    for (const UsageRow &row : m_all.rows)
        rows.emplace(Key(row.bucket, row.model, row.project, row.session, row.longPrompt), row);
    for (const UsageRow &row : m_extra) {
        auto [it, inserted]
            = rows.try_emplace(Key(row.bucket, row.model, row.project, row.session, row.longPrompt), row);
        if (inserted)
            continue;
        UsageRow &into = it->second;
        into.kinds += row.kinds;
        into.totalTokens = saturatingSum(into.totalTokens, row.totalTokens);
        ++into.records;
        into.firstAt = std::min(into.firstAt, row.firstAt);
        into.lastAt = std::max(into.lastAt, row.lastAt);
    }
    m_all.rows.clear();
    m_all.rows.reserve(rows.size());
    for (auto &[key, row] : rows)
        m_all.rows.push_back(row);
    for (UsageSample &s : m_recent) {
        // Samples stamped after `now`, as from a machine whose clock runs ahead, stay out of the
        // recent list; their tokens remain in the rows.
        if (s.timestamp <= now)
            m_all.recent.push_back(std::move(s));
    }
    // Stable, so at equal times this machine's samples keep their place ahead of the added ones.
    std::stable_sort(m_all.recent.begin(), m_all.recent.end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; });
    // A member is not moved on return by itself; without the explicit move the whole aggregate
    // would be copied.
    return std::move(m_all);
}

} // namespace tokavane
