// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ShareFolder.h"

#include "core/AtomicFile.h"
#include "core/FileDescriptor.h"
#include "core/Saturating.h"

#include <QCoreApplication>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tokavane
{

namespace
{

    /// More machines than any team has: the rest of a folder this full is not read.
    constexpr std::size_t mostMachines = 1000;
    /// Files looked at per machine folder (months of many years, and their conflict copies).
    constexpr std::size_t mostFilesPerMachine = 2000;

    // Free functions have no tr() of their own, so the translation context is spelled out here; a
    // text is found only under the context it was extracted with.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("tokavane::ShareFolder", text);
    }

    /// A name another machine gave, fit to be shown: one line of at most 64 characters.
    QString nameShown(const std::string &name)
    {
        // simplified() turns line breaks and runs of white space into single spaces, which leaves
        // one line.
        QString shown = QString::fromStdString(name).simplified();
        // Control and format characters draw nothing themselves but can reorder or hide the text
        // around them, direction overrides for instance, so they go before the cut to 64.
        shown.removeIf(
            [](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
        return shown.left(64);
    }

    /// A private entry (no name) is shown as anonymous.
    QString personShown(const std::string &name)
    {
        // Tested after the clean-up, so a name made only of spaces or invisible characters becomes
        // anonymous too.
        const QString shown = nameShown(name);
        return shown.isEmpty() ? tr("Anonymous") : shown;
    }

    QString errorText(int error)
    {
        // strerror() answers in the encoding of the locale, not necessarily UTF-8, and its buffer
        // may be reused by a later call; the QString is a copy.
        return QString::fromLocal8Bit(std::strerror(error));
    }

    /// The names in the folder open at `fd` (which the listing takes over); at most `most`.
    std::vector<std::string> listNames(int fd, std::size_t most)
    {
        std::vector<std::string> names;
        DIR *dir = ::fdopendir(fd);
        // fdopendir() owns the descriptor only when it succeeds; on failure it is still ours to
        // close. After success closedir() closes it, so the caller must not.
        if (!dir) {
            ::close(fd);
            return names;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // The limit applies before the sort: in a folder with more than `most` entries, the
            // order of the directory itself decides which names are kept.
            if (names.size() >= most)
                break;
            names.emplace_back(name);
        }
        ::closedir(dir);
        // readdir() gives no particular order; sorted names make passes over the same folder visit
        // machines and files in the same sequence.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Tells whether a file is still the one read before, without opening it. The inode catches a
    // file replaced by another of equal size and time. The default size of -1 fits no real file,
    // so an unset stamp matches none.
    struct FileStamp {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };

    /// Reads the regular file `name` in the folder open at `dirFd`, of at most `largest` bytes; never follows a link.
    std::optional<std::string> readRegular(
        int dirFd, const std::string &name, std::uint64_t largest, FileStamp &stamp, SharedUsageFile::Failure &failure)
    {
        // Set first, so that each early return below reports "damaged" unless it names another
        // reason.
        failure = SharedUsageFile::Failure::damaged;
        // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; such an entry
        // is then refused as not regular. O_NOFOLLOW makes the open fail when the name is a link.
        const FileDescriptor fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0)
            return std::nullopt;
        struct stat st {
        };
        // Asked of the open descriptor, not of the name, so type, size and stamp belong to the
        // very file the bytes are read from, even if the name is replaced meanwhile.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        stamp = { std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
        // Checked before the buffer is allocated, so a huge file costs no memory.
        if (std::uint64_t(st.st_size) > largest) {
            failure = SharedUsageFile::Failure::tooLarge;
            return std::nullopt;
        }
        std::string bytes(std::size_t(st.st_size), '\0');
        std::size_t got = 0;
        // read() may deliver less than asked for, or be interrupted by a signal, so it is repeated
        // until the size seen above is reached, the file ends or an error occurs.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        // A file that shrank since fstat() gives fewer bytes than planned; without the cut the
        // rest would be zero bytes. Whether the content is whole is left to the decoder.
        bytes.resize(got);
        failure = SharedUsageFile::Failure::none;
        return bytes;
    }

    QString failureText(SharedUsageFile::Failure failure)
    {
        switch (failure) {
        case SharedUsageFile::Failure::newerVersion:
            return tr("written by a newer version of Tokavane");
        case SharedUsageFile::Failure::tooLarge:
            return tr("too large");
        case SharedUsageFile::Failure::damaged:
        case SharedUsageFile::Failure::none:
            break;
        }
        return tr("damaged or incomplete");
    }

    // Compares text only and resolves neither links nor "..". The character after the root must be
    // a separator: with the root "/home/u/.claude" (15 characters), "/home/u/.claude/a" has '/' at
    // index 15 and matches, while "/home/u/.claude2/a" has '2' there and does not. An empty root
    // matches nothing, and a root is not below itself.
    bool isBelow(const std::string &log, const std::vector<std::filesystem::path> &roots)
    {
        for (const std::filesystem::path &root : roots) {
            const std::string &r = root.native();
            if (!r.empty() && log.size() > r.size() && log.compare(0, r.size(), r) == 0
                && (r.back() == '/' || log[r.size()] == '/'))
                return true;
        }
        return false;
    }

    // stat() follows links, so the shared folder the user chose may itself be a link; the folders
    // below it are opened without following one. `error` is written only when the answer is false.
    bool isDirectory(const std::filesystem::path &path, int &error)
    {
        struct stat st {
        };
        if (::stat(path.c_str(), &st) != 0) {
            error = errno;
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = ENOTDIR;
            return false;
        }
        return true;
    }

    /// A folder made if absent, never through a link; false with `error` set when it cannot be had.
    bool ensureFolder(const std::filesystem::path &path, int &error)
    {
        // mkdir() makes one level only, so a parent must be ensured before its child. EEXIST is no
        // failure yet: what exists may be a folder, a file or a link, which lstat() below tells
        // apart.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = errno != 0 ? errno : ENOTDIR;
            return false;
        }
        return true;
    }

} // namespace

// What is remembered from one pass to the next, in memory only. It spares writing and decoding
// unchanged files, and supplies the other machines' figures while the shared folder cannot be
// read.
struct ShareFolder::Private {
    /// What this machine wrote, by file name, so an unchanged month is not written again.
    std::map<std::string, std::string> written;
    // Includes its `writtenAt`, which must be left out when comparing with a new manifest.
    std::optional<SharedManifest> manifestWritten;
    // The last successful write by this object; nothing until a pass has written the manifest.
    std::optional<Instant> lastWritten;

    /// The last good reading of a file of another machine.
    struct Reading {
        // Taken from the descriptor the content was read through, and compared with the file's
        // present stamp on the next pass.
        FileStamp stamp;
        std::optional<SharedManifest> manifest;
        std::optional<SharedMonth> month;
    };
    /// By machine id, then file name.
    std::map<std::string, std::map<std::string, Reading>> readings;
};

ShareFolder::ShareFolder()
    : d(std::make_unique<Private>())
{
}

// Defined here because the destructor of the pointer to Private needs the complete type, which
// only this file has.
ShareFolder::~ShareFolder() = default;

// Both the writing and the reading side rely on this layout: one folder per machine, named by its
// id, below "tokavane".
std::filesystem::path ShareFolder::machineFolder(const std::filesystem::path &folder, const std::string &machineId)
{
    return folder / "tokavane" / machineId;
}

// Collects this machine's records, writes the months and manifest that changed, reads the other
// machines' files, then joins everything per provider. The steps depend on each other in that
// order: the keys collected first keep the join from counting this machine's records again. An
// unreachable folder ends nothing, since the join then runs on the readings held; failing to read
// the own records leaves out both the write and the join.
SharePassResult ShareFolder::pass(const SharePassInput &input, const RecordSource &records)
{
    SharePassResult result;
    const ShareSettings &settings = input.settings;

    // This machine's records: the keys of all it counts, and those of its own logs by month for the folder.
    std::array<std::unordered_map<std::uint64_t, std::int64_t>, 2> ownKeys;
    std::map<std::string, SharedMonth> months;
    // Once one provider's records fail, the && below skips the rest, and neither the write nor the
    // join uses the incomplete collection.
    bool recordsRead = true;
    for (const Provider provider : allProviders) {
        const std::size_t p = std::size_t(provider);
        if (!input.own[p])
            continue;
        recordsRead = recordsRead
            && records(provider, [&](const std::string &log, std::uint64_t key, const UsageSample &sample) {
                   // Every keyed record counts here, also one from a log outside the own roots, so
                   // that the join recognises it when another machine shares it. Key 0 means "no
                   // key" and identifies nothing. emplace() keeps the first total when a key comes
                   // twice.
                   if (key != 0)
                       ownKeys[p].emplace(key, sample.totalTokens);
                   // Only records from logs below this machine's own roots are shared; the others
                   // have left their key above and stop here.
                   if (!isBelow(log, input.ownRoots[p]))
                       return;
                   SharedRecord r;
                   r.key = key;
                   r.bucket = UsageRow::bucketOf(sample.timestamp);
                   r.totalTokens = sample.totalTokens;
                   r.kinds = sample.kinds;
                   // Without the user's consent in `projectNames` the project is passed on as
                   // empty, so its name never reaches the folder.
                   const std::string_view project = settings.projectNames && sample.project
                       ? std::string_view(*sample.project)
                       : std::string_view();
                   months[SharedUsageFile::monthOf(r.bucket)].providers[p].add(
                       r, sample.model ? std::string_view(*sample.model) : std::string_view(), project);
               });
    }

    int error = 0;
    const bool reachable = isDirectory(settings.folder, error);
    // Only a message: the pass goes on with this machine's figures and the last readings of the
    // others.
    if (!reachable) {
        result.problem = tr("The shared folder %1 cannot be read: %2")
                             .arg(QString::fromStdString(settings.folder.string()), errorText(error));
    }

    // Write what changed, unless this pass may not.
    const std::filesystem::path base = settings.folder / "tokavane";
    const std::filesystem::path mine = machineFolder(settings.folder, settings.machineId);
    // An incomplete reading must not be written: a month lacking some records would replace the
    // full one in the folder.
    if (reachable && recordsRead && settings.write) {
        std::vector<std::pair<std::string, std::string>> changed;
        for (const auto &[month, content] : months) {
            const std::string name = SharedUsageFile::monthFileName(month);
            std::string bytes = SharedUsageFile::encode(content);
            auto it = d->written.find(name);
            // The first look at this month since the object was made. Comparing with the file on
            // disk once avoids rewriting every month after each start, which a sync service would
            // have to pass on again.
            if (it == d->written.end()) {
                // Written by an earlier run? Then it need not be written again.
                std::error_code ec;
                if (std::optional<std::string> onDisk
                    = AtomicFile::read(mine / name, SharedUsageFile::largestMonthBytes, ec);
                    onDisk && *onDisk == bytes) {
                    d->written[name] = bytes;
                    continue;
                }
            } else if (it->second == bytes) {
                continue;
            }
            changed.emplace_back(name, std::move(bytes));
        }
        // `writtenAt` stays at its default until the write, so that the comparison below sees
        // content only.
        SharedManifest manifest;
        manifest.machineId = settings.machineId;
        manifest.machineName = settings.machineName;
        manifest.personName = settings.personName;
        manifest.claudeLimits = input.claudeLimits;
        // The session id is removed before the limits leave this machine; the readers need only
        // the figures.
        if (manifest.claudeLimits)
            manifest.claudeLimits->sessionId.clear();
        manifest.codexQuota = input.codexQuota;
        manifest.codexQuotaSeenAt = input.codexQuotaSeenAt;
        bool manifestChanged = !d->manifestWritten;
        // The time of writing differs on each write, so it is reset in the copy first; otherwise
        // an unchanged manifest would always look changed.
        if (d->manifestWritten) {
            SharedManifest before = *d->manifestWritten;
            before.writtenAt = {};
            manifestChanged = !(before == manifest);
        }
        // A changed month alone also renews the manifest, whose `writtenAt` tells the other
        // machines when this one last wrote.
        if (!changed.empty() || manifestChanged) {
            // Nothing is marked as written here, so the next pass finds the same changes again and
            // can write them then.
            if (!input.mayWrite) {
                result.writeWaiting = true;
            } else if (!ensureFolder(base, error) || !ensureFolder(mine, error)) {
                result.problem = tr("The shared folder %1 cannot be written: %2")
                                     .arg(QString::fromStdString(settings.folder.string()), errorText(error));
            } else {
                std::error_code ec;
                // The months first: a reader that sees the new manifest finds the months it speaks of.
                for (const auto &[name, bytes] : changed) {
                    if (!AtomicFile::write(mine / name, bytes, 0644, ec))
                        break;
                    // Noted file by file: when a later month fails, the next pass writes only
                    // those still missing. The manifest is held back until all months are written.
                    d->written[name] = bytes;
                }
                manifest.writtenAt = input.now;
                if (!ec
                    && AtomicFile::write(
                        mine / SharedUsageFile::manifestFileName, SharedUsageFile::encode(manifest), 0644, ec)) {
                    d->manifestWritten = manifest;
                    d->lastWritten = input.now;
                    result.wrote = true;
                }
                if (ec) {
                    result.problem = tr("The shared folder %1 cannot be written: %2")
                                         .arg(QString::fromStdString(settings.folder.string()),
                                             QString::fromStdString(ec.message()));
                }
            }
        }
    }

    // Read every other machine's files; a folder that cannot be read now keeps its last good readings.
    std::vector<std::string> machineIds;
    if (reachable) {
        const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (baseFd >= 0) {
            // This machine's own folder is left out, since its records come straight from its
            // logs, as is any name that does not have the form of a machine id.
            for (std::string &name : listNames(baseFd, mostMachines)) {
                if (name != settings.machineId && SharedUsageFile::isMachineId(name))
                    machineIds.push_back(std::move(name));
            }
        }
        // Readings of machines whose folder is gone are dropped, so a removed machine stops
        // counting.
        std::set<std::string> present(machineIds.begin(), machineIds.end());
        for (auto it = d->readings.begin(); it != d->readings.end();)
            it = present.contains(it->first) ? std::next(it) : d->readings.erase(it);
    } else {
        for (const auto &[id, files] : d->readings)
            machineIds.push_back(id);
    }

    struct Other {
        SharedMachine machine;
        std::array<SharedRecords, 2> records;
    };
    std::vector<Other> others;
    for (const std::string &id : machineIds) {
        Other other;
        other.machine.id = QString::fromStdString(id);
        QStringList notes;
        std::map<std::string, Private::Reading> &files = d->readings[id];
        if (reachable) {
            const FileDescriptor dirFd(
                ::open((base / id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (dirFd.get() < 0)
                continue;
            const std::vector<std::string> names = listNames(::dup(dirFd.get()), mostFilesPerMachine);
            std::set<std::string> seen;
            for (const std::string &name : names) {
                // Anything in the folder that is neither a manifest nor a month file by its name
                // is ignored without a note.
                const bool isManifest = SharedUsageFile::isManifestName(name);
                if (!isManifest && !SharedUsageFile::monthOfFileName(name))
                    continue;
                // Noted before the file is looked at: one that exists but cannot be read now keeps
                // its last good reading, and only one whose name is gone loses it below.
                seen.insert(name);
                struct stat st {
                };
                if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                    continue;
                const FileStamp quick{ std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                    std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
                // An unchanged stamp means the held content still applies, so usually only new and
                // changed files are opened and decoded.
                auto held = files.find(name);
                if (held != files.end() && held->second.stamp == quick)
                    continue;
                FileStamp stamp;
                SharedUsageFile::Failure failure = SharedUsageFile::Failure::none;
                const std::uint64_t largest
                    = isManifest ? SharedUsageFile::largestManifestBytes : SharedUsageFile::largestMonthBytes;
                std::optional<std::string> bytes = readRegular(dirFd.get(), name, largest, stamp, failure);
                Private::Reading reading;
                reading.stamp = stamp;
                if (bytes) {
                    if (isManifest) {
                        reading.manifest = SharedUsageFile::decodeManifest(*bytes, failure);
                        // A manifest must name the machine whose folder it lies in; otherwise a
                        // folder copied under another id would pass for a second machine.
                        if (reading.manifest && reading.manifest->machineId != id) {
                            reading.manifest.reset();
                            failure = SharedUsageFile::Failure::damaged;
                        }
                    } else {
                        reading.month = SharedUsageFile::decodeMonth(*bytes, failure);
                    }
                }
                // Only a good reading replaces the held one. A failed one is not stored, nor is
                // its stamp, so the file is tried again on each pass until it can be read.
                if (reading.manifest || reading.month) {
                    files[name] = std::move(reading);
                } else {
                    notes << tr("%1: %2").arg(QString::fromStdString(name), failureText(failure))
                            + (held != files.end() ? tr(" (its last good reading is used)") : QString());
                }
            }
            // Files gone from the folder (a conflict copy resolved, say) count no more.
            for (auto it = files.begin(); it != files.end();)
                it = seen.contains(it->first) ? std::next(it) : files.erase(it);
        } else {
            notes << tr("the shared folder cannot be read; its last reading is used");
        }

        // The newest intact manifest, conflict copies included.
        const SharedManifest *manifest = nullptr;
        // With equal times the first by name stays, as the comparison is strict and the map is
        // sorted.
        for (const auto &[name, reading] : files) {
            if (reading.manifest && (!manifest || reading.manifest->writtenAt > manifest->writtenAt))
                manifest = &*reading.manifest;
        }
        // Without a manifest the machine is still listed, with the reason, but its months are not
        // counted. `lastWritten` stays empty, by which the join below recognises it.
        if (!manifest) {
            other.machine.skipped = notes.isEmpty() ? tr("no manifest yet") : notes.join(QStringLiteral("; "));
            others.push_back(std::move(other));
            continue;
        }
        other.machine.machineName = nameShown(manifest->machineName);
        other.machine.personName = personShown(manifest->personName);
        other.machine.lastWritten = manifest->writtenAt;
        if (manifest->claudeLimits && manifest->claudeLimits->hasFigures()) {
            // A clock that runs ahead makes no figure newer than now.
            ClaudeLimits limits = *manifest->claudeLimits;
            // If a sender's clock is five minutes ahead and gives 12:05 when it is 12:00 here, the
            // figures count as received at 12:00. Unclamped, they would beat fresher ones from
            // other machines until the clock here caught up.
            limits.receivedAt = std::min(limits.receivedAt, input.now);
            if (!result.othersClaudeLimits || limits.receivedAt > result.othersClaudeLimits->receivedAt)
                result.othersClaudeLimits = limits;
        }

        // Every month file and conflict copy, each record once: by key, and those without one from a single file
        // of the month (the file itself, else its first copy).
        std::array<std::unordered_set<std::uint64_t>, 2> keys;
        std::set<std::string> keylessTaken;
        std::vector<std::pair<std::string, const Private::Reading *>> ordered;
        for (const auto &[name, reading] : files) {
            if (reading.month)
                ordered.emplace_back(name, &reading);
        }
        // Puts files with the exact month name before conflict copies, and the stable sort keeps
        // each group in name order. The dereferences hold because only month files, whose names
        // were parsed before, have a `month`.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
            const bool aPlain = a.first == SharedUsageFile::monthFileName(*SharedUsageFile::monthOfFileName(a.first));
            const bool bPlain = b.first == SharedUsageFile::monthFileName(*SharedUsageFile::monthOfFileName(b.first));
            return aPlain > bPlain;
        });
        for (const auto &[name, reading] : ordered) {
            const std::string month = *SharedUsageFile::monthOfFileName(name);
            // True only for the first file of each month. Records without a key cannot be told
            // apart, so taking them from a copy as well would count them twice.
            const bool takeKeyless = keylessTaken.insert(month).second;
            for (std::size_t p = 0; p < 2; ++p) {
                const SharedRecords &set = reading->month->providers[p];
                for (const SharedRecord &r : set.records) {
                    // If the month file and its copy both hold key 7 and three records without a
                    // key, key 7 is taken once and the three come from the month file only. A
                    // keyed record found only in the copy is still added. Keys are kept per
                    // provider and across all months.
                    if (r.key == 0 ? !takeKeyless : !keys[p].insert(r.key).second)
                        continue;
                    other.records[p].add(r, set.modelOf(r), set.projectOf(r));
                }
            }
        }
        if (!notes.isEmpty())
            other.machine.skipped = notes.join(QStringLiteral("; "));
        others.push_back(std::move(other));
    }

    // Join: this machine's figures as they are, then each other machine's records that none before it counted.
    const Instant since
        = input.calendar.addDays(input.calendar.startOfDay(input.now), -29).value_or(input.now - std::chrono::days(30));
    SharedMachine self;
    self.id = QString::fromStdString(settings.machineId);
    self.machineName = QString::fromStdString(settings.machineName);
    self.personName = personShown(settings.personName);
    self.isThisMachine = true;
    self.lastWritten = d->lastWritten;
    // The order decides which machine is credited with a record that several hold: the first to
    // offer it. Sorting by id keeps that the same from pass to pass.
    std::sort(others.begin(), others.end(), [](const Other &a, const Other &b) { return a.machine.id < b.machine.id; });
    for (const Provider provider : allProviders) {
        const std::size_t p = std::size_t(provider);
        // `allMachines` stays null for this provider, and no machine gets usage for it.
        if (!input.own[p] || !recordsRead)
            continue;
        // The end a hundred years ahead stands for "no end", so usage stamped slightly in the
        // future is not cut off.
        self.tokens30Days[p] = totalUsage(*input.own[p], since, since + std::chrono::years(100)).tokens;
        self.usage[p] = input.own[p];
        // The keys are moved out, as each provider is joined once and they are not needed
        // afterwards.
        SharedUsageJoin join(*input.own[p], std::move(ownKeys[p]));
        for (Other &other : others) {
            // Leaves out machines without a manifest. One that has notes about single files but a
            // good manifest does have `lastWritten` and is joined.
            if (other.machine.skipped && !other.machine.lastWritten)
                continue;
            SharedRecords accepted;
            // `accepted` receives the records that neither this machine nor an earlier one had
            // counted, so the machine's own figures below are built from these and not from all it
            // shared.
            other.machine.tokens30Days[p] = join.add(other.records[p], since, &accepted);
            UsageAggregates empty;
            empty.provider = provider;
            empty.recentSince = input.own[p]->recentSince;
            // A second join, from empty aggregates and no known keys, condenses the accepted
            // records into this machine's share alone.
            SharedUsageJoin alone(empty, {});
            alone.add(accepted, since);
            other.machine.usage[p] = std::make_shared<const UsageAggregates>(std::move(alone).result(input.now));
        }
        result.allMachines[p] = std::make_shared<const UsageAggregates>(std::move(join).result(input.now));
    }
    result.machines.push_back(std::move(self));
    std::vector<SharedMachine> rest;
    for (Other &other : others)
        rest.push_back(std::move(other.machine));
    // For display only, after the join, so names have no influence on who is credited. The id
    // settles equal names, and this machine stays first because it was added before.
    std::sort(rest.begin(), rest.end(), [](const SharedMachine &a, const SharedMachine &b) {
        return a.machineName != b.machineName ? a.machineName < b.machineName : a.id < b.id;
    });
    result.machines.insert(result.machines.end(), rest.begin(), rest.end());
    return result;
}

} // namespace tokavane
