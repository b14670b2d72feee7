/*
 * Maps a path to a content type by isolating the extension of its last component, lower-casing it
 * into a small fixed buffer and searching a table in order. The lookup allocates nothing and
 * returns views of string literals, so results stay valid for the whole run. Both the runtime and
 * the pack writer's choice of compression mode depend on this table.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "app/assets/asset_table.h"

namespace tavrin {

std::string_view mime_type_for(std::string_view path) {
    // Extensions here must be lower-case and at most 16 characters, or they can never match. The
    // array size has to grow with the rows.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"webm", "video/webm"},
        {"mp4", "video/mp4"},
        {"pdf", "application/pdf"},
        {"gz", "application/gzip"},
        {"br", "application/x-brotli"},
        {"zip", "application/zip"},
    }};
    constexpr std::string_view kDefault = "application/octet-stream";

    // Cutting at the last slash first keeps a dot in a directory name, as in "/assets.d/noext",
    // from starting an extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // The last dot counts, so "index.js.map" is looked up as "map". A name ending in a dot has no
    // extension.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return kDefault;
    const std::string_view ext = name.substr(dot + 1);
    // Keeps the copy below within the 16-character buffer.
    if (ext.size() > 16) return kDefault;

    std::array<char, 16> lower{};
    // Folds ASCII letters only, independent of the locale.
    std::transform(ext.begin(), ext.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string_view key(lower.data(), ext.size());
    for (const auto& [e, type] : kTypes) {
        if (e == key) return type;
    }
    return kDefault;
}

}  // namespace tavrin
