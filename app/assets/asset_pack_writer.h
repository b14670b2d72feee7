// Build-time side of the asset pack: walks a web build directory and writes
// the pack that the shell embeds (layout in asset_pack_format.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

class AssetPackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackSource {
    std::string key;             // "/" + relative path, forward slashes
    std::filesystem::path file;  // where the bytes are read from
};

struct WebBuildScan {
    std::vector<PackSource> sources;  // sorted by key
    // Every directory and file visited. A build that lists them as inputs
    // notices changed files and, through directory times, added or removed ones.
    std::vector<std::filesystem::path> inputs;
};

// Lists the files of a web build. Symbolic links are followed only while they
// stay inside `root`; a link leaving it, a dangling link, a directory loop or
// a special file (FIFO, socket, device) is an error.
WebBuildScan scan_web_build(const std::filesystem::path& root);

// Brotli at the highest quality, with the window sized to the input so small
// files do not pay for a 16 MiB window. The stream is a standard one (no large
// window extension), so any Brotli decoder reads it.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes,
                                          std::string_view name_for_mode);

// Reads and compresses every source (on `threads` workers; 0 = one per core)
// and returns the pack. The output depends only on the sources' keys and bytes.
std::vector<std::uint8_t> build_asset_pack(const std::vector<PackSource>& sources, unsigned threads = 0);

// Make-style dependency file: "<target>: <input> <input> ...".
std::string make_depfile(const std::filesystem::path& target,
                         const std::vector<std::filesystem::path>& inputs);

}  // namespace tavrin
