/*
 * Keeps one flat JSON object in memory and moves it to and from a single file. `save` stamps and
 * writes the document it is given and then adopts it, while `load` parses the file, adopts the
 * result and returns a copy. The other methods work on the adopted copy alone and never touch the
 * disk. A change made with `set` or `import_from_dict` therefore reaches the file only when the
 * caller takes the settings out again, for example with `export_to_dict`, and passes them to
 * `save`.
 */
#include "foundation/config_manager.h"

#include "foundation/diag_log.h"
#include "foundation/mapping_rule_ttl.h"
#include "foundation/text_util.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace quorrel {

namespace {

// The current local time in ISO 8601 extended form, with microseconds unless they are zero.
std::string now_iso_local() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // Before 1970 the remainder is negative and would print a minus sign inside the fraction; -1
    // becomes 999999.
    if (micros < 0) micros += 1000000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // `n` is the length already written, 19 for a four-digit year, so the fraction starts on the
    // terminating zero. The padding keeps leading zeros: 1234 microseconds give ".001234".
    if (micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06lld", micros);
    return buf;
}

std::string line_column(const std::string& text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool missing_setting(const Json& v) {
    // The second test makes a text of nothing but blanks count as missing, although it is not
    // empty.
    return !json::truthy(v) || (v.is_string() && text::is_blank(v.get<std::string>()));
}

}  // namespace

ConfigManager::ConfigManager(fs::path config_file) : config_file_(std::move(config_file)) {
    diag::info("配置管理器初始化完成，配置文件: " + config_file_.string());
}

bool ConfigManager::save(Json& config) {
    try {
        // The caller's document keeps the new stamp even when the write below fails. A document
        // that is an array or a text makes this line throw, which ends in the handler below and
        // returns false.
        config["_saved_at"] = now_iso_local();
        std::string error;
        if (!json::write_file_atomic(config_file_, config, &error)) {
            diag::error("保存配置失败: " + error);
            return false;
        }
        // Adopted only once the file is written, so a failed save leaves the earlier in-memory
        // settings in place.
        config_ = config;
        diag::info("配置已保存到 " + config_file_.string());
        return true;
    } catch (const std::exception& e) {
        diag::error(std::string("保存配置失败: ") + e.what());
        return false;
    }
}

Json ConfigManager::load() {
    std::error_code ec;
    if (!fs::exists(config_file_, ec)) {
        diag::warning("配置文件不存在: " + config_file_.string());
        return Json::object();
    }
    // On Linux a folder can be opened like a file and fails only when read, so it is caught here
    // with a clearer message.
    if (fs::is_directory(config_file_, ec)) {
        diag::error("加载配置失败: " + config_file_.string() + " is a folder");
        return Json::object();
    }
    std::ifstream in(config_file_, std::ios::binary);
    if (!in) {
        diag::error("加载配置失败: cannot open " + config_file_.string() + ": " + std::strerror(errno));
        return Json::object();
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        diag::error("加载配置失败: cannot read " + config_file_.string());
        return Json::object();
    }
    std::string text = ss.str();
    // A UTF-8 byte order mark is dropped first, so the positions reported below count from the
    // first character after it.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    Json content;
    try {
        content = json::parse_or_throw(text);
    } catch (const Json::parse_error& e) {
        // The parser's own message quotes the text; name only the place.
        diag::error("加载配置失败: invalid JSON at " + line_column(text, e.byte));
        return Json::object();
    } catch (const std::exception& e) {
        diag::error(std::string("加载配置失败: ") + e.what());
        return Json::object();
    }
    if (!content.is_object()) {
        diag::error("加载配置失败: " + config_file_.string() + " does not hold a JSON object");
        return Json::object();
    }
    // The failure returns above this line leave the earlier in-memory settings as they were.
    config_ = content;
    diag::info("配置已从 " + config_file_.string() + " 加载");
    if (auto it = content.find("_saved_at"); it != content.end()) {
        std::optional<mapping_rule_ttl::LocalTime> saved;
        if (it->is_string()) saved = mapping_rule_ttl::parse_iso8601(it->get<std::string>());
        if (!saved) {
            diag::error("加载配置失败: invalid ISO time in _saved_at: " + json::to_text(*it));
            return Json::object();
        }
        std::string shown = mapping_rule_ttl::format_created_at(*saved);
        // Index 10 is the character right after a ten-character date such as 2024-05-01, so date
        // and time are shown with a space between them.
        shown[10] = ' ';
        diag::info("配置保存时间: " + shown);
    }
    return content;
}

Json ConfigManager::get(std::string_view key, const Json& default_value) const {
    auto it = config_.find(key);
    // Only an absent key gives the default; a key stored with null gives null.
    return it == config_.end() ? default_value : *it;
}

void ConfigManager::set(const std::string& key, Json value) { config_[key] = std::move(value); }

// Checks the in-memory settings and collects every gap instead of stopping at the first. The
// labels keep the order of the table: without a shop name and a service template the result is
// false with 店铺名称 and 服务模板.
std::pair<bool, std::vector<std::string>> ConfigManager::validate() const {
    const std::pair<const char*, const char*> required[] = {
        {"shop_name", "店铺名称"},          {"product_category", "产品分类"},
        {"attribute_template", "属性信息模板"}, {"service_template", "服务模板"},
        {"shipping_template", "运费模板"},
    };
    std::vector<std::string> missing;
    for (const auto& [key, label] : required)
        if (missing_setting(json::get_or_null(config_, key))) missing.emplace_back(label);
    if (missing.empty()) diag::info("配置验证通过");
    else diag::warning("配置验证失败，缺失字段: " + text::join(missing, ", "));
    return {missing.empty(), missing};
}

Json ConfigManager::export_to_dict() const { return config_; }

void ConfigManager::import_from_dict(const Json& config) {
    // Anything but an object is replaced by an empty one, because `set` needs an object to add a
    // named key to.
    config_ = config.is_object() ? config : Json::object();
    diag::info("配置已从字典导入");
}

void ConfigManager::clear() {
    config_ = Json::object();
    diag::info("配置已清空");
}

void ConfigManager::print_summary(std::ostream& out) const {
    // The fallbacks are for display only and are not stored; a key that exists with an empty value
    // is shown as it is.
    auto value = [&](const char* key, const Json& fallback) { return json::to_text(get(key, fallback)); };
    const std::string rule(60, '=');
    out << rule << "\n";
    out << "【基本信息】\n";
    out << "  店铺名称: " << value("shop_name", "（未配置）") << "\n";
    out << "  产品分类: " << value("product_category", "（未配置）") << "\n";
    out << "  产品数量: " << value("product_count", 10) << "\n";
    out << "  起始位置: " << value("start_position", 1) << "\n";
    out << "【模板信息】\n";
    out << "  属性信息模板: " << value("attribute_template", "（未配置）") << "\n";
    out << "  服务模板: " << value("service_template", "（未配置）") << "\n";
    out << "  运费模板: " << value("shipping_template", "（未配置）") << "\n";
    out << "【价格信息】\n";
    out << "  汇率: " << value("exchange_rate", 7.1) << "%\n";
    out << "  利润率: " << value("profit_rate", 30) << "%\n";
    out << "  折扣: " << value("discount", 50) << "%\n";
    out << "  产品类型: " << value("product_type", "普货") << "\n";
    out << "【高级设置】\n";
    // An absent switch counts as enabled.
    out << "  DeepSeek: " << (json::truthy(get("deepseek_enabled", true)) ? "✅ 启用" : "❌ 禁用") << "\n";
    out << "  发布方式: " << value("publish_mode", "保存并移入待发布") << "\n";
    out << rule << "\n";
}

// Runs the steps in a fixed order on one manager, since loading needs the file that saving wrote.
// A failed step clears `ok` but does not stop the later ones. Printing the summary has no verdict
// of its own.
bool run_config_manager_self_test(std::ostream& out, const fs::path& work_dir) {
    const fs::path file = work_dir / "config_manager_selftest.json";
    ConfigManager manager(file);
    Json sample = {{"shop_name", "测试店铺"},
                   {"product_category", "服装/女装"},
                   {"product_count", 5},
                   {"start_position", 1},
                   {"attribute_template", "默认属性模板"},
                   {"service_template", "默认服务模板"},
                   {"shipping_template", "默认运费模板"},
                   {"exchange_rate", 7.2},
                   {"profit_rate", 35},
                   {"discount", 50},
                   {"product_type", "普货"},
                   {"deepseek_enabled", true},
                   {"publish_mode", "保存并移入待发布"}};
    bool ok = true;

    out << "测试1: 保存配置\n";
    bool saved = manager.save(sample);
    out << (saved ? "✅ 配置保存成功" : "❌ 配置保存失败") << "\n";
    ok = ok && saved;

    out << "测试2: 加载配置\n";
    Json loaded = manager.load();
    // A failed load gives an empty object, so the shop name falls back to an empty text and the
    // comparison fails. The stamp is not in the sample as written above; finding it shows that
    // `save` added it and that it survived the file.
    bool loaded_ok = loaded.is_object() && loaded.value("shop_name", "") == "测试店铺" && loaded.contains("_saved_at");
    out << (loaded_ok ? "✅ 配置加载成功" : "❌ 配置加载失败") << "\n";
    ok = ok && loaded_ok;

    out << "测试3: 验证配置\n";
    auto [valid, missing] = manager.validate();
    if (valid) out << "✅ 配置验证通过\n";
    else out << "❌ 配置验证失败，缺失字段: " << text::join(missing, ", ") << "\n";
    ok = ok && valid;

    out << "测试4: 打印配置摘要\n";
    manager.print_summary(out);
    out << "✅ 配置摘要已打印\n";

    std::error_code ec;
    // A failure to delete the file is ignored and does not change the verdict.
    fs::remove(file, ec);
    return ok;
}

}  // namespace quorrel
