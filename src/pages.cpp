/*
 * Serves the shell's embedded pages from the generated table. find_page finds a key by binary
 * search, which works only while the table stays sorted by key bytes, and it expands that page's
 * Brotli stream into a new string on each call. list_pages hands out the compressed entries in
 * table order, and page_csp_hashes asks for nothing.
 */
#include "pages.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "embedded_pages_data.hpp"

namespace shell {
namespace {

const generated::EmbeddedPage* lookup(std::string_view key) {
    const auto pages = generated::embedded_pages;
    // std::string_view compares bytes, which matches the table's order; lower_bound lands on the
    // first key not below `key`, so for "b" among "a" and "c" it reaches "c" and the check below
    // rejects it.
    const auto it =
        std::lower_bound(pages.begin(), pages.end(), key,
                         [](const auto& page, std::string_view k) { return page.key < k; });
    if (it == pages.end() || it->key != key) return nullptr;
    return &*it;
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> brotli_expand(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    for (;;) {
        std::uint8_t chunk[16384];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Whatever the decoder wrote is kept, even on a step that then fails.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the data is not what the build stored.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        // The chunk filled up; the next pass gives the decoder a fresh one.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or a stream that ends early
    }
}

// Nothing needs doing once the app is ready.
void EmbeddedPages::on_app_ready(desktop::AppHandle&) const {}

std::optional<std::string> EmbeddedPages::find_page(std::string_view key) const {
    const auto* page = lookup(key);
    if (page == nullptr) return std::nullopt;
    return brotli_expand(page->compressed);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedPages::list_pages()
    const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> pages;
    for (const auto& page : generated::embedded_pages)
        pages.emplace_back(page.key, page.compressed);
    return pages;
}

std::vector<desktop::CspHash> EmbeddedPages::page_csp_hashes(std::string_view) const {
    // No page carries inline code that needs a hash; nonces cover the one style element.
    return {};
}

}  // namespace shell
