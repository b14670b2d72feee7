#include "shell/qt/app_icon.h"

#include <QDir>
#include <QPixmap>

namespace tavrin {

QIcon app_icon(const QString& resourceDir, const std::vector<std::string>& files) {
    QIcon icon;
    const QDir dir(resourceDir);
    for (const auto& file : files) {
        const QString name = QString::fromStdString(file);
        // The .ico is for Windows builds; the 512-pixel image is for the desktop's
        // own use (a window icon of that size is a megabyte of X property per window).
        if (!name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) continue;
        if (name.endsWith(QLatin1String("/icon.png"))) continue;
        QPixmap pixmap;
        if (pixmap.load(dir.filePath(name))) icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace tavrin
