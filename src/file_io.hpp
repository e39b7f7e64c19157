#pragma once

#include <optional>
#include <string>
#include <string_view>

// Owned descriptors, and whole-file reads and writes on raw byte paths.
namespace shell {

/// Owns one file descriptor and closes it once.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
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

/// The file's bytes, read to the end; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

/// Creates or truncates the file (mode 666 less the umask) and writes all of `bytes`.
bool write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace shell
