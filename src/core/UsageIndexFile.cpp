// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tokavane::UsageIndexFile
{

namespace
{

    // Turns the usage index into bytes and back, as a whole file and as a journal of changes to
    // one. An index file is a fixed header, a head with the entries and aggregates, then the
    // records of all entries, so the head can be decoded without the records. Writer and Reader
    // give the byte forms, and each write function has a read function that must take the same
    // fields in the same order. Damage is told by checksums first and by checks on every count and
    // id after that. Decoding gives nullopt or false for a bad index, while a journal gives the
    // frames before the first bad one.
    constexpr std::string_view magic{ "TKVUIDX\n", 8 };
    // Differs from the index magic in its last letters, so neither decoder takes the other's
    // bytes.
    constexpr std::string_view journalMagic{ "TKVUJNL\n", 8 };

    // Odd, so multiplying by it modulo 2^64 loses nothing. It goes into every checksum and is
    // thereby part of the format: with another value, existing files and journals would fail their
    // checks.
    constexpr std::uint64_t mixMultiplier = 0xbf58476d1ce4e5b9ULL;

    // Every step can be undone (a shifted xor, or a product with an odd number), so two different
    // inputs never give the same result. Zero stays zero.
    constexpr std::uint64_t finalMix(std::uint64_t h)
    {
        h ^= h >> 30;
        h *= mixMultiplier;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebULL;
        h ^= h >> 31;
        return h;
    }

    // Appends to a string it does not own, which must outlive it. It keeps no position of its own,
    // so a caller may append to the same string between two calls, as encode does.
    class Writer
    {
    public:
        explicit Writer(std::string &out)
            : m_out(out)
        {
        }
        void byte(std::uint8_t b) { m_out.push_back(char(b)); }
        void fixed64(std::uint64_t v)
        {
            // Lowest byte first, by shifts, so the bytes do not depend on the machine's own order.
            for (int i = 0; i < 8; ++i)
                byte(std::uint8_t(v >> (8 * i)));
        }
        void fixed32(std::uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                byte(std::uint8_t(v >> (8 * i)));
        }
        // Seven bits a byte, lowest first, with the high bit set on all but the last byte. 300
        // becomes 0xAC 0x02; anything below 128 takes one byte and the largest values take ten.
        void varint(std::uint64_t v)
        {
            while (v >= 0x80) {
                byte(std::uint8_t(v) | 0x80);
                v >>= 7;
            }
            byte(std::uint8_t(v));
        }
        // Moves the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1,
        // -2 become 0, 1, 2, 3. The right shift of a negative value gives all ones, which flips
        // the other bits.
        void zigzag(std::int64_t v) { varint((std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63)); }
        void string(std::string_view s)
        {
            varint(s.size());
            m_out.append(s);
        }

    private:
        std::string &m_out;
    };

    // Reads what Writer wrote, from bytes it does not own. Failure sticks: once m_ok is false
    // nothing sets it back, so callers can read many fields in a row and check ok() once. Values
    // read after a failure mean nothing and must not be used before that check.
    class Reader
    {
    public:
        explicit Reader(std::string_view in)
            : m_in(in)
        {
        }
        bool ok() const { return m_ok; }
        bool atEnd() const { return m_pos == m_in.size(); }
        std::size_t remaining() const { return m_in.size() - m_pos; }
        void fail() { m_ok = false; }

        std::uint8_t byte()
        {
            // Past the end gives 0 and leaves the position alone, so the fixed-width reads need no
            // check of their own and remaining() cannot wrap.
            if (m_pos >= m_in.size()) {
                m_ok = false;
                return 0;
            }
            return std::uint8_t(m_in[m_pos++]);
        }
        std::uint64_t fixed64()
        {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= std::uint64_t(byte()) << (8 * i);
            return v;
        }
        std::uint32_t fixed32()
        {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= std::uint32_t(byte()) << (8 * i);
            return v;
        }
        // Longer forms than needed are taken too: 0x80 0x00 reads as 0. More than 64 bits fails.
        std::uint64_t varint()
        {
            std::uint64_t v = 0;
            for (int shift = 0; shift < 64; shift += 7) {
                const std::uint8_t b = byte();
                if (!m_ok)
                    return 0;
                // The tenth byte may only hold the top bit.
                if (shift == 63 && b > 1) {
                    m_ok = false;
                    return 0;
                }
                v |= std::uint64_t(b & 0x7f) << shift;
                if (!(b & 0x80))
                    return v;
            }
            m_ok = false;
            return 0;
        }
        std::int64_t zigzag()
        {
            const std::uint64_t v = varint();
            // The negated low bit is either 0 or all ones: 5 gives 2 xor all ones, which is -3.
            return std::int64_t((v >> 1) ^ (~(v & 1) + 1));
        }
        /// A count of items that each take at least `minBytes` bytes: larger than what is left means damage.
        std::size_t count(std::size_t minBytes)
        {
            const std::uint64_t n = varint();
            // Dividing what is left, rather than multiplying n, cannot overflow. With 100 bytes
            // left and 19 an item, at most 5 pass. Callers size their vectors by the result, so a
            // damaged count cannot ask for more memory than the input's length warrants.
            if (!m_ok || n > remaining() / minBytes) {
                m_ok = false;
                return 0;
            }
            return std::size_t(n);
        }
        std::string string()
        {
            // At least one byte per character, so a good count always lies within the input and
            // the substr below is in range.
            const std::size_t n = count(1);
            if (!m_ok)
                return {};
            std::string s(m_in.substr(m_pos, n));
            m_pos += n;
            return s;
        }

    private:
        std::string_view m_in;
        std::size_t m_pos = 0;
        bool m_ok = true;
    };

    // These bits are stored, so their values must stay. A new one has to be added to knownFlags as
    // well, or readEntryHead refuses every entry that carries it.
    enum Flags : std::uint8_t {
        compressedFlag = 1,
        presentFlag = 2,
        previousTotalFlag = 4,
        changedTimeFlag = 8,
        knownFlags = 15,
    };

    // What a sample's total mostly is: Claude's is the sum of its counts, Codex's its input and output. The total
    // is kept as the wrapped difference from it, so any total reads back exactly.
    std::uint64_t totalBase(Provider provider, const Sample &s)
    {
        // Unsigned, so that extreme counts wrap instead of overflowing. A Codex sample with input
        // 100, output 20 and total 120 has base 120 and stores a difference of 0, in one byte.
        std::uint64_t base = std::uint64_t(s.inputTokens) + std::uint64_t(s.outputTokens);
        if (provider == Provider::claude)
            base += std::uint64_t(s.cachedInputTokens) + std::uint64_t(s.cacheWrite5m) + std::uint64_t(s.cacheWrite1h);
        return base;
    }

    void writeStrings(Writer &w, const std::vector<std::string> &strings)
    {
        w.varint(strings.size());
        for (const std::string &m : strings)
            w.string(m);
    }

    bool readStrings(Reader &r, std::vector<std::string> &strings)
    {
        // An empty string still takes one byte for its length, hence the minimum of 1.
        const std::size_t count = r.count(1);
        // Appends, so `strings` must come in empty for the ids that index it to fit.
        for (std::size_t i = 0; i < count && r.ok(); ++i)
            strings.push_back(r.string());
        return r.ok();
    }

    // `previous` carries the last timestamp from one sample to the next and must start at the same
    // value here and in readSample, or every time after it is shifted.
    void writeSample(Writer &w, Provider provider, const Sample &s, std::int64_t &previous)
    {
        // Only the step is kept: 1000 then 1500 stores 500. The difference wraps, so a sample
        // older than the one before works as well, with a negative step.
        w.zigzag(std::int64_t(std::uint64_t(s.timestampUs) - std::uint64_t(previous)));
        previous = s.timestampUs;
        w.zigzag(s.inputTokens);
        w.zigzag(s.outputTokens);
        w.zigzag(s.cachedInputTokens);
        w.zigzag(s.reasoningTokens);
        w.zigzag(s.cacheWrite5m);
        w.zigzag(s.cacheWrite1h);
        // Needs all the counts that totalBase adds, which is why the total follows them;
        // readSample has to know them before it can restore it.
        w.zigzag(std::int64_t(std::uint64_t(s.totalTokens) - totalBase(provider, s)));
        w.varint(s.model);
        w.varint(s.project);
        w.varint(s.session);
        w.fixed64(s.key);
    }

    // The model and label tables of `e` must already be filled, since the ids are checked against
    // them. On false, `s` may be partly set.
    bool readSample(Reader &r, Provider provider, const FileEntry &e, Sample &s, std::int64_t &previous)
    {
        s.timestampUs = std::int64_t(std::uint64_t(previous) + std::uint64_t(r.zigzag()));
        previous = s.timestampUs;
        s.inputTokens = r.zigzag();
        s.outputTokens = r.zigzag();
        s.cachedInputTokens = r.zigzag();
        s.reasoningTokens = r.zigzag();
        s.cacheWrite5m = r.zigzag();
        s.cacheWrite1h = r.zigzag();
        s.totalTokens = std::int64_t(totalBase(provider, s) + std::uint64_t(r.zigzag()));
        const std::uint64_t model = r.varint();
        const std::uint64_t project = r.varint();
        const std::uint64_t session = r.varint();
        // An id equal to the table's size passes, and so does 0 with an empty table: samples from
        // version 1 have no labels and keep project and session 0. The check is made on 64 bits,
        // before the ids are narrowed.
        if (model > e.models.size() || project > e.labels.size() || session > e.labels.size())
            return false;
        s.model = std::uint32_t(model);
        s.project = std::uint32_t(project);
        s.session = std::uint32_t(session);
        s.key = r.fixed64();
        return r.ok();
    }

    /// A sample takes at least nineteen bytes: eleven numbers of a byte or more, and its key.
    constexpr std::size_t leastSampleBytes = 19;

    /// A file's entry without its records.
    void writeEntryHead(Writer &w, Provider provider, const std::string &path, const FileEntry &e)
    {
        w.string(path);
        w.varint(e.device);
        w.varint(e.inode);
        w.zigzag(e.size);
        w.zigzag(e.modifiedNs);
        w.fixed64(e.fingerprint);
        w.varint(e.fingerprintLength);
        // Tells the reader which optional parts follow, so it must be written before them.
        w.byte(std::uint8_t((e.compressed ? compressedFlag : 0) | (e.present ? presentFlag : 0)
            | (e.previousTotal ? previousTotalFlag : 0) | (e.changedNs != 0 ? changedTimeFlag : 0)));
        // A change time of 0 is left out altogether; the reader gives back whatever a new entry
        // holds.
        if (e.changedNs != 0)
            w.zigzag(e.changedNs);
        w.varint(e.resumeOffset);
        w.fixed64(e.resumeCheck);
        w.varint(e.lineCount);
        // One bit for each slot that holds a value, then only those values. With slots 0 and 2 set
        // the mask is 5 and two numbers follow.
        if (e.previousTotal) {
            std::uint8_t mask = 0;
            for (std::size_t k = 0; k < e.previousTotal->size(); ++k)
                mask |= (*e.previousTotal)[k] ? std::uint8_t(1u << k) : 0;
            w.byte(mask);
            for (const auto &v : *e.previousTotal) {
                if (v)
                    w.zigzag(*v);
            }
        }
        w.varint(e.stateModel);
        w.varint(e.stateProject);
        w.varint(e.stateSession);
        w.string(e.stateRollout);
        w.string(e.stateResponse);
        writeStrings(w, e.models);
        writeStrings(w, e.labels);
        w.varint(e.sampleCount);
        w.zigzag(e.lastTimestampUs);
        w.varint(e.tail.size());
        // The tail goes on from the last record, so its steps are counted from lastTimestampUs,
        // which is written ahead of it for the reader.
        std::int64_t previous = e.lastTimestampUs;
        for (const Sample &s : e.tail)
            writeSample(w, provider, s, previous);
    }

    // On false, `path` and `e` may be half filled and are to be thrown away, as both callers do.
    bool readEntryHead(Reader &r, Provider provider, std::string &path, FileEntry &e)
    {
        path = r.string();
        e.device = r.varint();
        e.inode = r.varint();
        e.size = r.zigzag();
        e.modifiedNs = r.zigzag();
        e.fingerprint = r.fixed64();
        const std::uint64_t fingerprintLength = r.varint();
        const std::uint8_t flags = r.byte();
        if (flags & changedTimeFlag) {
            e.changedNs = r.zigzag();
            // The writer never sets the flag for 0, so the two together mean damage.
            if (e.changedNs == 0)
                return false;
        }
        e.resumeOffset = r.varint();
        e.resumeCheck = r.fixed64();
        e.lineCount = r.varint();
        // The order matters here. The fingerprint's length is bounded before it is cast to a
        // signed type, and a negative size is refused before it is cast to an unsigned one, where
        // it would become huge and let any resume offset through.
        if (!r.ok() || path.empty() || (flags & ~knownFlags) || fingerprintLength > fingerprintBytes
            || std::int64_t(fingerprintLength) > e.size || e.size < 0 || e.resumeOffset > std::uint64_t(e.size))
            return false;
        e.fingerprintLength = std::uint32_t(fingerprintLength);
        e.compressed = flags & compressedFlag;
        e.present = flags & presentFlag;
        if (flags & previousTotalFlag) {
            auto &total = e.previousTotal.emplace();
            const std::uint8_t mask = r.byte();
            // A bit beyond the last slot has no place to go. With five slots, a mask of 32 or more
            // is refused.
            if (mask >= (1u << total.size()))
                return false;
            for (std::size_t k = 0; k < total.size(); ++k) {
                if (mask & (1u << k))
                    total[k] = r.zigzag();
            }
        }
        const std::uint64_t stateModel = r.varint();
        const std::uint64_t stateProject = r.varint();
        const std::uint64_t stateSession = r.varint();
        e.stateRollout = r.string();
        e.stateResponse = r.string();
        // The state ids are stored ahead of the tables they point into, so they can be checked
        // only now.
        if (!readStrings(r, e.models) || !readStrings(r, e.labels) || stateModel > e.models.size()
            || stateProject > e.labels.size() || stateSession > e.labels.size())
            return false;
        e.stateModel = std::uint32_t(stateModel);
        e.stateProject = std::uint32_t(stateProject);
        e.stateSession = std::uint32_t(stateSession);
        const std::uint64_t sampleCount = r.varint();
        e.lastTimestampUs = r.zigzag();
        // Bounded before it is narrowed to 32 bits. Whether the records really hold that many
        // samples is checked in parseRecords, once they are there.
        if (!r.ok() || sampleCount > std::numeric_limits<std::uint32_t>::max())
            return false;
        e.sampleCount = std::uint32_t(sampleCount);
        // The minimum must never exceed what the shortest sample takes, or good files would be
        // refused; a new field in writeSample may raise it.
        const std::size_t tailCount = r.count(leastSampleBytes);
        e.tail.resize(tailCount);
        std::int64_t previous = e.lastTimestampUs;
        for (Sample &s : e.tail) {
            if (!readSample(r, provider, e, s, previous))
                return false;
        }
        return r.ok();
    }

    // The three tables come first because rows and recent samples refer to them by number. Rows
    // hold ids already; recent samples hold names, which are looked up here.
    void writeAggregates(Writer &w, const UsageAggregates &a, const std::vector<std::uint64_t> &recentKeys)
    {
        writeStrings(w, a.models);
        writeStrings(w, a.projects);
        writeStrings(w, a.sessions);
        w.varint(a.rows.size());
        std::int64_t previous = 0;
        for (const UsageRow &row : a.rows) {
            // The first row stores its bucket whole, the others the step from the row before,
            // which is short when rows are in order.
            w.zigzag(std::int64_t(std::uint64_t(row.bucket) - std::uint64_t(previous)));
            previous = row.bucket;
            w.varint(row.model);
            w.varint(row.project);
            w.varint(row.session);
            w.byte(row.longPrompt ? 1 : 0);
            w.zigzag(row.kinds.input);
            w.zigzag(row.kinds.output);
            w.zigzag(row.kinds.cacheWrite5m);
            w.zigzag(row.kinds.cacheWrite1h);
            w.zigzag(row.kinds.cacheRead);
            w.zigzag(row.totalTokens);
            w.zigzag(row.records);
            // The first time is kept as the distance from the start of its bucket, the last as the
            // distance from the first. A row starting at 12:00 with samples at 12:01 and 12:05
            // stores 60,000,000 and 240,000,000 microseconds.
            const std::int64_t start = row.startsAt().time_since_epoch().count();
            w.zigzag(std::int64_t(std::uint64_t(row.firstAt.time_since_epoch().count()) - std::uint64_t(start)));
            w.zigzag(std::int64_t(std::uint64_t(row.lastAt.time_since_epoch().count())
                - std::uint64_t(row.firstAt.time_since_epoch().count())));
        }
        w.zigzag(a.recentSince.time_since_epoch().count());
        w.varint(a.recent.size());
        std::int64_t before = a.recentSince.time_since_epoch().count();
        // Gives the place in the table counted from 1, so in a table of a and b, b is 2. Both no
        // name and a name the table lacks give 0 and read back as no name, so the tables must hold
        // every name the recent samples use.
        const auto id = [](const std::vector<std::string> &table, const std::optional<std::string> &name) {
            if (!name)
                return std::uint64_t(0);
            const auto it = std::find(table.begin(), table.end(), *name);
            return it == table.end() ? std::uint64_t(0) : std::uint64_t(it - table.begin() + 1);
        };
        for (std::size_t i = 0; i < a.recent.size(); ++i) {
            const UsageSample &s = a.recent[i];
            const std::int64_t at = s.timestamp.time_since_epoch().count();
            w.zigzag(std::int64_t(std::uint64_t(at) - std::uint64_t(before)));
            before = at;
            w.zigzag(s.inputTokens);
            w.zigzag(s.outputTokens);
            w.zigzag(s.cachedInputTokens);
            w.zigzag(s.reasoningTokens);
            w.zigzag(s.totalTokens);
            w.zigzag(s.kinds.input);
            w.zigzag(s.kinds.output);
            w.zigzag(s.kinds.cacheWrite5m);
            w.zigzag(s.kinds.cacheWrite1h);
            w.zigzag(s.kinds.cacheRead);
            w.varint(id(a.models, s.model));
            w.varint(id(a.projects, s.project));
            w.varint(id(a.sessions, s.sessionId));
            // A sample without a key of its own gets 0. After reading, recentKeys is therefore
            // always as long as recent.
            w.fixed64(i < recentKeys.size() ? recentKeys[i] : 0);
        }
    }

    // Expects `a` and `recentKeys` to be new: the tables are appended to, not replaced. On false
    // they may be partly filled.
    bool readAggregates(Reader &r, Provider provider, UsageAggregates &a, std::vector<std::uint64_t> &recentKeys)
    {
        a.provider = provider;
        if (!readStrings(r, a.models) || !readStrings(r, a.projects) || !readStrings(r, a.sessions))
            return false;
        // A row takes at least fourteen bytes.
        a.rows.resize(r.count(14));
        std::int64_t previous = 0;
        for (UsageRow &row : a.rows) {
            row.bucket = std::int64_t(std::uint64_t(previous) + std::uint64_t(r.zigzag()));
            previous = row.bucket;
            const std::uint64_t model = r.varint();
            const std::uint64_t project = r.varint();
            const std::uint64_t session = r.varint();
            const std::uint8_t flags = r.byte();
            row.kinds.input = r.zigzag();
            row.kinds.output = r.zigzag();
            row.kinds.cacheWrite5m = r.zigzag();
            row.kinds.cacheWrite1h = r.zigzag();
            row.kinds.cacheRead = r.zigzag();
            row.totalTokens = r.zigzag();
            row.records = r.zigzag();
            // Far past or future buckets would overflow the instants below: no log has them. 2^32 quarter-hours
            // (some 122,000 years) in microseconds is well within 64 bits; 2^40 was not.
            constexpr std::int64_t farthest = std::int64_t(1) << 32;
            static_assert(farthest * (UsageRow::bucketLength.count() * 60'000'000)
                < std::numeric_limits<std::int64_t>::max() / 2);
            // Has to come before startsAt() is called below, which works out an instant from the
            // bucket. It also stops at the first row cut short instead of going through the rest.
            if (!r.ok() || model > a.models.size() || project > a.projects.size() || session > a.sessions.size()
                || flags > 1 || row.bucket > farthest || row.bucket < -farthest)
                return false;
            row.model = std::uint32_t(model);
            row.project = std::uint32_t(project);
            row.session = std::uint32_t(session);
            row.longPrompt = flags == 1;
            const std::uint64_t start = std::uint64_t(row.startsAt().time_since_epoch().count());
            // Sums are made unsigned so that damaged distances wrap instead of overflowing. A
            // failed read here is caught by the next row's check or by the final ok().
            const std::uint64_t first = start + std::uint64_t(r.zigzag());
            const std::uint64_t last = first + std::uint64_t(r.zigzag());
            row.firstAt = Instant(std::chrono::microseconds(std::int64_t(first)));
            row.lastAt = Instant(std::chrono::microseconds(std::int64_t(last)));
        }
        a.recentSince = Instant(std::chrono::microseconds(r.zigzag()));
        // A floor, not the exact size: fourteen numbers of a byte or more and the key make at
        // least 22 bytes. It only has to keep the resize below in proportion to the input.
        const std::size_t recentCount = r.count(17);
        a.recent.resize(recentCount);
        recentKeys.resize(recentCount);
        std::int64_t before = a.recentSince.time_since_epoch().count();
        // The reverse of the lookup in writeAggregates: 0 is no name, 2 is table[1]. `ok` is only
        // ever cleared, so one flag can serve the three calls for a sample.
        const auto name = [](const std::vector<std::string> &table, std::uint64_t id, bool &ok) {
            if (id > table.size())
                ok = false;
            return id == 0 || id > table.size() ? std::optional<std::string>() : std::optional(table[id - 1]);
        };
        for (std::size_t i = 0; i < recentCount && r.ok(); ++i) {
            UsageSample &s = a.recent[i];
            s.provider = provider;
            before = std::int64_t(std::uint64_t(before) + std::uint64_t(r.zigzag()));
            s.timestamp = Instant(std::chrono::microseconds(before));
            s.inputTokens = r.zigzag();
            s.outputTokens = r.zigzag();
            s.cachedInputTokens = r.zigzag();
            s.reasoningTokens = r.zigzag();
            s.totalTokens = r.zigzag();
            s.kinds.input = r.zigzag();
            s.kinds.output = r.zigzag();
            s.kinds.cacheWrite5m = r.zigzag();
            s.kinds.cacheWrite1h = r.zigzag();
            s.kinds.cacheRead = r.zigzag();
            bool ok = true;
            s.model = name(a.models, r.varint(), ok);
            s.project = name(a.projects, r.varint(), ok);
            s.sessionId = name(a.sessions, r.varint(), ok);
            recentKeys[i] = r.fixed64();
            if (!ok)
                return false;
        }
        return r.ok();
    }

    // Compares the entries themselves, since the maps hold pointers and two equal indexes decoded
    // apart share none. Both maps are walked in step, which relies on equal keys coming in the
    // same order.
    bool sameEntries(const Files &x, const Files &y)
    {
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !(*i->second == *j->second))
                return false;
        }
        return true;
    }

    // A service is known only by its place in `providers`, so that order is part of the format.
    std::string encodeHead(const Contents &contents, std::uint64_t recordsChecksum)
    {
        std::string head;
        Writer w(head);
        w.fixed64(contents.generation);
        // Must stay eight bytes into the head: decodeRecords picks it from there without parsing
        // the rest.
        w.fixed64(recordsChecksum);
        for (std::size_t p = 0; p < contents.providers.size(); ++p) {
            const ServiceContents &service = contents.providers[p];
            w.varint(service.files.size());
            for (const auto &[path, entry] : service.files)
                writeEntryHead(w, Provider(p), path, *entry);
            writeAggregates(w, service.aggregates, service.recentKeys);
        }
        return head;
    }

    // No paths are written. The records are matched to their entries by order alone, so this loop
    // must visit services and files just as encodeHead does. An entry with no records still writes
    // its length, 0.
    std::string encodeRecords(const Contents &contents)
    {
        std::string records;
        Writer w(records);
        for (const ServiceContents &service : contents.providers) {
            for (const auto &[path, entry] : service.files)
                w.string(entry->records);
        }
        return records;
    }

    /// Reads a head; the records' checksum it gives goes to `recordsChecksum`.
    bool parseHead(Reader &r, Contents &contents, std::uint64_t &recordsChecksum)
    {
        contents.generation = r.fixed64();
        recordsChecksum = r.fixed64();
        // Stays false until parseRecords has taken every entry's records.
        contents.withRecords = false;
        for (std::size_t p = 0; p < contents.providers.size(); ++p) {
            ServiceContents &service = contents.providers[p];
            const std::size_t count = r.count(8);
            for (std::size_t i = 0; i < count; ++i) {
                std::string path;
                auto entry = std::make_shared<FileEntry>();
                if (!readEntryHead(r, Provider(p), path, *entry))
                    return false;
                if (!service.files.emplace(std::move(path), std::move(entry)).second)
                    return false; // a path twice
            }
            // A bad file count reads as 0 and skips the loop above, so the failure is caught here.
            if (!r.ok() || !readAggregates(r, Provider(p), service.aggregates, service.recentKeys))
                return false;
        }
        return r.ok();
    }

    /// Fills in the records of every file from `records`; false unless they are all there, and only they.
    bool parseRecords(Reader &r, Contents &contents)
    {
        for (std::size_t p = 0; p < contents.providers.size(); ++p) {
            for (auto &[path, entry] : contents.providers[p].files) {
                // Fills a copy and swaps it in, so anyone else holding the old entry sees no
                // change. On a later failure some entries have already been swapped, while
                // withRecords is left as it was.
                auto filled = std::make_shared<FileEntry>(*entry);
                filled->records = r.string();
                if (!r.ok())
                    return false;
                // The count the head gives must be what the records hold.
                std::vector<Sample> samples;
                // Decodes every sample only to check ids, times and number; the samples themselves
                // are dropped.
                if (!readSamples(Provider(p), *filled, samples) || samples.size() != filled->sampleCount)
                    return false;
                entry = std::move(filled);
            }
        }
        if (!r.ok() || !r.atEnd())
            return false;
        contents.withRecords = true;
        return true;
    }

    // payloadBytes covers head and records together. In the current version `checksum` is that of
    // the head alone, which in turn holds the one for the records; in version 1 it covers the
    // whole payload.
    struct Header {
        std::uint32_t version = 0;
        std::uint32_t headBytes = 0;
        std::uint64_t epoch = 0;
        std::uint64_t payloadBytes = 0;
        std::uint64_t checksum = 0;
    };

    // Takes any version, so that fileSize and fileVersion can answer for files that the current
    // decoders refuse. Only the first headerBytes bytes are looked at; fewer give nullopt.
    std::optional<Header> readHeader(std::string_view bytes)
    {
        if (bytes.size() < headerBytes || bytes.substr(0, magic.size()) != magic)
            return std::nullopt;
        Reader r(bytes.substr(magic.size(), headerBytes - magic.size()));
        Header h;
        h.version = r.fixed32();
        h.headBytes = r.fixed32();
        h.epoch = r.fixed64();
        h.payloadBytes = r.fixed64();
        h.checksum = r.fixed64();
        // Lets callers add headerBytes to the payload's size without wrapping.
        if (h.payloadBytes > std::numeric_limits<std::uint64_t>::max() - headerBytes)
            return std::nullopt;
        // In the current version the head is part of the payload, so payloadBytes - headBytes
        // cannot go below zero later on. In any other version the field has to be 0.
        if (h.version == version ? h.headBytes > h.payloadBytes : h.headBytes != 0)
            return std::nullopt;
        return h;
    }

} // namespace

