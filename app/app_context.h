#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capability.h"

namespace tavrin {

struct ProductInfo {
    std::string name;
    std::string version;
    std::string identifier;  // names the application-data directory
};

// A window made from configuration.
struct WindowConfig {
    std::string label;
    std::string page;  // path within the embedded assets
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    std::optional<int> maxWidth;   // none: no limit
    std::optional<int> maxHeight;
    bool centered = false;         // no fixed position: centred on the screen
    bool fileDrop = false;         // native drag-and-drop; off lets drops reach the page
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focused = true;
    bool visible = true;
    bool decorated = true;
    bool shadow = true;
    bool fullscreen = false;
    bool transparent = false;
    bool maximized = false;
    bool alwaysOnTop = false;
    bool alwaysOnBottom = false;
    bool skipTaskbar = false;
    std::optional<std::string> contentSecurityPolicy;  // none configured
};

// The fixed configuration the shell is built with.
struct AppContext {
    ProductInfo product;
    WindowConfig mainWindow;
    Capability capability;
    std::vector<std::string> icons;  // relative to the resource directory
    std::string devUrl;              // non-empty in development builds: main loads it
};

inline constexpr std::string_view kAppOrigin = "tavrin://localhost";
inline constexpr std::string_view kMainLabel = "main";

AppContext build_app_context();

// Identifier baked in at build time.
std::string app_identifier();

}  // namespace tavrin
