/*
 * Keeps a Qt widget and a SettingVar on the same value, with one busy flag per binding to stop
 * echoes. A bind function returns at once on a null pointer; otherwise it hands a show function to
 * attach, which displays the current value and subscribes to later writes, and then connects the
 * widget's change signals to a callable made by writer. Both directions share the Guard, so a
 * value that the widget rounds or clamps for display is not written back. The callbacks hold the
 * variable weakly and the widget through QPointer, so a binding keeps neither alive.
 */
#include "app/settings_binding.h"

#include "app/qt_text.h"

#include "foundation/json_util.h"
#include "foundation/text_util.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace quorrel::app {

namespace {

using qt_text::q;
std::string ss(const QString& s) { return s.toStdString(); }

// Shared by the two directions of one binding: set while one side writes the other, so that the
// write does not come back.
struct Guard {
    bool busy = false;
};

// Clears the flag on every exit, exceptions included. It resets to false rather than to the
// previous state, so scopes on one guard must not nest; each place that opens one tests busy
// first.
class GuardScope {
public:
    explicit GuardScope(Guard& g) : g_(g) { g_.busy = true; }
    ~GuardScope() { g_.busy = false; }

private:
    Guard& g_;
};

// Subscribes `show` (variable -> widget) and removes it again when the widget goes.
template <typename W, typename Show>
std::shared_ptr<Guard> attach(W* widget, const SettingVarPtr& var, Show show) {
    auto guard = std::make_shared<Guard>();
    QPointer<W> w = widget;
    auto apply = [w, guard, show](const SettingVar& v) {
        // A write that came from this widget finds busy set and stops here. Other widgets bound to
        // the same variable have guards of their own and still update.
        if (!w || guard->busy) return;
        GuardScope scope(*guard);
        show(w.data(), v);
    };
    // The callers connect the widget's change signal after attach returns, so this first display
    // cannot write to the variable.
    apply(*var);
    const int id = var->subscribe(apply);
    // A strong pointer in the connection would keep the variable alive as long as the widget. If
    // the variable went first, the lock fails and there is nothing to unsubscribe.
    std::weak_ptr<SettingVar> weak = var;
    QObject::connect(widget, &QObject::destroyed, [weak, id] {
        if (auto v = weak.lock()) v->unsubscribe(id);
    });
    return guard;
}

// Widget -> variable.
template <typename Write>
auto writer(const SettingVarPtr& var, const std::shared_ptr<Guard>& guard, Write write) {
    std::weak_ptr<SettingVar> weak = var;
    // Takes whatever arguments the signal carries and passes them on after the variable, so one
    // wrapper serves textChanged with its string, toggled with its bool and the argument-less
    // textChanged of a multi-line box.
    return [weak, guard, write](auto&&... args) {
        if (guard->busy) return;
        auto v = weak.lock();
        if (!v) return;
        GuardScope scope(*guard);
        write(*v, args...);
    };
}

// Accepts an optional sign followed by digits alone, after trimming: " +42 " gives 42, while "",
// "-" and "4.0" give none. The digits are checked by hand because stoll would stop at the first
// other character and read "12abc" as 12.
std::optional<long long> whole_number(const std::string& raw) {
    const std::string s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    }
    // Digits too many for a long long make stoll throw; that counts as no number.
    try {
        return std::stoll(s);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> decimal_number(const SettingVar& v) {
    if (v.is_number()) return v.value().get<double>();
    if (v.is_bool()) return v.flag() ? 1.0 : 0.0;
    // Text is parsed by assigning it to a temporary number variable, so it follows the same rules
    // as a write to a real one; a refused assignment means no number.
    auto probe = SettingVar::make_number();
    if (!probe->assign(Json(v.text()))) return std::nullopt;
    return probe->value().get<double>();
}

}  // namespace

void bind_line_edit(QLineEdit* edit, const SettingVarPtr& var) {
    if (!edit || !var) return;
    auto guard = attach(edit, var, [](QLineEdit* w, const SettingVar& v) {
        const QString t = q(v.text());
        // The comparison spares an unchanged text from setText, which would move the cursor to the
        // end.
        if (w->text() != t) w->setText(t);
    });
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     writer(var, guard, [](SettingVar& v, const QString& t) { v.set_text(ss(t)); }));
}