// The ids in `samples` must already fit the entry's tables; nothing is checked here, but
// readSamples would refuse them. Old records are not rewritten, as the new ones go on from
// lastTimestampUs.
void appendSamples(Provider provider, FileEntry &entry, std::span<const Sample> samples)
{
    Writer w(entry.records);
    // readSamples counts from 0, so an entry without records must have 0 here. Appending 1000 and
    // 1500 to it stores steps of 1000 and 500, and the next call goes on from 1500.
    std::int64_t previous = entry.lastTimestampUs;
    for (const Sample &s : samples)
        writeSample(w, provider, s, previous);
    entry.lastTimestampUs = previous;
    entry.sampleCount += std::uint32_t(samples.size());
}

// Adds to what `out` already holds. On false the samples read so far stay in it, the last perhaps
// half read. The number of samples is left for the caller to compare.
bool readSamples(Provider provider, const FileEntry &entry, std::vector<Sample> &out)
{
    Reader r(entry.records);
    std::int64_t previous = 0;
    // A sample takes at least a byte: a count the bytes cannot hold (a damaged head) reserves no more than they can.
    out.reserve(out.size() + std::min<std::size_t>(entry.sampleCount, entry.records.size()));
    while (!r.atEnd()) {
        if (!readSample(r, provider, entry, out.emplace_back(), previous))
            return false;
    }
    // The last time reached must be the one the head gives, or head and records do not belong
    // together. Without records there is nothing to compare.
    return r.ok() && previous == (entry.records.empty() ? previous : entry.lastTimestampUs);
}

