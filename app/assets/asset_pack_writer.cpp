/*
 * Turns a web build directory into an asset pack in two stages. The scan walks the tree and
 * returns the files sorted by key, together with the paths it visited for the depfile. The build
 * stage then reads and compresses the files on several threads, each result going into the slot
 * with its source's index, and the calling thread writes the slots out in order. This split keeps
 * the pack's bytes independent of thread timing. The build stage relies on sorted, unique keys and
 * checks them again while writing, so a hand-made source list must be sorted too.
 */
#include "app/assets/asset_pack_writer.h"

#include <algorithm>
#include <atomic>
#include <brotli/encode.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/assets/asset_pack_format.h"
#include "app/assets/asset_table.h"

namespace fs = std::filesystem;

namespace tavrin {
namespace {

// Compares whole path components, so /a/dist2 is not within /a/dist although the strings share a
// prefix. The root counts as within itself. Both paths must be canonical, since ".." is not
// resolved here.
bool is_within(const fs::path& root, const fs::path& p) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// Good for a single run, because run() moves the result out. The root must be canonical: resolved
// link targets are compared with it and with the directories above them.
class Walker {
public:
    explicit Walker(fs::path root) : root_(std::move(root)) {}

    WebBuildScan run() {
        scan_.inputs.push_back(root_);
        walk(root_, "", {root_});
        // Sorting each directory is not enough for byte order over full keys. The walk meets "a"
        // before "a.js" and so yields "/a/x" before "/a.js", but '.' sorts below '/', so "/a.js"
        // has to come first in the pack.
        std::sort(scan_.sources.begin(), scan_.sources.end(),
                  [](const PackSource& a, const PackSource& b) { return a.key < b.key; });
        return std::move(scan_);
    }

private:
    // `ancestors` holds the resolved directories on the way down to `dir`, not all those seen so
    // far. Two links to one directory are therefore both packed, each under its own key prefix,
    // while a link to a directory above itself is refused before it can recurse forever.
    void walk(const fs::path& dir, const std::string& prefix, std::set<fs::path> ancestors) {
        std::vector<fs::path> children;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) children.push_back(e.path());
        std::sort(children.begin(), children.end());

        for (const fs::path& child : children) {
            const std::string key = prefix + "/" + child.filename().string();
            fs::path real = child;
            // symlink_status does not follow the link, so links can be recognised and their
            // targets checked against the root before anything behind them is read.
            fs::file_status st = fs::symlink_status(child);
            if (fs::is_symlink(st)) {
                std::error_code ec;
                real = fs::canonical(child, ec);
                if (ec) throw AssetPackError("dangling symbolic link: " + child.string());
                if (!is_within(root_, real)) {
                    throw AssetPackError("symbolic link leaves the web build: " + child.string() + " -> " +
                                         real.string());
                }
                st = fs::status(real);
            }
            if (fs::is_directory(st)) {
                if (ancestors.contains(real)) {
                    throw AssetPackError("directory loop through symbolic link: " + child.string());
                }
                scan_.inputs.push_back(child);
                auto inner = ancestors;
                inner.insert(real);
                // Descends into the resolved directory but keeps the key of the link, so a file
                // reached through "linked" is packed as "/linked/...".
                walk(real, key, std::move(inner));
            } else if (fs::is_regular_file(st)) {
                if (key.size() > asset_pack::kMaxKeyLength) throw AssetPackError("path too long: " + key);
                scan_.inputs.push_back(child);
                scan_.sources.push_back({key, real});
            } else {
                throw AssetPackError("not a regular file or directory: " + child.string());
            }
        }
    }

