/*
 * Strict readers that turn one JSON value into a C++ value or an error text. A value of the wrong
 * kind is reported through wrong_type, an integer that does not fit through out_of_range, which
 * quotes it. u32, u64 and bytes share non_negative for their integers. arg_error_text puts the key
 * and command around such a message.
 */
#include "shell/core/args.h"

#include <limits>

#include "shell/core/json_util.h"

namespace tavrin::read {

using nlohmann::json;

namespace {

Error wrong_type(const json& v, std::string_view expected) {
    return Error{"invalid type: found " + json_kind(v) + ", expected " + std::string(expected)};
}

Error out_of_range(const json& v, std::string_view expected) {
    // Called with integers only, so this strict dump cannot meet text that is not valid UTF-8.
    return Error{"invalid value: " + v.dump() + ", expected " + std::string(expected)};
}

// Non-negative integers may be stored signed (values built in code rather than
// parsed), so both integer kinds are checked by value.
std::optional<std::uint64_t> non_negative(const json& v) {
    // Must come first: is_number_integer is true for unsigned values too, and one of 2^63 or more
    // would turn negative when read as int64.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

Result<std::string> text(const json& v) {
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

Result<bool> boolean(const json& v) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::uint32_t> u32(const json& v) {
    // 4294967295 passes and 4294967296 is out of range. -1 falls through to the negative case,
    // while 1.5 or "7" is a wrong type.
    if (auto n = non_negative(v)) {
        if (*n > std::numeric_limits<std::uint32_t>::max()) return out_of_range(v, "u32");
        return static_cast<std::uint32_t>(*n);
    }
    if (v.is_number_integer()) return out_of_range(v, "u32");  // negative
    return wrong_type(v, "u32");
}

Result<std::uint64_t> u64(const json& v) {
    if (auto n = non_negative(v)) return *n;
    if (v.is_number_integer()) return out_of_range(v, "u64");  // negative
    return wrong_type(v, "u64");
}

Result<std::int64_t> i64(const json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Compared before the cast, which would turn 9223372036854775808 into a negative number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return out_of_range(v, "i64");
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return wrong_type(v, "i64");
}

Result<double> number(const json& v) {
    // Integers are accepted as well; beyond 2^53 the double may not hold them exactly.
    if (!v.is_number()) return wrong_type(v, "a number");
    return v.get<double>();
}

Result<std::vector<std::uint8_t>> bytes(const json& v) {
    if (!v.is_array()) return wrong_type(v, "an array of bytes");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    // The first bad element ends the reading: [1, 256] answers "invalid value: 256 at index 1,
    // expected a byte (0-255)". An empty array gives an empty vector.
    for (std::size_t i = 0; i < v.size(); ++i) {
        const json& e = v[i];
        const std::string where = " at index " + std::to_string(i);
        if (auto n = non_negative(e)) {
            if (*n > 255) return Error{"invalid value: " + e.dump() + where + ", expected a byte (0-255)"};
            out.push_back(static_cast<std::uint8_t>(*n));
        } else if (e.is_number_integer()) {
            return Error{"invalid value: " + e.dump() + where + ", expected a byte (0-255)"};
        } else {
            return Error{"invalid type: found " + json_kind(e) + where + ", expected a byte (0-255)"};
        }
    }
    return out;
}

}  // namespace tavrin::read

namespace tavrin {

std::string arg_error_text(std::string_view key, std::string_view command, std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(message);
}

}  // namespace tavrin
