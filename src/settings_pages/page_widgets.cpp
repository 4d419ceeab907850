/*
 * Supplies the shared parts of the settings pages: per-mode settings, labels, rows, entries, radio
 * buttons and check boxes. Helpers that stack widgets go through column_of(), which gives a frame
 * its vertical layout on first need, so widgets appear in call order. Controls that share a line
 * go into the layout returned by add_row(). Settings are tied to widgets by the bind functions or
 * by subscriptions, whose callbacks here hold weak or guarded pointers.
 */
#include "settings_pages/page_widgets.h"

#include "app/config_notebooks.h"
#include "app/settings_binding.h"
#include "app/settings_page_hooks.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorrel::settings_pages {

using app::scale_px;
using app::ui_font;

SettingVarPtr mode_string_var(SettingsModel& model, std::string_view base, std::string_view mode,
                              std::string_view default_value) {
    return model.get_string_var(mode_key(base, mode), default_value);
}

SettingVarPtr mode_bool_var(SettingsModel& model, std::string_view base, std::string_view mode, bool default_value) {
    return model.get_bool_var(mode_key(base, mode), default_value);
}

// `value` is passed as the default, and the result is an ordinary setting that can still be
// written.
SettingVarPtr fixed_setting(SettingsModel& model, std::string_view base, std::string_view mode, std::string_view value) {
    return mode_string_var(model, base, mode, value);
}

QBoxLayout* column_of(QWidget* frame) {
    // An existing box layout is returned with its own margins and spacing, whichever way it runs.
    // A frame with a grid does not match, and Qt would not install the new column on it, so pass
    // frames with a box layout or none.
    if (auto* box = qobject_cast<QBoxLayout*>(frame->layout())) return box;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(scale_px(4));
    return column;
}

QWidget* add_settings_page(QTabWidget& notebook, std::string_view builder_name, const std::string& mode,
                           app::WheelRouter* router) {
    QWidget* inner = app::_notebook_add_scrollable_tab(notebook, app::settings_page_title(builder_name, mode), 10, router);
    inner->setObjectName(qs(std::string(builder_name) + "__" + mode));
    // Keeps a short page's widgets at the top instead of spreading them over the height of the
    // tab.
    column_of(inner)->setAlignment(Qt::AlignTop);
    return inner;
}

QLabel* plain_label(QWidget* parent, std::string_view text, int size, bool bold) {
    auto* label = new QLabel(qs(text), parent);
    label->setFont(ui_font(size, bold));
    return label;
}

QLabel* grey_label(QWidget* parent, std::string_view text, int size) {
    QLabel* label = plain_label(parent, text, size);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(NOTE_COLOUR)));
    return label;
}

QLabel* section_heading(QWidget* frame, std::string_view title, bool closing_blank) {
    // closing_blank affects just the right side: title "X" gives "━━━ X ━━━" with it and "━━━
    // X━━━" without.
    QLabel* label = plain_label(frame, "━━━ " + std::string(title) + (closing_blank ? " ━━━" : "━━━"), 10, true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(HEADING_COLOUR)));
    label->setObjectName(QStringLiteral("section_heading"));
    label->setContentsMargins(0, scale_px(10), 0, scale_px(5));
    column_of(frame)->addWidget(label);
    return label;
}

QLabel* grey_note(QWidget* frame, std::string_view text, int size) {
    QLabel* label = grey_label(frame, text, size);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("grey_note"));
    column_of(frame)->addWidget(label);
    return label;
}

QHBoxLayout* add_row(QWidget* frame, QWidget** row_widget) {
    // The row is a widget of its own, so the returned layout has a parentWidget() at once, which
    // helpers such as add_labeled_entry() need for the controls they create.
    auto* row = new QWidget(frame);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, scale_px(2), 0, scale_px(2));
    layout->setSpacing(scale_px(5));
    column_of(frame)->addWidget(row);
    if (row_widget) *row_widget = row;
    return layout;
}

QLineEdit* bound_entry(QWidget* parent, const SettingVarPtr& var, const std::string& setting, int chars) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(qs(setting));
    entry->setFont(ui_font(9));
    // Zero or a negative count leaves the width to the layout. The font has to be set before this,
    // as the digits are measured with it.
    if (chars > 0) entry->setFixedWidth(QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0')) * chars + scale_px(8));
    app::bind_line_edit(entry, var);
    return entry;
}

QLineEdit* add_labeled_entry(QHBoxLayout* row, const std::string& label, const SettingVarPtr& var,
                             const std::string& setting, int chars) {
    QWidget* parent = row->parentWidget();
    row->addWidget(plain_label(parent, label, 9, true));
    QLineEdit* entry = bound_entry(parent, var, setting, chars);
    row->addWidget(entry);
    return entry;
}

