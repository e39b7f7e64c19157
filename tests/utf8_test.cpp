#include "utf8.hpp"

#include <gtest/gtest.h>

#include "utf8_reference.hpp"

namespace {

using test::utf8::Start;

// Lossy text replaces what this yields for a broken sequence with one U+FFFD, so that length
// is held to the maximal ill-formed subpart as well.
TEST(NextUtf8, ReadsExactlyTheEncodingsOfScalarValuesAndTheSubpartOfAnythingElse) {
    const test::utf8::Reference reference;
    int wrong = 0;
    reference.for_each_short_sequence([&](std::string_view bytes, const Start& wanted) {
        const auto got = shell::next_utf8(bytes);
        const Start read{got.length, got.character};
        if (read == wanted) return;
        if (++wrong <= 20) {
            ADD_FAILURE() << test::utf8::hex(bytes) << ": read " << to_string(read) << ", wanted "
                          << to_string(wanted);
        }
    });
    EXPECT_EQ(wrong, 0) << "sequences read wrongly";
}

}  // namespace
