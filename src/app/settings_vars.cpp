/*
 * Keeps settings as typed variables in a named table and reads JSON values as switches. After
 * creation a variable changes only in SettingVar::assign, which converts the input to the
 * variable's kind and then notifies. The table subscribes a forwarder to each variable it holds,
 * and the forwarder passes the write, with the setting's name, to the table's observers in the
 * hub. Variables are shared and may outlive the table, so forwarders hold the hub weakly. order_
 * and entries_ must list the same names, so put, erase and erase_if change both together.
 */
#include "app/settings_vars.h"

#include <algorithm>

#include "foundation/text_util.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdlib>

namespace quorrel::app {

// ---- Reading switches ----

bool coerce_config_bool(const Json& value, bool default_value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::null: return default_value;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Here 2 and -1 are true, while is_on_value accepts only 1.
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: {
            const std::string s = text::to_lower(text::trim(value.get_ref<const std::string&>()));
            if (s.empty()) return default_value;
            if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
            if (s == "0" || s == "false" || s == "no" || s == "off") return false;
            return default_value;
        }
        // Lists and objects carry no switch meaning and end up here.
        default: return default_value;
    }
}

// Texts are compared as they stand, without trimming or lower-casing, so "TRUE" and " on" are off
// although coerce_config_bool takes both as true. Null, lists and objects are off too.
bool is_on_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() == 1.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s == "1" || s == "true" || s == "True" || s == "yes" || s == "on";
    }
    return false;
}

// Stricter than is_on_value: "True", "yes" and "on" are off here, so the two are not
// interchangeable.
bool is_narrowly_on_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() == 1.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s == "1" || s == "true";
    }
    return false;
}

// ---- One variable ----

std::shared_ptr<SettingVar> SettingVar::make_string(std::string value) {
    // The constructor is private, which rules out std::make_shared; the three factories therefore
    // call new themselves.
    std::shared_ptr<SettingVar> v(new SettingVar(VarKind::String));
    v->text_ = std::move(value);
    return v;
}

std::shared_ptr<SettingVar> SettingVar::make_bool(bool value) {
    std::shared_ptr<SettingVar> v(new SettingVar(VarKind::Bool));
    v->flag_ = value;
    return v;
}

std::shared_ptr<SettingVar> SettingVar::make_number(double value) {
    std::shared_ptr<SettingVar> v(new SettingVar(VarKind::Number));
    v->number_ = value;
    return v;
}

Json SettingVar::value() const {
    switch (kind_) {
        case VarKind::String: return text_;
        case VarKind::Bool: return flag_;
        case VarKind::Number:
            // A whole number goes back into a document as it came: 5, not 5.0.
            if (std::isfinite(number_) && std::trunc(number_) == number_ && std::fabs(number_) < 9.0e15)
                return static_cast<std::int64_t>(number_);
            // Reached by fractions such as 2.5, by non-finite values and by sizes from 9.0e15 up.
            // That bound lies just under 2^53, below which a double holds whole numbers exactly
            // and the cast to a 64-bit integer cannot overflow.
            return number_;
    }
    return nullptr;
}

std::string SettingVar::text() const {
    switch (kind_) {
        case VarKind::String: return text_;
        case VarKind::Bool: return flag_ ? "1" : "0";
        case VarKind::Number: return json::to_text(Json(number_));
    }
    return {};
}

bool SettingVar::flag() const {
    switch (kind_) {
        case VarKind::String: return coerce_config_bool(Json(text_), false);
        case VarKind::Bool: return flag_;
        case VarKind::Number: return number_ != 0.0;
    }
    return false;
}

namespace {

// Writes *out only on success, so a refused text leaves the caller's number alone.
bool parse_decimal(std::string_view raw, double* out) {
    const std::string s = text::trim(raw);
    if (s.empty()) return false;
    // strtod sets errno on a range error but never clears it; a leftover ERANGE would refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The end check refuses trailing text: "12px" stops after 12. "1e999" is refused as out of
    // range.
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return false;
    // strtod also reads hexadecimal forms and "inf"/"nan"; settings are plain decimals.
    for (char c : s) {
        // "0x10" passes the checks above as 16 and is refused here at the x.
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E')) {
            return false;
        }
    }
    *out = d;
    return true;
}

}  // namespace

// A refused write returns before notify(), so neither the value nor the observers see it. Only the
// number kind can refuse; null, lists and objects fail there along with non-decimal texts.
bool SettingVar::assign(const Json& value, bool bool_default, std::string* error) {
    switch (kind_) {
        case VarKind::String:
            if (value.is_string()) text_ = value.get<std::string>();
            else if (value.is_null()) text_.clear();
            else if (value.is_boolean()) text_ = value.get<bool>() ? "1" : "0";
            else text_ = json::to_text(value);
            break;
        case VarKind::Bool: flag_ = coerce_config_bool(value, bool_default); break;
        case VarKind::Number: {
            double d = 0.0;
            if (value.is_number()) d = value.get<double>();
            else if (value.is_boolean()) d = value.get<bool>() ? 1.0 : 0.0;
            else if (!(value.is_string() && parse_decimal(value.get_ref<const std::string&>(), &d))) {
                if (error) *error = "数值设置只能保存数字";
                return false;
            }
            number_ = d;
            break;
        }
    }
    // Runs even when the new value equals the old one, so an observer that always writes back to
    // the same variable would recurse without end.
    notify();
    return true;
}

