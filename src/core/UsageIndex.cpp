// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndex.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/FileDescriptor.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/LogFileList.h"
#include "core/LogLineReader.h"
#include "core/LongPath.h"
#include "core/ReturnFreedMemory.h"
#include "core/Saturating.h"
#include "core/UsageAggregates.h"
#include "core/UsageIndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#ifdef __GLIBC__
#endif
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    using UsageIndexFile::FileEntry;
    using UsageIndexFile::Files;
    using UsageIndexFile::Sample;

    // Must be called right after the failing call, before another system call can overwrite errno.
    std::error_code lastError()
    {
        return std::error_code(errno, std::generic_category());
    }

    // Seconds and nanoseconds joined in one number: 2 s and 5 ns give 2,000,000,005. Keeping the
    // nanoseconds lets a rewrite within the same second, leaving the same size, still be told
    // apart where the file system records them.
    std::int64_t modificationNs(const struct stat &st)
    {
        return std::int64_t{ st.st_mtim.tv_sec } * 1'000'000'000 + st.st_mtim.tv_nsec;
    }

    std::int64_t changeNs(const struct stat &st)
    {
        return std::int64_t{ st.st_ctim.tv_sec } * 1'000'000'000 + st.st_ctim.tv_nsec;
    }

    /// True when the listing finds a file as the entry left it: same inode, size and times. Such a file is not
    /// opened. A change time not known (an entry from an older file) is not compared.
    bool unchangedSince(const FileEntry &e, const LogFileInfo &f)
    {
        return e.device == f.device && e.inode == f.inode && e.size == f.size && e.modifiedNs == f.modifiedNs
            && (e.changedNs == 0 || e.changedNs == f.changedNs) && e.compressed == f.compressed;
    }

    /// True when a file, still of the size read, was written since it was read all the same: an append would have
    /// grown it, so this is a rewrite in place, wherever in the file it changed, and the whole file is read again.
    /// The modification time may have been set back; the change time cannot be.
    bool rewrittenInPlace(const FileEntry &old, const struct stat &st)
    {
        return std::int64_t(st.st_size) == old.size
            && (modificationNs(st) != old.modifiedNs || (old.changedNs != 0 && changeNs(st) != old.changedNs));
    }

    // One draw fills the upper 32 bits, another the lower 32, and the process id is mixed in.
    // Epochs are compared for equality, never for order, so a new value need only differ from
    // earlier ones.
    std::uint64_t newEpoch()
    {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(::getpid());
    }

    /// Reads `size` bytes at `offset`; false on a read error. Fewer bytes (the file shrank) end the read early.
    bool readAt(int fd, char *buffer, std::size_t size, std::uint64_t offset, std::size_t &got)
    {
        got = 0;
        while (got < size) {
            // pread() may give fewer bytes than asked for, so each round continues at `offset +
            // got`. It leaves the descriptor's own position alone, which lets readFile() jump
            // between the head, the check bytes and the resume offset.
            const ssize_t n = ::pread(fd, buffer + got, size - got, off_t(offset + got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        return true;
    }

    /// The name a log keeps when its tool moves it to the archive or compresses it in place.
    std::string_view stem(std::string_view path)
    {
        // "/a/x.jsonl.zst" and "/b/x.jsonl" both give "x.jsonl". The result is a view into `path`
        // and lives no longer than it.
        const std::size_t slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name.ends_with(".zst"))
            name.remove_suffix(4);
        return name;
    }

    /// 0 for none, else 1 + the position of `value` in `table`, added when it is not there yet.
    std::uint32_t intern(std::vector<std::string> &table, const std::optional<std::string> &value)
    {
        if (!value)
            return 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i] == *value)
                return std::uint32_t(i + 1);
        }
        table.push_back(*value);
        return std::uint32_t(table.size());
    }

    std::uint32_t internModel(FileEntry &entry, const std::optional<std::string> &model)
    {
        return intern(entry.models, model);
    }

    std::optional<std::string> label(const FileEntry &entry, std::uint32_t index)
    {
        if (index == 0)
            return std::nullopt;
        return entry.labels[index - 1];
    }

    Sample stored(FileEntry &entry, const UsageSample &s, std::uint64_t key)
    {
        Sample out;
        out.timestampUs = s.timestamp.time_since_epoch().count();
        out.inputTokens = s.inputTokens;
        out.outputTokens = s.outputTokens;
        out.cachedInputTokens = s.cachedInputTokens;
        out.reasoningTokens = s.reasoningTokens;
        out.totalTokens = s.totalTokens;
        out.cacheWrite5m = s.kinds.cacheWrite5m;
        out.cacheWrite1h = s.kinds.cacheWrite1h;
        out.model = internModel(entry, s.model);
        out.project = intern(entry.labels, s.project);
        out.session = intern(entry.labels, s.sessionId);
        out.key = key;
        return out;
    }

    /// The kinds of a stored sample, as the parsers give them: Claude's counts are kinds of their own, Codex's
    /// cached input is part of its input.
    TokenKinds kindsOf(Provider provider, const Sample &s)
    {
        TokenKinds kinds;
        kinds.input = provider == Provider::codex ? saturatingSum(s.inputTokens, -__int128(s.cachedInputTokens))
                                                  : s.inputTokens;
        kinds.output = s.outputTokens;
        kinds.cacheRead = s.cachedInputTokens;
        kinds.cacheWrite5m = s.cacheWrite5m;
        kinds.cacheWrite1h = s.cacheWrite1h;
        return kinds;
    }

    /// Parses lines into a file entry as they are read. One per worker thread, reused from file to file.
    class EntryBuilder final : public LineSink
    {
    public:
        /// Reads into `entry`'s state and tables; the samples go to `fresh`.
        void start(Provider provider, const std::string &path, FileEntry &entry, std::vector<Sample> &fresh)
        {
            m_provider = provider;
            m_path = &path;
            m_entry = &entry;
            m_fresh = &fresh;
            m_codex.previousTotal = entry.previousTotal;
            m_codex.model = entry.stateModel == 0 ? std::string() : entry.models[entry.stateModel - 1];
            m_codex.project = label(entry, entry.stateProject);
            m_codex.sessionId = label(entry, entry.stateSession);
            m_codex.rolloutId = entry.stateRollout;
            m_codex.responseId = entry.stateResponse;
            m_mergeKeys = true;
            // Only the lines of this read are merged by key: what earlier reads kept stays as it was, and the
            // index counts each key once over everything.
            m_byKey.clear();
        }

        /// The unfinished last line is read again later: what it gives is kept apart from the lines before.
        void startUnfinished() { m_mergeKeys = false; }

        void line(std::string_view text) override
        {
            if (m_provider == Provider::claude) {
                const std::uint64_t position = m_entry->lineCount++;
                if (!LineFilter::maySelect(text, ClaudeUsageParser::lineShape)
                    || !ClaudeUsageParser::readRecord(text, true, m_json, m_claude) || m_claude.sample.totalTokens < 0)
                    return;
                std::string &key = m_key;
                if (m_claude.id) {
                    key.assign("m");
                    key.append(*m_claude.id);
                    key.push_back('\0');
                    if (m_claude.requestId)
                        key.append(*m_claude.requestId);
                } else {
                    // A record without an id is counted on its own: its key is its place in this file.
                    key.assign("l");
                    key.append(*m_path);
                    key.push_back('\0');
                    key.append(m_claude.timestamp);
                    key.push_back('-');
                    key.append(std::to_string(position));
                }
                const std::uint64_t hash = UsageIndexFile::hash(key);
                Sample sample = stored(*m_entry, m_claude.sample, hash);
                // The lines of one message mostly sit in one file: only its best is kept there, as across files.
                if (m_mergeKeys) {
                    const auto [it, inserted] = m_byKey.emplace(hash, m_fresh->size());
                    if (!inserted) {
                        Sample &kept = (*m_fresh)[it->second];
                        if (sample.totalTokens > kept.totalTokens
                            || (sample.totalTokens == kept.totalTokens && sample.timestampUs < kept.timestampUs))
                            kept = sample;
                        return;
                    }
                }
                m_fresh->push_back(sample);
            } else {
                if (!LineFilter::maySelect(text, CodexUsageParser::lineShapes)
                    && !LineFilter::maySelect(text, CodexUsageParser::turnContextShape))
                    return;
                if (CodexUsageParser::readLine(text, true, m_json, m_codex, m_sample, m_key))
                    m_fresh->push_back(stored(*m_entry, m_sample, m_key.empty() ? 0 : UsageIndexFile::hash(m_key)));
            }
        }

        // An overlong line gives no sample but still takes up a place in the file, so the
        // positions of later lines do not shift.
        void overlongLine() override
        {
            if (m_provider == Provider::claude)
                ++m_entry->lineCount;
        }

        /// Keeps the parser state as the state at the entry's resume offset.
        void saveState()
        {
            m_entry->previousTotal = m_codex.previousTotal;
            UsageSample s;
            if (!m_codex.model.empty())
                s.model = m_codex.model;
            m_entry->stateModel = internModel(*m_entry, s.model);
            m_entry->stateProject = intern(m_entry->labels, m_codex.project);
            m_entry->stateSession = intern(m_entry->labels, m_codex.sessionId);
            m_entry->stateRollout = m_codex.rolloutId;
            m_entry->stateResponse = m_codex.responseId;
        }

        LineAssembler lines;
        ZstdLineDecoder zstd;
        std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(inputBytes);
        static constexpr std::size_t inputBytes = 128 * 1024;

    private:
        Provider m_provider = Provider::claude;
        const std::string *m_path = nullptr;
        FileEntry *m_entry = nullptr;
        std::vector<Sample> *m_fresh = nullptr;
        JsonLineReader m_json;
        ClaudeUsageParser::Record m_claude;
        CodexUsageParser::ReadState m_codex;
        UsageSample m_sample;
        std::string m_key;
        // Positions in the entry's `samples`, not pointers, since the vector may reallocate as it
        // grows.
        std::unordered_map<std::uint64_t, std::size_t> m_byKey; // Claude: the sample of each key in this file
        bool m_mergeKeys = true;
    };

    // Decides what update() does with the entry it had: `read` replaces it, `gone` keeps its
    // samples but marks it absent, and `unreadable` and `cancelled` leave it untouched.
    enum class ReadStatus { read, gone, unreadable, cancelled };

    struct ReadOutcome {
        ReadStatus status = ReadStatus::read;
        std::shared_ptr<const FileEntry> entry;
        /// Read on from where the old entry stopped: it counts as before but for its tail, and `added` follow.
        bool resumed = false;
        /// The samples this read found: those now at the end of entry->records, then entry->tail.
        std::vector<Sample> added;
        std::uint64_t bytes = 0;
        bool largeWindow = false; ///< unreadable: compressed with a window larger than the reader allows
        /// The file is the one of the entry it was compared with (same inode), and begins as that one did.
        bool sameStart = false;
    };

    static_assert(UsageIndex::largestWindowBytes == std::uint64_t(1) << ZstdLineDecoder::windowLogMax);

    // A null flag means the work cannot be cancelled. Relaxed order is enough because no other
    // data is published through the flag.
    bool cancelled(const std::atomic<bool> *cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

    ReadOutcome readFile(Provider provider, const LogFileInfo &info, const FileEntry *old, EntryBuilder &builder,
        const std::atomic<bool> *cancel)
    {
        ReadOutcome outcome;
        const FileDescriptor file(openLongPath(info.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (file.get() < 0) {
            // Gone since it was listed, or something else (a link) in its place: no longer a log file.
            outcome.status
                = errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? ReadStatus::gone : ReadStatus::unreadable;
            return outcome;
        }
        struct stat st {
        };
        if (::fstat(file.get(), &st) != 0) {
            outcome.status = ReadStatus::unreadable;
            return outcome;
        }
        if (!S_ISREG(st.st_mode)) {
            outcome.status = ReadStatus::gone;
            return outcome;
        }
        const std::int64_t size = st.st_size;

        auto entry = std::make_shared<FileEntry>();
        entry->device = std::uint64_t(st.st_dev);
        entry->inode = std::uint64_t(st.st_ino);
        entry->modifiedNs = modificationNs(st);
        entry->changedNs = changeNs(st);
        entry->compressed = info.compressed;

        char head[UsageIndexFile::fingerprintBytes];
        std::size_t headSize = 0;
        if (!readAt(file.get(), head, std::size_t(std::min<std::int64_t>(size, sizeof head)), 0, headSize)) {
            outcome.status = ReadStatus::unreadable;
            return outcome;
        }
        const std::string_view headBytes(head, headSize);

        // Where reading starts: after what the last update read, when the file is that one, grown or as it was.
        outcome.sameStart = old && old->device == entry->device && old->inode == entry->inode
            && old->fingerprintLength <= headSize
            && UsageIndexFile::hash(headBytes.substr(0, old->fingerprintLength)) == old->fingerprint;
        bool resumable = outcome.sameStart && !info.compressed && !old->compressed && size >= old->size
            && !rewrittenInPlace(*old, st);
        char before[LineAssembler::checkBytes];
        std::size_t beforeSize = 0;
        if (resumable && old->resumeOffset > 0) {
            const std::size_t wanted = std::size_t(std::min<std::uint64_t>(old->resumeOffset, sizeof before));
            if (!readAt(file.get(), before, wanted, old->resumeOffset - wanted, beforeSize)) {
                outcome.status = ReadStatus::unreadable;
                return outcome;
            }
            resumable = beforeSize == wanted
                && UsageIndexFile::hash(std::string_view(before, beforeSize)) == old->resumeCheck;
        }
        if (!resumable)
            beforeSize = 0;
        if (resumable) {
            *entry = *old;
            entry->tail.clear();
            entry->modifiedNs = modificationNs(st);
            entry->changedNs = changeNs(st);
            entry->present = true;
            outcome.resumed = true;
        }
        entry->fingerprintLength = std::uint32_t(headSize);
        entry->fingerprint = UsageIndexFile::hash(headBytes);
        std::vector<Sample> &added = outcome.added;
        builder.start(provider, info.path, *entry, added);

        LineAssembler &lines = builder.lines;
        if (!info.compressed) {
            const std::uint64_t begin = entry->resumeOffset;
            lines.reset(begin);
            lines.seed(std::string_view(before, beforeSize));
            std::uint64_t offset = begin;
            while (offset < std::uint64_t(size)) {
                if (cancelled(cancel)) {
                    outcome.status = ReadStatus::cancelled;
                    return outcome;
                }
                std::size_t room = 0;
                char *space = lines.space(room);
                const std::size_t wanted = std::size_t(std::min<std::uint64_t>(room, std::uint64_t(size) - offset));
                std::size_t got = 0;
                if (!readAt(file.get(), space, wanted, offset, got)) {
                    outcome.status = ReadStatus::unreadable;
                    return outcome;
                }
                if (got == 0)
                    break; // shrank while read: what is there is all there is
                offset += got;
                lines.commit(got, builder);
            }
            outcome.bytes = offset - begin;
            entry->size = std::int64_t(offset);
            entry->resumeOffset = lines.finishedOffset();
            entry->resumeCheck = UsageIndexFile::hash(lines.beforeFinished());
        } else {
            ZstdLineDecoder &zstd = builder.zstd;
            zstd.reset();
            lines.reset(0);
            std::uint64_t offset = 0;
            bool valid = true;
            while (valid) {
                if (cancelled(cancel)) {
                    outcome.status = ReadStatus::cancelled;
                    return outcome;
                }
                std::size_t got = 0;
                if (!readAt(file.get(), builder.input.get(), EntryBuilder::inputBytes, offset, got)) {
                    outcome.status = ReadStatus::unreadable;
                    return outcome;
                }
                if (got == 0)
                    break;
                offset += got;
                valid = zstd.feed(builder.input.get(), got, lines, builder);
            }
            // Damaged or cut short: nothing of it is trusted.
            if (!valid || !zstd.finished()) {
                outcome.status = ReadStatus::unreadable;
                outcome.largeWindow = zstd.failure() == ZstdLineDecoder::Failure::windowTooLarge;
                return outcome;
            }
            outcome.bytes = zstd.outputBytes();
            entry->size = std::int64_t(offset);
            entry->resumeOffset = std::uint64_t(offset);
        }
        builder.saveState();
        // The last line may still be being written: it is read now and read again once the file grows.
        const std::string_view unfinished = lines.unfinished();
        std::size_t finished = added.size();
        if (!unfinished.empty()) {
            const std::uint64_t lineCount = entry->lineCount;
            builder.startUnfinished();
            builder.line(unfinished);
            entry->lineCount = lineCount;
            if (info.compressed)
                finished = added.size(); // nothing more to come: kept with the rest
        }
        UsageIndexFile::appendSamples(provider, *entry, std::span(added).first(finished));
        entry->tail.assign(added.begin() + std::ptrdiff_t(finished), added.end());
        outcome.entry = std::move(entry);
        return outcome;
    }

    using UsageIndexFile::Contents;
    using UsageIndexFile::Delta;
    using UsageIndexFile::ServiceContents;

    /// Where the sample that counts for a key is: its file (by id), its place there, and what ranks it.
    struct KeyRef {
        std::uint64_t key = 0; ///< 0: an empty slot
        std::int64_t total = 0;
        std::int64_t timestampUs = 0;
        std::uint32_t file = 0;
        std::uint32_t index = 0; ///< in the file's records, then its tail
    };

    /// The de-duplication keys of a service, with the sample that counts for each: open addressing, a few dozen
    /// bytes a key.
    class KeyTable
    {
    public:
        void clear()
        {
            m_slots.clear();
            m_used = 0;
        }
        std::size_t size() const { return m_used; }

        KeyRef *find(std::uint64_t key)
        {
            if (m_slots.empty())
                return nullptr;
            for (std::size_t i = slot(key);; i = (i + 1) & mask()) {
                if (m_slots[i].key == key)
                    return &m_slots[i];
                if (m_slots[i].key == 0)
                    return nullptr;
            }
        }

        /// The slot of `key`, made (with key set, the rest zero) when it is not there.
        KeyRef &insert(std::uint64_t key, bool &inserted)
        {
            if ((m_used + 1) * 4 > m_slots.size() * 3)
                grow();
            std::size_t i = slot(key);
            for (; m_slots[i].key != 0; i = (i + 1) & mask()) {
                if (m_slots[i].key == key) {
                    inserted = false;
                    return m_slots[i];
                }
            }
            ++m_used;
            inserted = true;
            m_slots[i] = KeyRef{};
            m_slots[i].key = key;
            return m_slots[i];
        }

        void erase(std::uint64_t key)
        {
            if (m_slots.empty())
                return;
            std::size_t i = slot(key);
            while (m_slots[i].key != key) {
                if (m_slots[i].key == 0)
                    return;
                i = (i + 1) & mask();
            }
            // Moves back the slots after it that would no longer be found (linear probing without tombstones).
            m_slots[i] = KeyRef{};
            --m_used;
            for (std::size_t j = (i + 1) & mask(); m_slots[j].key != 0; j = (j + 1) & mask()) {
                const std::size_t home = slot(m_slots[j].key);
                const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
                if (!between) {
                    m_slots[i] = m_slots[j];
                    m_slots[j] = KeyRef{};
                    i = j;
                }
            }
        }

    private:
        std::size_t mask() const { return m_slots.size() - 1; }
        std::size_t slot(std::uint64_t key) const { return std::size_t(key * 0x9e3779b97f4a7c15ULL >> 7) & mask(); }
        void grow()
        {
            std::vector<KeyRef> old = std::move(m_slots);
            m_slots.assign(std::max<std::size_t>(64, old.size() * 2), KeyRef{});
            m_used = 0;
            for (const KeyRef &ref : old) {
                if (ref.key != 0) {
                    bool inserted = false;
                    insert(ref.key, inserted) = ref;
                }
            }
        }

        std::vector<KeyRef> m_slots;
        std::size_t m_used = 0;
    };

    struct RowKey {
        std::int64_t bucket = 0;
        std::uint32_t model = 0;
        std::uint32_t project = 0;
        std::uint32_t session = 0;
        bool longPrompt = false;
        friend auto operator<=>(const RowKey &, const RowKey &) = default;
    };

    RowKey keyOf(const UsageRow &r)
    {
        return RowKey{ r.bucket, r.model, r.project, r.session, r.longPrompt };
    }

    TokenKinds minus(const TokenKinds &k)
    {
        const auto neg = [](std::int64_t v) { return saturatingSum(-__int128(v)); };
        return TokenKinds{ neg(k.input), neg(k.output), neg(k.cacheWrite5m), neg(k.cacheWrite1h), neg(k.cacheRead) };
    }

    /// What a stored sample is as a record of the history.
    UsageSample usageSample(Provider provider, const FileEntry &e, const Sample &s)
    {
        UsageSample u;
        u.provider = provider;
        u.timestamp = Instant(std::chrono::microseconds(s.timestampUs));
        if (s.model != 0)
            u.model = e.models[s.model - 1];
        u.inputTokens = s.inputTokens;
        u.outputTokens = s.outputTokens;
        u.cachedInputTokens = s.cachedInputTokens;
        u.reasoningTokens = s.reasoningTokens;
        u.totalTokens = s.totalTokens;
        u.confidence = MeasurementConfidence::observed;
        u.kinds = kindsOf(provider, s);
        u.project = label(e, s.project);
        u.sessionId = label(e, s.session);
        return u;
    }

    /// A service's aggregates as they are kept up to date: rows in order, names in the order first seen, and what
    /// changed since the last save.
    class Working
    {
    public:
        UsageAggregates a;
        std::vector<std::uint64_t> recentKeys;
        std::set<RowKey> dirtyRows;
        std::optional<Instant> recentChangedFrom;

        void reset(Provider provider, Instant recentSince)
        {
            a = UsageAggregates{};
            a.provider = provider;
            a.recentSince = recentSince;
            recentKeys.clear();
            m_ids = {};
            dirtyRows.clear();
            recentChangedFrom.reset();
        }

        void take(UsageAggregates aggregates, std::vector<std::uint64_t> keys)
        {
            a = std::move(aggregates);
            recentKeys = std::move(keys);
            recentKeys.resize(a.recent.size(), 0);
            m_ids = {};
            for (std::size_t t = 0; t < 3; ++t) {
                const std::vector<std::string> &table = *tables()[t];
                for (std::size_t i = 0; i < table.size(); ++i)
                    m_ids[t].emplace(table[i], std::uint32_t(i + 1));
            }
        }

        /// 1 + the position of a model (0), project (1) or session (2) name, added when new; 0 for none.
        std::uint32_t id(std::size_t table, const std::optional<std::string> &name)
        {
            if (!name)
                return 0;
            const auto [it, inserted] = m_ids[table].try_emplace(*name, std::uint32_t(tables()[table]->size() + 1));
            if (inserted)
                tables()[table]->push_back(*name);
            return it->second;
        }

        RowKey rowKey(const UsageSample &s)
        {
            return RowKey{ UsageRow::bucketOf(s.timestamp), id(0, s.model), id(1, s.project), id(2, s.sessionId),
                UsageRow::isLongPrompt(s.kinds) };
        }

        /// From here to endBatch(), samples are summed apart and merged into the rows in one pass at the end: an
        /// update that adds many (a first build, a thousand logs grown) does not move the rows once per sample.
        void beginBatch() { m_batching = true; }

        void endBatch()
        {
            m_batching = false;
            if (!m_pending.empty()) {
                std::vector<UsageRow> rows;
                rows.reserve(a.rows.size() + m_pending.size());
                auto pending = m_pending.begin();
                const auto flush = [&](const UsageRow *row, const UsageRow *delta) {
                    UsageRow out = row ? *row : *delta;
                    if (row && delta) {
                        out.kinds += delta->kinds;
                        out.totalTokens = saturatingSum(out.totalTokens, delta->totalTokens);
                        out.records = saturatingSum(out.records, delta->records);
                        out.firstAt = std::min(out.firstAt, delta->firstAt);
                        out.lastAt = std::max(out.lastAt, delta->lastAt);
                    }
                    if (out.records > 0 && out.firstAt <= out.lastAt)
                        rows.push_back(out);
                };
                for (const UsageRow &row : a.rows) {
                    for (; pending != m_pending.end() && pending->first < keyOf(row); ++pending)
                        flush(nullptr, &pending->second);
                    if (pending != m_pending.end() && pending->first == keyOf(row)) {
                        flush(&row, &pending->second);
                        ++pending;
                    } else {
                        rows.push_back(row);
                    }
                }
                for (; pending != m_pending.end(); ++pending)
                    flush(nullptr, &pending->second);
                a.rows = std::move(rows);
                m_pending.clear();
            }
            if (!m_recentAdded.empty()) {
                for (auto &[sample, key] : m_recentAdded) {
                    a.recent.push_back(std::move(sample));
                    recentKeys.push_back(key);
                }
                m_recentAdded.clear();
                std::vector<std::size_t> order(a.recent.size());
                for (std::size_t i = 0; i < order.size(); ++i)
                    order[i] = i;
                std::stable_sort(order.begin(), order.end(),
                    [&](std::size_t x, std::size_t y) { return a.recent[x].timestamp < a.recent[y].timestamp; });
                std::vector<UsageSample> recent;
                std::vector<std::uint64_t> keys;
                recent.reserve(order.size());
                keys.reserve(order.size());
                for (const std::size_t i : order) {
                    recent.push_back(std::move(a.recent[i]));
                    keys.push_back(recentKeys[i]);
                }
                a.recent = std::move(recent);
                recentKeys = std::move(keys);
            }
        }

        /// Adds a sample to the rows (and the recent records), or takes it away (`sign` -1).
        void apply(const UsageSample &s, std::uint64_t key, int sign)
        {
            const RowKey k = rowKey(s);
            if (m_batching) {
                applyPending(k, s, key, sign);
                return;
            }
            auto it = std::lower_bound(
                a.rows.begin(), a.rows.end(), k, [](const UsageRow &r, const RowKey &key) { return keyOf(r) < key; });
            if (it == a.rows.end() || keyOf(*it) != k) {
                if (sign < 0)
                    return; // not counted: nothing to take away
                UsageRow row;
                row.bucket = k.bucket;
                row.model = k.model;
                row.project = k.project;
                row.session = k.session;
                row.longPrompt = k.longPrompt;
                row.firstAt = s.timestamp;
                row.lastAt = s.timestamp;
                it = a.rows.insert(it, row);
            }
            UsageRow &row = *it;
            if (sign > 0) {
                row.kinds += s.kinds;
                row.totalTokens = saturatingSum(row.totalTokens, s.totalTokens);
                ++row.records;
                row.firstAt = std::min(row.firstAt, s.timestamp);
                row.lastAt = std::max(row.lastAt, s.timestamp);
            } else {
                row.kinds += minus(s.kinds);
                row.totalTokens = saturatingSum(row.totalTokens, -__int128(s.totalTokens));
                --row.records;
                if (row.records <= 0)
                    a.rows.erase(it);
            }
            dirtyRows.insert(k);
            if (s.timestamp < a.recentSince)
                return;
            recentChangedFrom = std::min(recentChangedFrom.value_or(s.timestamp), s.timestamp);
            const auto earlier = [](const UsageSample &x, Instant t) { return x.timestamp < t; };
            if (sign > 0) {
                const auto at = std::upper_bound(a.recent.begin(), a.recent.end(), s.timestamp,
                    [](Instant t, const UsageSample &x) { return t < x.timestamp; });
                recentKeys.insert(recentKeys.begin() + (at - a.recent.begin()), key);
                a.recent.insert(at, s);
            } else {
                for (auto at = std::lower_bound(a.recent.begin(), a.recent.end(), s.timestamp, earlier);
                     at != a.recent.end() && at->timestamp == s.timestamp; ++at) {
                    const std::size_t i = std::size_t(at - a.recent.begin());
                    if (recentKeys[i] == key && *at == s) {
                        recentKeys.erase(recentKeys.begin() + std::ptrdiff_t(i));
                        a.recent.erase(at);
                        break;
                    }
                }
            }
        }

        /// Drops the recent records before `since`; they stay in the rows.
        void trimRecent(Instant since)
        {
            since = Instant(UsageRow::bucketLength * UsageRow::bucketOf(since));
            if (since <= a.recentSince)
                return;
            a.recentSince = since;
            const auto end = std::lower_bound(a.recent.begin(), a.recent.end(), since,
                [](const UsageSample &x, Instant t) { return x.timestamp < t; });
            recentKeys.erase(recentKeys.begin(), recentKeys.begin() + (end - a.recent.begin()));
            a.recent.erase(a.recent.begin(), end);
        }

        /// Sets rows as a delta gives them (a row without records goes) and its recent records.
        void applyDelta(const Delta &delta)
        {
            const UsageAggregates &d = delta.aggregates;
            const auto name = [](const std::vector<std::string> &table, std::uint32_t i) {
                return i == 0 || i > table.size() ? std::optional<std::string>() : std::optional(table[i - 1]);
            };
            for (UsageRow row : d.rows) {
                row.model = id(0, name(d.models, row.model));
                row.project = id(1, name(d.projects, row.project));
                row.session = id(2, name(d.sessions, row.session));
                const RowKey k = keyOf(row);
                auto it = std::lower_bound(a.rows.begin(), a.rows.end(), k,
                    [](const UsageRow &r, const RowKey &key) { return keyOf(r) < key; });
                const bool found = it != a.rows.end() && keyOf(*it) == k;
                if (row.records <= 0) {
                    if (found)
                        a.rows.erase(it);
                } else if (found) {
                    *it = row;
                } else {
                    a.rows.insert(it, row);
                }
            }
            const auto from = std::lower_bound(a.recent.begin(), a.recent.end(), d.recentSince,
                [](const UsageSample &x, Instant t) { return x.timestamp < t; });
            recentKeys.erase(recentKeys.begin() + (from - a.recent.begin()), recentKeys.end());
            a.recent.erase(from, a.recent.end());
            for (std::size_t i = 0; i < d.recent.size(); ++i) {
                UsageSample s = d.recent[i];
                if (s.model)
                    id(0, s.model);
                if (s.project)
                    id(1, s.project);
                if (s.sessionId)
                    id(2, s.sessionId);
                a.recent.push_back(std::move(s));
                recentKeys.push_back(i < delta.recentKeys.size() ? delta.recentKeys[i] : 0);
            }
            a.recentSince = std::min(a.recentSince, d.recentSince);
            trimRecent(delta.recentStart);
            a.recentSince = delta.recentStart;
        }

        /// What changed since the last save, as a delta's aggregates.
        void changes(Delta &delta) const
        {
            UsageAggregates &d = delta.aggregates;
            d.provider = a.provider;
            std::array<std::unordered_map<std::uint32_t, std::uint32_t>, 3> local;
            const auto map = [&](std::size_t t, std::uint32_t i) -> std::uint32_t {
                if (i == 0)
                    return 0;
                const std::vector<std::string> &from = *const_cast<Working *>(this)->tables()[t];
                std::vector<std::string> &to = t == 0 ? d.models : t == 1 ? d.projects : d.sessions;
                const auto [it, inserted] = local[t].try_emplace(i, std::uint32_t(to.size() + 1));
                if (inserted)
                    to.push_back(from[i - 1]);
                return it->second;
            };
            for (const RowKey &k : dirtyRows) {
                const auto it = std::lower_bound(a.rows.begin(), a.rows.end(), k,
                    [](const UsageRow &r, const RowKey &key) { return keyOf(r) < key; });
                UsageRow row;
                if (it != a.rows.end() && keyOf(*it) == k) {
                    row = *it;
                } else {
                    row.bucket = k.bucket;
                    row.model = k.model;
                    row.project = k.project;
                    row.session = k.session;
                    row.longPrompt = k.longPrompt;
                    row.records = 0; // gone
                    row.firstAt = row.lastAt = row.startsAt();
                }
                row.model = map(0, row.model);
                row.project = map(1, row.project);
                row.session = map(2, row.session);
                d.rows.push_back(row);
            }
            // Rows in time order, as the file form writes them.
            std::sort(
                d.rows.begin(), d.rows.end(), [](const UsageRow &x, const UsageRow &y) { return x.bucket < y.bucket; });
            const Instant from = std::max(recentChangedFrom.value_or(Instant::max()), a.recentSince);
            d.recentSince = from;
            const auto begin = std::lower_bound(a.recent.begin(), a.recent.end(), from,
                [](const UsageSample &x, Instant t) { return x.timestamp < t; });
            for (auto it = begin; it != a.recent.end(); ++it) {
                UsageSample s = *it;
                const auto named = [](std::vector<std::string> &table, const std::optional<std::string> &name) {
                    if (name && std::find(table.begin(), table.end(), *name) == table.end())
                        table.push_back(*name);
                };
                named(d.models, s.model);
                named(d.projects, s.project);
                named(d.sessions, s.sessionId);
                d.recent.push_back(std::move(s));
                delta.recentKeys.push_back(recentKeys[std::size_t(it - a.recent.begin())]);
            }
            delta.recentStart = a.recentSince;
        }

        bool dirty() const { return !dirtyRows.empty() || recentChangedFrom; }
        void saved()
        {
            dirtyRows.clear();
            recentChangedFrom.reset();
        }

    private:
        void applyPending(const RowKey &k, const UsageSample &s, std::uint64_t key, int sign)
        {
            auto [it, inserted] = m_pending.try_emplace(k);
            UsageRow &row = it->second;
            if (inserted) {
                row.bucket = k.bucket;
                row.model = k.model;
                row.project = k.project;
                row.session = k.session;
                row.longPrompt = k.longPrompt;
                // No instants until a sample is added: a row only taken from keeps its own.
                row.firstAt = Instant::max();
                row.lastAt = Instant::min();
            }
            if (sign > 0) {
                row.kinds += s.kinds;
                row.totalTokens = saturatingSum(row.totalTokens, s.totalTokens);
                ++row.records;
                row.firstAt = std::min(row.firstAt, s.timestamp);
                row.lastAt = std::max(row.lastAt, s.timestamp);
            } else {
                row.kinds += minus(s.kinds);
                row.totalTokens = saturatingSum(row.totalTokens, -__int128(s.totalTokens));
                --row.records;
            }
            dirtyRows.insert(k);
            if (s.timestamp < a.recentSince)
                return;
            recentChangedFrom = std::min(recentChangedFrom.value_or(s.timestamp), s.timestamp);
            if (sign > 0) {
                m_recentAdded.emplace_back(s, key);
                return;
            }
            // Taken away: one added in this batch, or one there before.
            for (auto at = m_recentAdded.begin(); at != m_recentAdded.end(); ++at) {
                if (at->second == key && at->first == s) {
                    m_recentAdded.erase(at);
                    return;
                }
            }
            for (std::size_t i = 0; i < a.recent.size(); ++i) {
                if (recentKeys[i] == key && a.recent[i] == s) {
                    a.recent.erase(a.recent.begin() + std::ptrdiff_t(i));
                    recentKeys.erase(recentKeys.begin() + std::ptrdiff_t(i));
                    return;
                }
            }
        }

        std::array<std::vector<std::string> *, 3> tables() { return { &a.models, &a.projects, &a.sessions }; }
        std::array<std::unordered_map<std::string, std::uint32_t>, 3> m_ids;
        bool m_batching = false;
        std::map<RowKey, UsageRow> m_pending;
        std::vector<std::pair<UsageSample, std::uint64_t>> m_recentAdded;
    };

    /// A file changed since the last save: how much of what it had then it still has (nothing when it was read
    /// again from its start).
    struct Kept {
        std::uint32_t samples = 0;
        std::uint64_t bytes = 0;
    };

    struct ServiceIndex {
        Files files;
        Working working;
        /// The keys and the sample that counts for each; built from the records when first needed.
        KeyTable keys;
        bool keysReady = false;
        /// The aggregates must be made again from every file's records (after files were dropped, say).
        bool needsRederive = false;
        /// File ids for the key table, stable while the index lives.
        std::unordered_map<std::string, std::uint32_t> fileIds;
        std::vector<std::string> filePaths;
        /// Handed out until something changes.
        std::shared_ptr<const UsageAggregates> published;
        std::shared_ptr<const std::vector<UsageSample>> samples;
        /// Changed since the last save, for the journal.
        std::map<std::string, std::optional<Kept>, std::less<>> dirtyFiles;
        std::set<std::string, std::less<>> removedFiles;
        /// Records added by journal frames to files whose records are still on disk, in order.
        std::vector<Delta::ChangedFile> pending;

        std::uint32_t fileId(const std::string &path)
        {
            const auto [it, inserted] = fileIds.try_emplace(path, std::uint32_t(filePaths.size()));
            if (inserted)
                filePaths.push_back(path);
            return it->second;
        }

        /// Set while the working aggregates are lent to `published` (moved, not copied, as nothing changed since):
        /// they come back, copied, before anything changes them.
        bool lent = false;

        void reclaim()
        {
            if (lent) {
                working.a = *published;
                lent = false;
            }
        }
        const UsageAggregates &view() const { return lent ? *published : working.a; }

        std::shared_ptr<const UsageAggregates> publish()
        {
            if (!published) {
                published = std::make_shared<const UsageAggregates>(std::move(working.a));
                working.a = UsageAggregates{};
                lent = true;
            }
            return published;
        }

        void changed()
        {
            reclaim();
            published.reset();
            samples.reset();
        }

        void markFile(const std::string &path, const FileEntry *before, bool fromStart)
        {
            removedFiles.erase(path);
            const auto [it, inserted] = dirtyFiles.try_emplace(path);
            if (inserted && before && !fromStart)
                it->second = Kept{ before->sampleCount, before->records.size() };
            else if (fromStart)
                it->second.reset();
        }

        void markRemoved(const std::string &path)
        {
            dirtyFiles.erase(path);
            removedFiles.insert(path);
        }
    };

    /// Whether `a` counts rather than `b` for their key: Claude's largest total, then the earliest, then the first
    /// file by path and line; Codex's first file by path and place.
    bool ranksBefore(Provider provider, const KeyRef &a, const KeyRef &b, const std::vector<std::string> &paths)
    {
        if (provider == Provider::claude) {
            if (a.total != b.total)
                return a.total > b.total;
            if (a.timestampUs != b.timestampUs)
                return a.timestampUs < b.timestampUs;
        }
        if (a.file != b.file)
            return paths[a.file] < paths[b.file];
        return a.index < b.index;
    }

    /// Every sample of a file, records then tail; false when its records are damaged.
    bool allSamples(Provider provider, const FileEntry &e, std::vector<Sample> &out)
    {
        out.clear();
        if (!UsageIndexFile::readSamples(provider, e, out))
            return false;
        out.insert(out.end(), e.tail.begin(), e.tail.end());
        return true;
    }

    /// Builds the key table from every file's samples: the sample that counts for each key.
    void buildKeys(Provider provider, ServiceIndex &service)
    {
        service.keys.clear();
        std::vector<Sample> samples;
        for (const auto &[path, entry] : service.files) {
            const std::uint32_t file = service.fileId(path);
            allSamples(provider, *entry, samples);
            for (std::uint32_t i = 0; i < samples.size(); ++i) {
                const Sample &s = samples[i];
                if (s.key == 0)
                    continue;
                const KeyRef candidate{ s.key, s.totalTokens, s.timestampUs, file, i };
                bool inserted = false;
                KeyRef &kept = service.keys.insert(s.key, inserted);
                if (inserted || ranksBefore(provider, candidate, kept, service.filePaths))
                    kept = candidate;
            }
        }
        service.keysReady = true;
    }

    /// Calls `each(entry, sample)` for every sample that counts, file by file.
    template <typename Each>
    void countedSamples(Provider provider, ServiceIndex &service, Each each)
    {
        std::vector<Sample> samples;
        for (const auto &[path, entry] : service.files) {
            const std::uint32_t file = service.fileId(path);
            allSamples(provider, *entry, samples);
            for (std::uint32_t i = 0; i < samples.size(); ++i) {
                const Sample &s = samples[i];
                if (s.key != 0) {
                    const KeyRef *kept = service.keys.find(s.key);
                    if (!kept || kept->file != file || kept->index != i)
                        continue;
                }
                each(*entry, s);
            }
        }
    }

    /// Makes the aggregates again from every file's records.
    void rederive(Provider provider, ServiceIndex &service, Instant recentSince)
    {
        buildKeys(provider, service);
        service.reclaim();
        Working &w = service.working;
        w.reset(provider, recentSince);
        std::map<RowKey, UsageRow> rows;
        std::vector<std::pair<UsageSample, std::uint64_t>> recent;
        countedSamples(provider, service, [&](const FileEntry &e, const Sample &s) {
            UsageSample u = usageSample(provider, e, s);
            const RowKey k = w.rowKey(u);
            auto [it, inserted] = rows.try_emplace(k);
            UsageRow &row = it->second;
            if (inserted) {
                row.bucket = k.bucket;
                row.model = k.model;
                row.project = k.project;
                row.session = k.session;
                row.longPrompt = k.longPrompt;
                row.firstAt = row.lastAt = u.timestamp;
            }
            row.kinds += u.kinds;
            row.totalTokens = saturatingSum(row.totalTokens, u.totalTokens);
            ++row.records;
            row.firstAt = std::min(row.firstAt, u.timestamp);
            row.lastAt = std::max(row.lastAt, u.timestamp);
            if (u.timestamp >= recentSince)
                recent.emplace_back(std::move(u), s.key);
        });
        w.a.rows.reserve(rows.size());
        for (auto &[key, row] : rows)
            w.a.rows.push_back(row);
        std::stable_sort(recent.begin(), recent.end(),
            [](const auto &x, const auto &y) { return x.first.timestamp < y.first.timestamp; });
        for (auto &[sample, key] : recent) {
            w.a.recent.push_back(std::move(sample));
            w.recentKeys.push_back(key);
        }
        service.needsRederive = false;
        service.changed();
    }

    /// The latest sample time of the aggregates; the recent records are kept from a week and a day before it.
    Instant latestOf(const UsageAggregates &a)
    {
        Instant latest = distantPast;
        if (!a.rows.empty())
            latest = a.rows.back().lastAt;
        return latest;
    }

    /// Where the recent records start: a week and a day before `now`, or before the latest record.
    Instant defaultRecentStart(const std::optional<Instant> &now, const ServiceIndex &service)
    {
        return UsageAggregates::recentStart(now.value_or(latestOf(service.view())));
    }

    /// Brings in the samples an update read for one file, against the keys: what it adds, and what of the file's
    /// unfinished last line it no longer has. False when that cannot be done alone (a sample that counted went
    /// away and another file may hold its key): the aggregates are then made again.
    class Merger
    {
    public:
        Merger(Provider provider, ServiceIndex &service)
            : m_provider(provider)
            , m_service(service)
        {
        }

        bool remove(const FileEntry &old, std::uint32_t file, const Sample &s, std::uint32_t index)
        {
            if (s.key != 0) {
                const KeyRef *kept = m_service.keys.find(s.key);
                if (!kept || kept->file != file || kept->index != index)
                    return true;
                m_unresolved.push_back({ s.key, file, s.totalTokens });
                m_service.keys.erase(s.key);
            }
            m_service.working.apply(usageSample(m_provider, old, s), s.key, -1);
            return true;
        }

        bool offer(const FileEntry &entry, std::uint32_t file, const Sample &s, std::uint32_t index)
        {
            if (s.key == 0) {
                m_service.working.apply(usageSample(m_provider, entry, s), 0, 1);
                return true;
            }
            const KeyRef candidate{ s.key, s.totalTokens, s.timestampUs, file, index };
            bool inserted = false;
            KeyRef &kept = m_service.keys.insert(s.key, inserted);
            if (!inserted) {
                if (!ranksBefore(m_provider, candidate, kept, m_service.filePaths))
                    return true;
                const std::optional<std::pair<const FileEntry *, Sample>> before = sampleAt(kept.file, kept.index);
                if (!before)
                    return false;
                m_service.working.apply(usageSample(m_provider, *before->first, before->second), s.key, -1);
            }
            KeyRef &slot = *m_service.keys.find(s.key);
            slot = candidate;
            m_service.working.apply(usageSample(m_provider, entry, s), s.key, 1);
            return true;
        }

        /// Whether every sample that counted and went away was followed by its own line, finished.
        bool resolved()
        {
            for (const Unresolved &u : m_unresolved) {
                const KeyRef *kept = m_service.keys.find(u.key);
                if (!kept || kept->file != u.file || kept->total < u.total)
                    return false;
            }
            return true;
        }

    private:
        std::optional<std::pair<const FileEntry *, Sample>> sampleAt(std::uint32_t file, std::uint32_t index)
        {
            const auto it = m_service.files.find(m_service.filePaths[file]);
            if (it == m_service.files.end())
                return std::nullopt;
            const FileEntry &e = *it->second;
            if (index >= e.sampleCount) {
                if (index - e.sampleCount >= e.tail.size())
                    return std::nullopt;
                return std::pair(&e, e.tail[index - e.sampleCount]);
            }
            auto [cached, inserted] = m_decoded.try_emplace(file);
            if (inserted && !UsageIndexFile::readSamples(m_provider, e, cached->second))
                return std::nullopt;
            if (index >= cached->second.size())
                return std::nullopt;
            return std::pair(&e, cached->second[index]);
        }

        struct Unresolved {
            std::uint64_t key;
            std::uint32_t file;
            std::int64_t total;
        };
        Provider m_provider;
        ServiceIndex &m_service;
        std::vector<Unresolved> m_unresolved;
        std::unordered_map<std::uint32_t, std::vector<Sample>> m_decoded;
    };

    /// Every sample that counts, in time order (for callers that want the records themselves).
    std::shared_ptr<const std::vector<UsageSample>> history(Provider provider, ServiceIndex &service)
    {
        if (!service.keysReady)
            buildKeys(provider, service);
        auto out = std::make_shared<std::vector<UsageSample>>();
        countedSamples(provider, service,
            [&](const FileEntry &e, const Sample &s) { out->push_back(usageSample(provider, e, s)); });
        std::stable_sort(out->begin(), out->end(),
            [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; });
        return out;
    }

    /// The identity of the index file as last read or written, to tell whether another process wrote it since.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };

    // Stamps the file that is open, even if its path has been given to another file in the
    // meantime.
    std::optional<FileStamp> stampOf(int fd)
    {
        struct stat st {
        };
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return FileStamp{ std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            modificationNs(st) };
    }

    std::optional<FileStamp> stampOf(const std::filesystem::path &path)
    {
        struct stat st {
        };
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return FileStamp{ std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            modificationNs(st) };
    }

    /// The bytes of an index file of `size` bytes open at `fd`; nothing when it cannot be one. Memory stays in
    /// proportion to what an index holds whatever is in its place: a file larger than any index is not read, and
    /// one whose header is not an index's, or gives another size, is refused after its header. A file that
    /// changes while read is read short and then fails its checksum.
    std::optional<std::string> readIndexBytes(int fd, std::uint64_t size)
    {
        if (size < UsageIndexFile::headerBytes || size > UsageIndexFile::largestFileBytes)
            return std::nullopt;
        std::string bytes(UsageIndexFile::headerBytes, '\0');
        std::size_t got = 0;
        if (!readAt(fd, bytes.data(), bytes.size(), 0, got) || got != bytes.size()
            || UsageIndexFile::fileSize(bytes) != size)
            return std::nullopt;
        bytes.resize(std::size_t(size));
        const std::size_t rest = bytes.size() - UsageIndexFile::headerBytes;
        if (!readAt(fd, bytes.data() + UsageIndexFile::headerBytes, rest, UsageIndexFile::headerBytes, got))
            return std::nullopt;
        bytes.resize(UsageIndexFile::headerBytes + got);
        return bytes;
    }

    /// Opens the lock that one save at a time holds (beside `file`) and takes it; -1 with `error` set when it cannot
    /// be had, or, unless `wait`, when another process holds it now.
    int lockIndex(const std::filesystem::path &file, bool wait, std::error_code &error)
    {
        const std::string lockPath = file.native() + ".lock";
        FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.get() < 0) {
            error = lastError();
            return -1;
        }
        while (::flock(lock.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) {
                error = lastError();
                return -1;
            }
        }
        return lock.release();
    }

    /// Removes the copies that saves killed before their rename left beside `file`: regular files of this user named
    /// as save() names its copy (the index's name, a dot and six letters or digits), empty or beginning as an index
    /// does. Call with the save lock held, so that none of them is the copy a running save is writing.
    void removeStaleCopies(const std::filesystem::path &file)
    {
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        const std::string prefix = file.filename().native() + ".";
        DIR *dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        while (const dirent *item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)
                || !std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
                continue;
            const FileDescriptor copy(
                ::openat(::dirfd(dir), item->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            struct stat st {
            };
            if (copy.get() < 0 || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            char head[16];
            std::size_t got = 0;
            if (readAt(copy.get(), head, sizeof head, 0, got)
                && UsageIndexFile::mayBeCutShort(std::string_view(head, got)))
                ::unlinkat(::dirfd(dir), item->d_name, 0);
        }
        ::closedir(dir);
    }

    /// Takes into `mine` the entries of `theirs` it lacks: files another process has read, or that vanished before
    /// this one saw them. For a file both know, the entry that read further is kept.
    bool mergeFiles(Files &mine, const Files &theirs)
    {
        bool changed = false;
        for (const auto &[path, entry] : theirs) {
            // Sizes are compared only when device and inode agree. If this process read 500 bytes
            // of a file and the other 800, the other's entry is taken; if the inodes differ, the
            // entry already held stays.
            auto it = mine.find(path);
            if (it == mine.end()) {
                mine.emplace(path, entry);
                changed = true;
            } else if (it->second->device == entry->device && it->second->inode == entry->inode
                && entry->size > it->second->size && entry->fingerprint != 0) {
                it->second = entry;
                changed = true;
            }
        }
        return changed;
    }

    std::string journalPath(const std::filesystem::path &file)
    {
        return file.native() + ".journal";
    }

    /// What is on disk: the index file's header and head (or all of an older version's file), and its journal.
    struct DiskIndex {
        std::string bytes; ///< the header and head; a version 1 file whole
        std::uint32_t version = 0;
        std::uint64_t fileBytes = 0;
        std::optional<FileStamp> stamp;
    };

    std::optional<DiskIndex> readIndexHead(const std::filesystem::path &path)
    {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0)
            return std::nullopt;
        DiskIndex out;
        out.stamp = stampOf(file.get());
        struct stat st {
        };
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        const std::uint64_t size = std::uint64_t(st.st_size);
        if (size < UsageIndexFile::headerBytes || size > UsageIndexFile::largestFileBytes)
            return std::nullopt;
        std::string header(UsageIndexFile::headerBytes, '\0');
        std::size_t got = 0;
        if (!readAt(file.get(), header.data(), header.size(), 0, got) || got != header.size()
            || UsageIndexFile::fileSize(header) != size)
            return std::nullopt;
        out.version = UsageIndexFile::fileVersion(header).value_or(0);
        out.fileBytes = size;
        if (out.version != UsageIndexFile::version) {
            std::optional<std::string> whole = readIndexBytes(file.get(), size);
            if (!whole)
                return std::nullopt;
            out.bytes = std::move(*whole);
            return out;
        }
        const std::optional<std::uint64_t> head = UsageIndexFile::headSize(header);
        if (!head || *head > size)
            return std::nullopt;
        out.bytes.resize(std::size_t(*head));
        if (!readAt(file.get(), out.bytes.data(), out.bytes.size(), 0, got) || got != out.bytes.size())
            return std::nullopt;
        return out;
    }

    /// The records of the index file after its head, when the file is still the one `stamp` names.
    std::optional<std::string> readIndexRecords(
        const std::filesystem::path &path, const std::optional<FileStamp> &stamp, std::uint64_t from)
    {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0 || !stamp || stampOf(file.get()) != stamp || std::uint64_t(stamp->size) < from)
            return std::nullopt;
        std::string bytes(std::size_t(std::uint64_t(stamp->size) - from), '\0');
        std::size_t got = 0;
        if (!readAt(file.get(), bytes.data(), bytes.size(), from, got) || got != bytes.size())
            return std::nullopt;
        return bytes;
    }

    struct JournalStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t bytes = 0; ///< the good frames' end as last read or written
        friend bool operator==(const JournalStamp &, const JournalStamp &) = default;
    };

    /// The journal's bytes; nothing when there is none (or it cannot be read).
    std::optional<std::string> readJournal(const std::filesystem::path &file, JournalStamp &stamp)
    {
        const FileDescriptor fd(::open(journalPath(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0)
            return std::nullopt;
        struct stat st {
        };
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
            || std::uint64_t(st.st_size) > UsageIndexFile::largestFileBytes)
            return std::nullopt;
        stamp.device = std::uint64_t(st.st_dev);
        stamp.inode = std::uint64_t(st.st_ino);
        std::string bytes(std::size_t(st.st_size), '\0');
        std::size_t got = 0;
        if (!readAt(fd.get(), bytes.data(), bytes.size(), 0, got))
            return std::nullopt;
        bytes.resize(got);
        return bytes;
    }

    /// The journal as it is on disk now (its identity and size), to tell whether another process wrote it.
    std::optional<JournalStamp> journalStampOf(const std::filesystem::path &file)
    {
        struct stat st {
        };
        if (::stat(journalPath(file).c_str(), &st) != 0)
            return std::nullopt;
        return JournalStamp{ std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size) };
    }

    bool writeAll(int fd, std::string_view bytes)
    {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += std::size_t(n);
        }
        return true;
    }

    /// Applies a journal's deltas to contents read whole (their aggregates are made again by the caller).
    void applyDeltas(Contents &contents, const std::vector<Delta> &deltas)
    {
        for (const Delta &delta : deltas) {
            Files &files = contents.providers[std::size_t(delta.provider)].files;
            for (const std::string &path : delta.removed)
                files.erase(path);
            for (const Delta::ChangedFile &f : delta.files) {
                auto entry = std::make_shared<FileEntry>(f.entry);
                const auto it = files.find(f.path);
                if (f.keptBytes > 0) {
                    if (it == files.end() || it->second->records.size() < f.keptBytes)
                        continue;
                    entry->records = it->second->records.substr(0, std::size_t(f.keptBytes)) + f.entry.records;
                }
                files.insert_or_assign(f.path, std::move(entry));
            }
        }
    }

} // namespace