std::uint64_t hash(std::string_view bytes, std::uint64_t seed)
{
    // The length goes in at the start, so inputs that differ only in zero bytes at the end start
    // from different states. The added 1 keeps the factor from being zero for empty input.
    std::uint64_t h = finalMix(seed ^ (0x9e3779b97f4a7c15ULL * (bytes.size() + 1)));
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w;
        // Copied because `p` need not be aligned for a 64-bit read.
        std::memcpy(&w, p, 8);
        h = (h ^ finalMix(w)) * mixMultiplier;
        // A product carries only upwards, so the high bits are folded down before the next word
        // comes in.
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        // One to seven bytes are left; for 11 bytes, three after one full word. Their number goes
        // into the top bits, which on a little-endian machine the bytes themselves never reach.
        h = (h ^ finalMix(w ^ (std::uint64_t(n) << 59))) * mixMultiplier;
    }
    return finalMix(h);
}

// Built from the back: the records first, as the head holds their checksum, then the head, as the
// header holds its size and checksum. The one checksum in the header thus vouches for the records
// too.
std::string encode(const Contents &contents)
{
    const std::string records = encodeRecords(contents);
    const std::string head = encodeHead(contents, hash(records, contents.epoch));
    std::string out;
    out.reserve(headerBytes + head.size() + records.size());
    Writer w(out);
    out.append(magic);
    w.fixed32(version);
    // Stored in 32 bits, so a head has to stay below 4 GiB.
    w.fixed32(std::uint32_t(head.size()));
    w.fixed64(contents.epoch);
    w.fixed64(head.size() + records.size());
    w.fixed64(hash(head, contents.epoch));
    out.append(head);
    out.append(records);
    return out;
}

