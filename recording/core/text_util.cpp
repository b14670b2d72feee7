#include "recording/core/text_util.h"

namespace tavrin::recording {

namespace {

// Length of the well-formed sequence at the start of s (valid = true), or of its
// maximal ill-formed subpart (valid = false; at least 1).
std::size_t scan(std::string_view s, bool& valid) {
    valid = false;
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) { valid = true; return 1; }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
    else if (b0 == 0xED) { len = 3; hi = 0x9F; }  // no surrogates
    else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) { len = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
    else return 1;
    if (s.size() < 2) return 1;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 1;
    for (std::size_t i = 2; i < len; ++i) {
        if (i >= s.size()) return i;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || b > 0xBF) return i;
    }
    valid = true;
    return len;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
    bool valid;
    std::size_t n = scan(s, valid);
    return valid ? n : 0;
}

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = utf8_sequence_length(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy_prefix(std::string_view s, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    while (!s.empty() && chars < maxChars) {
        bool valid;
        std::size_t n = scan(s, valid);
        if (!valid) {
            out += "\xEF\xBF\xBD";  // one replacement per maximal ill-formed subpart
        } else {
            out.append(s.substr(0, n));
        }
        s.remove_prefix(n);
        ++chars;
    }
    return out;
}

}  // namespace tavrin::recording