struct UsageIndex::Private {
    // Empty for an index made with the default constructor: refreshFromDisk() then does nothing
    // and save() fails with invalid_argument.
    std::filesystem::path file;
    LoadStatus loadStatus = LoadStatus::absent;

    std::mutex mutex; // guards the members below; never held while log files are read
    std::uint64_t epoch = newEpoch();
    /// The epoch of the file as last read or written; differs from `epoch` after forget().
    std::uint64_t fileEpoch = 0;
    bool forgotten = false;
    /// The index file as last read or written, and its journal.
    std::optional<FileStamp> stamp;
    bool copiesRemoved = false; ///< the copies left by killed saves are gone
    std::uint64_t generation = 0;
    std::optional<JournalStamp> journalStamp;
    std::uint64_t journalValid = 0; ///< where the next frame goes; 0: the journal must be started again
    /// The head as read, while the records are still on disk.
    std::string headBytes;
    bool recordsLoaded = true;
    /// The next save writes the whole file, not a frame of the journal.
    bool needsWhole = true;
    std::array<ServiceIndex, 2> providers;
    /// Bumped when entries come from another process's file, or history is forgotten, while an update may run.
    std::array<std::uint64_t, 2> changes{};
    std::uint64_t forgetCount = 0;
    /// Set by forget(): the next update of each service also drops the files it finds gone.
    std::array<bool, 2> forgetPending{};

