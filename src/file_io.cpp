#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace shell {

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

bool rename_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace shell
