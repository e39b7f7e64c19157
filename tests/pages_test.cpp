/*
 * These tests cover the built-in page store. The fallback page must expand to exactly the bytes of
 * its file in the source tree. A lookup key must match exactly once its leading slash is added.
 * The listing hands back the stored bytes still compressed. The Brotli expander must refuse any
 * input that is not exactly one complete stream.
 */
#include "pages.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

// A single store is built once and shared by every test in this file.
const shell::EmbeddedPages pages;

std::string source_page() {
    // The expected text is read from the page's source file, so an edit to that file needs no
    // change here.
    return test::read_file(POSMEL_SOURCE_DIR "/shell-pages/not-running.html");
}

TEST(EmbeddedPages, ExpandsTheFallbackPageToItsSource) {
    const auto page = pages.find_page("/not-running.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, source_page());
    EXPECT_TRUE(page->starts_with("<!doctype html>"));
    // Each fragment is checked on its own, so a failure names the exact missing text.
    for (const char* text : {
             "<html lang=\"ja\">",
             "<meta charset=\"utf-8\">",
             "<title>POSMEL Assets</title>",
             "<style nonce=\"__DESKTOP_STYLE_NONCE__\">",
             "<div class=\"card\" role=\"alert\">",
             "POSMEL Assets を準備しています",
             "素材を受け取るための常駐サービスに接続できませんでした。",
             "このアプリをいったん終了して、もう一度開いてください。",
             "それでも表示されない場合は、Mac を再起動してからお試しください。",
             "解決しないときは、ショップのお問い合わせ窓口までご連絡ください。",
         }) {
        EXPECT_NE(page->find(text), std::string::npos) << text;
    }
    // The page carries no script element at all.
    EXPECT_EQ(page->find("<script"), std::string::npos);
}

TEST(EmbeddedPages, KeysAreExactAfterTheLeadingSlashRule) {
    // page_key adds a leading slash only when one is missing, so both spellings give the same key.
    EXPECT_EQ(desktop::page_key("not-running.html"), "/not-running.html");
    EXPECT_EQ(desktop::page_key("/not-running.html"), "/not-running.html");
    EXPECT_EQ(pages.find_page(desktop::page_key("not-running.html")),
              pages.find_page("/not-running.html"));
    // After the slash rule, lookup is exact: case, a trailing slash, a shorter extension and the
    // bare name without its slash all miss, and a missing page also has no hashes.
    for (const char* key : {"/index.html", "/", "", "not-running.html", "/Not-Running.html",
                            "/not-running.html/", "/not-running.htm"}) {
        EXPECT_FALSE(pages.find_page(key)) << key;
        EXPECT_TRUE(pages.page_csp_hashes(key).empty()) << key;
    }
    EXPECT_TRUE(pages.page_csp_hashes("/not-running.html").empty());
}

TEST(EmbeddedPages, ListsTheOnePageStillCompressed) {
    const auto listed = pages.list_pages();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "/not-running.html");
    // Being shorter than the source shows the listing returns the stored compressed form, not the
    // expanded text.
    EXPECT_LT(listed[0].second.size(), source_page().size());
    EXPECT_EQ(shell::brotli_expand(listed[0].second), source_page());
}

TEST(BrotliExpand, RefusesStreamsThatAreNotWhole) {
    // The stored bytes are copied so that the changes below never touch the store.
    const auto stored = pages.list_pages()[0].second;
    std::vector<std::uint8_t> bytes(stored.begin(), stored.end());

    auto truncated = bytes;
    // Cutting the stream in half must fail rather than yield a partial page.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(shell::brotli_expand(truncated));

    auto trailing = bytes;
    // One extra byte after a complete stream must also fail, so the stream has to end exactly
    // where the input ends.
    trailing.push_back(0x00);
    EXPECT_FALSE(shell::brotli_expand(trailing));

    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x12, 0x34};
    EXPECT_FALSE(shell::brotli_expand(garbage));
    // Empty input is refused too.
    EXPECT_FALSE(shell::brotli_expand({}));
}

}  // namespace
