// Binary layout of an asset pack, shared by the build-time writer and the
// runtime reader. All integers are little-endian.
//
//   magic        8 bytes   "TAVRPAK1"
//   count        u32       number of entries
//   entry*count:
//     key_len    u32       1..kMaxKeyLength
//     raw_size   u64       size of the file once decompressed
//     value_len  u64       size of the Brotli stream that follows the key
//     key        key_len bytes, "/" + path relative to the web build root
//     value      value_len bytes, Brotli stream of the file
//
// Entries are sorted by key (byte order) and the pack ends right after the
// last value; anything else is a corrupt pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::asset_pack {

inline constexpr std::string_view kMagic{"TAVRPAK1", 8};
inline constexpr std::size_t kMaxKeyLength = 4096;
inline constexpr std::size_t kHeaderSize = kMagic.size() + 4;
inline constexpr std::size_t kEntryHeaderSize = 4 + 8 + 8;

}  // namespace tavrin::asset_pack