    void resetServices()
    {
        for (std::size_t p = 0; p < providers.size(); ++p) {
            providers[p] = ServiceIndex{};
            providers[p].working.reset(Provider(p), distantPast);
            ++changes[p];
        }
        recordsLoaded = true;
        headBytes.clear();
        needsWhole = true;
    }

    /// Takes the head of an index file (and its journal) as this index's state; the records stay on disk.
    bool loadHead(const DiskIndex &disk)
    {
        std::optional<Contents> contents = UsageIndexFile::decodeHead(disk.bytes);
        if (!contents)
            return false;
        resetServices();
        epoch = fileEpoch = contents->epoch;
        generation = contents->generation;
        stamp = disk.stamp;
        headBytes = disk.bytes;
        recordsLoaded = true;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            ServiceIndex &service = providers[p];
            service.files = std::move(contents->providers[p].files);
            service.working.take(
                std::move(contents->providers[p].aggregates), std::move(contents->providers[p].recentKeys));
            for (const auto &[path, entry] : service.files)
                recordsLoaded = recordsLoaded && entry->sampleCount == 0;
        }
        if (recordsLoaded)
            headBytes.clear();
        needsWhole = false;
        JournalStamp js;
        journalStamp.reset();
        journalValid = 0;
        if (const std::optional<std::string> journal = readJournal(file, js)) {
            std::size_t valid = 0;
            const std::vector<Delta> deltas = UsageIndexFile::decodeJournal(*journal, epoch, generation, valid);
            js.bytes = journal->size();
            journalStamp = js;
            journalValid = valid;
            for (const Delta &delta : deltas)
                applyHeadDelta(delta);
        }
        return true;
    }

    /// A journal frame on a state whose records may still be on disk: files and rows as the frame gives them.
    void applyHeadDelta(const Delta &delta)
    {
        ServiceIndex &service = providers[std::size_t(delta.provider)];
        service.reclaim();
        for (const std::string &path : delta.removed)
            service.files.erase(path);
        for (const Delta::ChangedFile &f : delta.files) {
            auto entry = std::make_shared<FileEntry>(f.entry);
            const auto it = service.files.find(f.path);
            if (recordsLoaded) {
                if (f.keptBytes > 0 && it != service.files.end() && it->second->records.size() >= f.keptBytes)
                    entry->records = it->second->records.substr(0, std::size_t(f.keptBytes)) + f.entry.records;
            } else {
                service.pending.push_back(f);
                entry->records.clear();
            }
            service.files.insert_or_assign(f.path, std::move(entry));
        }
        service.working.applyDelta(delta);
        service.keysReady = false;
        service.changed();
    }

    /// Brings the records into memory (they are needed to change anything). False when they cannot be read.
    bool loadRecords()
    {
        if (recordsLoaded)
            return true;
        std::optional<Contents> base = UsageIndexFile::decodeHead(headBytes);
        const std::optional<std::string> records = readIndexRecords(file, stamp, headBytes.size());
        if (!base || !records || !UsageIndexFile::decodeRecords(headBytes, *records, *base))
            return false;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            ServiceIndex &service = providers[p];
            std::unordered_map<std::string, std::string> bytes;
            for (const auto &[path, entry] : base->providers[p].files)
                bytes.emplace(path, entry->records);
            for (const Delta::ChangedFile &f : service.pending) {
                std::string &b = bytes[f.path];
                b = (f.keptBytes > 0 && b.size() >= f.keptBytes ? b.substr(0, std::size_t(f.keptBytes)) : std::string())
                    + f.entry.records;
            }
            service.pending.clear();
            for (auto &[path, entry] : service.files) {
                auto filled = std::make_shared<FileEntry>(*entry);
                const auto it = bytes.find(path);
                filled->records = it == bytes.end() ? std::string() : std::move(it->second);
                std::vector<Sample> check;
                if (!UsageIndexFile::readSamples(Provider(p), *filled, check) || check.size() != filled->sampleCount)
                    return false;
                entry = std::move(filled);
            }
            service.keysReady = false;
        }
        recordsLoaded = true;
        headBytes.clear();
        headBytes.shrink_to_fit();
        // Reading the file whole once more took several times what stays: that goes back to the system.
        returnFreedMemory();
        return true;
    }

    /// Reads what is on disk whole: the file with its records and its journal applied. Nothing when there is no
    /// good file.
    std::optional<Contents> readDisk(
        std::optional<FileStamp> &diskStamp, std::optional<JournalStamp> &diskJournal, std::uint64_t &diskValid)
    {
        const std::optional<DiskIndex> disk = readIndexHead(file);
        if (!disk || disk->version != UsageIndexFile::version)
            return std::nullopt;
        std::optional<Contents> contents = UsageIndexFile::decodeHead(disk->bytes);
        const std::optional<std::string> records = readIndexRecords(file, disk->stamp, disk->bytes.size());
        if (!contents || !records || !UsageIndexFile::decodeRecords(disk->bytes, *records, *contents))
            return std::nullopt;
        diskStamp = disk->stamp;
        diskJournal.reset();
        diskValid = 0;
        JournalStamp js;
        if (const std::optional<std::string> journal = readJournal(file, js)) {
            std::size_t valid = 0;
            applyDeltas(
                *contents, UsageIndexFile::decodeJournal(*journal, contents->epoch, contents->generation, valid));
            js.bytes = journal->size();
            diskJournal = js;
            diskValid = valid;
        }
        return contents;
    }

    /// Takes what another process saved since this one last read or wrote the file. Called with `mutex` held and
    /// the records in memory.
    void adopt(Contents &contents)
    {
        if (contents.epoch != fileEpoch && !forgotten) {
            // The other process forgot history: so does this one.
            for (ServiceIndex &p : providers) {
                std::erase_if(p.files, [](const auto &item) { return !item.second->present; });
                p.needsRederive = true;
            }
            ++forgetCount;
            epoch = contents.epoch;
            fileEpoch = contents.epoch;
        }
        generation = contents.generation;
        needsWhole = true;
        if (contents.epoch != epoch)
            return;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            if (mergeFiles(providers[p].files, contents.providers[p].files)) {
                providers[p].needsRederive = true;
                ++changes[p];
            }
        }
    }

    /// Whether the file or its journal changed on disk since this index last read or wrote them.
    bool diskChanged() const
    {
        if (file.empty())
            return false;
        const std::optional<FileStamp> now = stampOf(file);
        if (!now)
            return false;
        if (now != stamp)
            return true;
        const std::optional<JournalStamp> journal = journalStampOf(file);
        return journal && journal != journalStamp;
    }

    /// Reads the file again when another process has written it since. Called with `mutex` held.
    void refreshFromDisk()
    {
        if (!diskChanged())
            return;
        const bool clean = !needsWhole && std::all_of(providers.begin(), providers.end(), [](const ServiceIndex &s) {
            return s.dirtyFiles.empty() && s.removedFiles.empty() && !s.working.dirty() && !s.needsRederive;
        });
        if (clean && !forgotten) {
            // Nothing of this one's own to keep: the other's file as it stands.
            if (const std::optional<DiskIndex> disk = readIndexHead(file);
                disk && disk->version == UsageIndexFile::version && disk->stamp && loadHead(*disk)) {
                return;
            }
        }
        if (!loadRecords()) {
            // The records this state was loaded with are gone from disk: the other's file is all there is.
            if (const std::optional<DiskIndex> disk = readIndexHead(file); !disk || !loadHead(*disk))
                resetServices();
            return;
        }
        std::optional<FileStamp> diskStamp;
        std::optional<JournalStamp> diskJournal;
        std::uint64_t diskValid = 0;
        if (std::optional<Contents> contents = readDisk(diskStamp, diskJournal, diskValid)) {
            adopt(*contents);
            stamp = diskStamp;
            journalStamp = diskJournal;
            journalValid = 0;
        }
    }

    /// Brings the records in, or failing that starts again from what is on disk, or from nothing.
    void needRecords()
    {
        if (loadRecords())
            return;
        std::optional<FileStamp> diskStamp;
        std::optional<JournalStamp> diskJournal;
        std::uint64_t diskValid = 0;
        std::optional<Contents> contents = readDisk(diskStamp, diskJournal, diskValid);
        resetServices();
        if (!contents)
            return;
        epoch = fileEpoch = contents->epoch;
        generation = contents->generation;
        stamp = diskStamp;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            providers[p].files = std::move(contents->providers[p].files);
            providers[p].needsRederive = true;
        }
    }

    /// The whole file form of this index.
    Contents contents()
    {
        Contents c;
        c.epoch = epoch;
        c.generation = generation;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            c.providers[p].files = providers[p].files;
            c.providers[p].aggregates = providers[p].view();
            c.providers[p].recentKeys = providers[p].working.recentKeys;
        }
        return c;
    }

    /// The frames of what changed since the last save.
    std::string frames()
    {
        std::string out;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            ServiceIndex &service = providers[p];
            if (service.dirtyFiles.empty() && service.removedFiles.empty() && !service.working.dirty())
                continue;
            service.reclaim();
            Delta delta;
            delta.provider = Provider(p);
            delta.removed.assign(service.removedFiles.begin(), service.removedFiles.end());
            for (const auto &[path, kept] : service.dirtyFiles) {
                const auto it = service.files.find(path);
                if (it == service.files.end())
                    continue;
                Delta::ChangedFile &f = delta.files.emplace_back();
                f.path = path;
                f.entry = *it->second;
                if (kept && kept->bytes <= f.entry.records.size()) {
                    f.keptSamples = kept->samples;
                    f.keptBytes = kept->bytes;
                    f.entry.records.erase(0, std::size_t(kept->bytes));
                }
            }
            service.working.changes(delta);
            out += UsageIndexFile::encodeFrame(delta, generation);
        }
        return out;
    }

    void saved()
    {
        for (ServiceIndex &service : providers) {
            service.dirtyFiles.clear();
            service.removedFiles.clear();
            service.working.saved();
        }
        needsWhole = false;
        forgotten = false;
        fileEpoch = epoch;
    }
};

