/*
 * Moves text between JSON, UTF-8 and script source without throwing on ill-formed input. One
 * decoder, decode_utf8, underlies the validity check, the lossy conversion and the blank test, so
 * they agree on where a bad sequence ends. Text from a page is parsed strictly first and goes
 * through the surrogate repair only when that fails. The functions share no state and can be
 * called in any order.
 */
#include "shell/core/json_util.h"

#include <cstdint>

namespace tavrin {

using nlohmann::json;

namespace {

// Decodes one UTF-8 sequence at s[i]. Answers its length; on an ill-formed sequence
// the length is that of the maximal invalid subpart (at least 1) and ok is false.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
    // The cast keeps bytes from 0x80 up positive where char is signed; the range tests below
    // depend on it.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    ok = false;
    if (b0 < 0x80) {
        cp = b0;
        ok = true;
        return 1;
    }
    std::size_t need = 0;
    // Bounds for the next continuation byte. Some lead bytes narrow them for the first one only.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // After 0xE0 a lower byte would be an overlong form; after 0xED a higher one would encode
        // a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // The same idea for four bytes: 0xF0 must reach U+10000, and 0xF4 must not pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (i + len >= s.size()) return len;
        const unsigned char b = byte(i + len);
        // The offending byte is not counted, so the caller decodes it afresh: E2 82 41 answers
        // length 2, and 41 is then read as "A".
        if (b < lo || b > hi) return len;
        // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++len;
    }
    ok = true;
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string dump_compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse_json(std::string_view text) {
    // With exceptions off, a syntax error comes back as a discarded value, which must not reach
    // callers as if it were data.
    json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

namespace {

// The value of the four hex digits at text[at..at+4), or -1.
int hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        // "D83D" builds up as 13, 216, 3459, 55357, which is 0xD83D. Results stay within 0 to
        // 65535, so -1 is free to mean failure.
        v = v * 16 + d;
    }
    return v;
}

// The code unit of a "\uXXXX" escape starting at text[at], or -1.
int unicode_escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return hex4(text, at + 2);
}

}  // namespace

// Walks the text while tracking whether it is inside a string. The replacement is as long as the
// escape it replaces, so the output has the input's length.
std::string replace_lone_surrogate_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            ++i;
            continue;
        }
        // A backslash as the very last character has nothing to pair with and is copied alone.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const int unit = unicode_escape_at(text, i);
        if (unit < 0) {
            // Any other escape, copied whole so an escaped quote does not end the string.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high half is kept only if a low half follows directly. At the end of the text this
            // answers -1, which counts as unpaired.
            const int next = unicode_escape_at(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
            out += "\\ufffd";
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\ufffd";
        } else {
            out.append(text.substr(i, 6));
        }
        // Only the high half is consumed, so in D83D D83D DE00 the first is replaced and the
        // remaining two are still recognised as a pair.
        i += 6;
    }
    return out;
}

std::optional<json> parse_page_json(std::string_view text) {
    if (auto parsed = parse_json(text)) return parsed;
    // Only text that failed pays for the repair.
    const std::string repaired = replace_lone_surrogate_escapes(text);
    // Nothing was repaired, so a second parse would fail in the same way.
    if (repaired == text) return std::nullopt;
    return parse_json(repaired);
}

std::string js_string_literal(std::string_view text) {
    const std::string dumped = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    // U+2028 and U+2029 end a line in older script engines; escape them.
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        // Both characters are E2 80 followed by A8 or A9 in UTF-8. The dump ends with a quote, so
        // the bounds check cannot miss one at the end of the text.
        if (i + 2 < dumped.size() && static_cast<unsigned char>(dumped[i]) == 0xE2 &&
            static_cast<unsigned char>(dumped[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(dumped[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        bool ok;
        i += decode_utf8(bytes, i, cp, ok);
        // Tested before cp is used anywhere: on failure cp may be unset or half built.
        if (!ok) return false;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        bool ok;
        const std::size_t n = decode_utf8(bytes, i, cp, ok);
        if (ok)
            out.append(bytes.substr(i, n));
        else
            out += "\xEF\xBF\xBD";
        // Advances by the length of the bad part, at least 1, so the loop ends on any input.
        i += n;
    }
    return out;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        bool ok;
        i += decode_utf8(text, i, cp, ok);
        if (!ok || !is_white_space(cp)) return false;
    }
    return true;
}

// Booleans and numbers carry their value, as in "integer 5" or "boolean true"; strings, arrays and
// objects are named by kind only, so their contents stay out of the message.
std::string json_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean true" : "boolean false";
        case json::value_t::string: return "string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer " + value.dump();
        case json::value_t::number_float: return "float " + value.dump();
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        case json::value_t::binary: return "binary";
        case json::value_t::discarded: break;
    }
    return "nothing";
}

}  // namespace tavrin
