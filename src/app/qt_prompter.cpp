/*
 * Answers the program's prompts with modal Qt dialogs over one parent window. Each call blocks in
 * a nested event loop until the user answers, so calls belong on the GUI thread. A cancelled
 * prompt comes back as a value and not as an error: false, an empty optional or an empty list.
 * Text crosses between std::string and QString in each call.
 */
#include "app/qt_prompter.h"

#include "app/qt_text.h"

#include "app/ui_scale.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorrel::app {

namespace {
using qt_text::q;

// Builds Qt's filter syntax: the label "Images" with the patterns "*.png *.jpg" becomes "Images
// (*.png *.jpg)", and several filters are joined by ";;".
QString filter_text(const std::vector<FileFilter>& filters) {
    QStringList parts;
    for (const auto& [label, patterns] : filters) parts << q(label) + " (" + q(patterns) + ")";
    return parts.join(";;");
}
}  // namespace

void QtPrompter::show_info(const std::string& title, const std::string& text) {
    QMessageBox::information(parent_, q(title), q(text));
}

void QtPrompter::show_warning(const std::string& title, const std::string& text) {
    QMessageBox::warning(parent_, q(title), q(text));
}

void QtPrompter::show_error(const std::string& title, const std::string& text) {
    QMessageBox::critical(parent_, q(title), q(text));
}

bool QtPrompter::ask_yes_no(const std::string& title, const std::string& text) {
    // No is the default button, so a stray Return, or closing the box, counts as a refusal.
    return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtPrompter::ask_text(const TextPrompt& prompt,
                                                const std::function<bool(const std::string&)>& accept) {
    // The dialog lives on the stack and owns its child widgets, so every return path destroys
    // them.
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("textPromptDialog"));
    dialog.setWindowTitle(q(prompt.title));
    dialog.setModal(true);

    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(q(prompt.label), &dialog);
    label->setFont(ui_font(10));
    layout->addWidget(label);

    auto* entry = new QLineEdit(q(prompt.initial_text), &dialog);
    entry->setObjectName(QStringLiteral("textPromptEntry"));
    entry->setFont(ui_font(10));
    const int char_w = QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0'));
    // Width in digits of the entry's own font: 30 characters at 8 pixels each ask for at least 240
    // pixels.
    entry->setMinimumWidth(char_w * prompt.entry_chars);
    layout->addWidget(entry);

    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(q(prompt.ok_text), &dialog);
    ok->setObjectName(QStringLiteral("textPromptOk"));
    auto* cancel = new QPushButton(q(prompt.cancel_text), &dialog);
    cancel->setObjectName(QStringLiteral("textPromptCancel"));
    for (auto* b : {ok, cancel}) {
        b->setMinimumWidth(QFontMetrics(b->font()).horizontalAdvance(QLatin1Char('0')) * prompt.button_chars);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    ok->setDefault(true);  // Return confirms; Escape rejects the dialog.

    std::optional<std::string> result;
    // Capturing locals by reference works because exec() below runs inside this function, while
    // they still exist.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        const std::string text = entry->text().toStdString();
        // A refused text leaves the dialog open with the typed text kept. Without an accept
        // function any text passes, including an empty one.
        if (accept && !accept(text)) {
            entry->setFocus();
            return;
        }
        result = text;
        dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    dialog.resize(scale_px(prompt.width), scale_px(prompt.height));
    fit_toplevel_to_content(&dialog, prompt.min_width, prompt.min_height, prompt.margin);
    // Frozen last, since the fit above may still change the size.
    dialog.setFixedSize(dialog.size());
    entry->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return result;
}

std::optional<std::string> QtPrompter::choose_open_file(const std::string& title,
                                                        const std::vector<FileFilter>& filters) {
    const QString path = QFileDialog::getOpenFileName(parent_, q(title), QString(), filter_text(filters));
    // Qt returns an empty path when the chooser is cancelled.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::vector<std::string> QtPrompter::choose_open_files(const std::string& title,
                                                       const std::vector<FileFilter>& filters) {
    std::vector<std::string> out;
    for (const QString& p : QFileDialog::getOpenFileNames(parent_, q(title), QString(), filter_text(filters)))
        out.push_back(p.toStdString());
    return out;
}

std::optional<RgbColor> QtPrompter::choose_color(const std::string& title, RgbColor initial) {
    const QColor c = QColorDialog::getColor(QColor(initial.r, initial.g, initial.b), parent_, q(title));
    // Cancelling gives an invalid colour, which must not be read as black.
    if (!c.isValid()) return std::nullopt;
    return RgbColor{c.red(), c.green(), c.blue()};
}

}  // namespace quorrel::app