UsageIndex::UsageIndex()
    : d(std::make_unique<Private>())
{
    d->resetServices();
}

// Defined here, where Private is complete, because std::unique_ptr needs the full type to destroy
// it. A moved-from index holds a null `d` and may only be destroyed or assigned to.
UsageIndex::UsageIndex(UsageIndex &&) noexcept = default;
UsageIndex &UsageIndex::operator=(UsageIndex &&) noexcept = default;
UsageIndex::~UsageIndex() = default;

UsageIndex UsageIndex::open(const std::filesystem::path &file)
{
    UsageIndex index;
    Private &d = *index.d;
    d.file = file;
    d.fileEpoch = d.epoch;
    // A save killed before its rename leaves its copy behind; unless another process is saving right now (its copy
    // is not stale), those go.
    {
        std::error_code error;
        if (std::filesystem::is_directory(file.has_parent_path() ? file.parent_path() : ".", error)) {
            if (const FileDescriptor lock(lockIndex(file, false, error)); lock.get() >= 0) {
                removeStaleCopies(file);
                d.copiesRemoved = true;
            }
        }
    }
    const std::optional<DiskIndex> disk = readIndexHead(file);
    if (!disk) {
        d.loadStatus = std::filesystem::exists(file) ? LoadStatus::rebuilt : LoadStatus::absent;
        return index;
    }
    if (disk->version == UsageIndexFile::version && d.loadHead(*disk)) {
        d.loadStatus = LoadStatus::loaded;
        return index;
    }
    if (std::optional<Contents> legacy
        = disk->version == 1 ? UsageIndexFile::decodeLegacy(disk->bytes) : std::nullopt) {
        // What deleted logs left in it is kept; the rest is read again, with what this version keeps.
        d.epoch = d.fileEpoch = legacy->epoch;
        d.stamp = disk->stamp;
        for (std::size_t p = 0; p < d.providers.size(); ++p) {
            d.providers[p].files = std::move(legacy->providers[p].files);
            d.providers[p].needsRederive = true;
        }
        d.needsWhole = true;
        d.loadStatus = LoadStatus::converted;
        return index;
    }
    d.loadStatus = LoadStatus::rebuilt;
    return index;
}

