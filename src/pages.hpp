#pragma once

#include <memory>

#include "desktop/context.hpp"

namespace shell {

/// The embedded-page table: the shell's own pages, kept compressed and expanded on demand.
class EmbeddedPages final : public desktop::Assets {
  public:
    void on_app_ready(desktop::AppHandle& app) const override;
    std::optional<std::string> find_page(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
        const override;
    std::vector<desktop::CspHash> page_csp_hashes(std::string_view key) const override;
};

/// Expands a Brotli stream; nothing when it is not a complete, valid stream.
std::optional<std::string> brotli_expand(std::span<const std::uint8_t> compressed);

}  // namespace shell