// Compares only as many bytes as there are, up to the magic's eight. No bytes at all, or just
// "TKV", give true; one wrong byte gives false.
bool mayBeCutShort(std::string_view firstBytes)
{
    const std::size_t n = std::min(firstBytes.size(), magic.size());
    return firstBytes.substr(0, n) == magic.substr(0, n);
}

// The size the whole file should have, in any version, to be held against the size it has.
std::optional<std::uint64_t> fileSize(std::string_view header)
{
    const std::optional<Header> h = readHeader(header);
    if (!h)
        return std::nullopt;
    return headerBytes + h->payloadBytes;
}

std::optional<std::uint32_t> fileVersion(std::string_view header)
{
    const std::optional<Header> h = readHeader(header);
    return h ? std::optional(h->version) : std::nullopt;
}

// How many bytes decodeHead needs, which is also where the records start.
std::optional<std::uint64_t> headSize(std::string_view header)
{
    const std::optional<Header> h = readHeader(header);
    if (!h || h->version != version)
        return std::nullopt;
    return headerBytes + h->headBytes;
}

// Bytes after the head are ignored, so the whole file or just its beginning will do. The entries
// come back without records.
std::optional<Contents> decodeHead(std::string_view bytes)
{
    const std::optional<Header> h = readHeader(bytes);
    if (!h || h->version != version || bytes.size() < headerBytes + h->headBytes)
        return std::nullopt;
    const std::string_view head = bytes.substr(headerBytes, h->headBytes);
    // Checked before anything is parsed. The epoch from the header is the seed, so damage to the
    // epoch shows here as well.
    if (hash(head, h->epoch) != h->checksum)
        return std::nullopt;
    Contents contents;
    contents.epoch = h->epoch;
    Reader r(head);
    std::uint64_t recordsChecksum = 0;
    if (!parseHead(r, contents, recordsChecksum) || !r.atEnd())
        return std::nullopt;
    return contents;
}

