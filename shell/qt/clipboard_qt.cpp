#include "shell/qt/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tavrin {

Result<std::string> QtClipboard::readHtml() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return Error{"clipboard unavailable"};
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    // Qt decodes the flavour's charset (some X11 programs offer UTF-16) into text.
    if (data == nullptr || !data->hasHtml()) return std::string();
    return data->html().toStdString();
}

}  // namespace tavrin
