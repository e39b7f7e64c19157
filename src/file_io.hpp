#pragma once

#include <cstddef>
#include <functional>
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

/// Creates an empty file at `path`, mode 666 less the umask, where nothing stands yet; an
/// invalid descriptor when anything does (a dangling link included) or the create fails.
Descriptor create_new_file(const std::string& path);

/// Removes whatever entry stands at `path` (a file, a link, a FIFO; a folder stays and makes
/// this fail) and creates an empty file there as `create_new_file` does.
Descriptor create_fresh_file(const std::string& path);

/// The turn of the processes that change entries in a folder, held until `folder` closes.
struct FolderTurn {
    Descriptor folder;  // the folder, open; invalid when it cannot be opened
    bool held = false;
};

/// Takes the turn in `folder`. While another process holds it, `wait_more` is called before
/// each new try; once it answers false, this goes on without the turn, as it does when the
/// folder cannot be opened or its file system cannot lock.
FolderTurn take_turn_in_folder(const std::string& folder, const std::function<bool()>& wait_more);

/// Writes all of `bytes` to `fd`, retrying after a signal.
bool write_all(int fd, std::string_view bytes);

/// Makes the regular file at `path` (links followed) hold exactly `bytes`. When anything else
/// stands there, or nothing does, the entry at the path gives way to a fresh file.
bool write_regular_file(const std::string& path, std::string_view bytes);

/// Asks for the file's data to reach the disk itself before it returns.
bool flush_file(int fd);

/// What became of a file given a name.
enum class Published {
    as_named,    // the name holds this very file
    name_taken,  // someone's entry stood at the name and stays; the file is gone
    failed,
};

/// Gives the file open at `fd`, named `from`, the name `to` unless something stands there, which
/// is never replaced; a link that leads nowhere, or to this very file, counts as nothing and gives
/// way. Where the file system can neither rename without replacing nor give a second name, only
/// a caller that holds the folder's turn (`turn_held`), so that no other writer can put an entry
/// at `to` between a look and a rename, has it renamed; for any other caller that fails.
/// The name `from` goes once the file has a name or the name is taken, while it still names this
/// very file; after a failure it stays.
Published publish_file(int fd, const std::string& from, const std::string& to, bool turn_held);

}  // namespace shell
