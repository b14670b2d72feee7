#pragma once

#include <string>
#include <vector>

#include <QIcon>
#include <QString>

namespace tavrin {

// The window icon from the context's icon files (paths relative to resourceDir); every
// PNG that loads becomes one size of the icon. Null when none loads.
QIcon app_icon(const QString& resourceDir, const std::vector<std::string>& files);

}  // namespace tavrin
