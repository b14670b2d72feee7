// Build-time tool: packs a web build directory into the asset pack that is
// linked into the shell. Usage:
//   tavrin_asset_pack_tool [--depfile <file>] <web-build-dir> <output-pack>
// The output is rewritten only when its bytes change, so an unchanged web
// build does not relink the shell.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "app/assets/asset_pack_writer.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable output counts as different: file_size then sets ec and the caller writes
// the pack. Comparing sizes first spares reading an old pack whose length already differs.
bool same_content(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    if (fs::file_size(path, ec) != bytes.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && old == bytes;
}

// Writes a sibling file and renames it over the target, so the target holds either its old bytes
// or the complete new ones. The sibling sits in the target's directory because a rename cannot
// cross file systems.
void write_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk shows up in the stream state before the
        // rename.
        out.close();
        if (!out) throw tavrin::AssetPackError("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

int usage() {
    std::cerr << "usage: tavrin_asset_pack_tool [--depfile <file>] <web-build-dir> <output-pack>\n";
    return 2;
}

}  // namespace

// Exits with 2 on a wrong argument count and 1 on a failure. Scanning and compressing finish
// before the first write, so a bad web build leaves the previous pack in place.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path depfile;
    if (args.size() >= 2 && args[0] == "--depfile") {
        depfile = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) return usage();
    const fs::path dist = args[0];
    const fs::path output = fs::absolute(args[1]);

    try {
        const tavrin::WebBuildScan scan = tavrin::scan_web_build(dist);
        const std::vector<std::uint8_t> pack = tavrin::build_asset_pack(scan.sources);
        if (!same_content(output, pack)) {
            write_atomically(output, {reinterpret_cast<const char*>(pack.data()), pack.size()});
        }
        // Written even when the pack stays the same: a new empty directory changes the inputs but
        // not the pack.
        if (!depfile.empty()) write_atomically(depfile, tavrin::make_depfile(output, scan.inputs));
        std::uintmax_t raw = 0;
        for (const auto& s : scan.sources) raw += fs::file_size(s.file);
        std::cout << "asset pack: " << scan.sources.size() << " files, " << raw << " bytes -> " << pack.size()
                  << " bytes\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tavrin_asset_pack_tool: " << e.what() << "\n";
        return 1;
    }
}
