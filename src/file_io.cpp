#include "file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace shell {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// For an entry that nothing holds open, whose inode number a new file may take as soon as the
// entry is gone: a shell's fresh file differs from it in kind, permissions or owner.
bool same_entry(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_mode == b.st_mode && a.st_uid == b.st_uid;
}

// A file system that cannot lock at all goes on without turns, as every write did before
// there were any.
void wait_for_lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes `entry` from `path` if it still stands there. Processes that remove entries hold the
// folder's lock in turn: two that found the same odd entry would otherwise both remove it by
// name, and the second would take away the file that the first had made in its place.
bool give_way(const std::string& path, const struct stat& entry) {
    const Descriptor folder(
        ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (folder.get() >= 0) wait_for_lock(folder.get());
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !same_entry(now, entry)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    // After EINTR the descriptor is gone all the same, and nothing says the data was lost.
    return ::close(fd) == 0 || errno == EINTR;
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check then keeps
// anything but a regular file, /dev/zero among them, from being read at all.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return content;
        // The file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Descriptor create_fresh_file(const std::string& path) {
    // Whatever stood there goes, a link included and never what it points to; a folder refuses
    // to go, and then the exclusive create below fails on it.
    (void)::unlink(path.c_str());
    return Descriptor(
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
}

Descriptor take_turn_on_file(const std::string& path) {
    for (;;) {
        struct stat named {};
        const bool standing = ::lstat(path.c_str(), &named) == 0;
        // A folder is never removed, and nothing can be made in its place.
        if (standing && S_ISDIR(named.st_mode)) return Descriptor();
        if (standing && !S_ISREG(named.st_mode)) {
            if (!give_way(path, named)) return Descriptor();
            continue;
        }
        // Never truncated here: until its turn comes, the file may be another process's.
        Descriptor file(::open(path.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                               0666));
        if (file.get() < 0) {
            const int error = errno;
            const bool still_standing = ::lstat(path.c_str(), &named) == 0;
            // Interrupted, or something other than a file took the name since the look.
            if (error == EINTR || (still_standing && !S_ISREG(named.st_mode))) continue;
            // A file that this user may not write, left by another user's run, is no one's turn.
            if (still_standing && (error == EACCES || error == EPERM)) {
                if (!give_way(path, named)) return Descriptor();
                continue;
            }
            return Descriptor();
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0) return Descriptor();
        if (!S_ISREG(opened.st_mode)) {
            file.reset();
            if (!give_way(path, opened)) return Descriptor();
            continue;
        }
        wait_for_lock(file.get());
        // The process whose turn came before may have published the file or removed it while
        // this one waited; the name then holds another file, or none, to take a turn on.
        if (::lstat(path.c_str(), &named) != 0 || !same_file(named, opened)) continue;
        // A file with a second name is someone else's too, and is never written; in its turn
        // this process alone may take the name away.
        if (named.st_nlink > 1) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Descriptor();
            continue;
        }
        return file;
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_regular_file(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Written in place, through a link too: the user may keep the file elsewhere.
        Descriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        // Something else may have taken the file's place since the look; that is not written.
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
        return ::ftruncate(file.get(), 0) == 0 && write_all(file.get(), bytes) && file.close();
    }
    Descriptor file = create_fresh_file(path);
    return file.get() >= 0 && write_all(file.get(), bytes) && file.close();
}

bool flush_file(int fd) {
#ifdef __APPLE__
    // There fsync leaves the data in the drive's own cache; this asks the drive to write it.
    // File systems that cannot do that (network ones) still take the fsync below.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool flush_folder(const std::string& path) {
    const Descriptor folder(
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && flush_file(folder.get());
}

bool publish_file(const std::string& from, const std::string& to) {
    for (;;) {
        // A second name, unlike a rename, never takes the place of what stands there.
        if (::link(from.c_str(), to.c_str()) == 0) {
            (void)::unlink(from.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
        struct stat st {};
        if (::stat(to.c_str(), &st) == 0) return false;
        if (::lstat(to.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // gone since the link was tried
            return false;
        }
        // Replaced in one step, so the name is never missing on the way.
        if (S_ISLNK(st.st_mode)) return ::rename(from.c_str(), to.c_str()) == 0;
    }
}

}  // namespace shell
