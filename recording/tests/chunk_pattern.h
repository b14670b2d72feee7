#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::recording::testing {

// The content of chunk seq in the crash test: length and bytes follow from the
// number alone, so a reader can check any chunk without a record of it.
inline std::vector<std::uint8_t> chunk_pattern(std::uint32_t seq) {
    std::vector<std::uint8_t> out(100 + (seq * 7919u) % 4000u);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((seq * 31u + i * 17u) & 0xFF);
    return out;
}

}  // namespace tavrin::recording::testing
