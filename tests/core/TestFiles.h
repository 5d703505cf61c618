// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tokavane::test
{

/// A fresh directory under the system's temporary folder, removed with everything in it afterwards.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tokavane-index-XXXXXX").native();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::filesystem::path &path, const std::string &content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline void appendFile(const std::filesystem::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What `check` gives when run by a user that file permissions apply to. Root passes every permission check, so
/// for root `check` runs in a child process as the user "nobody", with everything below `dir` opened to it (the
/// files keep their own modes).
inline std::string asUnprivileged(const std::filesystem::path &dir, const std::function<std::string()> &check)
{
    if (::geteuid() != 0)
        return check();
    namespace fs = std::filesystem;
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
        | fs::perms::others_exec;
    fs::permissions(dir, open);
    for (const auto &item : fs::recursive_directory_iterator(dir)) {
        if (item.is_directory() && !item.is_symlink()
            && (fs::status(item.path()).permissions() & fs::perms::owner_read) != fs::perms::none)
            fs::permissions(item.path(), open | fs::perms::others_write);
    }
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string out = "could not drop privileges";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            out = check();
        const ssize_t written = ::write(channel[1], out.data(), out.size());
        ::_exit(written == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

} // namespace tokavane::test
