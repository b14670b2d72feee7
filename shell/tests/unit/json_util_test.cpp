#include <optional>

#include <gtest/gtest.h>

#include "shell/core/json_util.h"

namespace tavrin {
namespace {

using nlohmann::json;

TEST(JsonUtil, DumpIsCompactWithKeysInByteOrder) {
    json v = json::parse(R"({"b": 1, "a": [true, null], "Z": "x", "_": {"y": 2, "x": 1}})");
    EXPECT_EQ(dump_compact(v), R"({"Z":"x","_":{"x":1,"y":2},"a":[true,null],"b":1})");
}

TEST(JsonUtil, DumpDoublesBackslashesAndKeepsUnicode) {
    json v = {{"data_dir_override", "C:\\Users\\张三"}};
    EXPECT_EQ(dump_compact(v), "{\"data_dir_override\":\"C:\\\\Users\\\\张三\"}");
}

TEST(JsonUtil, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    json v = std::string("a\xFF" "b");
    EXPECT_EQ(dump_compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonUtil, ParseRejectsInvalidJsonAndInvalidUtf8) {
    EXPECT_FALSE(parse_json("{"));
    EXPECT_FALSE(parse_json(""));
    EXPECT_FALSE(parse_json("{\"a\":\"\xC3\x28\"}"));
    auto ok = parse_json(R"({"a":"é"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"], "é");
}

TEST(JsonUtil, PageJsonReadsLoneSurrogateEscapesAsReplacementCharacters) {
    // A page string cut inside an emoji serialises as a lone surrogate escape.
    struct Case {
        std::string in;
        std::optional<std::string> title;  // none: refused
    } cases[] = {
        {R"({"title":"ab\ud83d"})", "ab\xEF\xBF\xBD"},                         // high half at the end
        {R"({"title":"\ude00cd"})", "\xEF\xBF\xBD" "cd"},                      // low half at the start
        {R"({"title":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // lone high, then a pair
        {R"({"title":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},                   // a pair stays, either case
        {R"({"title":"x\ud83d\n"})", "x\xEF\xBF\xBD\n"},
        {R"({"title":"\\ud83d"})", "\\ud83d"},                                 // an escaped backslash, no escape
        {R"({"title":"\"\ud83d"})", "\"\xEF\xBF\xBD"},                          // escaped quote keeps the string open
        {R"({"title":"\ud83d)", std::nullopt},                                 // still not JSON
        {R"({"title":"\ud83"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_page_json(c.in);
        ASSERT_EQ(parsed.has_value(), c.title.has_value()) << c.in;
        if (c.title) {
            EXPECT_EQ((*parsed)["title"], *c.title) << c.in;
        }
    }
    // Keys are strings too; text outside strings is left alone.
    auto key = parse_page_json(R"({"a\udc00":[1, true, null]})");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->contains("a\xEF\xBF\xBD"));
    EXPECT_EQ(replace_lone_surrogate_escapes(R"([1, "\ud800", 2])"), R"([1, "\ufffd", 2])");
}

TEST(JsonUtil, ScriptLiteralEscapesEverythingThatCouldBreakAScript) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and back\\slash", "\"quote \\\" and back\\\\slash\""},
        {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
        {"\x01", "\"\\u0001\""},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "\"a\\u2028b\\u2029c\""},
        {"</script>", "\"</script>\""},
        {"bad\xC0", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
}

TEST(JsonUtil, LossyConversionReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},              // 中
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // emoji
        {"a\x80" "b", "a\xEF\xBF\xBD" "b"},            // stray continuation
        {"\xE4\xB8", "\xEF\xBF\xBD"},                  // truncated 3-byte sequence: one replacement
        {"\xE4\xB8" "A", "\xEF\xBF\xBD" "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(JsonUtil, BlankMeansEmptyOrOnlyUnicodeWhiteSpace) {
    struct Case {
        std::string text;
        bool blank;
    } cases[] = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"\xE3\x80\x80", true},      // ideographic space
        {"\xC2\xA0", true},          // no-break space
        {"\xE2\x80\xA8", true},      // line separator
        {"\xC2\x85", true},          // next line
        {"\xE2\x80\x8B", false},     // zero-width space is not White_Space
        {" x ", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

}  // namespace
}  // namespace tavrin
