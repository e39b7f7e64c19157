#include "utf8.hpp"

#include <gtest/gtest.h>

#include "utf8_reference.hpp"

namespace {

using test::utf8::Start;

// A surrogate's encoding is how a page's lone surrogate travels, and is taken only when asked
// for; everything else that is no scalar value's encoding is refused whole, in both modes.
TEST(Utf8Next, ReadsExactlyTheEncodingsOfScalarValuesAndOfSurrogatesOnlyWhenAsked) {
    const test::utf8::Reference reference(/*with_surrogates=*/true);
    int wrong = 0;
    reference.for_each_short_sequence([&](std::string_view bytes, const Start& start) {
        const bool surrogate =
            start.character && *start.character >= 0xD800 && *start.character <= 0xDFFF;
        for (const bool surrogates : {false, true}) {
            const auto got = desktop::utf8::next(bytes, 0, surrogates);
            const std::optional<Start> read =
                got ? std::optional(Start{got->length, got->value}) : std::nullopt;
            const std::optional<Start> wanted =
                start.character && (surrogates || !surrogate) ? std::optional(start) : std::nullopt;
            if (read == wanted) continue;
            if (++wrong <= 20) {
                ADD_FAILURE() << test::utf8::hex(bytes) << (surrogates ? " (surrogates taken)" : "")
                              << ": read " << (read ? to_string(*read) : "nothing") << ", wanted "
                              << (wanted ? to_string(*wanted) : "nothing");
            }
        }
    });
    EXPECT_EQ(wrong, 0) << "sequences read wrongly";
}

}  // namespace
