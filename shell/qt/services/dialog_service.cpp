/*
 * Shows message boxes and file dialogs for pages and turns their outcome into one JSON answer. A
 * dialog opens without blocking, so the handler returns at once and the answer comes later from a
 * signal. Both finished and destroyed lead to a shared OnceAnswer: the first to fire answers, the
 * other finds it done. Dialogs are children of the calling window and delete themselves on close,
 * so a pending call is answered even when that window goes away.
 */
#include <memory>

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "shell/qt/services/services.h"
#include "shell/qt/shell_window.h"

namespace tavrin {

namespace {

// Answers once: from the dialog's result, or null if the dialog goes away unanswered
// (its window was closed).
struct OnceAnswer {
    Responder respond;
    bool done = false;
    void operator()(Answer a) {
        if (done) return;
        // Set before respond runs, so a second call made from inside it is already turned away.
        done = true;
        respond(std::move(a));
    }
};

// Builds Qt filter strings. Entries that are no object or have no text extension are dropped, and
// an empty result leaves the dialog without name filters.
QStringList name_filters(const nlohmann::json& args) {
    QStringList out;
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return out;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        QStringList patterns;
        auto ext = f.find("extensions");
        if (ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext)
                if (e.is_string()) patterns << QStringLiteral("*.") + QString::fromStdString(e.get<std::string>());
        }
        if (patterns.isEmpty()) continue;
        // The name "Images" with the extensions png and jpg gives "Images (*.png *.jpg)".
        out << QString::fromStdString(text_arg(f, "name")) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
    }
    return out;
}

// Null once the calling window is gone; the dialog then opens without a parent.
QWidget* parent_of(const ServiceCall& call) { return call.window.data(); }

void message(const ServiceCall& call, Responder respond) {
    const std::string buttons = text_arg(call.args, "buttons", "ok");
    const std::string kind = text_arg(call.args, "kind", "info");
    auto* box = new QMessageBox(parent_of(call));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromStdString(text_arg(call.args, "title", "Tavrin")));
    box->setText(QString::fromStdString(text_arg(call.args, "message")));
    box->setIcon(kind == "error" ? QMessageBox::Critical
                 : kind == "warning" ? QMessageBox::Warning
                                     : QMessageBox::Information);
    // The button that counts as acceptance; it stays Ok for "okCancel" and for a plain message.
    QMessageBox::StandardButton yes = QMessageBox::Ok;
    if (buttons == "yesNo") {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        yes = QMessageBox::Yes;
    } else if (buttons == "okCancel") {
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
    }
    if (auto* b = box->button(yes); b && call.args.contains("okLabel"))
        b->setText(QString::fromStdString(text_arg(call.args, "okLabel")));
    // With a lone Ok button there is no Cancel button, so button() returns null and cancelLabel is
    // ignored.
    if (auto* b = box->button(buttons == "yesNo" ? QMessageBox::No : QMessageBox::Cancel);
        b && call.args.contains("cancelLabel"))
        b->setText(QString::fromStdString(text_arg(call.args, "cancelLabel")));

    // Shared because each connection stores its own lambda; separate copies would each have their
    // own done flag.
    auto once = std::make_shared<OnceAnswer>(OnceAnswer{std::move(respond)});
    const bool question = buttons == "yesNo" || buttons == "okCancel";
    QObject::connect(box, &QMessageBox::finished, box, [box, once, question, yes](int) {
        // Leaving a question with Escape does not click the accepting button, so it answers false.
        const bool accepted = box->standardButton(box->clickedButton()) == yes;
        (*once)(question ? Answer::json(accepted) : Answer::json());
    });
    // Must not touch box: when destroyed is emitted, its QMessageBox part has already been
    // destructed.
    QObject::connect(box, &QObject::destroyed, [once, question] {
        (*once)(question ? Answer::json(false) : Answer::json());
    });
    box->open();
}

void file_dialog(const ServiceCall& call, Responder respond, bool save) {
    auto* dialog = new QFileDialog(parent_of(call));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(text_arg(call.args, "title")));
    // Saving picks a single path, so "multiple" and "directory" are ignored for it.
    const bool multiple = !save && bool_arg(call.args, "multiple", false);
    const bool directory = !save && bool_arg(call.args, "directory", false);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else if (directory) {
        // Directory wins over multiple in the choice of mode, but with both set the answer is
        // still a list.
        dialog->setFileMode(QFileDialog::Directory);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    const std::string defaultPath = text_arg(call.args, "defaultPath");
    if (!defaultPath.empty()) dialog->selectFile(QString::fromStdString(defaultPath));
    const QStringList filters = name_filters(call.args);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);

    auto once = std::make_shared<OnceAnswer>(OnceAnswer{std::move(respond)});
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, once, multiple](int result) {
        const QStringList files = dialog->selectedFiles();
        // Cancelling answers null even when multiple was asked for, not an empty list.
        if (result != QDialog::Accepted || files.isEmpty()) {
            (*once)(Answer::json());
            return;
        }
        if (multiple) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& f : files) list.push_back(f.toStdString());
            (*once)(Answer::json(std::move(list)));
        } else {
            (*once)(Answer::json(files.first().toStdString()));
        }
    });
    QObject::connect(dialog, &QObject::destroyed, [once] { (*once)(Answer::json()); });
    dialog->open();
}

}  // namespace

void register_dialog_service(ServiceTable& table) {
    table.add("plugin:dialog|message", &message);
    table.add("plugin:dialog|open", [](const ServiceCall& call, Responder r) { file_dialog(call, std::move(r), false); });
    table.add("plugin:dialog|save", [](const ServiceCall& call, Responder r) { file_dialog(call, std::move(r), true); });
}

}  // namespace tavrin
