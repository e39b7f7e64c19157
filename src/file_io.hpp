#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and writes on raw byte paths, for the two text files the shell writes.
namespace shell {

/// The file's bytes, read to the end; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

/// Creates or truncates the file (mode 666 less the umask) and writes all of `bytes`.
bool write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace shell
