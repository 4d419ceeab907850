#pragma once
// Two-way bindings between settings variables and Qt widgets. A binding shows the variable's
// value in the widget at once and after every write of the variable, and writes what the user
// does in the widget into the variable. A binding ends with its widget; a variable may outlive
// its widgets and a widget its variable.
#include "app/settings_vars.h"

#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace quorrel::app {

// The entry's text.
void bind_line_edit(QLineEdit* edit, const SettingVarPtr& var);

// Ticked when the variable is on. A flag variable takes the tick as true/false; a text
// variable takes on_text or off_text.
void bind_check_box(QCheckBox* box, const SettingVarPtr& var, std::string on_text = "1",
                    std::string off_text = "0");

// The combo's text. The user's pick (and, in an editable combo, typing) writes the variable;
// a change of the combo's items never does: the combo then shows the variable's value again.
// A read-only combo whose items lack the value shows no choice. Code that wants another value
// writes the variable, not the combo.
void bind_combo_box(QComboBox* combo, const SettingVarPtr& var);

// A whole number. A text variable takes the number as text; a text that is not a whole number
// leaves the box as it is.
void bind_spin_box(QSpinBox* spin, const SettingVarPtr& var);

// A decimal number. A text variable takes the number's shortest text form.
void bind_double_spin_box(QDoubleSpinBox* spin, const SettingVarPtr& var);

// A slider over [low, high] in `steps` equal steps, showing the variable's number (a text
// variable's text read as a number; other text leaves the slider as it is). Moving the slider
// writes the number of its step: a number variable takes it as a number, a text one as text.
void bind_slider(QSlider* slider, const SettingVarPtr& var, double low, double high, int steps = 100);

// The whole text of a multi-line box.
void bind_plain_text(QPlainTextEdit* edit, const SettingVarPtr& var);

// One button of a group: checked while the variable's text equals `value`, cleared otherwise
// (also when it is exclusive, so that a value of no button shows no button checked); checking it
// writes `value`.
void bind_radio_button(QRadioButton* button, const SettingVarPtr& var, std::string value);

}  // namespace quorrel::app
