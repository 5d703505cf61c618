// SPDX-License-Identifier: GPL-3.0-or-later
// Mounts, at the folder given as its only argument, a file system that lists one log file, "stuck.jsonl", and never
// answers a read of it (nor the kernel's request to interrupt that read): what a reader sees of a log on a stale
// network mount. It speaks the kernel's FUSE protocol on /dev/fuse itself, so it needs no library, but it needs the
// right to mount; without it, it exits with status 77 (tests then skip). It prints "ready" once mounted and "read"
// for every read it leaves unanswered, one per line; on SIGTERM or SIGINT it unmounts, which fails the stuck reads.
#include <linux/fuse.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::uint64_t fileNode = 2;
constexpr char fileName[] = "stuck.jsonl";
constexpr std::uint64_t fileSize = 4096;

int device = -1;
const char *mountPoint = nullptr;

// Header and body are joined into one buffer because /dev/fuse takes a whole reply in a single
// write. `error` is a positive errno value, negated here as the protocol wants, and `unique` must
// be the number of the request being answered, since the kernel matches replies to waiting callers
// by it.
void reply(std::uint64_t unique, int error, const void *body = nullptr, std::size_t size = 0)
{
    fuse_out_header header{};
    header.len = std::uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    std::vector<char> out(sizeof header + size);
    std::memcpy(out.data(), &header, sizeof header);
    if (size)
        std::memcpy(out.data() + sizeof header, body, size);
    (void)!::write(device, out.data(), out.size());
}

fuse_attr attributes(std::uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.size = node == FUSE_ROOT_ID ? 0 : fileSize;
    // Rounded up to units of 512 bytes: the file's 4096 bytes give (4096 + 511) / 512 = 8, the
    // root's 0 bytes give 0.
    attr.blocks = (attr.size + 511) / 512;
    attr.blksize = 4096;
    attr.uid = ::getuid();
    attr.gid = ::getgid();
    attr.mtime = attr.ctime = attr.atime = std::uint64_t(::time(nullptr));
    return attr;
}

// Runs while main() may be anywhere in its loop, so it makes only direct system calls and leaves
// through _exit(), without flushing stdio. MNT_DETACH lets the unmount go through although a
// reader still has the file open; the exit then closes the device, which ends the requests left
// waiting.
void onSignal(int)
{
    ::umount2(mountPoint, MNT_DETACH);
    ::_exit(0);
}

// `offset` is not where this entry lies but the position a later FUSE_READDIR sends to continue
// after it. Each record is padded with zeros to a multiple of 8 bytes: the 11 characters of the
// file name behind the 24-byte head make 35, so the entry takes 40.
void addEntry(std::vector<char> &out, std::uint64_t node, std::uint64_t offset, const char *name, std::uint32_t type)
{
    const std::size_t length = std::strlen(name);
    const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length);
    std::vector<char> entry(size, 0);
    auto *dirent = reinterpret_cast<fuse_dirent *>(entry.data());
    dirent->ino = node;
    dirent->off = offset;
    dirent->namelen = std::uint32_t(length);
    dirent->type = type;
    std::memcpy(entry.data() + FUSE_NAME_OFFSET, name, length);
    out.insert(out.end(), entry.begin(), entry.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    mountPoint = argv[1];
    device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::fprintf(stderr, "stuck folder: /dev/fuse: %s\n", std::strerror(errno));
        return 77;
    }
    // rootmode is read as octal: a directory with mode 0755, matching what attributes() says of
    // the root. allow_other admits processes of other users than the one that mounted.
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40755,user_id=" + std::to_string(::getuid())
        + ",group_id=" + std::to_string(::getgid()) + ",allow_other";
    if (::mount("tokavane-stuck", mountPoint, "fuse.tokavane-stuck", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::fprintf(stderr, "stuck folder: mount %s: %s\n", mountPoint, std::strerror(errno));
        return 77;
    }
    // Installed once mountPoint is set and the mount exists, as onSignal() relies on both, and
    // before "ready" is printed, so that whoever waits for that line can end the process with a
    // signal at once.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);
    std::printf("ready\n");
    std::fflush(stdout);

    // Each read takes one whole request, and the kernel refuses a buffer too small for the largest
    // one; 1 MiB leaves ample room beside the 4096-byte max_write agreed below.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(device, buffer.data(), buffer.size());
        if (got < 0) {
            // ENOENT means that the request was withdrawn before it could be read, so the loop
            // goes on to the next. Other errors, such as ENODEV after an unmount from outside, end
            // it.
            if (errno == EINTR || errno == ENOENT || errno == EAGAIN)
                continue;
            break;
        }
        if (std::size_t(got) < sizeof(fuse_in_header))
            continue;
        const auto *in = reinterpret_cast<const fuse_in_header *>(buffer.data());
        const char *body = buffer.data() + sizeof(fuse_in_header);
        switch (in->opcode) {
        case FUSE_INIT: {
            const auto *init = reinterpret_cast<const fuse_init_in *>(body);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            // The lower of the two minor versions counts: a kernel offering 38 gets 31, one
            // offering 28 gets 28.
            out.minor = init->minor < 31 ? init->minor : 31;
            out.max_readahead = init->max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 4096;
            out.time_gran = 1;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            // The body of a lookup is the name, ended by a null byte. Only the root has children,
            // so a lookup below any other node fails too.
            if (in->nodeid != FUSE_ROOT_ID || std::strcmp(body, fileName) != 0) {
                reply(in->unique, ENOENT);
                break;
            }
            // The validity times stay zero, so the kernel does not rely on cached names or
            // attributes and asks again.
            fuse_entry_out out{};
            out.nodeid = fileNode;
            out.attr = attributes(fileNode);
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributes(in->nodeid);
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            out.fh = in->nodeid;
            // Straight to us, past the page cache, so the reader itself waits on the unanswered request.
            out.open_flags = in->opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        // The first call comes with offset 0 and gets all three entries, 32 + 32 + 40 = 104 bytes.
        // The next comes with offset 3, adds none, and the empty reply tells the kernel that the
        // listing is over.
        case FUSE_READDIR: {
            const auto *read = reinterpret_cast<const fuse_read_in *>(body);
            std::vector<char> out;
            if (read->offset < 1)
                addEntry(out, FUSE_ROOT_ID, 1, ".", S_IFDIR >> 12);
            if (read->offset < 2)
                addEntry(out, FUSE_ROOT_ID, 2, "..", S_IFDIR >> 12);
            if (read->offset < 3)
                addEntry(out, fileNode, 3, fileName, S_IFREG >> 12);
            if (out.size() > read->size)
                out.resize(0);
            reply(in->unique, 0, out.data(), out.size());
            break;
        }
        // The loop carries on after this, so lookups and listings still work while the reader
        // hangs. The flush matters when stdout is a pipe, where the line would otherwise sit in
        // the buffer.
        case FUSE_READ:
            // Never answered.
            std::printf("read\n");
            std::fflush(stdout);
            break;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.namelen = 255;
            out.st.frsize = 4096;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_ACCESS:
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            reply(in->unique, 0);
            break;
        // The protocol expects no reply to either kind of forget.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;
        case FUSE_DESTROY:
            reply(in->unique, 0);
            return 0;
        // ENOSYS tells the kernel that the operation does not exist here, so the caller gets an
        // answer instead of hanging like a read.
        default:
            reply(in->unique, ENOSYS);
            break;
        }
    }
    ::umount2(mountPoint, MNT_DETACH);
    return 0;
}
