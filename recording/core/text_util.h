#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::recording {

// Length of the well-formed UTF-8 sequence at the start of s, 0 when s starts with
// an ill-formed one (or is empty).
std::size_t utf8_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// s with every ill-formed byte replaced by U+FFFD, cut after at most maxChars
// characters (whole code points, never half of one).
std::string utf8_lossy_prefix(std::string_view s, std::size_t maxChars);

}  // namespace tavrin::recording
