// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// Small files read whole and replaced atomically, and the lock that serialises writers of one file across
/// processes.
namespace tokavane::AtomicFile
{

/// The whole of the regular file `file`, following symbolic links. Nothing, with `error` set, when it cannot be
/// opened or read, is not a regular file (EINVAL), or holds more than `maxBytes` (EFBIG); an absent file sets
/// std::errc::no_such_file_or_directory.
std::optional<std::string> read(const std::filesystem::path &file, std::size_t maxBytes, std::error_code &error);

/// Replaces `file` by `bytes`: written to a temporary file in the same folder, flushed to disk, given `mode` and
/// renamed over `file`, so a reader sees the old contents or the new, never a mix. `file` itself is replaced, not a
/// file a symbolic link there points to. False, with `error` set and `file` untouched, when any step fails.
bool write(const std::filesystem::path &file, std::string_view bytes, mode_t mode, std::error_code &error);

/// An exclusive advisory lock (flock) on `file`, created when absent, held until destruction. Blocks until it is
/// granted.
class Lock
{
public:
    explicit Lock(const std::filesystem::path &file);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    /// False, with error() set, when the lock file could not be opened or locked.
    bool held() const { return m_fd >= 0; }
    std::error_code error() const { return m_error; }

private:
    int m_fd = -1;
    std::error_code m_error;
};

} // namespace tokavane::AtomicFile