// The variable's kind decides the result: "7" is stored as text, becomes 7 in a number variable,
// and turns a flag off because it is no known switch word.
bool SettingVar::set_text(std::string_view s) { return assign(Json(std::string(s))); }
void SettingVar::set_flag(bool on) { assign(Json(on)); }
void SettingVar::set_number(double number) { assign(Json(number)); }

// Ids start at 1 and go up without reuse, so an old id cannot remove a later observer.
int SettingVar::subscribe(Observer observer) {
    const int id = next_id_++;
    observers_.push_back(std::make_shared<Slot>(Slot{id, std::move(observer)}));
    return id;
}

void SettingVar::unsubscribe(int id) {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->active = false;
            // The slot is marked inactive before it leaves the list, because a running notify()
            // may still hold it in its snapshot and would otherwise call it.
            observers_.erase(it);
            return;
        }
    }
}

void SettingVar::notify() {
    // A snapshot, so that observers may subscribe or unsubscribe while being called.
    const auto snapshot = observers_;
    // The snapshot shares the slots, so an observer's function stays alive while it runs, even if
    // it unsubscribes itself. One added during the round is first called on the next write.
    for (const auto& slot : snapshot) {
        if (slot->active && slot->fn) slot->fn(*this);
    }
}

// ---- The table ----

struct SettingsVars::Hub {
    struct Slot {
        int id;
        Observer fn;
        bool active = true;
    };
    std::vector<std::shared_ptr<Slot>> observers;
    int next_id = 1;

    void notify(const std::string& name, const SettingVar& var) {
        // Same snapshot rule as SettingVar::notify(). The forwarder's locked pointer keeps the hub
        // alive for the whole round, even if an observer destroys the table.
        const auto snapshot = observers;
        for (const auto& slot : snapshot) {
            if (slot->active && slot->fn) slot->fn(name, var);
        }
    }
};

SettingsVars::SettingsVars() : hub_(std::make_shared<Hub>()) {}

SettingsVars::~SettingsVars() {
    // Variables still held by widgets live on; this takes the table's forwarder off them.
    for (auto& [name, entry] : entries_) entry.var->unsubscribe(entry.forward_id);
}

SettingVarPtr SettingsVars::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.var;
}

SettingVarPtr SettingsVars::get_string_var(const std::string& name, std::string_view default_value) {
    if (auto v = find(name); v && (v->is_string() || v->is_bool())) return v;
    auto v = SettingVar::make_string(std::string(default_value));
    put(name, v);
    return v;
}

// A replaced variable's value is not carried over: a text variable holding "1", asked for with
// default false, gives way to a flag that is false.
SettingVarPtr SettingsVars::get_bool_var(const std::string& name, bool default_value) {
    if (auto v = find(name); v && v->is_bool()) return v;
    auto v = SettingVar::make_bool(default_value);
    put(name, v);
    return v;
}

// Callers must not assume a number variable: an existing text variable comes back with its text
// unconverted.
SettingVarPtr SettingsVars::get_double_var(const std::string& name, double default_value) {
    if (auto v = find(name)) return v;
    auto v = SettingVar::make_number(default_value);
    put(name, v);
    return v;
}

void SettingsVars::put(const std::string& name, SettingVarPtr var) {
    if (!var) return;
    auto it = entries_.find(name);
    if (it != entries_.end()) {
        // Without this the replaced variable would go on reporting its writes under this name. It
        // also keeps a variable that is put again under its own name at one forwarder.
        it->second.var->unsubscribe(it->second.forward_id);
    } else {
        order_.push_back(name);
        it = entries_.emplace(name, Entry{}).first;
    }
    // A shared pointer here would let any surviving variable keep the hub alive after the table is
    // gone.
    std::weak_ptr<Hub> hub = hub_;
    const int id = var->subscribe([hub, name](const SettingVar& v) {
        if (auto h = hub.lock()) h->notify(name, v);
    });
    it->second = Entry{std::move(var), id};
}

bool SettingsVars::erase(std::string_view name) {
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return false;
    it->second.var->unsubscribe(it->second.forward_id);
    entries_.erase(it);
    // The name is certain to be found because both containers hold the same names; erasing end()
    // would be undefined.
    order_.erase(std::find(order_.begin(), order_.end(), name));
    return true;
}

// The predicate is asked once per name, in creation order, and must not add or remove variables:
// that would upset the list while remove_if is walking it.
size_t SettingsVars::erase_if(const std::function<bool(const std::string&, const SettingVarPtr&)>& doomed) {
    const size_t before = order_.size();
    order_.erase(std::remove_if(order_.begin(), order_.end(),
                                [&](const std::string& name) {
                                    auto it = entries_.find(name);
                                    if (it == entries_.end() || !doomed(name, it->second.var)) return false;
                                    // The forwarder goes first, while the entry still holds its
                                    // id.
                                    it->second.var->unsubscribe(it->second.forward_id);
                                    entries_.erase(it);
                                    return true;
                                }),
                 order_.end());
    return before - order_.size();
}

// These ids are counted by the hub, separately from those of the variables, so an id is valid only
// where it was issued.
int SettingsVars::subscribe(Observer observer) {
    const int id = hub_->next_id++;
    hub_->observers.push_back(std::make_shared<Hub::Slot>(Hub::Slot{id, std::move(observer)}));
    return id;
}

void SettingsVars::unsubscribe(int id) {
    auto& obs = hub_->observers;
    for (auto it = obs.begin(); it != obs.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->active = false;
            obs.erase(it);
            return;
        }
    }
}

}  // namespace quorrel::app
