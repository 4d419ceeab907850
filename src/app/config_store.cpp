/*
 * Moves the settings between the model's table and the config documents, and handles saving,
 * deleting, switching and the list in the combo. A save collects each mode's profile and the
 * shared part, puts back values the document brought and nobody changed, sanitises the whole and
 * writes it. A load walks the parsed document twice, first only checking and then applying, and
 * afterwards runs the refreshers. document_name_ names the document whose values the table holds,
 * while the model's current name may already be the user's new pick. document_settings_ tracks
 * settings that exist only because a document held them.
 */
#include "app/config_store.h"

#include "app/config_migrations.h"
#include "app/main_window_tables.h"
#include "app/run_config.h"
#include "app/settings_binding.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "tools/config_archive.h"

#include <QComboBox>
#include <QString>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::app {

namespace {

// A load failure: the text of the failure line and, when there is one, its underlying cause.
class LoadFailure : public std::runtime_error {
public:
    // The cause is kept apart from the message so that load_config() can add it in brackets only
    // when there is one.
    explicit LoadFailure(const std::string& what, std::string cause = {})
        : std::runtime_error(what), cause_(std::move(cause)) {}
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

// Names of settings whose values must not reach the log (the run log travels in failure reports).
bool is_secret_name(std::string_view name) {
    const std::string n = text::to_lower(name);
    for (const char* word : {"key", "secret", "token", "password", "passwd"}) {
        // Matches anywhere in the name, so a setting with "keyword" in its name is masked as well;
        // the test leans towards hiding too much.
        if (n.find(word) != std::string::npos) return true;
    }
    return false;
}

// "{name}={value}" for a failure line, the value in its literal form or masked.
std::string literal_assignment(const std::string& name, const std::string& key, const Json& value) {
    // The secret test looks at the bare key, while the printed name may carry a prefix: a shared
    // "api_key" shows as shared.api_key=***.
    return name + "=" + (is_secret_name(key) ? std::string("***") : json::dump(value, -1));
}

template <typename F, typename... Args>
void call(const F& fn, Args&&... args) {
    // An unset hook is skipped, but an exception from a set one passes to the caller and ends the
    // save or load in progress.
    if (fn) fn(std::forward<Args>(args)...);
}

template <typename F, typename... Args>
void call_guarded(const F& fn, Args&&... args) {
    try {
        // For view updates that must not stop a load: whatever the hook throws is dropped.
        if (fn) fn(std::forward<Args>(args)...);
    } catch (...) {
    }
}

std::string read_text_file(const fs::path& file) {
    // Binary mode hands a leading byte order mark to load_config() unchanged, which looks for it
    // there.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LoadFailure("无法读取配置文件: " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw LoadFailure("无法读取配置文件: " + file.string());
    return ss.str();
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

ConfigStore::ConfigStore(SettingsModel& model, Prompter& prompter, ConfigStoreOptions options)
    : model_(model),
      prompter_(prompter),
      dir_(options.configs_dir.empty() ? get_configs_dir() : options.configs_dir),
      preset_dirs_(options.preset_dirs ? *options.preset_dirs : default_preset_dirs(dir_)) {}

// The connection's context is the combo, which may outlive the store; left connected, its next
// pick would call into a destroyed object.
ConfigStore::~ConfigStore() { QObject::disconnect(combo_pick_); }

fs::path ConfigStore::resolve_config_file(const std::optional<std::string>& name) const {
    return app::resolve_config_file(name, dir_);
}

std::vector<std::string> ConfigStore::list_all_configs() const { return app::list_all_configs(dir_); }

bool ConfigStore::ensure_default_user_config() { return app::ensure_default_user_config(dir_, preset_dirs_); }

fs::path ConfigStore::current_document_path() const {
    const std::string name = model_.current_config_name->text();
    if (name == DEFAULT_CONFIG_NAME) return dir_ / DEFAULT_CONFIG_FILE;
    return resolve_config_file(name);
}

bool ConfigStore::is_valid_config_name(std::string_view name) {
    const std::string trimmed = text::trim(name);
    // Underscores and hyphens are taken out and the rest must be letters or digits in any script,
    // so "套装_2" passes. "_-" has nothing left and fails, as do names with blanks, dots or slashes,
    // which keeps a name from pointing outside the config folder.
    const QString rest = QString::fromStdString(text::replace_all(text::replace_all(trimmed, "_", ""), "-", ""));
    if (rest.isEmpty()) return false;
    // Works on whole code points, so that a letter outside the 16-bit range is judged as one
    // character and not as two surrogates.
    for (char32_t c : rest.toUcs4()) {
        if (!QChar::isLetterOrNumber(c)) return false;
    }
    return true;
}

// ---- Save ----

bool ConfigStore::save_config(std::optional<std::string> name_arg, bool confirm_overwrite) {
    std::string config_name = text::trim(name_arg ? *name_arg : model_.current_config_name->text());
    if (config_name.empty()) config_name = DEFAULT_CONFIG_NAME;
    try {
        // The default document is overwritten without a question. save_config_as() passes false
        // because its own dialog has already asked.
        if (config_name != DEFAULT_CONFIG_NAME && confirm_overwrite) {
            if (!prompter_.ask_yes_no("保存配置", "将覆盖保存到配置文件：\n「" + config_name + "」\n\n确定吗？")) {
                model_.log_line("已取消保存配置", LogLevel::Info);
                return false;
            }
        }
        // Text still sitting in the widgets has to reach the settings before the profiles are
        // collected, or the document would get the old text.
        model_._sync_profile_text_widgets_to_vars();
        call(model_.hooks._sync_regional_price_adjustments_vars);

        Json profiles = Json::object();
        for (auto mode : MODE_KEYS) profiles[std::string(mode)] = model_.collect_mode_config(mode);
        for (auto mode : MODE_KEYS) model_._reconcile_enable_sku_gen_vars(mode);
        Json shared = model_.collect_shared_config();
        // Has to come before both parts are moved into the document below.
        restore_document_values(profiles, shared);

        Json document = Json::object();
        document["_saved_at"] = iso_local_timestamp();
        document["_config_name"] = config_name;
        document["active_mode"] = model_.get_active_mode_key();
        document["profiles"] = std::move(profiles);
        document["shared"] = std::move(shared);
        // Done on the finished document, so it covers the restored values as well as the collected
        // ones.
        document = config::sanitize_config_document(document);

        const fs::path path =
            config_name == DEFAULT_CONFIG_NAME ? dir_ / DEFAULT_CONFIG_FILE : resolve_config_file(config_name);
        std::string error;
        // Turned into an exception so that a failed write takes the same log line and error box as
        // other failures.
        if (!write_config_document(path, document, &error)) throw std::runtime_error(error);

        model_.log_line("配置已保存: " + config_name, LogLevel::Success);
        prompter_.show_info("成功", "配置已成功保存！\n配置名称: " + config_name);
        // The refresh catches its own exceptions, so trouble with the list cannot turn a completed
        // save into a reported failure.
        refresh_config_list();
        return true;
    } catch (const std::exception& e) {
        model_.log_line(std::string("保存配置失败: ") + e.what(), LogLevel::Error);
        prompter_.show_error("错误", std::string("保存配置失败:\n") + e.what());
        return false;
    }
}

bool ConfigStore::save_config_as() {
    try {
        TextPrompt prompt;
        prompt.title = "保存配置";
        prompt.label = "配置名称:";
        // The callback refuses a text by returning false. It runs the cheap checks first and asks
        // about overwriting only for a valid name that is already listed.
        auto accepted = prompter_.ask_text(prompt, [this](const std::string& raw) {
            const std::string name = text::trim(raw);
            if (name.empty()) {
                prompter_.show_error("错误", "配置名称不能为空！");
                return false;
            }
            if (!is_valid_config_name(name)) {
                prompter_.show_error("错误", "配置名称只能包含字母、数字、下划线和连字符！");
                return false;
            }
            const auto existing = list_all_configs();
            if (std::find(existing.begin(), existing.end(), name) != existing.end() &&
                !prompter_.ask_yes_no("确认", "配置 '" + name + "' 已存在，是否覆盖？")) {
                return false;
            }
            return true;
        });
        if (!accepted) return false;
        // The callback trimmed only its own copy, so the accepted text is trimmed again before
        // use.
        const std::string name = text::trim(*accepted);
        const bool saved = save_config(name, false);
        // A failed write leaves the current name on the document the table came from.
        if (!saved) return false;
        model_.current_config_name->set_text(name);
        document_name_ = name;
        // The refresh inside save_config() ran while the old name was still current, so the list
        // is rebuilt under the new one.
        refresh_config_list();
        return true;
    } catch (const std::exception& e) {
        model_.log_line(std::string("保存配置失败: ") + e.what(), LogLevel::Error);
        prompter_.show_error("错误", std::string("保存配置失败:\n") + e.what());
        return false;
    }
}

// ---- Delete and switch ----

bool ConfigStore::delete_config() {
    try {
        const std::string current = model_.current_config_name->text();
        // A blank name resolves to the default document as well.
        if (current == DEFAULT_CONFIG_NAME || text::is_blank(current)) {
            prompter_.show_warning("警告", "不能删除默认配置！");
            return false;
        }
        if (!prompter_.ask_yes_no("确认删除", "确定要删除配置 '" + current + "' 吗？\n\n此操作不可恢复！")) {
            return false;
        }
        const fs::path path = resolve_config_file(current);
        bool removed = false;
        std::error_code ec;
        // A path that cannot be examined counts as missing and leads to the warning, not to a
        // failure.
        if (fs::exists(path, ec)) {
            std::string error;
            if (!remove_config_document(path, &error)) {
                // The error text is empty when the file vanished between the check and the
                // removal, so a message with the path stands in.
                throw std::runtime_error(error.empty() ? "无法删除 " + path.string() : error);
            }
            removed = true;
            model_.log_line("配置已删除: " + current, LogLevel::Success);
            prompter_.show_info("成功", "配置 '" + current + "' 已删除！");
        } else {
            prompter_.show_warning("警告", "配置文件不存在: " + current);
        }
        model_.current_config_name->set_text(std::string(DEFAULT_CONFIG_NAME));
        refresh_config_list();
        load_config(std::string(DEFAULT_CONFIG_NAME));
        // Tells whether a file was removed; how the load of the default document went does not
        // affect it.
        return removed;
    } catch (const std::exception& e) {
        model_.log_line(std::string("删除配置失败: ") + e.what(), LogLevel::Error);
        prompter_.show_error("错误", std::string("删除配置失败:\n") + e.what());
        return false;
    }
}

void ConfigStore::on_config_selected() {
    // Reads the pick from the model's current name, which the combo's binding must have updated by
    // now. document_name_ still names the loaded document, which is what makes the way back below
    // possible.
    const std::string selected = model_.current_config_name->text();
    try {
        if (prompter_.ask_yes_no("切换配置", "确定要切换到配置 '" + selected + "' 吗？\n\n当前未保存的更改将丢失！")) {
            load_config(selected);
            return;
        }
        // Declined: the combo, and the name the next save writes, stay with the loaded document.
        model_.current_config_name->set_text(document_name_);
        refresh_config_list();
    } catch (const std::exception& e) {
        model_.log_line(std::string("加载配置失败: ") + e.what(), LogLevel::Error);
    }
}

// ---- List ----

void ConfigStore::refresh_config_list() {
    try {
        std::vector<std::string> values = list_all_configs();
        const std::string current = model_.current_config_name->text();
        // A current name without a file, such as one not saved yet, is added to the list so the
        // combo can show it. An empty name takes the first entry instead.
        if (!current.empty() && std::find(values.begin(), values.end(), current) == values.end()) {
            values.push_back(current);
        } else if (current.empty() && !values.empty()) {
            model_.current_config_name->set_text(values.front());
        }
        list_values_ = values;
        if (combo_) {
            QStringList items;
            for (const auto& v : values) items << QString::fromStdString(v);
            // Refilling by code does not emit textActivated, which Qt sends only for a user's
            // choice, so this never brings up the switch question.
            combo_->clear();
            combo_->addItems(items);
        }
    } catch (const std::exception& e) {
        model_.log_line(std::string("刷新配置列表失败: ") + e.what(), LogLevel::Warning);
    }
}

void ConfigStore::attach_config_combo(QComboBox* combo) {
    // Drops the previous combo's connection first, so that at most one combo can start a switch.
    // Passing null just detaches.
    QObject::disconnect(combo_pick_);
    combo_ = combo;
    if (!combo) return;
    bind_combo_box(combo, model_.current_config_name);
    combo_pick_ = QObject::connect(combo, &QComboBox::textActivated, combo, [this](const QString&) { on_config_selected(); });
    refresh_config_list();
}

// ---- Load ----

void ConfigStore::refresh_rule_views(const std::string& mode) {
    // Each view is guarded on its own, so one that throws does not keep the others from
    // refreshing.
    call_guarded(model_.hooks.refresh_empty_attr_mappings, mode);
    call_guarded(model_.hooks.refresh_customs_supervision_mappings, mode);
    call_guarded(model_.hooks.refresh_variant_theme_mappings, mode);
}

// A number setting refuses a value that is not a number; text and flag settings take any value.
// Checked before a document is applied, so that a refusal leaves the table as it was.
static void check_assignable(const SettingVarPtr& var, const Json& value, bool bool_default, const std::string& where,
                             const std::string& key) {
    // A null setting, one that the document would create, has no type yet and so accepts anything.
    if (!var || !var->is_number()) return;
    std::string error;
    // The trial assignment goes to a throwaway number setting, so the real one is untouched even
    // when the value would fit.
    if (!SettingVar::make_number()->assign(value, bool_default, &error)) {
        throw LoadFailure(literal_assignment(where, key, value), error);
    }
}

void ConfigStore::apply_shared(const Json& shared, bool write) {
    // A document without a shared part is valid; anything else that is not an object is refused.
    if (shared.is_null()) return;
    if (!shared.is_object()) throw LoadFailure("shared 不是 JSON 对象");
    for (const auto& [key, value] : shared.items()) {
        // Looks past settings that an earlier document brought, so their type cannot refuse this
        // document's value.
        auto var = table_var(key);
        if (!write) {
            check_assignable(var, value, false, "shared." + key, key);
            continue;
        }
        const bool created = !var;
        if (!var) {
            // A shared setting that no page binds yet is kept as it stands, so that the next
            // save writes it back unchanged.
            // A mode's name belongs in its profile, not here.
            if (is_obsolete_config_key(key) || has_mode_prefix(key)) continue;
            // The new setting takes the type of the JSON value, so a flag stays a flag and a
            // number stays a number; strings, lists, objects and null become text settings.
            if (value.is_boolean()) var = SettingVar::make_bool(value.get<bool>());
            else if (value.is_number()) var = SettingVar::make_number(value.get<double>());
            else var = SettingVar::make_string();
            model_.vars.put(key, var);
        }
        std::string error;
        if (!SettingsModel::_set_config_var(*var, value, false, &error)) {
            throw LoadFailure(literal_assignment("shared." + key, key, value), error);
        }
        // Settings that pages own are not recorded; their values are saved as collected.
        if (created) remember_document_setting(key, var, value);
    }
}

void ConfigStore::store_profile_value(const std::string& mode, const std::string& key, const Json& value, bool write) {
    const std::string name = SettingsModel::get_mode_var_key(key, mode);
    auto var = table_var(name);
    // A prefix test; 8 is the length of "adv_opt_".
    const bool bool_default = key.compare(0, 8, "adv_opt_") == 0;
    if (!write) {
        check_assignable(var, value, bool_default, mode + "." + key, key);
        return;
    }
    const bool created = !var;
    if (!var) {
        // A profile key that no page knows becomes a text setting whatever its JSON type; the
        // record made below keeps the original value for the next save.
        var = SettingVar::make_string();
        model_.vars.put(name, var);
    }
    std::string error;
    if (!SettingsModel::_set_config_var(*var, value, bool_default, &error)) {
        throw LoadFailure(literal_assignment(mode + "." + key, key, value), error);
    }
    if (created) remember_document_setting(name, var, value);
}

void ConfigStore::remember_document_setting(const std::string& name, const SettingVarPtr& var, const Json& stored) {
    // Call this only after the value was assigned: the third member is how the setting reads right
    // after loading, and the save compares against it. An integer 3 held by a text setting can
    // thus be written back as a number. The setting itself is held weakly, so the record does not
    // keep it alive.
    document_settings_[name] = DocumentSetting{var, stored, var->value()};
    // The name now belongs to the new document, so the earlier record must not lead to its
    // removal.
    earlier_document_settings_.erase(name);
}

SettingVarPtr ConfigStore::table_var(std::string_view name) const {
    auto var = model_.vars.find(name);
    for (const auto* settings : {&document_settings_, &earlier_document_settings_}) {
        auto it = settings->find(name);
        // Compares the setting itself, not just its name: if a page has since put its own setting
        // in that place, the pointers differ and the page's setting is returned.
        if (it != settings->end() && var == it->second.var.lock()) return nullptr;
    }
    return var;
}

// A setting that only an earlier document brought (a profile key no page knows, such as an old
// document's comma list of POP colours, or a shared key no page uses) would otherwise keep its
// value into the next document, be read by the post-load migrations and be saved with it; its
// type would refuse the next document's value. While the next document applies, such a setting
// counts as absent: a key of the new document gets a setting of its own in the same place of the
// table, and whatever the new document does not hold is then erased.
void ConfigStore::reset_document_settings() {
    // merge() leaves behind entries whose name the target already has, and clear() then discards
    // them.
    earlier_document_settings_.merge(document_settings_);
    document_settings_.clear();
}

void ConfigStore::drop_earlier_document_settings() {
    if (earlier_document_settings_.empty()) return;
    model_.vars.erase_if([this](const std::string& name, const SettingVarPtr& var) {
        auto it = earlier_document_settings_.find(name);
        // The identity test spares a setting that replaced the earlier document's one under the
        // same name.
        return it != earlier_document_settings_.end() && var == it->second.var.lock();
    });
    earlier_document_settings_.clear();
}

void ConfigStore::restore_document_values(Json& profiles, Json& shared) const {
    if (document_settings_.empty()) return;
    // One pass over the collected document: a document may hold many thousands of keys.
    const auto restore = [this](const std::string& name, Json& value) {
        auto it = document_settings_.find(name);
        if (it == document_settings_.end()) return;
        auto var = model_.vars.find(name);
        // The stored JSON is put back only if the table still holds the same setting and its value
        // has not changed since loading. An edited or replaced setting keeps the collected value.
        if (var && var == it->second.var.lock() && var->value() == it->second.loaded) value = it->second.stored;
    };
    for (auto& [mode, profile] : profiles.items()) {
        if (!profile.is_object()) continue;
        // Profile keys are turned into their table names, because that is how the records are
        // keyed; shared keys are used as they are.
        for (auto& [key, value] : profile.items()) restore(SettingsModel::get_mode_var_key(key, mode), value);
    }
    if (shared.is_object()) {
        for (auto& [key, value] : shared.items()) restore(key, value);
    }
}

void ConfigStore::erase_numbered_pop_settings(const std::string& mode, const Json& profile) {
    // The numbered rows of the POP variant lists and the custom dimensions exist only as far as
    // the document holds them: rows of the previously loaded document must not survive.
    std::vector<std::string> stems;
    for (const auto& [label, stem] : POP_SKU_VARIANT_STEMS) stems.push_back(std::string(stem) + "_");
    stems.push_back(std::string(POP_SKU_PHONE_MODEL_STEM) + "_");
    // An empty key yields just the prefix that this mode's names carry in the table.
    const std::string mode_prefix = SettingsModel::get_mode_var_key("", mode);
    auto numbered = [&](std::string_view base) {
        // Names in this family count whatever follows the prefix, with no digit test.
        if (base.substr(0, 14) == "pop_sku_xattr_") return true;
        for (const auto& stem : stems) {
            // At least one character must follow the stem, and below all of them must be digits:
            // for a stem "x_", "x_3" matches while "x_" and "x_3b" do not.
            if (base.size() <= stem.size() || base.substr(0, stem.size()) != stem) continue;
            const std::string_view rest = base.substr(stem.size());
            if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
        }
        return false;
    };
    std::vector<std::string> doomed;
    for (const auto& name : model_.vars.names()) {
        if (name.compare(0, mode_prefix.size(), mode_prefix) != 0) continue;
        const std::string base = name.substr(mode_prefix.size());
        // Rows the new profile also holds are left in place and get their new values when the
        // profile is applied.
        if (numbered(base) && !profile.contains(base)) doomed.push_back(name);
    }
    for (const auto& name : doomed) model_.vars.erase(name);
}

void ConfigStore::apply_profile(const std::string& mode, Json profile, bool write) {
    // The profile is a copy, so the checking pass and the applying pass both migrate from the same
    // stored values and the document itself stays as read.
    _migrate_detail_optimize_xiangji_from_legacy(profile);
    _migrate_detail_optimize_always_on(profile);
    _migrate_sku_gen_always_on(profile);
    _migrate_sku_variant_image_mode(profile);
    _migrate_product_attr_fill_mode(profile);
    profile.erase("template_weight_g");

    for (const auto& [key, raw] : profile.items()) {
        if (is_obsolete_config_key(key)) continue;
        Json value = raw;
        if (key == "category_selection_index") {
            value = _validate_category_selection_index(raw);
        } else if (key == "empty_attr_select_rules") {
            value = _migrate_empty_attr_rules_value(raw);
        } else if (key == "enable_sku_gen") {
            // The stored value is not copied, since the migration above has already forced it to
            // "1"; the model's own reconciling decides what the settings hold.
            if (!write) continue;
            try {
                model_._reconcile_enable_sku_gen_vars(mode);
            } catch (const std::exception& e) {
                throw LoadFailure(mode + ".enable_sku_gen 无法写入", e.what());
            }
            continue;
        } else if (key == "enable_ai_sku_name_edit") {
            value = is_narrowly_on_value(raw) ? "1" : "";
        } else if (key == "pop_sku_variants_enabled" || key == "choice_semi_hosted_enabled" ||
                   key == "choice_sku_code_gen_enabled" || key == "expand_brand_attrs_enabled") {
            // These are text flags, "1" for on and empty for off, so any stored spelling is
            // brought to one of the two.
            value = is_on_value(raw) ? "1" : "";
        } else if (key == "regional_price_adjustments") {
            // The hook gets the raw value, and the key still goes on to be stored below like an
            // ordinary setting.
            if (write) call(model_.hooks._apply_regional_price_adjustments_from_config, mode, raw);
        } else if ((key == "haituo_supply_formula_enabled" && mode == "haituo") ||
                   (key == "full_supply_formula_enabled" && mode == "full") || key == "generate_image_video_enabled") {
            if (!write) continue;
            const std::string name = SettingsModel::get_mode_var_key(key, mode);
            auto var = model_.vars.find(name);
            // These keys need a real flag setting, so a missing one or one of another type is
            // replaced before the value is set.
            if (!var || !var->is_bool()) {
                var = SettingVar::make_bool();
                model_.vars.put(name, var);
            }
            var->set_flag(is_on_value(raw));
            continue;
        } else if (key == "sku_classification_input_enabled") {
            continue;
        } else if (key == "sku_classification_type" && mode == "full" && write) {
            auto input = model_.get_string_var(SettingsModel::get_mode_var_key("sku_classification_input_enabled", mode));
            const std::string type_text = raw.is_null() ? "" : text::trim(json::to_text(raw));
            // In full mode the input flag follows from the type, with the stored flag ignored:
            // type "1" clears it, and other values, null included, set it. The type itself is
            // still stored below.
            input->assign(Json(type_text == "1" ? "" : "1"));
        } else if (key == "bg_replace_style") {
            // The old style name is replaced by its present one; other styles pass unchanged.
            if (raw.is_string() && raw.get<std::string>() == "简洁场景") value = "渐变背景";
        } else if (key == "xiangji_source_language") {
            value = _xiangji_src_to_ui_label(raw);
        } else if (key == "xiangji_target_language") {
            value = _xiangji_tgt_to_ui_label(raw);
        }
        store_profile_value(mode, key, value, write);
    }
    // Waits until the whole profile is in the table, so the views do not show a mix of two
    // documents.
    if (write) refresh_rule_views(mode);
}

// Applies at once, without the checking pass and the handling of earlier document settings that
// load_config() puts around apply_legacy().
void ConfigStore::migrate_legacy_config(Json& document) { apply_legacy(document, true); }

void ConfigStore::apply_legacy(Json& document, bool write) {
    static constexpr const char* kDetailKeys[] = {"xiangji_translate_detail_images", "detail_optimize_mode",
                                                  "detail_optimize_enabled"};
    Json detail = Json::object();
    // The detail keys are migrated on a side copy, where a missing one becomes null. Null
    // afterwards therefore marks a key that neither the document nor the migrations filled.
    for (const char* k : kDetailKeys) detail[k] = json::get_or_null(document, k);
    _migrate_detail_optimize_xiangji_from_legacy(detail);
    _migrate_detail_optimize_always_on(detail);

    _migrate_detail_optimize_always_on(document);
    _migrate_sku_gen_always_on(document);

    for (const char* k : kDetailKeys) {
        // Overwrites what the direct migration of the document gave, because only the side copy
        // went through the Xiangji step first. A null is copied only over a key that was there, so
        // none is added.
        if (!detail[k].is_null() || document.contains(k)) document[k] = detail[k];
    }

    for (const auto& [key, raw] : document.items()) {
        // Keys beginning with an underscore, such as _config_name, describe the document and are
        // not settings.
        if (key.empty() || key[0] == '_' || is_obsolete_config_key(key)) continue;
        Json value = raw;
        if (key == "xiangji_source_language") value = _xiangji_src_to_ui_label(raw);
        else if (key == "xiangji_target_language") value = _xiangji_tgt_to_ui_label(raw);

        std::string error;
        // A setting stored under the plain name takes the value alone. Otherwise each mode that
        // has such a setting gets the same value, and a key known to neither is dropped.
        if (auto var = table_var(key)) {
            if (!write) {
                check_assignable(var, value, false, key, key);
                continue;
            }
            if (!SettingsModel::_set_config_var(*var, value, false, &error)) {
                throw LoadFailure(literal_assignment(key, key, value), error);
            }
            continue;
        }
        const bool bool_default = key.compare(0, 8, "adv_opt_") == 0;
        for (auto mode : MODE_KEYS) {
            auto var = table_var(SettingsModel::get_mode_var_key(key, mode));
            if (!var) continue;
            if (!write) {
                check_assignable(var, value, bool_default, std::string(mode) + "." + key, key);
                continue;
            }
            if (!SettingsModel::_set_config_var(*var, value, bool_default, &error)) {
                throw LoadFailure(literal_assignment(std::string(mode) + "." + key, key, value), error);
            }
        }
    }
    // The checking pass stays silent, so the notice appears once per load.
    if (!write) return;
    model_.log_line(
        "配置为旧版单文件格式（无 profiles 分区），已兼容载入界面；自营/全托管/海托三页暂显示同一套参数，可直接查看。"
        "若各模式要分开保存，点「保存当前配置」即可升级为新版格式。",
        LogLevel::Info);
}

void ConfigStore::run_post_load_refreshers() {
    auto& h = model_.hooks;
    call(h._refresh_price_adjust_ui);
    // The old POP entries are carried over before the variant rows are drawn, so that the rows
    // show the migrated values.
    call(h._migrate_pop_sku_legacy_after_load);
    call(h._refresh_pop_sku_variants_ui, std::string("self"));
    call(h._refresh_ai_title_text);
    call(h._refresh_detail_custom_text);
    call(h._refresh_detail_ocr_keyword_tags);
    call(h._refresh_detail_head_tail_text);
    // The entries of the two refresher lists are guarded one by one, while the single hooks are
    // not: an exception from one of those ends the load in its failure branch, after the values
    // were applied.
    for (const auto& r : h._detail_optimize_ui_refreshers) call_guarded(r);
    model_._sync_bg_slot_channel_combos_from_vars();
    for (const auto& r : h._bg_channel_ui_refreshers) call_guarded(r);
    for (auto mode : MODE_KEYS) {
        // Only modes that have registered a frame for custom qualifications are refreshed.
        if (h.custom_qual_frames.count(std::string(mode))) call(h.refresh_custom_qualifications, std::string(mode));
    }
}

bool ConfigStore::load_config(std::optional<std::string> name_arg) {
    const std::string name = name_arg ? *name_arg : model_.current_config_name->text();
    const std::string disk_name = (name.empty() || name == DEFAULT_CONFIG_NAME) ? std::string(DEFAULT_CONFIG_NAME) : name;
    const fs::path path = resolve_config_file(name);
    // Set once the document's values start to reach the table: from then on the table holds this
    // document, also when a later step fails.
    bool applied = false;
    std::error_code ec;
    // Returns before anything is read or applied, so the table keeps its present values. A folder
    // with that name counts as missing too.
    if (!fs::is_regular_file(path, ec)) {
        model_.log_line("配置文件不存在，使用默认配置", LogLevel::Warning);
        model_.log_line("配置文件路径: " + path.string(), LogLevel::Info);
        return false;
    }
    try {
        const std::string content = read_text_file(path);
        std::optional<Json> parsed;
        std::string parse_error;
        // Text that starts with a byte order mark skips the plain parser and goes straight to the
        // archive reader, which is also tried for text the parser rejects.
        if (content.compare(0, kBom.size(), kBom) != 0) parsed = json::parse(content, &parse_error);
        if (!parsed) {
            std::string error;
            parsed = tools::parse_config_archive_text(content, &error);
            // Input nested too deep is named as the cause; a syntax error is not (its text may
            // quote the document).
            if (!parsed) throw LoadFailure(error, parse_error == json::too_deep_error() ? parse_error : "");
            model_.log_line("已从 BUG/TXT 配置存档读出 JSON（非 .json 后缀或带说明头的存档也支持）", LogLevel::Info);
        }
        Json document = std::move(*parsed);
        if (!document.is_object()) throw LoadFailure("配置内容不是 JSON 对象");

        // All or nothing: the whole document is checked before the first value is applied.
        if (document.contains("profiles")) {
            const Json& profiles = document["profiles"];
            if (!profiles.is_null() && !profiles.is_object()) throw LoadFailure("profiles 不是 JSON 对象");
            // The first round only checks and throws at the first value that does not fit; the
            // second one writes.
            for (bool write : {false, true}) {
                if (write) {
                    // Must wait for the checking round: if the document is refused, the records of
                    // the one still loaded are needed for its next save.
                    reset_document_settings();
                    applied = true;
                }
                apply_shared(json::get_or_null(document, "shared"), write);
                if (!profiles.is_object()) continue;
                for (const auto& [mode, profile] : profiles.items()) {
                    // Profiles of unknown modes, and profiles that are not objects, are skipped
                    // without failing the load.
                    if (!is_mode_key(mode) || !profile.is_object()) continue;
                    // Runs before the profile is applied, so the leftover rows are gone before the
                    // rule views refresh.
                    if (write && mode == "self") erase_numbered_pop_settings(mode, profile);
                    apply_profile(mode, profile, write);
                }
            }
            if (!config::gemini_image_enabled()) {
                for (auto mode : MODE_KEYS) {
                    auto var = model_.vars.find(SettingsModel::get_mode_var_key("bg_replace_channel", mode));
                    if (!var) continue;
                    const std::string ch = var->text();
                    // With image support off, the three channels named above cannot stay selected,
                    // so their modes move to "gpt_image2".
                    if (ch == "gemini" || ch == "seedream" || ch == "grok_set") var->assign(Json("gpt_image2"));
                }
            }
        } else {
            // apply_legacy() migrates the document it is given, so the check works on a copy and
            // the real pass starts from the stored values.
            Json checked = document;
            apply_legacy(checked, false);
            reset_document_settings();
            applied = true;
            apply_legacy(document, true);
            for (auto mode : MODE_KEYS) refresh_rule_views(std::string(mode));
        }
        // Comes before the normalising and the refreshers, so that they cannot pick up values left
        // from the previous document.
        drop_earlier_document_settings();

        model_.normalize_all_product_type_vars();
        for (auto mode : MODE_KEYS) model_._reconcile_enable_sku_gen_vars(mode);
        // A check box mirror stored in the document, or kept from the previous one, must not
        // contradict its flag.
        for (const auto& sync : model_.hooks._flag_mirror_syncs) call_guarded(sync);

        const std::string active = json::get_string(document, "active_mode");
        // A missing or unknown active mode opens the "self" tab.
        model_.select_mode_tab(is_mode_key(active) ? active : "self");

        run_post_load_refreshers();

        const std::string embedded = json::get_string(document, "_config_name");
        if (!embedded.empty() && embedded != disk_name) {
            model_.log_line("存档内原配置名为「" + embedded + "」，当前打开的是「" + disk_name +
                                "」；点「保存当前配置」只会写入「" + disk_name + "」，不会改「" + embedded + "」",
                            LogLevel::Info);
        }
        // The name comes from the request, not from the one embedded in the document, so the next
        // save goes back to the file that was opened.
        model_.current_config_name->set_text(disk_name);
        document_name_ = disk_name;
        refresh_config_list();
        model_.log_line("配置已加载: " + disk_name, LogLevel::Success);
        call(apply_theme);
        return true;
    } catch (const LoadFailure& e) {
        std::string line = std::string("加载配置失败: ") + e.what();
        if (!e.cause().empty()) line += " (" + e.cause() + ")";
        model_.log_line(line, LogLevel::Error);
    } catch (const std::exception& e) {
        model_.log_line(std::string("加载配置失败: ") + e.what(), LogLevel::Error);
    }
    model_.log_line("配置文件: " + path.string(), LogLevel::Info);
    // The current name names the document whose values the table holds, so that the next save
    // writes them there: a refused document leaves the table and the name as they were; one
    // that failed after its values were applied (a refresher that threw) takes the name along.
    if (applied) {
        // Needed when the failure came before the regular call above; if that one already ran,
        // there is nothing left to drop.
        drop_earlier_document_settings();
        document_name_ = disk_name;
    }
    // After a refused document this puts the name and the combo back to the one still in the
    // table.
    if (model_.current_config_name->text() != document_name_) {
        model_.current_config_name->set_text(document_name_);
        refresh_config_list();
    }
    return false;
}

}  // namespace quorrel::app
