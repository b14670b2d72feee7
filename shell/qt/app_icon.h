#pragma once

#include <string>
#include <vector>

#include <QIcon>
#include <QString>

namespace tavrin {

// The window icon from the context's icon files (paths relative to resourceDir): each
// sized PNG that loads (32, 128 and 256 pixels) becomes one size of the icon. Null when
// none loads.
QIcon app_icon(const QString& resourceDir, const std::vector<std::string>& files);

}  // namespace tavrin
