#include "random.hpp"

// macOS's sys/random.h leans on sys/types.h for size_t.
#include <sys/types.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace desktop {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    // getentropy is the call that Linux and macOS share; it serves at most 256 bytes a call.
    constexpr std::size_t most_per_call = 256;
    for (std::size_t filled = 0; filled < bytes;) {
        const std::size_t chunk = std::min(bytes - filled, most_per_call);
        if (::getentropy(raw.data() + filled, chunk) != 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "cannot read the system's random source: %s\n",
                         std::strerror(errno));
            std::abort();
        }
        filled += chunk;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char b : raw) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

}  // namespace desktop