void bind_check_box(QCheckBox* box, const SettingVarPtr& var, std::string on_text, std::string off_text) {
    if (!box || !var) return;
    auto guard = attach(box, var, [on_text](QCheckBox* w, const SettingVar& v) {
        // A text variable counts as on when it holds on_text or when its own flag reading is true,
        // so a custom on_text does not shut out the usual spellings. Writing back uses just the
        // two given texts.
        const bool on = v.is_string() ? (v.text() == on_text || v.flag()) : v.flag();
        if (w->isChecked() != on) w->setChecked(on);
    });
    QObject::connect(box, &QCheckBox::toggled, box,
                     writer(var, guard, [on_text, off_text](SettingVar& v, bool on) {
                         if (v.is_string()) v.set_text(on ? on_text : off_text);
                         else v.set_flag(on);
                     }));
}

void bind_combo_box(QComboBox* combo, const SettingVarPtr& var) {
    if (!combo || !var) return;
    auto show = [](QComboBox* w, const SettingVar& v) {
        const QString t = q(v.text());
        // The match is exact and case-sensitive; no match gives -1, which clears the choice of a
        // read-only combo below.
        const int idx = w->findText(t, Qt::MatchExactly);
        if (w->isEditable()) {
            // The index is set first so that the matching item becomes current; the edit text is
            // then corrected if it still differs, which also covers a value that is not in the
            // list.
            if (idx >= 0 && w->currentIndex() != idx) w->setCurrentIndex(idx);
            if (w->currentText() != t) w->setEditText(t);
        } else if (w->currentIndex() != idx) {
            w->setCurrentIndex(idx);
        }
    };
    auto guard = attach(combo, var, show);
    auto write = writer(var, guard, [](SettingVar& v, const QString& t) { v.set_text(ss(t)); });
    // textActivated and textEdited fire on user action, not on changes made by code. The line edit
    // and the model are looked up once here, so the combo has to be editable, and have its final
    // model, before it is bound.
    QObject::connect(combo, &QComboBox::textActivated, combo, write);
    if (combo->lineEdit()) QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, write);

    // Items changed: show the variable's value again.
    std::weak_ptr<SettingVar> weak = var;
    QPointer<QComboBox> w = combo;
    // Filling an empty combo can make Qt select the first item by itself, and removing items can
    // move the selection. This puts the variable's value back without writing to it.
    auto resync = [w, weak, guard, show] {
        auto v = weak.lock();
        if (!w || !v || guard->busy) return;
        GuardScope scope(*guard);
        show(w.data(), *v);
    };
    QAbstractItemModel* model = combo->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo, resync);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, combo, resync);
    QObject::connect(model, &QAbstractItemModel::modelReset, combo, resync);
    QObject::connect(model, &QAbstractItemModel::dataChanged, combo, resync);
}

void bind_spin_box(QSpinBox* spin, const SettingVarPtr& var) {
    if (!spin || !var) return;
    auto guard = attach(spin, var, [](QSpinBox* w, const SettingVar& v) {
        std::optional<long long> n;
        if (v.is_string()) n = whole_number(v.text());
        else if (auto d = decimal_number(v)) n = std::llround(*d);
        if (n && w->value() != *n) w->setValue(static_cast<int>(*n));
    });
    QObject::connect(spin, &QSpinBox::valueChanged, spin, writer(var, guard, [](SettingVar& v, int n) {
                         if (v.is_number()) v.set_number(n);
                         else v.set_text(std::to_string(n));
                     }));
}

