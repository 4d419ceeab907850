// Row builders and file choosers that the settings pages use to bind widgets to settings.
#include "app/prompter.h"
#include "app/run_config.h"
#include "app/settings_binding.h"
#include "app/settings_model.h"
#include "app/ui_scale.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace quorrel::app {

namespace {

// Lets successive row builders share one grid, so rows added to the same parent line up in
// columns. The parent must have a grid or no layout at all: Qt does not install a second layout on
// a widget that already has one.
QGridLayout* grid_of(QWidget* parent) {
    if (auto* g = qobject_cast<QGridLayout*>(parent->layout())) return g;
    return new QGridLayout(parent);
}

// Measures in the widget's current font, so the font must be set before the call. With a zero 8
// pixels wide, 20 characters come to 160 pixels; in a proportional font the number of letters that
// really fit differs.
int char_width(const QWidget* w, int chars) { return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars; }

QLabel* make_label(QWidget* parent, const std::string& text, int size, bool bold, int padx, int pady) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(ui_font(size, bold));
    label->setContentsMargins(scale_px(padx), scale_px(pady), scale_px(padx), scale_px(pady));
    return label;
}

// An entry of `chars` characters and a 📁 button side by side.
QWidget* browse_frame(QWidget* parent, int entry_chars, int button_chars, int gap, QLineEdit** entry_out,
                      QPushButton** button_out) {
    auto* frame = new QWidget(parent);
    auto* row = new QHBoxLayout(frame);
    // Clears the style's default layout margins, so the frame adds no space of its own around the
    // two widgets.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(scale_px(gap));
    auto* entry = new QLineEdit(frame);
    entry->setMinimumWidth(char_width(entry, entry_chars));
    auto* button = new QPushButton(QStringLiteral("📁"), frame);
    // Adds room beyond the characters for the button's own border: 3 characters of 8 pixels, with
    // scale_px(8) giving 8, make 32 pixels.
    button->setFixedWidth(char_width(button, button_chars) + scale_px(8));
    // Only the entry has a stretch factor, so it takes the extra width when the row grows.
    row->addWidget(entry, 1);
    row->addWidget(button);
    *entry_out = entry;
    *button_out = button;
    return frame;
}

}  // namespace

QLineEdit* SettingsModel::add_entry(QWidget* parent, int row, const std::string& label, const std::string& setting,
                                    std::string_view default_value) {
    QGridLayout* grid = grid_of(parent);
    grid->addWidget(make_label(parent, label, 10, true, 10, 5), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* entry = new QLineEdit(parent);
    bind_line_edit(entry, get_string_var(setting, default_value));
    // The holder exists for its margins, which pad the entry by the same amounts as the label in
    // column 0.
    auto* holder = new QWidget(parent);
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(scale_px(10), scale_px(5), scale_px(10), scale_px(5));
    box->addWidget(entry);
    grid->addWidget(holder, row, 1);
    grid->setColumnStretch(1, 1);
    return entry;
}

QLineEdit* SettingsModel::add_entry_with_browse(QWidget* parent, int row, const std::string& label,
                                                const std::string& setting, const std::string& title) {
    QGridLayout* grid = grid_of(parent);
    grid->addWidget(make_label(parent, label, 10, true, 10, 5), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    // browse_frame fills in entry and button, so the binding and the connection below must come
    // after it.
    grid->addWidget(browse_frame(parent, UI_PATH_ENTRY_WIDTH, 3, 5, &entry, &button), row, 1);
    bind_line_edit(entry, get_string_var(setting));
    // The lambda copies setting and title because the references may end with this call, long
    // before a click. Naming the button as context drops the connection with it; the model is held
    // by plain pointer and must still exist at each click.
    QObject::connect(button, &QPushButton::clicked, button, [this, setting, title] { browse_file(setting, title); });
    return entry;
}

QLineEdit* SettingsModel::add_file_entry(QWidget* parent, int row, const std::string& label,
                                         const std::string& setting) {
    QGridLayout* grid = grid_of(parent);
    grid->addWidget(make_label(parent, label, 10, false, 10, 5), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    grid->addWidget(browse_frame(parent, UI_PATH_ENTRY_WIDTH, 3, 5, &entry, &button), row, 1);
    bind_line_edit(entry, get_string_var(setting));
    QObject::connect(button, &QPushButton::clicked, button, [this, setting] { browse_image(setting); });
    return entry;
}

// Takes two grid columns, the label in column and the frame in column + 1, so settings can share a
// row: calls with 0 and 2 fill columns 0 to 3.
QLineEdit* SettingsModel::add_file_entry_compact(QWidget* parent, int row, const std::string& label,
                                                 const std::string& setting, int column) {
    QGridLayout* grid = grid_of(parent);
    grid->addWidget(make_label(parent, label, 9, false, 5, 2), row, column, Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    grid->addWidget(browse_frame(parent, 20, 2, 3, &entry, &button), row, column + 1);
    bind_line_edit(entry, get_string_var(setting));
    QObject::connect(button, &QPushButton::clicked, button, [this, setting] { browse_image(setting); });
    return entry;
}

QLineEdit* SettingsModel::add_entry_compact(QWidget* parent, int row, const std::string& label,
                                            const std::string& setting, int column, std::string_view default_value) {
    QGridLayout* grid = grid_of(parent);
    grid->addWidget(make_label(parent, label, 9, false, 5, 2), row, column, Qt::AlignLeft | Qt::AlignVCenter);
    auto* entry = new QLineEdit(parent);
    entry->setFixedWidth(char_width(entry, 22));
    bind_line_edit(entry, get_string_var(setting, default_value));
    grid->addWidget(entry, row, column + 1, Qt::AlignLeft | Qt::AlignVCenter);
    return entry;
}

// The path is written to the variable, not to the entry, which shows it through its binding.
// Without a prompter, a choice or a non-empty path nothing is written and the old value stays.
void SettingsModel::browse_file(const std::string& setting, const std::string& title) {
    if (!prompter) return;
    auto chosen = prompter->choose_open_file(title, {});
    if (chosen && !chosen->empty()) get_string_var(setting)->set_text(*chosen);
}

void SettingsModel::browse_image(const std::string& setting) {
    if (!prompter) return;
    auto chosen = prompter->choose_open_file(
        "选择图片文件", {{"图片文件", "*.jpg *.jpeg *.png *.gif *.bmp"}, {"所有文件", "*.*"}});
    if (chosen && !chosen->empty()) get_string_var(setting)->set_text(*chosen);
}

}  // namespace quorrel::app
