#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The frontend's pages as the build embedded them: Brotli streams, sorted by key bytes.
namespace shell::generated {

struct EmbeddedPage {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

extern const std::span<const EmbeddedPage> embedded_pages;

}  // namespace shell::generated
