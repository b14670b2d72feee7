#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

// Compact JSON (no spaces or line breaks). nlohmann::json keeps object keys in a
// std::map, so keys come out in ascending byte order. Invalid UTF-8 inside texts is
// written as U+FFFD instead of throwing.
std::string dump_compact(const nlohmann::json& value);

// Parses text as JSON; nothing when it is not valid JSON (invalid UTF-8 included).
std::optional<nlohmann::json> parse_json(std::string_view text);

// Parses JSON text that a page produced. Pages hold UTF-16 strings, and a string cut
// inside a surrogate pair serialises as a lone "\uD83D"-style escape, which strict
// JSON readers refuse: such escapes are read as U+FFFD instead. Otherwise as parse_json.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

// The JSON text with every unpaired surrogate escape inside strings replaced by
// "\ufffd"; everything else is copied as it is.
std::string replace_lone_surrogate_escapes(std::string_view text);

// A JSON string literal for embedding a text in a script: quotes, backslashes and
// control characters escaped, U+2028/U+2029 escaped too, invalid UTF-8 replaced.
std::string js_string_literal(std::string_view text);

// Whether bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal invalid
// subpart), leaving valid text untouched.
std::string to_utf8_lossy(std::string_view bytes);

// True when text is empty or made only of Unicode white space (the White_Space
// property). Ill-formed UTF-8 is not blank.
bool is_blank(std::string_view text);

// Name of a JSON value's kind as the argument reader reports it.
std::string json_kind(const nlohmann::json& value);

}  // namespace tavrin
