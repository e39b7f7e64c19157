#pragma once

#include <string>

namespace desktop {

/// `bytes` bytes from the system's random source as lower-case hex. Ends the process when the
/// source cannot be read: keys and nonces that could be guessed are worse than no start.
std::string random_hex(std::size_t bytes);

}  // namespace desktop
