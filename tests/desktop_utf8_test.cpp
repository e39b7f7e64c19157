#include "utf8.hpp"

#include <gtest/gtest.h>

#include "utf8_reference.hpp"

namespace {

using test::utf8::Start;

// A surrogate's encoding is how a page's lone surrogate travels, and is taken only when asked
// for; everything else is refused whole.
TEST(Utf8Next, ReadsExactlyTheEncodingsOfScalarValuesAndOfSurrogatesOnlyWhenAsked) {
    for (const bool surrogates : {false, true}) {
        SCOPED_TRACE(surrogates ? "surrogates taken" : "surrogates refused");
        const test::utf8::Reference reference(surrogates);
        int wrong = 0;
        reference.for_each_short_sequence([&](std::string_view bytes, Start wanted) {
            const auto got = desktop::utf8::next(bytes, 0, surrogates);
            const std::optional<Start> read =
                got ? std::optional(Start{got->length, got->value}) : std::nullopt;
            if (!wanted.character && !read) return;
            if (read == wanted) return;
            if (++wrong <= 20) {
                ADD_FAILURE() << test::utf8::hex(bytes) << ": read "
                              << (read ? to_string(*read) : "nothing") << ", wanted "
                              << (wanted.character ? to_string(wanted) : "nothing");
            }
        });
        EXPECT_EQ(wrong, 0) << "sequences read wrongly";
    }
}

}  // namespace
