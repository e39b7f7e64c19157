/*
 * Reads named members of a call's JSON arguments into typed values. Each reader returns the value
 * or, through invalid, an error text naming the member and the command. Every reader goes through
 * member. member treats arguments that are not an object, a missing member and a null member alike
 * as absent, so the required readers fail on null as well.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

// Reading a command's arguments as pages send them: one JSON object, members by name.
namespace desktop::args {

template <typename T>
using Arg = std::expected<T, std::string>;

// For member label of command close wanting a string this gives: invalid args `label` for command
// `close`: expected a string.
inline std::string invalid(const Invocation& call, std::string_view name, std::string_view want) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(call.command) +
           "`: expected " + std::string(want);
}

inline const nlohmann::json* member(const Invocation& call, std::string_view name) {
    if (!call.args.is_object()) return nullptr;
    const auto found = call.args.find(name);
    if (found == call.args.end() || found->is_null()) return nullptr;
    return &*found;
}

inline Arg<std::string> string(const Invocation& call, std::string_view name) {
    const auto* value = member(call, name);
    if (value == nullptr || !value->is_string())
        return std::unexpected(invalid(call, name, "a string"));
    return value->get<std::string>();
}

/// Absent or null gives nothing; any other value must be a string.
inline Arg<std::optional<std::string>> optional_string(const Invocation& call,
                                                       std::string_view name) {
    const auto* value = member(call, name);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(invalid(call, name, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

inline Arg<std::vector<std::string>> strings(const Invocation& call, std::string_view name) {
    const auto* value = member(call, name);
    const auto fail = [&] { return std::unexpected(invalid(call, name, "a list of strings")); };
    // An empty array yields an empty list; a single element that is not a string fails the whole
    // list.
    if (value == nullptr || !value->is_array()) return fail();
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) return fail();
        out.push_back(item.get<std::string>());
    }
    return out;
}

inline Arg<std::uint64_t> unsigned_integer(const Invocation& call, std::string_view name) {
    const auto* value = member(call, name);
    // nlohmann stores parsed non-negative integers as unsigned; the second branch takes signed
    // values of zero or more. Floating values such as 2.0 fail both tests.
    if (value != nullptr && value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value != nullptr && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::unexpected(invalid(call, name, "a non-negative integer"));
}

inline Arg<double> number(const Invocation& call, std::string_view name) {
    const auto* value = member(call, name);
    if (value == nullptr || !value->is_number())
        return std::unexpected(invalid(call, name, "a number"));
    // Integers are accepted here and converted to double.
    return value->get<double>();
}

}  // namespace desktop::args
