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
/// for root `check` runs in a child process as the user "nobody", who is first given everything below `dir`.
inline std::string asUnprivileged(const std::filesystem::path &dir, const std::function<std::string()> &check)
{
    if (::geteuid() != 0)
        return check();
    namespace fs = std::filesystem;
    constexpr uid_t nobody = 65534;
    if (::lchown(dir.c_str(), nobody, nobody) != 0)
        return "could not hand the folder over";
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (::lchown(it->path().c_str(), nobody, nobody) != 0)
            return "could not hand the folder over";
    }
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string out = "could not drop privileges";
        if (::setgid(nobody) == 0 && ::setuid(nobody) == 0)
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