void bind_double_spin_box(QDoubleSpinBox* spin, const SettingVarPtr& var) {
    if (!spin || !var) return;
    auto guard = attach(spin, var, [](QDoubleSpinBox* w, const SettingVar& v) {
        // The box rounds to its decimals and clamps to its range: with two decimals, 0.126 shows
        // as 0.13 and the variable keeps 0.126.
        if (auto d = decimal_number(v); d && w->value() != *d) w->setValue(*d);
    });
    QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, writer(var, guard, [](SettingVar& v, double d) {
                         if (v.is_number()) v.set_number(d);
                         else v.set_text(json::to_text(Json(d)));
                     }));
}

void bind_slider(QSlider* slider, const SettingVarPtr& var, double low, double high, int steps) {
    // An empty or reversed range, or no steps, would make the step zero, negative or undefined, so
    // nothing is bound.
    if (!slider || !var || steps <= 0 || !(high > low)) return;
    // Set before the change signal is connected, so a position shifted by the new range does not
    // reach the variable.
    slider->setRange(0, steps);
    const double step = (high - low) / steps;
    auto guard = attach(slider, var, [low, high, step, steps](QSlider* w, const SettingVar& v) {
        auto d = decimal_number(v);
        if (!d) return;
        // The value is clamped, then taken to the nearest step. With low 0, high 2 and 100 steps
        // the step is 0.02, so 0.7 gives position 35 and 5 gives 100.
        const int pos = static_cast<int>(std::lround((std::clamp(*d, low, high) - low) / step));
        if (w->value() != std::clamp(pos, 0, steps)) w->setValue(std::clamp(pos, 0, steps));
    });
    QObject::connect(slider, &QSlider::valueChanged, slider, writer(var, guard, [low, step](SettingVar& v, int pos) {
                         // Rounded to the step's decimals so that 0.7 stays 0.7, not 0.7000000000000001.
                         const double d = std::round((low + pos * step) * 1e6) / 1e6;
                         if (v.is_number()) v.set_number(d);
                         else v.set_text(json::to_text(Json(d)));
                     }));
}

void bind_plain_text(QPlainTextEdit* edit, const SettingVarPtr& var) {
    if (!edit || !var) return;
    auto guard = attach(edit, var, [](QPlainTextEdit* w, const SettingVar& v) {
        const QString t = q(v.text());
        // setPlainText drops the undo history and the cursor position, so it is skipped when the
        // text is the same.
        if (w->toPlainText() != t) w->setPlainText(t);
    });
    QPointer<QPlainTextEdit> w = edit;
    // The signal carries no text, so the callable reads the box itself.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, writer(var, guard, [w](SettingVar& v) {
                         if (w) v.set_text(ss(w->toPlainText()));
                     }));
}

void bind_radio_button(QRadioButton* button, const SettingVarPtr& var, std::string value) {
    if (!button || !var) return;
    auto guard = attach(button, var, [value](QRadioButton* w, const SettingVar& v) {
        const bool on = v.text() == value;
        if (w->isChecked() == on) return;
        if (on) {
            w->setChecked(true);
            return;
        }
        // An exclusive button cannot be cleared on its own: the exclusion is lifted for the
        // moment, so that a value matching no button shows none ticked.
        QButtonGroup* group = w->group();
        const bool group_exclusive = group && group->exclusive();
        const bool auto_exclusive = w->autoExclusive();
        // Both kinds of exclusion, the group's and the parent's, must be off before the button is
        // cleared and are restored to their former state afterwards.
        if (group_exclusive) group->setExclusive(false);
        w->setAutoExclusive(false);
        w->setChecked(false);
        w->setAutoExclusive(auto_exclusive);
        if (group_exclusive) group->setExclusive(true);
    });
    QObject::connect(button, &QRadioButton::toggled, button, writer(var, guard, [value](SettingVar& v, bool on) {
                         // A button that loses its tick writes nothing; the one that gains it
                         // writes its value. Otherwise the order of the two signals would decide
                         // the result.
                         if (on) v.set_text(value);
                     }));
}

}  // namespace quorrel::app
