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

}  // namespace tavrin