// `contents` must come from decodeHead on the same bytes: the head is not hashed or parsed again,
// and the records are handed out in the order of its files.
bool decodeRecords(std::string_view headerAndHead, std::string_view records, Contents &contents)
{
    const std::optional<Header> h = readHeader(headerAndHead);
    if (!h || h->version != version || headerAndHead.size() < headerBytes + h->headBytes
        || records.size() != h->payloadBytes - h->headBytes)
        return false;
    // Skips the generation to reach the records' checksum, the second field of the head.
    Reader head(headerAndHead.substr(headerBytes + 8, 8));
    if (hash(records, h->epoch) != head.fixed64())
        return false;
    Reader r(records);
    return parseRecords(r, contents);
}

std::optional<Contents> decode(std::string_view bytes)
{
    const std::optional<Header> h = readHeader(bytes);
    // The size must match exactly, so both a file cut short and one with bytes after its end are
    // refused.
    if (!h || h->version != version || bytes.size() != headerBytes + h->payloadBytes)
        return std::nullopt;
    std::optional<Contents> contents = decodeHead(bytes);
    if (!contents
        || !decodeRecords(
            bytes.substr(0, headerBytes + h->headBytes), bytes.substr(headerBytes + h->headBytes), *contents))
        return std::nullopt;
    return contents;
}

