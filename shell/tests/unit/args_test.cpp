/*
 * Checks how the JSON arguments of a command become typed C++ values, and the exact text of the
 * refusal when they do not. The cases build an Invocation with call() and give it to decode_arg,
 * either directly to look at the value or through rejection(), which turns a thrown ArgError into
 * a string. The last case wraps a lambda in with_args and shows that a decoding failure leaves as
 * an ArgError before the lambda is entered. Messages are compared in full, so rewording one breaks
 * these cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/args.h"

namespace tavrin {
namespace {

using nlohmann::json;

Invocation call(const char* command, json args) {
    Invocation c;
    c.command = command;
    c.args = std::move(args);
    return c;
}

// An empty result means that the value decoded. The value itself is dropped, so cases that care
// about it call decode_arg themselves. An exception other than ArgError passes through and fails
// the test.
template <class T>
std::string rejection(const json& args, const char* key = "k") {
    try {
        (void)decode_arg<T>(call("cmd", args), key);
    } catch (const ArgError& e) {
        return e.what();
    }
    return "";
}

TEST(Args, RejectionNamesKeyCommandAndReaderMessage) {
    EXPECT_EQ(rejection<std::string>(json::object(), "title"),
              "invalid args `title` for command `cmd`: missing required key");
    EXPECT_EQ(rejection<std::string>({{"k", 5}}),
              "invalid args `k` for command `cmd`: invalid type: found integer 5, expected a string");
    // 4294967296 is 2^32, one past the u32 maximum: an integer, but out of range, hence "invalid
    // value" and not "invalid type".
    EXPECT_EQ(rejection<std::uint32_t>({{"k", 4294967296ULL}}),
              "invalid args `k` for command `cmd`: invalid value: 4294967296, expected u32");
}

// The numbers are kept as JSON text so that they reach the decoder just as the parser types them.
// 1.0 and 1e3 are whole numbers but parse as floats, and no integer type takes a float.
// 18446744073709551615 is 2^64-1, which fits u64 but not i64.
TEST(Args, StrictIntegerDecoding) {
    struct Case {
        const char* json;
        bool u32ok, u64ok, i64ok;
    } cases[] = {
        {"0", true, true, true},
        {"4294967295", true, true, true},
        {"4294967296", false, true, true},
        {"18446744073709551615", false, true, false},
        {"9223372036854775807", false, true, true},
        {"-1", false, false, true},
        {"-9223372036854775808", false, false, true},
        {"1.5", false, false, false},
        {"1.0", false, false, false},
        {"1e3", false, false, false},
        {"18446744073709551616", false, false, false},  // beyond u64: read as float
        {"\"7\"", false, false, false},
        {"true", false, false, false},
        {"null", false, false, false},
    };
    for (const auto& c : cases) {
        const json args = {{"k", json::parse(c.json)}};
        EXPECT_EQ(rejection<std::uint32_t>(args).empty(), c.u32ok) << c.json;
        EXPECT_EQ(rejection<std::uint64_t>(args).empty(), c.u64ok) << c.json;
        EXPECT_EQ(rejection<std::int64_t>(args).empty(), c.i64ok) << c.json;
    }
    EXPECT_EQ(decode_arg<std::uint32_t>(call("c", {{"k", 4294967295ULL}}), "k"), 4294967295U);
    // Parsed from text because C++ has no negative literals: 9223372036854775808 would have to fit
    // a signed type before the minus sign applied.
    EXPECT_EQ(decode_arg<std::int64_t>(call("c", json::parse(R"({"k":-9223372036854775808})")), "k"), INT64_MIN);
}

TEST(Args, ByteArrays) {
    EXPECT_EQ(decode_arg<std::vector<std::uint8_t>>(call("c", {{"k", {0, 1, 255}}}), "k"),
              (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_EQ(decode_arg<std::vector<std::uint8_t>>(call("c", {{"k", json::array()}}), "k").size(), 0u);
    // The reported index counts from zero, so 256, the second element, is at index 1.
    EXPECT_EQ(rejection<std::vector<std::uint8_t>>({{"k", {1, 256}}}),
              "invalid args `k` for command `cmd`: invalid value: 256 at index 1, expected a byte (0-255)");
    EXPECT_NE(rejection<std::vector<std::uint8_t>>({{"k", {-1}}}), "");
    EXPECT_NE(rejection<std::vector<std::uint8_t>>({{"k", {1.5}}}), "");
    EXPECT_NE(rejection<std::vector<std::uint8_t>>({{"k", {"1"}}}), "");
    // A string is refused even when it is valid base64, here for the bytes 0, 1, 2.
    EXPECT_NE(rejection<std::vector<std::uint8_t>>({{"k", "AAEC"}}), "");
}

TEST(Args, OptionalAcceptsNullAndAbsentButNotWrongTypes) {
    EXPECT_EQ(decode_arg<std::optional<std::string>>(call("c", json::object()), "k"), std::nullopt);
    EXPECT_EQ(decode_arg<std::optional<std::string>>(call("c", {{"k", nullptr}}), "k"), std::nullopt);
    EXPECT_EQ(decode_arg<std::optional<std::string>>(call("c", {{"k", "v"}}), "k"), "v");
    EXPECT_NE(rejection<std::optional<std::string>>({{"k", 1}}), "");
}

TEST(Args, NonObjectArgumentsCountAsMissingKeys) {
    EXPECT_EQ(rejection<bool>(nullptr, "live"), "invalid args `live` for command `cmd`: missing required key");
    EXPECT_EQ(rejection<bool>(json::array({true}), "live"),
              "invalid args `live` for command `cmd`: missing required key");
}

// Keys and types pair up by position: "sessionId" is read as the string and "seq" as the u32.
TEST(Args, WithArgsDecodesInOrderAndStopsBeforeTheBody) {
    int ran = 0;
    CommandBody body = with_args<std::string, std::uint32_t>({"sessionId", "seq"},
                                                             [&](const Invocation&, std::string id, std::uint32_t seq) {
                                                                 ++ran;
                                                                 return Answer::json(id + ":" + std::to_string(seq));
                                                             });
    EXPECT_EQ(body(call("w", {{"sessionId", "s"}, {"seq", 3}})).value, "s:3");
    EXPECT_EQ(ran, 1);

    // Both keys bad: the first in order is the one reported.
    try {
        body(call("w", {{"sessionId", 1}, {"seq", -1}}));
        FAIL() << "no rejection";
    } catch (const ArgError& e) {
        EXPECT_STREQ(e.what(), "invalid args `sessionId` for command `w`: invalid type: found integer 1, expected a string");
    }
    // The first key decodes and the second is out of range. The counter staying at 1 shows that
    // one good argument is not enough to enter the body.
    EXPECT_THROW(body(call("w", {{"sessionId", "s"}, {"seq", 4294967296ULL}})), ArgError);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tavrin
