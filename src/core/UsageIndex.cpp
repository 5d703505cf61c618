// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndex.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/LogFileList.h"
#include "core/LogLineReader.h"
#include "core/LongPath.h"
#include "core/Saturating.h"
#include "core/UsageIndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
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

    class FileDescriptor
    {
    public:
        explicit FileDescriptor(int fd = -1)
            : m_fd(fd)
        {
        }
        ~FileDescriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        FileDescriptor(const FileDescriptor &) = delete;
        FileDescriptor &operator=(const FileDescriptor &) = delete;
        int get() const { return m_fd; }
        int release()
        {
            const int fd = m_fd;
            m_fd = -1;
            return fd;
        }

    private:
        int m_fd;
    };

    std::error_code lastError()
    {
        return std::error_code(errno, std::generic_category());
    }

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
        void start(Provider provider, const std::string &path, FileEntry &entry)
        {
            m_provider = provider;
            m_path = &path;
            m_entry = &entry;
            m_codex.previousTotal = entry.previousTotal;
            m_codex.model = entry.stateModel == 0 ? std::string() : entry.models[entry.stateModel - 1];
            m_codex.project = label(entry, entry.stateProject);
            m_codex.sessionId = label(entry, entry.stateSession);
            m_codex.rolloutId = entry.stateRollout;
            m_codex.responseId = entry.stateResponse;
            m_mergeKeys = true;
            m_byKey.clear();
            if (provider == Provider::claude) {
                for (std::size_t i = 0; i < entry.samples.size(); ++i)
                    m_byKey.emplace(entry.samples[i].key, i);
            }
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
                    const auto [it, inserted] = m_byKey.emplace(hash, m_entry->samples.size());
                    if (!inserted) {
                        Sample &kept = m_entry->samples[it->second];
                        if (sample.totalTokens > kept.totalTokens
                            || (sample.totalTokens == kept.totalTokens && sample.timestampUs < kept.timestampUs))
                            kept = sample;
                        return;
                    }
                }
                m_entry->samples.push_back(sample);
            } else {
                if (!LineFilter::maySelect(text, CodexUsageParser::lineShapes)
                    && !LineFilter::maySelect(text, CodexUsageParser::turnContextShape))
                    return;
                if (CodexUsageParser::readLine(text, true, m_json, m_codex, m_sample, m_key))
                    m_entry->samples.push_back(
                        stored(*m_entry, m_sample, m_key.empty() ? 0 : UsageIndexFile::hash(m_key)));
            }
        }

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
        JsonLineReader m_json;
        ClaudeUsageParser::Record m_claude;
        CodexUsageParser::ReadState m_codex;
        UsageSample m_sample;
        std::string m_key;
        std::unordered_map<std::uint64_t, std::size_t> m_byKey; // Claude: the sample of each key in this file
        bool m_mergeKeys = true;
    };

    enum class ReadStatus { read, gone, unreadable, cancelled };

    struct ReadOutcome {
        ReadStatus status = ReadStatus::read;
        std::shared_ptr<const FileEntry> entry;
        std::uint64_t bytes = 0;
        bool largeWindow = false; ///< unreadable: compressed with a window larger than the reader allows
        /// The file is the one of the entry it was compared with (same inode), and begins as that one did.
        bool sameStart = false;
    };

    static_assert(UsageIndex::largestWindowBytes == std::uint64_t(1) << ZstdLineDecoder::windowLogMax);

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
            entry->samples.resize(entry->samples.size() - entry->tailSamples);
            entry->tailSamples = 0;
            entry->modifiedNs = modificationNs(st);
            entry->changedNs = changeNs(st);
            entry->present = true;
        }
        entry->fingerprintLength = std::uint32_t(headSize);
        entry->fingerprint = UsageIndexFile::hash(headBytes);
        builder.start(provider, info.path, *entry);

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
        if (!unfinished.empty()) {
            const std::size_t before = entry->samples.size();
            const std::uint64_t lineCount = entry->lineCount;
            builder.startUnfinished();
            builder.line(unfinished);
            entry->lineCount = lineCount;
            if (!info.compressed)
                entry->tailSamples = std::uint32_t(entry->samples.size() - before);
        }
        outcome.entry = std::move(entry);
        return outcome;
    }

    /// A log file an update reads.
    struct ReadJob {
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
    void findRenames(std::vector<ReadJob> &jobs, const Files &files, const std::vector<std::string> &vanished)
    {
        if (std::none_of(jobs.begin(), jobs.end(), [](const ReadJob &job) { return !job.old; }))
            return;
        std::multimap<std::pair<std::uint64_t, std::uint64_t>, Files::const_iterator> gone;
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it->second->present)
                gone.emplace(std::pair(it->second->device, it->second->inode), it);
        }
        for (const std::string &path : vanished) {
            const auto it = files.find(path);
            gone.emplace(std::pair(it->second->device, it->second->inode), it);
        }
        if (gone.empty())
            return;
        for (ReadJob &job : jobs) {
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

    /// A log renamed in its folder is the same log: once read under its new name, the entry of the old one goes.
    bool dropRenamed(Files &files, const std::vector<ReadJob> &jobs)
    {
        bool changed = false;
        for (const ReadJob &job : jobs) {
            if (job.renamedFrom.empty() || job.outcome.status != ReadStatus::read || !job.outcome.sameStart)
                continue;
            const auto it = files.find(job.renamedFrom);
            if (it != files.end() && !it->second->present) {
                files.erase(it);
                changed = true;
            }
        }
        return changed;
    }

    struct ServiceIndex {
        Files files;
        /// The samples of the last update, and what they were built from.
        std::shared_ptr<const std::vector<UsageSample>> samples;
        bool changed = true;
    };

    /// Counts each sample once and orders them: the history a result hands out.
    std::shared_ptr<const std::vector<UsageSample>> history(Provider provider, const Files &files)
    {
        struct Ref {
            std::int64_t timestamp;
            std::uint32_t file;
            std::uint32_t index;
        };
        std::vector<const FileEntry *> entries;
        std::vector<const std::string *> paths;
        entries.reserve(files.size());
        std::size_t total = 0;
        for (const auto &[path, entry] : files) {
            entries.push_back(entry.get());
            paths.push_back(&path);
            total += entry->samples.size();
        }
        std::vector<Ref> refs;
        refs.reserve(total);
        if (provider == Provider::claude) {
            // The best record of each key: the largest total, and of equal totals the earliest, then the one in
            // the first file by path, then the first line.
            std::unordered_map<std::uint64_t, std::size_t> best;
            best.reserve(total);
            for (std::uint32_t f = 0; f < entries.size(); ++f) {
                const auto &samples = entries[f]->samples;
                for (std::uint32_t i = 0; i < samples.size(); ++i) {
                    const Sample &s = samples[i];
                    auto [it, inserted] = best.emplace(s.key, refs.size());
                    if (inserted) {
                        refs.push_back({ s.timestampUs, f, i });
                        continue;
                    }
                    Ref &kept = refs[it->second];
                    const Sample &k = entries[kept.file]->samples[kept.index];
                    if (s.totalTokens > k.totalTokens
                        || (s.totalTokens == k.totalTokens && s.timestampUs < k.timestampUs))
                        kept = { s.timestampUs, f, i };
                }
            }
        } else {
            // A model response counts once, in the first file by path that holds it (the same rollout may be in
            // two folders); a sample without a key counts on its own.
            std::unordered_set<std::uint64_t> seen;
            for (std::uint32_t f = 0; f < entries.size(); ++f) {
                for (std::uint32_t i = 0; i < entries[f]->samples.size(); ++i) {
                    const Sample &s = entries[f]->samples[i];
                    if (s.key == 0 || seen.insert(s.key).second)
                        refs.push_back({ s.timestampUs, f, i });
                }
            }
        }
        std::sort(refs.begin(), refs.end(), [](const Ref &a, const Ref &b) {
            if (a.timestamp != b.timestamp)
                return a.timestamp < b.timestamp;
            return a.file != b.file ? a.file < b.file : a.index < b.index;
        });
        auto out = std::make_shared<std::vector<UsageSample>>();
        out->reserve(refs.size());
        for (const Ref &r : refs) {
            const FileEntry &e = *entries[r.file];
            const Sample &s = e.samples[r.index];
            UsageSample &u = out->emplace_back();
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
        }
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

    /// Reads the whole index file; nothing when it is missing or cannot be read.
    std::optional<std::string> readWhole(const std::filesystem::path &path, std::optional<FileStamp> &stamp)
    {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0)
            return std::nullopt;
        stamp = stampOf(file.get());
        struct stat st {
        };
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return readIndexBytes(file.get(), std::uint64_t(st.st_size));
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

} // namespace

struct UsageIndex::Private {
    std::filesystem::path file;
    LoadStatus loadStatus = LoadStatus::absent;

    std::mutex mutex; // guards the members below; never held while files are read
    std::uint64_t epoch = newEpoch();
    /// The epoch of the file as last read or written; differs from `epoch` after forget().
    std::uint64_t fileEpoch = 0;
    bool forgotten = false;
    std::optional<FileStamp> stamp;
    bool copiesRemoved = false; ///< the copies left by killed saves are gone
    std::array<ServiceIndex, 2> providers;
    /// Bumped when entries come from another process's file, or history is forgotten, while an update may run.
    std::array<std::uint64_t, 2> generation{};
    std::uint64_t forgetCount = 0;
    /// Set by forget(): the next update of each service also drops the files it finds gone.
    std::array<bool, 2> forgetPending{};

    /// Takes what another process saved since this one last read or wrote the file. Called with `mutex` held.
    void adopt(const UsageIndexFile::Contents &contents)
    {
        if (contents.epoch != fileEpoch && !forgotten) {
            // The other process forgot history: so does this one.
            for (ServiceIndex &p : providers) {
                std::erase_if(p.files, [](const auto &item) { return !item.second->present; });
                p.changed = true;
            }
            ++forgetCount;
            epoch = contents.epoch;
            fileEpoch = contents.epoch;
        }
        if (contents.epoch != epoch)
            return;
        for (std::size_t p = 0; p < providers.size(); ++p) {
            if (mergeFiles(providers[p].files, contents.providers[p])) {
                providers[p].changed = true;
                ++generation[p];
            }
        }
    }

    /// Reads the file again when another process has written it since. Called with `mutex` held.
    void refreshFromDisk()
    {
        if (file.empty())
            return;
        const std::optional<FileStamp> now = stampOf(file);
        if (!now || now == stamp)
            return;
        std::optional<FileStamp> readStamp;
        const std::optional<std::string> bytes = readWhole(file, readStamp);
        if (!bytes)
            return;
        if (const std::optional<UsageIndexFile::Contents> contents = UsageIndexFile::decode(*bytes))
            adopt(*contents);
        stamp = readStamp;
    }
};

UsageIndex::UsageIndex()
    : d(std::make_unique<Private>())
{
}

UsageIndex::UsageIndex(UsageIndex &&) noexcept = default;
UsageIndex &UsageIndex::operator=(UsageIndex &&) noexcept = default;
UsageIndex::~UsageIndex() = default;

UsageIndex UsageIndex::open(const std::filesystem::path &file)
{
    UsageIndex index;
    Private &d = *index.d;
    d.file = file;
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
    std::optional<FileStamp> stamp;
    const std::optional<std::string> bytes = readWhole(file, stamp);
    if (!bytes) {
        d.loadStatus = std::filesystem::exists(file) ? LoadStatus::rebuilt : LoadStatus::absent;
        d.fileEpoch = d.epoch;
        return index;
    }
    d.stamp = stamp;
    std::optional<UsageIndexFile::Contents> contents = UsageIndexFile::decode(*bytes);
    if (!contents) {
        d.loadStatus = LoadStatus::rebuilt;
        d.fileEpoch = d.epoch;
        return index;
    }
    d.loadStatus = LoadStatus::loaded;
    d.epoch = contents->epoch;
    d.fileEpoch = contents->epoch;
    for (std::size_t p = 0; p < d.providers.size(); ++p)
        d.providers[p].files = std::move(contents->providers[p]);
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

UsageIndexResult UsageIndex::update(
    Provider provider, const std::vector<std::filesystem::path> &roots, const UsageIndexOptions &options)
{
    const std::size_t p = std::size_t(provider);
    {
        const std::lock_guard lock(d->mutex);
        d->refreshFromDisk();
    }

    UsageIndexResult result;
    std::vector<LogFileInfo> listed;
    // Where this update looks: everything below the roots, or only the paths the caller says changed.
    std::vector<std::string> scopes;
    if (options.changed) {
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
            scopes.push_back(path.lexically_normal().native());
            while (scopes.back().size() > 1 && scopes.back().back() == '/')
                scopes.back().pop_back();
        }
    } else {
        listed = listLogFiles(roots, true, result.unreadableFolders);
    }
    const auto inScope = [&](std::string_view path) {
        if (!options.changed)
            return true;
        for (const std::string &scope : scopes) {
            if (path.starts_with(scope) && (path.size() == scope.size() || path[scope.size()] == '/'))
                return true;
        }
        return false;
    };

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

    bool changed = false;
    using Job = ReadJob;
    std::vector<Job> jobs;
    std::vector<std::string> reappeared, vanished;
    Files files;
    std::uint64_t generation = 0;
    std::uint64_t forgetCount = 0;
    bool forgetGone = false;
    {
        // Only looked up here; copied below only when something changed.
        const std::lock_guard lock(d->mutex);
        const ServiceIndex &state = d->providers[p];
        generation = d->generation[p];
        forgetCount = d->forgetCount;
        forgetGone = std::exchange(d->forgetPending[p], false);
        std::size_t matchedPresent = 0;
        for (const LogFileInfo &f : listed) {
            auto it = state.files.find(f.path);
            if (it == state.files.end()) {
                jobs.emplace_back().info = &f;
                continue;
            }
            const FileEntry &e = *it->second;
            if (e.present)
                ++matchedPresent;
            if (unchangedSince(e, f)) {
                if (!e.present)
                    reappeared.push_back(f.path);
                continue;
            }
            Job &job = jobs.emplace_back();
            job.info = &f;
            job.old = it->second;
        }
        // Files gone from disk: present entries in the places looked at that the listing did not find.
        std::size_t presentInScope = 0;
        for (const auto &[path, entry] : state.files) {
            if (entry->present && inScope(path))
                ++presentInScope;
        }
        if (matchedPresent < presentInScope) {
            std::unordered_set<std::string_view> seen;
            seen.reserve(listed.size());
            for (const LogFileInfo &f : listed)
                seen.insert(f.path);
            for (const auto &[path, entry] : state.files) {
                if (entry->present && inScope(path) && !seen.contains(path))
                    vanished.push_back(path);
            }
        }
        if (jobs.empty() && reappeared.empty() && vanished.empty() && !forgetGone && !state.changed && state.samples) {
            result.samples = state.samples;
            for (const auto &[path, entry] : state.files)
                ++(entry->present ? result.files : result.keptFiles);
            result.isPartial = result.unreadableFolders > 0;
            return result;
        }
        files = state.files;
    }
    findRenames(jobs, files, vanished);
    for (const std::string &path : reappeared) {
        auto &entry = files.find(path)->second;
        auto back = std::make_shared<FileEntry>(*entry);
        back->present = true;
        entry = std::move(back);
        changed = true;
    }
    // Files gone from disk keep what they contributed. One still there but no longer below the folders looked at (a
    // variable such as CODEX_HOME now names other folders, another home folder was chosen) is not history the tools
    // deleted: it stops counting, and is read again should its folder come back.
    for (const std::string &path : vanished) {
        const auto it = files.find(path);
        struct stat st {
        };
        if (lstatLongPath(path, st) == 0 && S_ISREG(st.st_mode)) {
            files.erase(it);
        } else {
            auto gone = std::make_shared<FileEntry>(*it->second);
            gone->present = false;
            it->second = std::move(gone);
        }
        changed = true;
    }

    // The largest first, so that one big file does not run alone at the end.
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

    for (Job &job : jobs) {
        const std::string &path = job.info->path;
        switch (job.outcome.status) {
        case ReadStatus::read:
            files.insert_or_assign(path, std::move(job.outcome.entry));
            result.bytesRead += job.outcome.bytes;
            ++result.filesRead;
            changed = true;
            break;
        case ReadStatus::gone:
            if (job.old && job.old->present) {
                auto gone = std::make_shared<FileEntry>(*job.old);
                gone->present = false;
                files.insert_or_assign(path, std::move(gone));
                changed = true;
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

    changed = dropRenamed(files, jobs) || changed;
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
                it = files.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (forgetGone)
        changed = std::erase_if(files, [](const auto &item) { return !item.second->present; }) > 0 || changed;
    for (const auto &[path, entry] : files)
        ++(entry->present ? result.files : result.keptFiles);

    std::shared_ptr<const std::vector<UsageSample>> samples;
    {
        const std::lock_guard lock(d->mutex);
        samples = d->providers[p].samples;
        changed = changed || d->providers[p].changed || !samples;
    }
    if (changed)
        samples = history(provider, files);
    {
        const std::lock_guard lock(d->mutex);
        ServiceIndex &state = d->providers[p];
        bool stale = false;
        // Forgotten, or given another process's entries, while this update ran: both still hold.
        if (d->forgetCount != forgetCount)
            stale = std::erase_if(files, [](const auto &item) { return !item.second->present; }) > 0;
        if (d->generation[p] != generation) {
            for (const auto &[path, entry] : state.files)
                stale = files.emplace(path, entry).second || stale;
        }
        state.files = std::move(files);
        state.samples = samples;
        state.changed = stale;
    }
    result.samples = std::move(samples);
    result.isPartial = result.cancelled || result.unreadableFiles > 0 || result.unreadableFolders > 0;
    return result;
}

bool UsageIndex::save(std::error_code &error)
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

    std::string bytes;
    {
        const std::lock_guard lock(d->mutex);
        const std::optional<FileStamp> now = stampOf(d->file);
        if (now && now != d->stamp) {
            std::optional<FileStamp> readStamp;
            if (const std::optional<std::string> disk = readWhole(d->file, readStamp)) {
                if (const std::optional<UsageIndexFile::Contents> contents = UsageIndexFile::decode(*disk)) {
                    if (!d->forgotten)
                        d->adopt(*contents);
                }
            }
        }
        UsageIndexFile::Contents contents;
        contents.epoch = d->epoch;
        for (std::size_t p = 0; p < d->providers.size(); ++p)
            contents.providers[p] = d->providers[p].files;
        bytes = UsageIndexFile::encode(contents);
    }

    std::string temp = d->file.native() + ".XXXXXX";
    const FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        error = lastError();
        return false;
    }
    const auto fail = [&](std::error_code code) {
        ::unlink(temp.c_str());
        error = code;
        return false;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(out.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(lastError());
        }
        written += std::size_t(n);
    }
    if (::fsync(out.get()) != 0)
        return fail(lastError());
    const std::optional<FileStamp> written_stamp = stampOf(out.get());
    if (::rename(temp.c_str(), d->file.c_str()) != 0)
        return fail(lastError());
    {
        const std::lock_guard lock(d->mutex);
        d->stamp = written_stamp;
        d->fileEpoch = d->epoch;
        d->forgotten = false;
    }
    return true;
}

void UsageIndex::forget()
{
    const std::lock_guard lock(d->mutex);
    for (ServiceIndex &p : d->providers) {
        std::erase_if(p.files, [](const auto &item) { return !item.second->present; });
        p.changed = true;
    }
    ++d->forgetCount;
    d->forgetPending.fill(true);
    d->epoch = newEpoch();
    d->forgotten = true;
}

} // namespace tokavane
