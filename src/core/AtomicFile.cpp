// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AtomicFile.h"

#include "core/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane::AtomicFile
{

namespace
{

    // Call it straight after the failed call: a later system call, even a cleanup one, may
    // overwrite errno.
    std::error_code lastError()
    {
        return { errno, std::generic_category() };
    }

} // namespace

std::optional<std::string> read(const std::filesystem::path &file, std::size_t maxBytes, std::error_code &error)
{
    error.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below
    // then turns it away.
    const FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    struct stat st {
    };
    if (::fstat(in.get(), &st) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // Checked before appending, so exactly maxBytes still passes: with a limit of 20000, after
        // a first read of 16384 a second of 3616 fits and one of 3617 fails.
        if (bytes.size() + std::size_t(n) > maxBytes) {
            error = std::make_error_code(std::errc::file_too_large);
            return std::nullopt;
        }
        bytes.append(buffer, std::size_t(n));
    }
}

bool write(const std::filesystem::path &file, std::string_view bytes, mode_t mode, std::error_code &error)
{
    error.clear();
    // Beside the target, since rename cannot cross file systems. mkostemp overwrites the X's in
    // place, so temp then holds the real name.
    std::string temp = file.native() + ".XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        error = lastError();
        return false;
    }
    // The code is taken as an argument, so errno is read before unlink can change it.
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
    // mkostemp creates the file with mode 0600, and fchmod ignores the umask. The flush comes
    // before the rename, so the name never points at contents still unwritten after a crash.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        return fail(lastError());
    if (out.close() != 0)
        return fail(lastError());
    if (::rename(temp.c_str(), file.c_str()) != 0)
        return fail(lastError());
    return true;
}

Lock::Lock(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = lastError();
        return;
    }
    // A signal may interrupt the wait; only other errors give up.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_error = lastError();
            ::close(fd);
            return;
        }
    }
    m_fd = fd;
}

Lock::~Lock()
{
    // Closing the descriptor releases the lock; the lock file itself stays.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tokavane::AtomicFile
