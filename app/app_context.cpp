#include "app/app_context.h"

#ifndef TAVRIN_APP_ID
#error "TAVRIN_APP_ID must be defined by the build"
#endif
#ifndef TAVRIN_DEV_URL
#define TAVRIN_DEV_URL ""
#endif

namespace tavrin {

std::string app_identifier() { return TAVRIN_APP_ID; }

AppContext build_app_context() {
    const std::string devUrl = TAVRIN_DEV_URL;

    WindowConfig main;
    main.label = std::string(kMainLabel);
    main.page = "index.html";
    main.title = "Tavrin";
    main.width = 1280;
    main.height = 800;
    main.minWidth = 880;
    main.minHeight = 560;
    main.centered = true;
    main.fileDrop = false;
    // Everything else keeps the WindowConfig defaults: resizable, maximizable,
    // minimizable, closable, focused, visible, decorated and shadowed; not full
    // screen, transparent, maximized, pinned above or below, or hidden from the task
    // bar; no maximum size and no content-security policy.

    return AppContext{
        ProductInfo{"Tavrin", "3.2.0", app_identifier()},
        std::move(main),
        Capability(devUrl),
        {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"},
        devUrl,
    };
}

WindowKind window_kind(std::string_view label) {
    if (label == kMainLabel) return WindowKind::Main;
    if (label.starts_with("popout-")) return WindowKind::Popout;
    if (label.starts_with("meeting-")) return WindowKind::Meeting;
    return WindowKind::Other;
}

std::string popout_label(std::string_view noteId) {
    std::string out = "popout-";
    for (std::size_t i = 0; i < noteId.size();) {
        const auto c = static_cast<unsigned char>(noteId[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One "_" per UTF-16 unit of the character: a 4-byte UTF-8 sequence is a
        // surrogate pair. Stray bytes count one each.
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0) len = 2;
        else if (c >= 0xE0 && c < 0xF0) len = 3;
        else if (c >= 0xF0 && c < 0xF8) len = 4;
        bool wellFormed = i + len <= noteId.size();
        for (std::size_t k = 1; wellFormed && k < len; ++k)
            wellFormed = (static_cast<unsigned char>(noteId[i + k]) & 0xC0) == 0x80;
        if (!wellFormed) len = 1;
        out += (len == 4) ? "__" : "_";
        i += len;
    }
    return out;
}

std::string meeting_label(std::string_view noteId) { return "meeting-" + std::string(noteId); }

std::string meeting_page(std::string_view noteId) {
    return "index.html#/meeting/" + std::string(noteId) + "?popout=1";
}

}  // namespace tavrin
