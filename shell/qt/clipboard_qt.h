#pragma once

#include "shell/platform/clipboard.h"

namespace tavrin {

// The system clipboard through Qt (X11 selections, Wayland data devices). GUI thread.
class QtClipboard final : public Clipboard {
public:
    Result<std::string> readHtml() override;
};

}  // namespace tavrin
