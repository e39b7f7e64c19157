#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Owned descriptors, and reads and writes on raw byte paths that never wait on what stands at
// the path: a FIFO, a device or a link to one in a file's place is never read or written.
namespace shell {

/// Owns one file descriptor and closes it once.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1);
    /// Closes now; false when the close reported an error, which for a file being written
    /// means its data may not have arrived.
    bool close();

  private:
    int fd_ = -1;
};

/// The bytes of the regular file at `path` (links followed) when it holds at most `limit` of
/// them; nothing when anything else stands there (a FIFO, a device, a socket, a folder), when
/// the file is larger, or when it cannot be opened or read.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit);

/// Removes whatever entry stands at `path` (a file, a link, a FIFO; a folder stays and makes
/// this fail) and creates an empty file there, mode 666 less the umask, without following a
/// link that appears meanwhile. An invalid descriptor when either step fails.
Descriptor create_fresh_file(const std::string& path);

/// Holds the turn of the processes that change entries in `folder` until the descriptor closes,
/// waiting while another holds it. On a file system that cannot lock, or a folder that cannot be
/// opened, it goes on without a turn; the descriptor then is the folder's, or invalid.
Descriptor take_turn_in_folder(const std::string& folder);

/// Writes all of `bytes` to `fd`, retrying after a signal.
bool write_all(int fd, std::string_view bytes);

/// Makes the regular file at `path` (links followed) hold exactly `bytes`. When anything else
/// stands there, or nothing does, the entry at the path gives way to a fresh file.
bool write_regular_file(const std::string& path, std::string_view bytes);

/// Asks for the file's data to reach the disk itself before it returns.
bool flush_file(int fd);

/// Gives the file open at `fd`, named `from`, the name `to` unless something stands there, which
/// is never replaced; a link that leads nowhere, or to this very file, counts as nothing and gives
/// way. True only when `to` then names this very file.
bool publish_file(int fd, const std::string& from, const std::string& to);

}  // namespace shell
