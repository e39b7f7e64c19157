// The page-key rule and the embedded-page table on any application path.
#include "desktop/context.hpp"
#include "fuzz_support.hpp"
#include "pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and shared by every input.
    static const shell::EmbeddedPages pages;
    const auto path = fuzz::text_of(data, size);
    const std::string key = desktop::page_key(path);
    fuzz::require(key.starts_with('/'), "a page key starts with a slash");
    fuzz::require(key == (path.starts_with('/') ? std::string(path) : "/" + std::string(path)),
                  "a page key is the path with one slash put in front unless it has one");
    // Only these two paths give the key "/not-running.html", the one key the table must find; any
    // other key must find nothing.
    const bool fallback = path == "not-running.html" || path == "/not-running.html";
    const auto page = pages.find_page(key);
    fuzz::require(page.has_value() == fallback, "only the fallback page's paths find a page");
    if (page) fuzz::require(!page->empty(), "the fallback page expands to its text");
    return 0;
}
