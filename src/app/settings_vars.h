#pragma once
// The main window's settings table: setting name -> typed variable. Variables hold text, a flag
// or a decimal number, tell their observers about every write (loads included) and can be bound
// to widgets in both directions (settings_binding.h). The table keeps its names in creation
// order; the collectors and the document save follow that order. Everything here belongs to
// the UI thread.
#include "foundation/json_util.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::app {

// ---- Reading switches ----

// The table's boolean coercion: a flag stays itself; null gives the default; a number is true
// unless zero; a text is trimmed and lower-cased: empty gives the default, "1", "true", "yes",
// "on" give true, "0", "false", "no", "off" give false, any other text the default.
bool coerce_config_bool(const Json& value, bool default_value = false);
// On in a stored document: true, the number 1, or exactly "1", "true", "True", "yes", "on".
bool is_on_value(const Json& value);
// Narrowly on: true, the number 1, "1" or "true".
bool is_narrowly_on_value(const Json& value);

// ---- One variable ----

enum class VarKind { String, Bool, Number };

class SettingVar {
public:
    using Observer = std::function<void(const SettingVar&)>;

    static std::shared_ptr<SettingVar> make_string(std::string value = {});
    static std::shared_ptr<SettingVar> make_bool(bool value = false);
    static std::shared_ptr<SettingVar> make_number(double value = 0.0);

    SettingVar(const SettingVar&) = delete;
    SettingVar& operator=(const SettingVar&) = delete;

    VarKind kind() const { return kind_; }
    bool is_string() const { return kind_ == VarKind::String; }
    bool is_bool() const { return kind_ == VarKind::Bool; }
    bool is_number() const { return kind_ == VarKind::Number; }

    // The value as a document holds it: a text, true/false, or a number.
    Json value() const;
    // The value as text: the text itself; "1"/"0" for a flag; a number's shortest form.
    std::string text() const;
    // The value as a flag: a flag itself; a text through the boolean coercion (false default);
    // a number unless zero.
    bool flag() const;

    // The typed setter. A text variable takes a text as it is, null as the empty text, true and
    // false as "1" and "0", a number in its shortest form and a list or object as compact JSON.
    // A flag variable takes coerce_config_bool(value, bool_default). A number variable takes a
    // number, a flag as 1 or 0, or a text that is in full a finite decimal number; anything
    // else is refused (false, reason in *error without the value, value unchanged). Every accepted write notifies.
    bool assign(const Json& value, bool bool_default = false, std::string* error = nullptr);
    // Convenience writes through assign().
    bool set_text(std::string_view text);
    void set_flag(bool on);
    void set_number(double number);

    // Observers are called after every write, in subscription order. Returns an id for
    // unsubscribe(); an observer may unsubscribe itself while being called.
    int subscribe(Observer observer);
    void unsubscribe(int id);

private:
    explicit SettingVar(VarKind kind) : kind_(kind) {}
    void notify();

    VarKind kind_;
    std::string text_;
    bool flag_ = false;
    double number_ = 0.0;
    struct Slot {
        int id;
        Observer fn;
        bool active = true;
    };
    std::vector<std::shared_ptr<Slot>> observers_;
    int next_id_ = 1;
};

using SettingVarPtr = std::shared_ptr<SettingVar>;

// ---- The table ----

class SettingsVars {
public:
    // Called after a write to any variable of the table, with the setting's name.
    using Observer = std::function<void(const std::string& name, const SettingVar& var)>;

    SettingsVars();
    ~SettingsVars();
    SettingsVars(const SettingsVars&) = delete;
    SettingsVars& operator=(const SettingsVars&) = delete;

    SettingVarPtr find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // An existing text or flag variable is returned unchanged (a flag one is never replaced, so
    // that a check box keeps its binding); otherwise a new text variable holding the default
    // replaces whatever was there.
    SettingVarPtr get_string_var(const std::string& name, std::string_view default_value = "");
    // An existing flag variable is returned; otherwise a new one holding the default replaces
    // whatever was there.
    SettingVarPtr get_bool_var(const std::string& name, bool default_value = false);
    // The variable under the name, of whatever kind (a slider bound to a text variable keeps it);
    // a new number variable holding the default when the name is absent.
    SettingVarPtr get_double_var(const std::string& name, double default_value = 0.0);

    // Puts a variable under a name. A new name goes to the end of the order; replacing keeps the
    // name's place.
    void put(const std::string& name, SettingVarPtr var);

    // Removes a variable so that it is no longer collected or saved; false when the name is
    // unknown. Widgets bound to it keep the variable but no longer reach the table.
    bool erase(std::string_view name);
    // Removes every variable the predicate picks, in one pass over the table; answers how many.
    size_t erase_if(const std::function<bool(const std::string& name, const SettingVarPtr& var)>& doomed);

    // Names in creation order.
    const std::vector<std::string>& names() const { return order_; }
    size_t size() const { return order_.size(); }

    int subscribe(Observer observer);
    void unsubscribe(int id);

private:
    struct Hub;
    struct Entry {
        SettingVarPtr var;
        int forward_id = 0;
    };

    std::vector<std::string> order_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::shared_ptr<Hub> hub_;
};

}  // namespace quorrel::app