UsageIndex::LoadStatus UsageIndex::loadStatus() const
{
    return d->loadStatus;
}

const std::filesystem::path &UsageIndex::file() const
{
    return d->file;
}

namespace
{

    /// Step 1: the log files to look at, and the places they were looked for.
    struct Listing {
        std::vector<LogFileInfo> files;
        /// With a watch, the paths that changed (a folder with everything below it); empty: every root.
        std::vector<std::string> scopes;
        bool everything = true;
    };

    Listing listFiles(
        const std::vector<std::filesystem::path> &roots, const UsageIndexOptions &options, UsageIndexResult &result)
    {
        Listing listing;
        std::vector<LogFileInfo> &listed = listing.files;
        if (options.changed) {
            listing.everything = false;
            for (const std::filesystem::path &path : *options.changed) {
                struct stat st {
                };
                if (lstatLongPath(path.native(), st) == 0 && S_ISDIR(st.st_mode)) {
                    std::size_t folders = 0;
                    std::vector<LogFileInfo> below = listLogFiles({ path }, true, folders);
                    result.unreadableFolders += folders;
                    std::move(below.begin(), below.end(), std::back_inserter(listed));
                } else if (lstatLongPath(path.native(), st) == 0 && S_ISREG(st.st_mode)) {
                    const std::string_view name = path.native();
                    const bool compressed = name.ends_with(".jsonl.zst");
                    const std::filesystem::path base = path.filename();
                    if ((compressed || name.ends_with(".jsonl")) && !base.native().starts_with('.'))
                        listed.push_back(LogFileInfo{ path.native(), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                            std::int64_t(st.st_size), modificationNs(st), compressed, changeNs(st) });
                }
                listing.scopes.push_back(path.lexically_normal().native());
                while (listing.scopes.back().size() > 1 && listing.scopes.back().back() == '/')
                    listing.scopes.back().pop_back();
            }
        } else {
            listed = listLogFiles(roots, true, result.unreadableFolders);
        }

        // While a log is being compressed in place both forms are there: the plain one counts until it is gone.
        if (std::any_of(listed.begin(), listed.end(), [](const LogFileInfo &f) { return f.compressed; })) {
            std::unordered_set<std::string_view> plain;
            for (const LogFileInfo &f : listed) {
                if (!f.compressed)
                    plain.insert(f.path);
            }
            std::erase_if(listed, [&plain](const LogFileInfo &f) {
                if (!f.compressed)
                    return false;
                const std::string sibling = f.path.substr(0, f.path.size() - 4);
                struct stat st {
                };
                return plain.contains(sibling) || (lstatLongPath(sibling, st) == 0 && S_ISREG(st.st_mode));
            });
        }
        return listing;
    }