// For a payload without its header. No checksum is compared: the one for the records is read only
// to get past it, and the epoch is just copied into the result. What is checked is the structure,
// the ids and the sample counts.
std::optional<Contents> decodePayload(std::string_view payload, std::uint64_t epoch)
{
    Contents contents;
    contents.epoch = epoch;
    Reader r(payload);
    std::uint64_t recordsChecksum = 0;
    if (!parseHead(r, contents, recordsChecksum) || !parseRecords(r, contents))
        return std::nullopt;
    return contents;
}

// An index with only its head differs from the same one with records, since withRecords is
// compared too.
bool operator==(const Contents &a, const Contents &b)
{
    if (a.epoch != b.epoch || a.generation != b.generation || a.withRecords != b.withRecords)
        return false;
    for (std::size_t p = 0; p < a.providers.size(); ++p) {
        const ServiceContents &x = a.providers[p];
        const ServiceContents &y = b.providers[p];
        if (!sameEntries(x.files, y.files) || !(x.aggregates == y.aggregates) || x.recentKeys != y.recentKeys)
            return false;
    }
    return true;
}

// Version 1 kept every sample whole in its file's entry, with the counts of the time: no cache writes apart, no
// folder or session, and no key for Codex.
std::optional<Contents> decodeLegacy(std::string_view bytes)
{
    const std::optional<Header> h = readHeader(bytes);
    if (!h || h->version != 1 || bytes.size() != headerBytes + h->payloadBytes)
        return std::nullopt;
    const std::string_view payload = bytes.substr(headerBytes);
    // Version 1 has no separate head, so its checksum runs over everything after the header.
    if (hash(payload, h->epoch) != h->checksum)
        return std::nullopt;
    Contents contents;
    contents.epoch = h->epoch;
    Reader r(payload);
    for (std::size_t p = 0; p < contents.providers.size(); ++p) {
        const Provider provider = Provider(p);
        const std::size_t count = r.count(8);
        for (std::size_t i = 0; i < count && r.ok(); ++i) {
            auto e = std::make_shared<FileEntry>();
            std::string path = r.string();
            e->device = r.varint();
            e->inode = r.varint();
            e->size = r.zigzag();
            e->modifiedNs = r.zigzag();
            e->fingerprint = r.fixed64();
            const std::uint64_t fingerprintLength = r.varint();
            const std::uint8_t flags = r.byte();
            e->resumeOffset = r.varint();
            e->resumeCheck = r.fixed64();
            // Used only to check it against the number of samples below; the tail is not kept
            // apart.
            const std::uint64_t tailSamples = r.varint();
            e->lineCount = r.varint();
            if (!r.ok() || path.empty() || (flags & ~7) || fingerprintLength > fingerprintBytes)
                return std::nullopt;
            e->fingerprintLength = std::uint32_t(fingerprintLength);
            e->compressed = flags & compressedFlag;
            e->present = flags & presentFlag;
            // The old totals are read and dropped. Skipping the reads would leave every later
            // field out of place.
            if (flags & previousTotalFlag) {
                const std::uint8_t mask = r.byte();
                for (std::size_t k = 0; k < 5; ++k) {
                    if (mask & (1u << k))
                        r.zigzag();
                }
            }
            const std::uint64_t stateModel = r.varint();
            if (!readStrings(r, e->models) || stateModel > e->models.size())
                return std::nullopt;
            // Seven numbers of a byte or more, and for Claude eight more bytes for the key: 7 + 8
            // = 15.
            const std::size_t sampleCount = r.count(provider == Provider::claude ? 15 : 7);
            if (!r.ok() || tailSamples > sampleCount)
                return std::nullopt;
            std::vector<Sample> samples(sampleCount);
            std::int64_t previous = 0;
            for (Sample &s : samples) {
                s.timestampUs = std::int64_t(std::uint64_t(previous) + std::uint64_t(r.zigzag()));
                previous = s.timestampUs;
                s.inputTokens = r.zigzag();
                s.outputTokens = r.zigzag();
                s.cachedInputTokens = r.zigzag();
                s.reasoningTokens = r.zigzag();
                // Then a Claude total was its counts and its cache creation, a Codex one its input and output.
                const std::uint64_t base = std::uint64_t(s.inputTokens) + std::uint64_t(s.outputTokens)
                    + (provider == Provider::claude ? std::uint64_t(s.cachedInputTokens) : 0);
                s.totalTokens = std::int64_t(base + std::uint64_t(r.zigzag()));
                const std::uint64_t model = r.varint();
                if (model > e->models.size())
                    return std::nullopt;
                s.model = std::uint32_t(model);
                if (provider == Provider::claude)
                    s.key = r.fixed64();
                if (!r.ok())
                    return std::nullopt;
            }
            // Everything it counted stays: the unfinished line's samples too, as records, since the file is read
            // again from its start (the state to resume from is not kept).
            appendSamples(provider, *e, samples);
            e->previousTotal.reset();
            e->stateModel = 0;
            e->resumeOffset = 0;
            e->lineCount = 0;
            // Read again from its start when it is still there: never the same as what is on disk.
            e->modifiedNs = std::numeric_limits<std::int64_t>::min();
            // A value can never equal its own complement, so this cannot match the hash of no
            // bytes, which is what a length of 0 would call for.
            e->fingerprint = ~hash({});
            e->fingerprintLength = 0;
            if (!contents.providers[p].files.emplace(std::move(path), std::move(e)).second)
                return std::nullopt;
        }
    }
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return contents;
}

