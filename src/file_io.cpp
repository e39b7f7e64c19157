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

bool is_open_file(const struct stat& st, int fd) {
    struct stat held {};
    return ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
}

// Whether `path` itself, not what a link there leads to, names the file open at `fd`.
bool names(const std::string& path, int fd) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && is_open_file(st, fd);
}

bool name_without_replacing(const std::string& from, const std::string& to) {
#ifdef __APPLE__
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
#endif
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS) return false;
    // A file system without that rename (a network one): a second name never replaces either.
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
}

// What a file system without hard links answers (FAT's and exFAT's among them).
bool cannot_link(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The temporary name goes, unless another process has put an entry of its own there meanwhile.
void drop_name(const std::string& from, int fd) {
    if (names(from, fd)) (void)::unlink(from.c_str());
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

Descriptor create_new_file(const std::string& path) {
    return Descriptor(
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
}

Descriptor create_fresh_file(const std::string& path) {
    // Whatever stood there goes, a link included and never what it points to; a folder refuses
    // to go, and then the exclusive create fails on it.
    (void)::unlink(path.c_str());
    return create_new_file(path);
}

FolderTurn take_turn_in_folder(const std::string& folder, const std::function<bool()>& wait_more) {
    FolderTurn turn{Descriptor(::open(folder.empty() ? "." : folder.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY))};
    // Tries without waiting in the lock, which nothing could cut short: a holder that is stopped,
    // or that never lets go, would keep the caller there for good.
    while (turn.folder.get() >= 0 && !turn.held) {
        turn.held = ::flock(turn.folder.get(), LOCK_EX | LOCK_NB) == 0;
        if (!turn.held && errno != EINTR && (errno != EWOULDBLOCK || !wait_more())) break;
    }
    return turn;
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

Published publish_file(int fd, const std::string& from, const std::string& to, bool turn_held) {
    if (!name_without_replacing(from, to)) {
        const bool standing = errno == EEXIST;
        // Neither step exists here (a file system in user space): only the turn keeps other
        // writers from putting an entry at the name between the look below and the rename.
        if (!standing && !(turn_held && cannot_link(errno))) return Published::failed;
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
            // A link that leads nowhere, or to this very file, holds no one's file. It gives way
            // in one step, so the name is never missing on the way.
            if (!S_ISLNK(st.st_mode) || (::stat(to.c_str(), &st) == 0 && !is_open_file(st, fd))) {
                drop_name(from, fd);
                return Published::name_taken;
            }
        } else if (standing || errno != ENOENT) {
            return Published::failed;
        }
        if (::rename(from.c_str(), to.c_str()) != 0) return Published::failed;
    }
    // Another process may have put an entry of its own at `from` after this one wrote there,
    // and a name carries whatever stands at it.
    if (!names(to, fd)) return Published::failed;
    // After a second name the temporary one still stands.
    drop_name(from, fd);
    return Published::as_named;
}

}  // namespace shell
