// The control record reader on any bytes, as the record itself and as the value of a member
// that the record ignores.
#include "control.hpp"
#include "fuzz_support.hpp"
#include "json_text.hpp"

namespace {

const shell::ControlInfo kRecord{.port = 8080, .token = "abc", .pid = 123};

// A JSON string written by hand rather than by the library the reader uses.
std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string canonical(const shell::ControlInfo& info) {
    return R"({"port":)" + std::to_string(info.port) + R"(,"token":)" + json_string(info.token) +
           R"(,"pid":)" + std::to_string(info.pid) + "}";
}

void check_record(std::string_view input) {
    const auto record = shell::parse_control_info(input);
    if (!record) return;
    fuzz::require(test::JsonText::valid(input), "a record is read only from JSON text");
    fuzz::require(fuzz::decode_utf8(record->token).has_value(), "a token is UTF-8 text");
    fuzz::require(shell::parse_control_info(canonical(*record)) == record,
                  "a record written as a plain object reads back the same");
}

// Any one JSON value may stand as an extra member, and nothing else may; since the three fields
// are already there once, nothing can change what it yields. Whether the input is JSON is asked
// of the tests' own checker, never of the library that the reader is built on.
void check_extra_member(std::string_view input) {
    // Last, so that a field the input manages to add again would be the one read.
    const std::string document =
        R"({"port":8080,"token":"abc","pid":123,"extra":)" + std::string(input) + "}";
    const auto record = shell::parse_control_info(document);
    if (record) {
        fuzz::require(*record == kRecord, "an extra member leaves the fields as they are");
        fuzz::require(test::JsonText::valid(document), "a record is read only from JSON text");
    }
    if (test::JsonText::valid(input)) {
        fuzz::require(record.has_value(), "any valid JSON value may stand as an extra member");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text_of(data, size);
    check_record(input);
    check_extra_member(input);
    return 0;
}