// Ties the journal to one index: decodeJournal takes frames only when both epoch and generation
// match.
std::string journalHeader(std::uint64_t epoch, std::uint64_t generation)
{
    std::string out(journalMagic);
    Writer w(out);
    w.fixed64(epoch);
    w.fixed64(generation);
    return out;
}

// A frame is the body's size, its checksum and the body, and can be read on its own. Unlike in the
// index file, the records sit right behind each entry's head.
std::string encodeFrame(const Delta &delta, std::uint64_t generation)
{
    std::string body;
    Writer w(body);
    w.byte(std::uint8_t(delta.provider));
    w.varint(delta.files.size());
    for (const Delta::ChangedFile &f : delta.files) {
        writeEntryHead(w, delta.provider, f.path, f.entry);
        w.varint(f.keptSamples);
        w.varint(f.keptBytes);
        w.string(f.entry.records);
    }
    writeStrings(w, delta.removed);
    writeAggregates(w, delta.aggregates, delta.recentKeys);
    w.zigzag(delta.recentStart.time_since_epoch().count());
    std::string out;
    Writer frame(out);
    frame.fixed32(std::uint32_t(body.size()));
    // Seeded with the generation, so a frame written for another one fails its check even if its
    // bytes are whole.
    frame.fixed64(hash(body, generation));
    out.append(body);
    return out;
}

