#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace tavrin {

class CommandTable;
class Clipboard;
class Host;

// Largest file read_local_image_file accepts (inclusive).
inline constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;

// "<title> — Tavrin", or "Tavrin" for an empty title.
std::string main_window_title(std::string_view title);

// Media type for an image file name extension (ASCII case ignored); nothing when it
// is not an image type the page may load.
std::optional<std::string> image_media_type(std::string_view extension);

// The extension of the last component of path as written: the text after its last
// dot; empty without a dot, for a name whose only dot leads it, and when it is not
// valid UTF-8.
std::string file_extension(std::string_view path);

// Standard Base64 with padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// The file as a data URL. Only regular files are read (a FIFO named like an image
// would block for ever), and never more than the limit, even when the file grows.
Result<std::string> read_local_image_file(const std::string& path, std::uint64_t maxBytes = kMaxImageBytes);

// Clipboard HTML as the page wants it: decoded as UTF-8 (ill-formed sequences
// replaced), leading byte-order marks removed, everything before the first "<"
// dropped (empty without one), trailing line breaks removed.
std::string clean_clipboard_html(std::string_view raw);

// set_window_title, read_clipboard_html, read_local_image_file. A null clipboard
// rejects read_clipboard_html.
void register_helper_commands(CommandTable& table, Host& host, Clipboard* clipboard);

}  // namespace tavrin
