/*
 * Indexes an asset pack once and decompresses its entries on demand. The constructor walks the
 * pack through a bounds-checked reader and fills a map whose keys and values are views into the
 * caller's bytes. Lookups of the stream or its recorded size use that index alone, so a damaged
 * stream goes unnoticed until read() decodes it and returns nullopt. Damage to the layout, by
 * contrast, makes the constructor throw.
 */
#include "app/assets/asset_table.h"

#include <algorithm>
#include <brotli/decode.h>
#include <memory>

#include "app/assets/asset_pack_format.h"

namespace tavrin {
namespace {

// Reads the pack front to back; every read is checked against what is left.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::span<const std::uint8_t> bytes(std::uint64_t n, const char* what) {
        // Compares with what is left instead of adding n to pos_: n can come straight from the
        // pack, and a value near 2^64 would wrap the sum. pos_ never exceeds the size, so the
        // subtraction cannot wrap.
        if (n > data_.size() - pos_) throw AssetTableError(std::string("asset pack truncated in ") + what);
        auto out = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return out;
    }

    // Assembles a little-endian number of up to 8 bytes: 2C 01 00 00 gives 0x2C + (0x01 << 8) =
    // 300.
    std::uint64_t uint(int width, const char* what) {
        auto b = bytes(static_cast<std::uint64_t>(width), what);
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= std::uint64_t{b[static_cast<std::size_t>(i)]} << (8 * i);
        return v;
    }

    bool at_end() const { return pos_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

AssetTable::AssetTable(std::span<const std::uint8_t> pack) {
    Reader in(pack);
    if (as_text(in.bytes(asset_pack::kMagic.size(), "header")) != asset_pack::kMagic) {
        throw AssetTableError("not an asset pack (bad magic)");
    }
    const std::uint64_t count = in.uint(4, "header");
    // Each entry needs at least its header and a one-byte key, so a count the
    // data cannot hold is caught before reserving memory for it.
    if (count > pack.size() / (asset_pack::kEntryHeaderSize + 1)) {
        throw AssetTableError("asset pack entry count exceeds its size");
    }
    entries_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t key_len = in.uint(4, "entry header");
        const std::uint64_t raw_size = in.uint(8, "entry header");
        const std::uint64_t value_len = in.uint(8, "entry header");
        if (key_len == 0 || key_len > asset_pack::kMaxKeyLength) {
            throw AssetTableError("asset pack key length out of range");
        }
        const std::string_view key = as_text(in.bytes(key_len, "key"));
        // front() needs a non-empty key, which the length check above ensures.
        if (key.front() != '/') throw AssetTableError("asset pack key without leading slash");
        const auto value = in.bytes(value_len, "value");
        if (!entries_.emplace(key, Entry{value, raw_size}).second) {
            throw AssetTableError("asset pack has a duplicate key: " + std::string(key));
        }
    }
    if (!in.at_end()) throw AssetTableError("asset pack has trailing bytes");
}

std::optional<std::span<const std::uint8_t>> AssetTable::find(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
}

std::optional<std::uint64_t> AssetTable::raw_size(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.raw_size;
}

std::optional<std::vector<std::uint8_t>> AssetTable::read(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const Entry& e = it->second;
    // Rules out sizes a vector cannot hold before the value is narrowed to size_t and used for
    // allocation.
    if (e.raw_size > std::vector<std::uint8_t>().max_size()) return std::nullopt;

    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!dec) return std::nullopt;

    // The recorded size is trusted only as far as the stream bears it out: the
    // buffer grows in steps and decoding past the recorded size fails.
    const std::size_t raw = static_cast<std::size_t>(e.raw_size);
    // 64 MiB. Smaller files get their full buffer at once.
    constexpr std::size_t kFirstStep = std::size_t{64} << 20;
    std::vector<std::uint8_t> out(std::min(raw, kFirstStep));
    std::uint8_t spare = 0;
    std::size_t avail_in = e.value.size();
    const std::uint8_t* next_in = e.value.data();
    std::size_t produced = 0;
    while (true) {
        std::size_t avail_out = out.size() - produced;
        // A recorded size of 0 leaves no buffer to point into, so the decoder gets the address of
        // `spare`. Nothing is stored there, as avail_out is 0 in that case.
        std::uint8_t* next_out = avail_out ? out.data() + produced : &spare;
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
        // All input was supplied at the start, so a request for more means the stream is cut
        // short. A request for more room when the buffer already has the recorded size means the
        // file is larger than recorded.
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || out.size() == raw) return std::nullopt;
        // Doubles the buffer until the recorded size caps it: for 200 MiB it grows from 64 to 128
        // and then to 200.
        out.resize(out.size() + std::min(raw - out.size(), std::max(out.size(), kFirstStep)));
    }
    // Reached only after the stream ended properly. Bytes left over behind it, or fewer bytes
    // produced than recorded, still count as a failure.
    if (avail_in != 0 || produced != raw) return std::nullopt;
    return out;
}

std::vector<std::string> AssetTable::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) out.emplace_back(key);
    // The hash map has no useful order of its own, so the order promised to callers is made here.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tavrin
