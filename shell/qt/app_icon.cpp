#include "shell/qt/app_icon.h"

#include <QDir>
#include <QPixmap>

namespace tavrin {

QIcon app_icon(const QString& resourceDir, const std::vector<std::string>& files) {
    QIcon icon;
    const QDir dir(resourceDir);
    for (const auto& file : files) {
        const QString name = QString::fromStdString(file);
        // The .ico is for Windows builds.
        if (!name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) continue;
        QPixmap pixmap;
        if (pixmap.load(dir.filePath(name))) icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace tavrin
