// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tokavane::UsageIndexFile
{

namespace
{

    constexpr std::string_view magic{ "TKVUIDX\n", 8 };

    constexpr std::uint64_t mixMultiplier = 0xbf58476d1ce4e5b9ULL;

    constexpr std::uint64_t finalMix(std::uint64_t h)
    {
        h ^= h >> 30;
        h *= mixMultiplier;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebULL;
        h ^= h >> 31;
        return h;
    }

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
            for (int i = 0; i < 8; ++i)
                byte(std::uint8_t(v >> (8 * i)));
        }
        void fixed32(std::uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                byte(std::uint8_t(v >> (8 * i)));
        }
        void varint(std::uint64_t v)
        {
            while (v >= 0x80) {
                byte(std::uint8_t(v) | 0x80);
                v >>= 7;
            }
            byte(std::uint8_t(v));
        }
        void zigzag(std::int64_t v) { varint((std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63)); }
        void string(std::string_view s)
        {
            varint(s.size());
            m_out.append(s);
        }

    private:
        std::string &m_out;
    };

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
            return std::int64_t((v >> 1) ^ (~(v & 1) + 1));
        }
        /// A count of items that each take at least `minBytes` bytes: larger than what is left means damage.
        std::size_t count(std::size_t minBytes)
        {
            const std::uint64_t n = varint();
            if (!m_ok || n > remaining() / minBytes) {
                m_ok = false;
                return 0;
            }
            return std::size_t(n);
        }
        std::string string()
        {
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
        const std::size_t count = r.count(1);
        for (std::size_t i = 0; i < count && r.ok(); ++i)
            strings.push_back(r.string());
        return r.ok();
    }

    void writeEntry(Writer &w, Provider provider, const std::string &path, const FileEntry &e)
    {
        w.string(path);
        w.varint(e.device);
        w.varint(e.inode);
        w.zigzag(e.size);
        w.zigzag(e.modifiedNs);
        w.fixed64(e.fingerprint);
        w.varint(e.fingerprintLength);
        w.byte(std::uint8_t((e.compressed ? compressedFlag : 0) | (e.present ? presentFlag : 0)
            | (e.previousTotal ? previousTotalFlag : 0) | (e.changedNs != 0 ? changedTimeFlag : 0)));
        if (e.changedNs != 0)
            w.zigzag(e.changedNs);
        w.varint(e.resumeOffset);
        w.fixed64(e.resumeCheck);
        w.varint(e.tailSamples);
        w.varint(e.lineCount);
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
        w.varint(e.samples.size());
        std::int64_t previous = 0;
        for (const Sample &s : e.samples) {
            w.zigzag(std::int64_t(std::uint64_t(s.timestampUs) - std::uint64_t(previous)));
            previous = s.timestampUs;
            w.zigzag(s.inputTokens);
            w.zigzag(s.outputTokens);
            w.zigzag(s.cachedInputTokens);
            w.zigzag(s.reasoningTokens);
            w.zigzag(s.cacheWrite5m);
            w.zigzag(s.cacheWrite1h);
            w.zigzag(std::int64_t(std::uint64_t(s.totalTokens) - totalBase(provider, s)));
            w.varint(s.model);
            w.varint(s.project);
            w.varint(s.session);
            w.fixed64(s.key);
        }
    }

    bool readEntry(Reader &r, Provider provider, std::string &path, FileEntry &e)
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
            if (e.changedNs == 0)
                return false;
        }
        e.resumeOffset = r.varint();
        e.resumeCheck = r.fixed64();
        const std::uint64_t tailSamples = r.varint();
        e.lineCount = r.varint();
        if (!r.ok() || path.empty() || (flags & ~knownFlags) || fingerprintLength > fingerprintBytes
            || std::int64_t(fingerprintLength) > e.size || e.size < 0 || e.resumeOffset > std::uint64_t(e.size))
            return false;
        e.fingerprintLength = std::uint32_t(fingerprintLength);
        e.compressed = flags & compressedFlag;
        e.present = flags & presentFlag;
        if (flags & previousTotalFlag) {
            auto &total = e.previousTotal.emplace();
            const std::uint8_t mask = r.byte();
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
        if (!readStrings(r, e.models) || !readStrings(r, e.labels) || stateModel > e.models.size()
            || stateProject > e.labels.size() || stateSession > e.labels.size())
            return false;
        e.stateModel = std::uint32_t(stateModel);
        e.stateProject = std::uint32_t(stateProject);
        e.stateSession = std::uint32_t(stateSession);
        // A sample takes at least nineteen bytes: eleven numbers of a byte or more, and its key.
        const std::size_t sampleCount = r.count(19);
        if (!r.ok() || tailSamples > sampleCount)
            return false;
        e.tailSamples = std::uint32_t(tailSamples);
        e.samples.resize(sampleCount);
        std::int64_t previous = 0;
        for (Sample &s : e.samples) {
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
            if (model > e.models.size() || project > e.labels.size() || session > e.labels.size())
                return false;
            s.model = std::uint32_t(model);
            s.project = std::uint32_t(project);
            s.session = std::uint32_t(session);
            s.key = r.fixed64();
            if (!r.ok())
                return false;
        }
        return r.ok();
    }

    std::string encodePayload(const Contents &contents)
    {
        std::string payload;
        Writer w(payload);
        for (std::size_t p = 0; p < contents.providers.size(); ++p) {
            const Files &files = contents.providers[p];
            w.varint(files.size());
            for (const auto &[path, entry] : files)
                writeEntry(w, Provider(p), path, *entry);
        }
        return payload;
    }

} // namespace

