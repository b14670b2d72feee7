/*
 * Backs three native commands: setting the main window's title, reading clipboard HTML and turning
 * a local image file into a data URL. The free functions hold the logic and know nothing of the
 * command table; register_helper_commands wires them to it and turns a failed Result into a
 * rejection. An image path has to pass file_extension and image_media_type before the disk is
 * touched, and the bytes read then go through base64_encode. No state is kept between calls.
 */
#include "shell/core/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/core/args.h"
#include "shell/core/commands.h"
#include "shell/core/host.h"
#include "shell/core/json_util.h"
#include "shell/platform/clipboard.h"

namespace tavrin {

namespace {

// Takes the code as an argument so that a caller can save errno before a later call, such as
// close, overwrites it.
std::string sys_error(int code) { return std::strerror(code); }

// Independent of the locale; bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string main_window_title(std::string_view title) {
    if (title.empty()) return "Tavrin";
    return std::string(title) + " \u2014 Tavrin";
}

std::optional<std::string> image_media_type(std::string_view extension) {
    // Folding case first lets one list serve "PNG" and "png". The extension is expected without
    // its dot: ".png" matches nothing.
    std::string ext;
    for (char c : extension) ext += ascii_lower(c);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "bmp") return "image/bmp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "svg") return "image/svg+xml";
    return std::nullopt;
}

// For "/tmp/Shot.PNG/." the loop drops "/.", the last slash leaves "Shot.PNG", and the answer is
// "PNG" with its case kept.
std::string file_extension(std::string_view path) {
    // Trailing separators and "." components do not name anything.
    for (;;) {
        // The size checks keep "/" and "/." from being stripped to an empty path.
        if (path.size() > 1 && path.back() == '/') {
            path.remove_suffix(1);
        } else if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    // read_local_image_file quotes the extension in its error text, so this check also keeps
    // ill-formed bytes out of that message.
    if (!is_valid_utf8(ext)) return {};
    return std::string(ext);
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char because a signed char of 0xFF would widen to all ones and spill
    // into the neighbouring bytes of v.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5, 46
    // and gives "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A short last group is filled with zero bits and padded to four characters: "M" gives "TQ==",
    // "Ma" gives "TWE=".
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

Result<std::string> read_local_image_file(const std::string& path, std::uint64_t maxBytes) {
    const std::string ext = file_extension(path);
    const auto mime = image_media_type(ext);
    if (!mime) return Error{"unsupported image ext: " + ext};

    struct stat st {};
    // Looking before opening rejects directories, devices and oversized files without ever opening
    // them.
    if (::stat(path.c_str(), &st) != 0) return Error{"stat failed: " + sys_error(errno)};
    if (!S_ISREG(st.st_mode)) return Error{"not a file"};
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return Error{"file too large (>64MB)"};

    // O_NONBLOCK makes the open return at once if the path has become a FIFO since the stat; the
    // fstat below then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{"read failed: " + sys_error(errno)};
    // What was opened may differ from what was looked at.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return Error{"not a file"};
    }
    std::string data;
    // The extra byte lets an unchanged file reach end of file without growing the buffer: 100
    // bytes get a buffer of 101, the first read can fill 100 and the next answers 0.
    data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(opened.st_size), maxBytes)) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > maxBytes) break;  // grew past the limit since it was looked at
            // Doubling stops at maxBytes + 1, since one byte over the limit is enough to prove the
            // file too large.
            data.resize(std::min<std::size_t>(data.size() * 2, static_cast<std::size_t>(maxBytes) + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int e = errno;
            ::close(fd);
            return Error{"read failed: " + sys_error(e)};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > maxBytes) return Error{"file too large (>64MB)"};
    // Cuts off the unused tail, which would otherwise be encoded as zero bytes.
    data.resize(got);
    return "data:" + *mime + ";base64," + base64_encode(data);
}

// For example "\r\n<p>a</p>\r\n" becomes "<p>a</p>".
std::string clean_clipboard_html(std::string_view raw) {
    const std::string text = to_utf8_lossy(raw);
    std::string_view view(text);
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (view.starts_with(kBom)) view.remove_prefix(kBom.size());
    const auto lt = view.find('<');
    if (lt == std::string_view::npos) return {};
    view.remove_prefix(lt);
    while (!view.empty() && (view.back() == '\r' || view.back() == '\n')) view.remove_suffix(1);
    return std::string(view);
}

// The handlers keep a reference to host and the bare clipboard pointer, so both must outlive the
// table's use of them.
void register_helper_commands(CommandTable& table, Host& host, Clipboard* clipboard) {
    table.add("set_window_title", Runs::AtOnce,
              with_args<std::string>({"title"}, [&host](const Invocation&, std::string title) {
                  // Always the main window, whichever window asks.
                  host.setMainTitle(main_window_title(title));
                  return Answer::json();
              }));

    table.add("read_clipboard_html", Runs::AtOnce, [clipboard](const Invocation&) {
        // Checked per call, so the command stays registered and answers with a rejection when
        // there is no clipboard.
        if (clipboard == nullptr) return Answer::fail("clipboard unavailable");
        auto html = clipboard->readHtml();
        if (!html) return Answer::fail(html.error());
        // Clipboard text without any "<" is answered as an empty string, not as a rejection.
        return Answer::json(clean_clipboard_html(html.value()));
    });

    table.add("read_local_image_file", Runs::AtOnce,
              with_args<std::string>({"path"}, [](const Invocation&, std::string path) {
                  auto url = read_local_image_file(path);
                  if (!url) return Answer::fail(url.error());
                  return Answer::json(std::move(url).value());
              }));
}

}  // namespace tavrin
