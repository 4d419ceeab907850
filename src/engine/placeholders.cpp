// Placeholder substitution in step locators and values: {name} is replaced by a computed
// variable, a value collected for the current product, or a run setting; what nothing resolves
// stays in the text with its braces.
#include "engine/automation_engine.h"
#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/text_util.h"

#include <stdexcept>

namespace quorrel::engine {

namespace {

constexpr const char* kMasked = "******";

// The placeholder names of a text, left to right, repeats included: "{", at least one
// character other than "}", then "}".
std::vector<std::string> placeholder_names(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '{') {
            ++i;
            continue;
        }
        const size_t close = s.find('}', i + 1);
        if (close == std::string::npos) break;
        if (close > i + 1) {
            out.push_back(s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// Text form of a value written into a step: null as empty text, texts as they are, numbers in
// their shortest form, containers as compact JSON.
std::string written(const Json& v) { return v.is_null() ? std::string() : value::text(v); }

// A number as the substitution writes it: shortest form that reads back the same, ".0" for
// whole numbers.
std::string decimal_text(double v) { return value::text(Json(v)); }

// A text read in full as a decimal number.
std::optional<double> text_number(const std::string& t) {
    const std::string s = text::trim(t);
    if (s.empty()) return std::nullopt;
    return value::to_number(Json(s));
}

std::string python_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

bool is_sku_classification_name(std::string_view base) {
    return base == "sku_classification_type" || base == "sku_classification_count" || base == "sku_classification_unit";
}

}  // namespace

bool AutomationEngine::_placeholder_name_is_secret(std::string_view name) {
    // Split into words at anything other than a letter or digit and at lower→upper steps
    // (apiKey, api_key, API-KEY).
    std::vector<std::string> words;
    std::string cur;
    char prev = 0;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        const bool prev_lower = (prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9');
        if (!alnum || (upper && prev_lower)) {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        }
        if (alnum) cur += static_cast<char>(upper ? c - 'A' + 'a' : c);
        prev = c;
    }
    if (!cur.empty()) words.push_back(cur);
    auto ends_with = [](const std::string& s, std::string_view tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const auto& w : words) {
        for (const char* part : {"secret", "token", "password", "passwd", "cookie", "session", "authorization"})
            if (w.find(part) != std::string::npos) return true;
        if (w == "auth") return true;
        if (ends_with(w, "key") || ends_with(w, "keys")) return true;
    }
    return false;
}

bool AutomationEngine::_is_unresolved_placeholder(std::string_view t) {
    const std::string s = text::trim(t);
    return !s.empty() && s.front() == '{' && s.back() == '}';
}

std::string AutomationEngine::replace_config_variables(const std::string& input) {
    if (input.empty() || input.find('{') == std::string::npos) return input;
    std::string out = input;
    const auto names = placeholder_names(input);

    auto replace = [&out](const std::string& name, const std::string& v) {
        out = text::replace_all(out, "{" + name + "}", v);
    };
    auto shown = [](const std::string& name, const std::string& v) {
        return _placeholder_name_is_secret(name) ? std::string(kMasked) : v;
    };
    auto replaced_line = [&](const std::string& name, const std::string& display) {
        log("🔄 替换变量: {" + name + "} → " + display, LogLevel::Info);
    };
    const bool link_priority = [&] {
        auto it = config.find("weight_package_priority");
        const std::string raw = it == config.end() ? std::string("link") : value::text(*it);
        return text::to_lower(raw) == "link";
    }();

    for (const std::string& name : names) {
        // 1. Package weight in kilograms from the weight setting in grams.
        if (name == "package_weight_kg") {
            auto it = config.find("weight");
            if (it == config.end()) {
                log("⚠️ 未找到weight配置，无法计算" + name, LogLevel::Warning);
                continue;
            }
            std::optional<double> grams = it->is_string() ? text_number(it->get<std::string>())
                                          : it->is_null() ? std::nullopt
                                                          : value::to_number(*it);
            if (!grams) throw std::invalid_argument("weight 配置不是数字: " + value::text(*it));
            const std::string kg = decimal_text(*grams / 1000.0);
            replace(name, kg);
            replaced_line(name, kg + "kg (从" + decimal_text(*grams) + "g转换)");
            continue;
        }
        // 2. Collected package weight under link priority.
        if (name == "custom_weight_kg" && link_priority) {
            auto it = product_data.find("采集包装重量");
            if (it != product_data.end() && !it->is_null()) {
                if (!it->is_string()) throw std::invalid_argument("采集包装重量 不是文本: " + value::text(*it));
                const std::string collected = text::trim(it->get<std::string>());
                if (const auto n = text_number(collected); !collected.empty() && n) {
                    replace(name, decimal_text(*n));
                    replaced_line(name, collected + " (优先原链接)");
                    continue;
                }
            }
        }
        // 3. Collected package sizes under link priority (sizes below 1 cm are not trusted).
        if (link_priority && (name == "custom_package_length_cm" || name == "custom_package_width_cm" ||
                              name == "custom_package_height_cm")) {
            const char* key = name == "custom_package_length_cm"  ? "采集包装尺寸_长"
                              : name == "custom_package_width_cm" ? "采集包装尺寸_宽"
                                                                  : "采集包装尺寸_高";
            auto it = product_data.find(key);
            if (it != product_data.end() && !it->is_null()) {
                const std::string collected = text::trim(value::text(*it));
                const auto n = text_number(collected);
                if (!collected.empty() && n && _link_priority_trust_collected_package_cm(Json(collected))) {
                    replace(name, decimal_text(*n));
                    replaced_line(name, collected + " (优先原链接)");
                    continue;
                }
            }
        }
        // 4. Tariff option.
        if (name == "tariff_option") {
            // The same switch lookup as the tariff radio; "(默认值)" only when no form is set.
            bool present = false;
            for (auto it = config.begin(); it != config.end() && !present; ++it)
                present = it.key() == "include_tax" || it.key().ends_with("__include_tax");
            const std::string v = _config_flag_enabled("include_tax") ? "含关税报价" : "不含关税报价";
            replace(name, v);
            replaced_line(name, present ? v : v + " (默认值)");
            continue;
        }
        // 5. SKU classification settings (choice_ form first).
        {
            const std::string base = name.rfind("choice_", 0) == 0 ? name.substr(7) : name;
            if (is_sku_classification_name(base)) {
                const std::string v = _resolve_sku_classification_config(base, "");
                if (!text::is_blank(v)) {
                    replace(name, v);
                    replaced_line(name, v);
                    continue;
                }
            }
        }
        // 6. A value collected for the product.
        if (auto it = product_data.find(name); it != product_data.end()) {
            if (it->is_array()) {
                std::vector<std::string> items;
                for (const auto& item : *it) items.push_back(written(item));
                replace(name, text::join(items, "\n"));
                replaced_line(name, std::to_string(it->size()) + "个项目");
            } else {
                const std::string v = written(*it);
                const std::string display =
                    text::char_length(v) < 100 ? v : text::char_prefix(v, 50) + "...";
                replace(name, v);
                replaced_line(name, shown(name, display));
            }
            continue;
        }
        // 7. A run setting (bare, mode and self/full/haituo forms).
        if (find_setting(config, mode_key, name) != nullptr) {
            const std::string v = _resolve_config_value_str(name);
            if (v.empty()) {
                if (name == "service_template" || name == "shipping_template" || name == "template_name") {
                    replace(name, "");
                } else {
                    log("⚠️ 变量 {" + name + "} 的值为空，保持原样", LogLevel::Warning);
                }
            } else {
                replace(name, v);
                replaced_line(name, shown(name, v));
            }
            continue;
        }
        // 8. Nothing resolves it.
        std::vector<std::string> pd_keys;
        for (auto it = product_data.begin(); it != product_data.end(); ++it) pd_keys.push_back(it.key());
        std::vector<std::string> cfg_keys;
        for (auto it = config.begin(); it != config.end() && cfg_keys.size() < 20; ++it)
            if (it.key().rfind("_", 0) != 0) cfg_keys.push_back(it.key());
        log("⚠️ 未找到变量: {" + name + "}", LogLevel::Warning);
        log("   可用的product_data键: " + python_list(pd_keys), LogLevel::Warning);
        log("   可用的config键: " + python_list(cfg_keys), LogLevel::Warning);
    }
    return out;
}

}  // namespace quorrel::engine