std::uint64_t hash(std::string_view bytes, std::uint64_t seed)
{
    std::uint64_t h = finalMix(seed ^ (0x9e3779b97f4a7c15ULL * (bytes.size() + 1)));
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ finalMix(w)) * mixMultiplier;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ finalMix(w ^ (std::uint64_t(n) << 59))) * mixMultiplier;
    }
    return finalMix(h);
}

std::string encode(const Contents &contents)
{
    const std::string payload = encodePayload(contents);
    std::string out;
    out.reserve(headerBytes + payload.size());
    Writer w(out);
    out.append(magic);
    w.fixed32(version);
    w.fixed32(0);
    w.fixed64(contents.epoch);
    w.fixed64(payload.size());
    w.fixed64(hash(payload, contents.epoch));
    out.append(payload);
    return out;
}

std::optional<Contents> decodePayload(std::string_view payload, std::uint64_t epoch)
{
    Contents contents;
    contents.epoch = epoch;
    Reader r(payload);
    for (std::size_t p = 0; p < contents.providers.size(); ++p) {
        const std::size_t count = r.count(8);
        for (std::size_t i = 0; i < count; ++i) {
            std::string path;
            auto entry = std::make_shared<FileEntry>();
            if (!readEntry(r, Provider(p), path, *entry))
                return std::nullopt;
            if (!contents.providers[p].emplace(std::move(path), std::move(entry)).second)
                return std::nullopt; // a path twice
        }
        if (!r.ok())
            return std::nullopt;
    }
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return contents;
}

bool mayBeCutShort(std::string_view firstBytes)
{
    const std::size_t n = std::min(firstBytes.size(), magic.size());
    return firstBytes.substr(0, n) == magic.substr(0, n);
}

std::optional<std::uint64_t> fileSize(std::string_view header)
{
    if (header.size() < headerBytes || header.substr(0, magic.size()) != magic)
        return std::nullopt;
    Reader r(header.substr(magic.size(), headerBytes - magic.size()));
    const std::uint32_t fileVersion = r.fixed32();
    const std::uint32_t reserved = r.fixed32();
    r.fixed64(); // epoch
    const std::uint64_t size = r.fixed64();
    if (fileVersion != version || reserved != 0 || size > std::numeric_limits<std::uint64_t>::max() - headerBytes)
        return std::nullopt;
    return headerBytes + size;
}

std::optional<Contents> decode(std::string_view bytes)
{
    if (bytes.size() < headerBytes || bytes.substr(0, magic.size()) != magic)
        return std::nullopt;
    Reader r(bytes.substr(magic.size(), headerBytes - magic.size()));
    const std::uint32_t fileVersion = r.fixed32();
    const std::uint32_t reserved = r.fixed32();
    const std::uint64_t epoch = r.fixed64();
    const std::uint64_t size = r.fixed64();
    const std::uint64_t checksum = r.fixed64();
    if (fileVersion != version || reserved != 0 || size != bytes.size() - headerBytes)
        return std::nullopt;
    const std::string_view payload = bytes.substr(headerBytes);
    if (hash(payload, epoch) != checksum)
        return std::nullopt;
    return decodePayload(payload, epoch);
}

bool operator==(const Contents &a, const Contents &b)
{
    if (a.epoch != b.epoch)
        return false;
    for (std::size_t p = 0; p < a.providers.size(); ++p) {
        const Files &x = a.providers[p];
        const Files &y = b.providers[p];
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !(*i->second == *j->second))
                return false;
        }
    }
    return true;
}

} // namespace tokavane::UsageIndexFile