std::vector<QRadioButton*> radio_choices(QHBoxLayout* row, const SettingVarPtr& var, const std::string& setting,
                                         const std::vector<Choice>& choices, QButtonGroup* group) {
    // One container per call, so that its buttons exclude one another only; a button group, when
    // given, takes the exclusion over for all its buttons.
    auto* box = new QWidget(row->parentWidget());
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale_px(8));
    std::vector<QRadioButton*> buttons;
    for (const auto& [code, label] : choices) {
        auto* button = new QRadioButton(qs(label), box);
        button->setFont(ui_font(9));
        // The code is part of the object name, so the buttons of one setting can be told apart, as
        // in "setting=a" and "setting=b".
        button->setObjectName(qs(setting + "=" + code));
        if (group) group->addButton(button);
        app::bind_radio_button(button, var, code);
        layout->addWidget(button);
        buttons.push_back(button);
    }
    row->addWidget(box);
    return buttons;
}

// Joins two settings: a text flag, on when it holds "1", and a boolean mirror that the check box
// shows. The flag leads, and its changes go to the mirror through `follow`; a click goes from the
// mirror back to the flag.
QCheckBox* flag_check_box(QWidget* parent, SettingsModel& model, const std::string& flag_setting,
                          const std::string& mirror_name, const std::string& text, bool default_on) {
    SettingVarPtr flag = model.get_string_var(flag_setting, default_on ? "1" : "");
    SettingVarPtr mirror = model.get_bool_var(mirror_name, default_on);
    std::weak_ptr<app::SettingVar> weak_mirror = mirror;
    auto follow = [weak_mirror](const app::SettingVar& f) {
        auto m = weak_mirror.lock();
        if (!m) return;
        // Space around the "1" is ignored, and other texts, such as "0" or "true", count as off.
        const bool on = text::trim(f.text()) == "1";
        // The comparison ends the round trip of a click: the flag is written, `follow` runs, finds
        // the mirror already equal and stops.
        if (m->flag() != on) m->set_flag(on);
    };
    // Run once by hand so that the mirror takes the flag's present value even if it came with
    // another one of its own.
    follow(*flag);
    flag->subscribe(follow);
    std::weak_ptr<app::SettingVar> weak_flag_sync = flag;
    // Leaves the same step with the model's hooks, to be run on demand. Like the subscription, it
    // depends on the two settings and not on the check box, so it goes on working after the box is
    // destroyed.
    model.hooks._flag_mirror_syncs.push_back([weak_flag_sync, follow] {
        if (auto f = weak_flag_sync.lock()) follow(*f);
    });
    std::weak_ptr<app::SettingVar> weak_flag = flag;
    QCheckBox* box = app::ui_checkbutton(parent, text, mirror, [weak_flag, weak_mirror] {
        auto f = weak_flag.lock();
        auto m = weak_mirror.lock();
        if (f && m) f->set_text(m->flag() ? "1" : "");
    });
    box->setObjectName(qs(mirror_name));
    return box;
}

// Calls fn on changes of the setting for as long as `owner` lives, so fn may capture a raw pointer
// to the owner but not to something that can die earlier. The guarded pointer covers a call after
// the owner's end, and unsubscribing keeps dead callbacks from piling up in a setting that
// outlives many widgets.
void watch(const SettingVarPtr& var, QObject* owner, std::function<void()> fn) {
    QPointer<QObject> alive = owner;
    const int id = var->subscribe([alive, fn](const app::SettingVar&) {
        if (alive) fn();
    });
    QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<app::SettingVar>(var), id] {
        if (auto v = weak.lock()) v->unsubscribe(id);
    });
}

QGroupBox* titled_frame(QWidget* page, std::string_view title) {
    auto* frame = new QGroupBox(qs(title), page);
    frame->setFont(app::ui_font(9, true));
    column_of(page)->addWidget(frame);
    // Called for its effect: the frame gets its column now, with the margins and spacing used by
    // the other helpers.
    column_of(frame);
    return frame;
}

int char_width(const QWidget* widget, int chars) {
    // Measures with the widget's present font, so set the font first. Ten digits of 7 pixels give
    // 70, plus the scaled 8.
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + scale_px(8);
}

QPushButton* make_button(QWidget* parent, std::string_view text, int size) {
    auto* button = new QPushButton(qs(text), parent);
    button->setFont(ui_font(size));
    return button;
}

}  // namespace quorrel::settings_pages
