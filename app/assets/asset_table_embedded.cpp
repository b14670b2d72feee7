// Kept apart from asset_table.cpp so that only executables which use the
// embedded table need the pack symbols that tavrin_embed_assets() provides.
#include <cstdint>

#include "app/assets/asset_table.h"

extern "C" {
extern const std::uint8_t tavrin_embedded_asset_pack[];
extern const std::uint8_t tavrin_embedded_asset_pack_end[];
}

namespace tavrin {

const AssetTable& AssetTable::embedded() {
    static const AssetTable table(std::span<const std::uint8_t>(
        tavrin_embedded_asset_pack,
        static_cast<std::size_t>(tavrin_embedded_asset_pack_end - tavrin_embedded_asset_pack)));
    return table;
}

}  // namespace tavrin