    /// The entries of `files` in the places a listing looked: every entry, or those below its scopes (found by
    /// range, so that a watched refresh looks at what changed and not at every file).
    template <typename Each>
    void entriesInScope(const Files &files, const Listing &listing, Each each)
    {
        if (listing.everything) {
            for (const auto &item : files)
                each(item);
            return;
        }
        std::set<std::string_view> done;
        for (const std::string &scope : listing.scopes) {
            const auto exact = files.find(scope);
            if (exact != files.end() && done.insert(exact->first).second)
                each(*exact);
            const std::string below = scope == "/" ? scope : scope + "/";
            for (auto it = files.lower_bound(below); it != files.end() && it->first.starts_with(below); ++it) {
                if (done.insert(it->first).second)
                    each(*it);
            }
        }
    }

    /// A log file an update reads.
    struct Job {
        const LogFileInfo *info = nullptr;
        std::shared_ptr<const FileEntry> old; ///< the entry of its name
        /// For a name the index did not know: the name the same file may have had before, in the same folder, and
        /// its entry. Whether it is that log, its first bytes tell when it is read.
        std::string renamedFrom;
        std::shared_ptr<const FileEntry> renamed;
        ReadOutcome outcome;

        const FileEntry *comparedWith() const { return old ? old.get() : renamed.get(); }
    };