    fs::path root_;
    WebBuildScan scan_;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AssetPackError("cannot open " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw AssetPackError("cannot read " + path.string());
    return bytes;
}

// Reuses the runtime's type table to choose the encoder's model. WOFF2 is left out of the font
// mode because its contents are already Brotli-compressed.
BrotliEncoderMode mode_for(std::string_view name) {
    const std::string_view mime = mime_type_for(name);
    if (mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml" ||
        mime == "application/manifest+json") {
        return BROTLI_MODE_TEXT;
    }
    if (mime.starts_with("font/") && mime != "font/woff2") return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01, whatever the byte order of the build
// machine.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Escapes a path for a Make-style depfile as Ninja and Make read it.
std::string depfile_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n' || c == '\r') throw AssetPackError("file name with a line break: " + s);
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

WebBuildScan scan_web_build(const fs::path& root) {
    std::error_code ec;
    // Resolved up front because the walker compares link targets with this path. A missing
    // directory sets ec, which is tested before is_directory can throw.
    fs::path real = fs::canonical(root, ec);
    if (ec || !fs::is_directory(real)) {
        throw AssetPackError("web build directory not found: " + root.string());
    }
    try {
        return Walker(real).run();
    } catch (const fs::filesystem_error& e) {
        throw AssetPackError(e.what());
    }
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes,
                                          std::string_view name_for_mode) {
    // Picks the smallest window that covers the input, as a window of n bits reaches back 2^n - 16
    // bytes. For 2000 bytes, 10 bits give 1008 and 11 bits give 2032, so 11 is chosen.
    int lgwin = BROTLI_MIN_WINDOW_BITS;
    while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < bytes.size()) ++lgwin;

    std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!enc) throw AssetPackError("out of memory for the Brotli encoder");
    BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
    BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(lgwin));
    BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_MODE, mode_for(name_for_mode));
    // The parameter is 32 bits wide, hence the cap. It is only a hint and does not limit how much
    // input is compressed.
    BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));

    std::vector<std::uint8_t> out;
    std::size_t avail_in = bytes.size();
    const std::uint8_t* next_in = bytes.data();
    while (true) {
        // With no output space offered, the encoder keeps the data in its own buffer and
        // BrotliEncoderTakeOutput hands it over. That buffer is only good until the next encoder
        // call, so the chunk is copied at once. An empty input still goes through the loop and
        // yields a valid stream.
        std::size_t avail_out = 0;
        if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                         nullptr, nullptr)) {
            throw AssetPackError("Brotli compression failed");
        }
        std::size_t n = 0;
        const std::uint8_t* chunk = BrotliEncoderTakeOutput(enc.get(), &n);
        out.insert(out.end(), chunk, chunk + n);
        if (BrotliEncoderIsFinished(enc.get())) break;
    }
    return out;
}

std::vector<std::uint8_t> build_asset_pack(const std::vector<PackSource>& sources, unsigned threads) {
    struct Item {
        std::uint64_t raw_size = 0;
        std::vector<std::uint8_t> value;
    };
    // Sized before the threads start and never resized, so workers can fill different slots
    // without a lock.
    std::vector<Item> items(sources.size());

    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    auto work = [&] {
        // The atomic increment gives each index to one worker; a worker stops once its index is
        // past the end.
        for (std::size_t i = next++; i < sources.size(); i = next++) {
            try {
                std::vector<std::uint8_t> raw = read_file(sources[i].file);
                items[i].raw_size = raw.size();
                items[i].value = brotli_compress(raw, sources[i].key);
            } catch (const std::exception& e) {
                std::lock_guard lock(error_mutex);
                if (error.empty()) error = e.what();
                // Moves the counter to the end so the other workers stop after their current file.
                // Only the first message is kept.
                next = sources.size();
            }
        }
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Uses no more threads than files, and at least one. The caller works too: 8 threads asked for
    // 5 files become 5, of which 4 are started here.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, sources.size())));
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // Destroying the threads joins them. Only after this may `error` and `items` be read without
    // the lock.
    pool.clear();
    if (!error.empty()) throw AssetPackError(error);

    if (sources.size() > UINT32_MAX) throw AssetPackError("too many files");
    std::vector<std::uint8_t> pack(asset_pack::kMagic.begin(), asset_pack::kMagic.end());
    put_u32(pack, static_cast<std::uint32_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& key = sources[i].key;
        // The strict comparison catches duplicates as well as wrong order.
        if (i > 0 && !(sources[i - 1].key < key)) throw AssetPackError("keys not unique and sorted: " + key);
        if (key.empty() || key.front() != '/' || key.size() > asset_pack::kMaxKeyLength) {
            throw AssetPackError("bad key: " + key);
        }
        put_u32(pack, static_cast<std::uint32_t>(key.size()));
        put_u64(pack, items[i].raw_size);
        put_u64(pack, items[i].value.size());
        pack.insert(pack.end(), key.begin(), key.end());
        pack.insert(pack.end(), items[i].value.begin(), items[i].value.end());
    }
    return pack;
}

std::string make_depfile(const fs::path& target, const std::vector<fs::path>& inputs) {
    std::string out = depfile_escape(target.string()) + ":";
    // Puts each input on its own line, with a backslash continuing the rule.
    for (const fs::path& p : inputs) out += " \\\n  " + depfile_escape(p.string());
    out += "\n";
    return out;
}

}  // namespace tavrin
