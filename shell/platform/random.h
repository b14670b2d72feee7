#pragma once

#include <cstdint>
#include <span>

namespace tavrin {

// Fills out from the operating system's cryptographic random generator. When the
// preferred generator fails a second one is tried; when both fail the program aborts
// (a key made from anything weaker would protect nothing).
void system_random_bytes(std::span<std::uint8_t> out);

}  // namespace tavrin