    std::string_view folderOf(std::string_view path)
    {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }

    /// Finds, for each log listed under a new name, the entry of a name it had before: the same file (device and
    /// inode) in the same folder, no longer found under that name (`vanished`, or gone at an earlier update).
    void findRenames(std::vector<Job> &jobs, const Files &files, const std::vector<std::string> &vanished)
    {
        if (std::none_of(jobs.begin(), jobs.end(), [](const Job &job) { return !job.old; }))
            return;
        std::multimap<std::pair<std::uint64_t, std::uint64_t>, Files::const_iterator> gone;
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it->second->present)
                gone.emplace(std::pair(it->second->device, it->second->inode), it);
        }
        for (const std::string &path : vanished) {
            const auto it = files.find(path);
            if (it != files.end())
                gone.emplace(std::pair(it->second->device, it->second->inode), it);
        }
        if (gone.empty())
            return;
        for (Job &job : jobs) {
            if (job.old)
                continue;
            const auto [begin, end] = gone.equal_range(std::pair(job.info->device, job.info->inode));
            for (auto candidate = begin; candidate != end; ++candidate) {
                if (folderOf(candidate->second->first) == folderOf(job.info->path)) {
                    job.renamedFrom = candidate->second->first;
                    job.renamed = candidate->second->second;
                    break;
                }
            }
        }
    }

    /// Step 2: what the listing says changed against the index.
    struct Diff {
        std::vector<Job> jobs;
        std::vector<std::string> reappeared;
        std::vector<std::string> vanished;
        bool forgetGone = false;
        bool empty() const { return jobs.empty() && reappeared.empty() && vanished.empty() && !forgetGone; }
    };

    Diff diff(const ServiceIndex &state, const Listing &listing)
    {
        Diff out;
        std::size_t matchedPresent = 0;
        for (const LogFileInfo &f : listing.files) {
            auto it = state.files.find(f.path);
            if (it == state.files.end()) {
                out.jobs.emplace_back().info = &f;
                continue;
            }
            const FileEntry &e = *it->second;
            if (e.present)
                ++matchedPresent;
            if (unchangedSince(e, f)) {
                if (!e.present)
                    out.reappeared.push_back(f.path);
                continue;
            }
            Job &job = out.jobs.emplace_back();
            job.info = &f;
            job.old = it->second;
        }
        // Files gone from disk: present entries in the places looked at that the listing did not find.
        std::size_t presentInScope = 0;
        entriesInScope(state.files, listing, [&](const auto &item) { presentInScope += item.second->present; });
        if (matchedPresent < presentInScope) {
            std::unordered_set<std::string_view> seen;
            seen.reserve(listing.files.size());
            for (const LogFileInfo &f : listing.files)
                seen.insert(f.path);
            entriesInScope(state.files, listing, [&](const auto &item) {
                if (item.second->present && !seen.contains(item.first))
                    out.vanished.push_back(item.first);
            });
        }
        return out;
    }

    /// Step 3: reads the files that changed, the largest first and several at once.
    void readAll(Provider provider, std::vector<Job> &jobs, const UsageIndexOptions &options)
    {
        std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.info->size > b.info->size; });
        UsageIndexProgress progress;
        progress.filesTotal = jobs.size();
        for (const Job &job : jobs)
            progress.bytesTotal += std::uint64_t(std::max<std::int64_t>(0, job.info->size));
        if (options.progress && !jobs.empty())
            options.progress(progress);

        std::mutex progressMutex;
        std::atomic<std::size_t> next{ 0 };
        const auto work = [&] {
            EntryBuilder builder;
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= jobs.size())
                    return;
                Job &job = jobs[i];
                if (cancelled(options.cancel)) {
                    job.outcome.status = ReadStatus::cancelled;
                } else {
                    job.outcome = readFile(provider, *job.info, job.comparedWith(), builder, options.cancel);
                }
                const std::lock_guard lock(progressMutex);
                if (job.outcome.status == ReadStatus::cancelled)
                    continue;
                ++progress.filesDone;
                progress.bytesDone += std::uint64_t(std::max<std::int64_t>(0, job.info->size));
                if (options.progress)
                    options.progress(progress);
            }
        };
        unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
        if (threads <= 1) {
            work();
        } else {
            std::vector<std::jthread> workers;
            workers.reserve(threads - 1);
            for (unsigned t = 1; t < threads; ++t)
                workers.emplace_back(work);
            work();
        }
    }

    bool hasSamples(const FileEntry &e)
    {
        return e.sampleCount > 0 || !e.tail.empty();
    }

    /// Step 4: brings what was read into the index, adding the new samples to the aggregates where that can be done
    /// alone, making them again from every record where it cannot. Called with the index's lock held.
    void merge(Provider provider, ServiceIndex &state, Diff &diff, bool stale, UsageIndexResult &result)
    {
        state.reclaim();
        state.working.beginBatch();
        Files &files = state.files;
        bool rederive = stale || state.needsRederive;
        for (const std::string &path : diff.reappeared) {
            auto &entry = files.find(path)->second;
            auto back = std::make_shared<FileEntry>(*entry);
            back->present = true;
            entry = std::move(back);
            state.markFile(path, entry.get(), false);
        }
        // Files gone from disk keep what they contributed. One still there but no longer below the folders looked
        // at (a variable such as CODEX_HOME now names other folders, another home folder was chosen) is not history
        // the tools deleted: it stops counting, and is read again should its folder come back.
        for (const std::string &path : diff.vanished) {
            const auto it = files.find(path);
            if (it == files.end())
                continue;
            struct stat st {
            };
            if (lstatLongPath(path, st) == 0 && S_ISREG(st.st_mode)) {
                rederive = rederive || hasSamples(*it->second);
                files.erase(it);
                state.markRemoved(path);
            } else {
                auto gone = std::make_shared<FileEntry>(*it->second);
                gone->present = false;
                it->second = std::move(gone);
                state.markFile(path, it->second.get(), false);
            }
        }

        if (!rederive && !state.keysReady)
            buildKeys(provider, state);
        Merger merger(provider, state);
        for (Job &job : diff.jobs) {
            const std::string &path = job.info->path;
            switch (job.outcome.status) {
            case ReadStatus::read: {
                const auto current = files.find(path);
                const std::shared_ptr<const FileEntry> old = current == files.end() ? nullptr : current->second;
                // Changed by another process meanwhile: made again below.
                rederive = rederive || old != job.old;
                const std::uint32_t file = state.fileId(path);
                // Read on from the entry of the name it had: the old name's entry goes below, and with it what
                // it counted.
                rederive = rederive || (job.renamed && job.outcome.resumed);
                const bool resumed = job.outcome.resumed && old;
                if (!rederive && resumed) {
                    for (std::uint32_t j = 0; j < old->tail.size(); ++j)
                        merger.remove(*old, file, old->tail[j], old->sampleCount + std::uint32_t(j));
                } else if (old && hasSamples(*old)) {
                    rederive = true;
                }
                state.markFile(path, old.get(), !resumed);
                files.insert_or_assign(path, job.outcome.entry);
                if (!rederive) {
                    const std::uint32_t base = resumed ? old->sampleCount : 0;
                    for (std::uint32_t i = 0; i < job.outcome.added.size() && !rederive; ++i)
                        rederive = !merger.offer(*job.outcome.entry, file, job.outcome.added[i], base + i);
                }
                result.bytesRead += job.outcome.bytes;
                ++result.filesRead;
                break;
            }
            case ReadStatus::gone:
                if (job.old && job.old->present) {
                    auto gone = std::make_shared<FileEntry>(*job.old);
                    gone->present = false;
                    files.insert_or_assign(path, gone);
                    state.markFile(path, gone.get(), false);
                }
                break;
            case ReadStatus::unreadable:
                // What it gave before still counts; it is read again next time.
                ++result.unreadableFiles;
                if (job.outcome.largeWindow)
                    ++result.largeWindowFiles;
                if (!job.old)
                    ++result.files;
                break;
            case ReadStatus::cancelled:
                result.cancelled = true;
                break;
            }
        }
        rederive = rederive || !merger.resolved();
        state.working.endBatch();

        // A log renamed in its folder is the same log: once read under its new name, the entry of the old one goes.
        for (const Job &job : diff.jobs) {
            if (job.renamedFrom.empty() || job.outcome.status != ReadStatus::read || !job.outcome.sameStart)
                continue;
            const auto it = files.find(job.renamedFrom);
            if (it != files.end() && !it->second->present) {
                rederive = rederive || hasSamples(*it->second);
                state.markRemoved(it->first);
                files.erase(it);
            }
        }

        // A log moved to the archive or compressed in place is the same log under the same name: the entry of the
        // place it left goes.
        {
            std::unordered_set<std::string_view> presentStems;
            for (const auto &[path, entry] : files) {
                if (entry->present)
                    presentStems.insert(stem(path));
            }
            for (auto it = files.begin(); it != files.end();) {
                if (!it->second->present && presentStems.contains(stem(it->first))) {
                    rederive = rederive || hasSamples(*it->second);
                    state.markRemoved(it->first);
                    it = files.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (diff.forgetGone) {
            for (auto it = files.begin(); it != files.end();) {
                if (!it->second->present) {
                    rederive = rederive || hasSamples(*it->second);
                    state.markRemoved(it->first);
                    it = files.erase(it);
                } else {
                    ++it;
                }
            }
        }
        state.needsRederive = rederive;
        state.changed();
    }

} // namespace

UsageIndexResult UsageIndex::update(
    Provider provider, const std::vector<std::filesystem::path> &roots, const UsageIndexOptions &options)
{
    const std::size_t p = std::size_t(provider);
    {
        const std::lock_guard lock(d->mutex);
        d->refreshFromDisk();
    }

    UsageIndexResult result;
    const Listing listing = listFiles(roots, options, result);

    Diff changes;
    std::uint64_t seen = 0;
    std::uint64_t forgetCount = 0;
    {
        const std::lock_guard lock(d->mutex);
        seen = d->changes[p];
        changes = diff(d->providers[p], listing);
        const bool forgetGone = std::exchange(d->forgetPending[p], false);
        // Anything to change needs the records in memory (an unchanged refresh needs only the aggregates).
        if (!changes.empty() || forgetGone || d->providers[p].needsRederive) {
            // Its entries are now those with their records.
            d->needRecords();
            changes = diff(d->providers[p], listing);
            findRenames(changes.jobs, d->providers[p].files, changes.vanished);
        }
        changes.forgetGone = forgetGone;
        seen = d->changes[p];
        forgetCount = d->forgetCount;
    }

    if (!changes.jobs.empty())
        readAll(provider, changes.jobs, options);

    const std::lock_guard lock(d->mutex);
    ServiceIndex &state = d->providers[p];
    if (!changes.empty() || state.needsRederive) {
        // Forgotten, or given another process's entries, while this update read: the aggregates are made again.
        const bool stale = d->changes[p] != seen || d->forgetCount != forgetCount;
        if (d->forgetCount != forgetCount)
            changes.forgetGone = true;
        merge(provider, state, changes, stale, result);
        if (state.needsRederive) {
            rederive(provider, state, defaultRecentStart(options.now, state));
            d->needsWhole = true;
        }
    }
    for (const auto &[path, entry] : state.files)
        ++(entry->present ? result.files : result.keptFiles);

    // Step 5: publish. The recent records move on with the clock; the rest is shared until something changes.
    {
        const Instant start = defaultRecentStart(options.now, state);
        if (start >= state.view().recentSince + std::chrono::hours(1)) {
            state.changed();
            state.working.trimRecent(start);
        }
    }
    result.aggregates = state.publish();
    if (options.samples) {
        if (!state.samples) {
            d->needRecords();
            state.samples = history(provider, state);
        }
        result.samples = state.samples;
    }
    result.isPartial = result.cancelled || result.unreadableFiles > 0 || result.unreadableFolders > 0;
    return result;
}

std::shared_ptr<const UsageAggregates> UsageIndex::aggregates(Provider provider) const
{
    const std::lock_guard lock(d->mutex);
    return d->providers[std::size_t(provider)].publish();
}

void UsageIndex::forEachRecord(Provider provider,
    const std::function<void(const std::string &log, std::uint64_t key, const UsageSample &sample)> &each)
{
    const std::lock_guard lock(d->mutex);
    d->needRecords();
    ServiceIndex &service = d->providers[std::size_t(provider)];
    if (!service.keysReady)
        buildKeys(provider, service);
    std::vector<Sample> samples;
    for (const auto &[path, entry] : service.files) {
        const std::uint32_t file = service.fileId(path);
        allSamples(provider, *entry, samples);
        for (std::uint32_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            if (s.key != 0) {
                const KeyRef *kept = service.keys.find(s.key);
                if (!kept || kept->file != file || kept->index != i)
                    continue;
            }
            each(path, s.key, usageSample(provider, *entry, s));
        }
    }
}

bool UsageIndex::save(std::error_code &error, SaveMode mode)
{
    error.clear();
    if (d->file.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const std::filesystem::path folder = d->file.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return false;
    }

    // One writer at a time: each reads what the last one wrote and adds to it.
    const FileDescriptor lockFile(lockIndex(d->file, true, error));
    if (lockFile.get() < 0)
        return false;
    // What saves killed earlier left, should open() have found another process saving.
    if (!std::exchange(d->copiesRemoved, true))
        removeStaleCopies(d->file);

    const std::lock_guard lock(d->mutex);
    if (d->diskChanged()) {
        d->needRecords();
        std::optional<FileStamp> diskStamp;
        std::optional<JournalStamp> diskJournal;
        std::uint64_t diskValid = 0;
        if (std::optional<Contents> contents = d->readDisk(diskStamp, diskJournal, diskValid)) {
            if (!d->forgotten)
                d->adopt(*contents);
        }
        d->needsWhole = true;
    }
    for (std::size_t p = 0; p < d->providers.size(); ++p) {
        ServiceIndex &service = d->providers[p];
        if (service.needsRederive) {
            d->needRecords();
            rederive(Provider(p), service, defaultRecentStart(std::nullopt, service));
            d->needsWhole = true;
        }
    }
    const bool exists = stampOf(d->file).has_value();
    std::string frames;
    if (!d->needsWhole && exists && mode != SaveMode::whole) {
        frames = d->frames();
        if (frames.empty())
            return true;
    }
    // The whole file now and then: when the journal has grown to a quarter of it, and when asked (at quit).
    const std::uint64_t wholeBytes = d->stamp ? std::uint64_t(std::max<std::int64_t>(0, d->stamp->size)) : 0;
    // A journal gone or replaced behind this index's back is started again with the whole file.
    const std::optional<JournalStamp> journalNow = journalStampOf(d->file);
    const bool journalAsLeft = journalNow && d->journalStamp && journalNow->device == d->journalStamp->device
        && journalNow->inode == d->journalStamp->inode && journalNow->bytes >= d->journalValid;
    const bool whole = d->needsWhole || !exists || mode == SaveMode::whole || d->journalValid == 0 || !journalAsLeft
        || d->journalValid + frames.size() > std::max<std::uint64_t>(std::uint64_t(1) << 20, wholeBytes / 4);

    if (!whole) {
        const FileDescriptor journal(
            ::open(journalPath(d->file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        // A frame cut short by a crash is dropped before the next is appended.
        if (journal.get() < 0 || ::ftruncate(journal.get(), off_t(d->journalValid)) != 0
            || ::lseek(journal.get(), off_t(d->journalValid), SEEK_SET) < 0 || !writeAll(journal.get(), frames)
            || ::fdatasync(journal.get()) != 0) {
            error = lastError();
            return false;
        }
        d->journalValid += frames.size();
        struct stat st {
        };
        if (::fstat(journal.get(), &st) == 0)
            d->journalStamp = JournalStamp{ std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), d->journalValid };
        d->saved();
        return true;
    }

    if (!d->recordsLoaded)
        d->needRecords();
    const std::uint64_t previousGeneration = d->generation;
    d->generation = newEpoch();
    const std::string bytes = UsageIndexFile::encode(d->contents());
    std::string temp = d->file.native() + ".XXXXXX";
    const FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    const auto fail = [&](std::error_code code) {
        if (out.get() >= 0)
            ::unlink(temp.c_str());
        d->generation = previousGeneration;
        error = code;
        return false;
    };
    if (out.get() < 0)
        return fail(lastError());
    if (!writeAll(out.get(), bytes) || ::fsync(out.get()) != 0)
        return fail(lastError());
    const std::optional<FileStamp> writtenStamp = stampOf(out.get());
    if (::rename(temp.c_str(), d->file.c_str()) != 0)
        return fail(lastError());
    d->stamp = writtenStamp;
    // The journal starts again after the new file. Should this be cut short, the old journal's frames name the old
    // file's generation and are ignored: the new file holds them already.
    const std::string header = UsageIndexFile::journalHeader(d->epoch, d->generation);
    d->journalValid = 0;
    d->journalStamp.reset();
    const FileDescriptor journal(
        ::open(journalPath(d->file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (journal.get() >= 0 && ::ftruncate(journal.get(), 0) == 0 && writeAll(journal.get(), header)
        && ::fdatasync(journal.get()) == 0) {
        d->journalValid = header.size();
        struct stat st {
        };
        if (::fstat(journal.get(), &st) == 0)
            d->journalStamp = JournalStamp{ std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), d->journalValid };
    }
    d->saved();
    return true;
}

void UsageIndex::forget()
{
    const std::lock_guard lock(d->mutex);
    d->needRecords();
    for (std::size_t p = 0; p < d->providers.size(); ++p) {
        ServiceIndex &service = d->providers[p];
        for (auto it = service.files.begin(); it != service.files.end();) {
            if (!it->second->present) {
                service.markRemoved(it->first);
                it = service.files.erase(it);
            } else {
                ++it;
            }
        }
        service.needsRederive = true;
        service.changed();
    }
    ++d->forgetCount;
    d->forgetPending.fill(true);
    d->epoch = newEpoch();
    d->forgotten = true;
    d->needsWhole = true;
}

} // namespace tokavane