// Gives the frames up to the first bad one, and in `validBytes` the length they take with the
// journal's header. A 100-byte body makes that 24 + 12 + 100 = 136; if the next frame is cut
// short, it stays 136. With a header that does not match, it is 0 and no frame is returned.
std::vector<Delta> decodeJournal(
    std::string_view bytes, std::uint64_t epoch, std::uint64_t generation, std::size_t &validBytes)
{
    validBytes = 0;
    std::vector<Delta> out;
    const std::size_t start = journalMagic.size() + 16;
    if (bytes.size() < start || bytes.substr(0, journalMagic.size()) != journalMagic)
        return out;
    Reader header(bytes.substr(journalMagic.size(), 16));
    if (header.fixed64() != epoch || header.fixed64() != generation)
        return out;
    std::size_t at = start;
    validBytes = at;
    // `at` never passes the end, so the subtraction cannot wrap. Fewer than 12 bytes cannot hold a
    // frame's size and checksum.
    while (bytes.size() - at >= 12) {
        Reader frame(bytes.substr(at, 12));
        const std::uint32_t size = frame.fixed32();
        const std::uint64_t checksum = frame.fixed64();
        if (size > bytes.size() - at - 12)
            break;
        const std::string_view body = bytes.substr(at + 12, size);
        if (hash(body, generation) != checksum)
            break;
        Reader r(body);
        Delta delta;
        const std::uint8_t provider = r.byte();
        // Must be checked before the cast, as the number picks how totals are restored.
        if (provider > 1)
            break;
        delta.provider = Provider(provider);
        const std::size_t files = r.count(8);
        bool ok = r.ok();
        for (std::size_t i = 0; i < files && ok; ++i) {
            Delta::ChangedFile &f = delta.files.emplace_back();
            ok = readEntryHead(r, delta.provider, f.path, f.entry);
            const std::uint64_t kept = r.varint();
            f.keptBytes = r.varint();
            f.entry.records = r.string();
            // Reading goes on after a bad entry head, but `ok` keeps the failure, so the values
            // read then are never returned.
            ok = ok && r.ok() && kept <= f.entry.sampleCount;
            f.keptSamples = std::uint32_t(kept);
        }
        ok = ok && readStrings(r, delta.removed)
            && readAggregates(r, delta.provider, delta.aggregates, delta.recentKeys);
        delta.recentStart = Instant(std::chrono::microseconds(r.zigzag()));
        // The body must be used up exactly; bytes left over mean it was not read as it was
        // written.
        if (!ok || !r.ok() || !r.atEnd())
            break;
        out.push_back(std::move(delta));
        // Moved only once a frame has been taken whole, so `validBytes` always ends on a frame's
        // edge.
        at += 12 + size;
        validBytes = at;
    }
    return out;
}

} // namespace tokavane::UsageIndexFile
