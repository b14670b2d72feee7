#pragma once

#include <string>

#include "shell/core/result.h"

namespace tavrin {

// The system clipboard. Called on the GUI thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The HTML flavour as it is offered (header lines or a byte-order mark included
    // where the platform puts them); empty when there is none. The error is the text
    // the page is rejected with.
    virtual Result<std::string> readHtml() = 0;
};

}  // namespace tavrin
