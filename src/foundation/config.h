#pragma once
// The settings module: the program's build-time settings (service records, feature switches,
// version and gateway identity, image and detail-page defaults, border presets, obsolete
// setting names) and the small routines that belong to them. Nothing writes these tables at
// run time; any thread may read them.
//
// Credentials, account identifiers and service addresses have no built-in value: they are read
// once, on first use of a record, from the installation settings file (install_settings.json in
// the data folder, or the file named by QUORREL_INSTALL_SETTINGS). See docs/INSTALL_SETTINGS.md.
#include "foundation/brand_config.h"
#include "foundation/json_util.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorrel::config {

// ---- Program identity (re-exported from brand_config) ----
using brand_config::APP_DISPLAY_NAME;
using brand_config::APP_EXE_NAME;
using brand_config::APP_PRODUCT_SUFFIX;
using brand_config::OEM_BRAND_NAME;

// ---- Version and gateway identity ----
inline constexpr std::string_view APP_VERSION = "2.1.5";
inline constexpr int UPDATE_TOOL_ID = 1;
inline constexpr std::string_view UPDATE_TOOL_NAME = "Quorrel";

// ---- Feature switches ----
inline constexpr bool GEMINI_IMAGE_ENABLED = true;
// What the settings window reads: GEMINI_IMAGE_ENABLED unless changed (tests turn it off).
bool gemini_image_enabled();
void set_gemini_image_enabled(bool on);
inline constexpr bool AI_SKU_NAME_EDIT_ENABLED = true;
inline constexpr std::string_view FEATURE_TEMP_DISABLED_REASON =
    "Gemini 或 AI 编辑 SKU 已在 config 中关闭（GEMINI_IMAGE_ENABLED / AI_SKU_NAME_EDIT_ENABLED）。";

// ---- Background replacement channels ----
inline constexpr std::array<std::string_view, 4> BG_REPLACE_CHANNELS = {"gemini", "pellamo", "gpt_image2",
                                                                        "whitebg"};
// Channel word -> toolbox workflow key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> BG_REPLACE_CLIENT_WORKFLOW = {{
    {"gemini", "gemini31"},
    {"pellamo", "pellamo"},
    {"gpt_image2", "gpt-image2"},
    {"whitebg", "whitebg"},
}};

// ---- Settings that no longer exist ----
inline constexpr std::array<std::string_view, 2> OBSOLETE_CONFIG_KEYS = {"smart_category_keep_custom_attrs",
                                                                         "enable_ai_custom_attr_optimize"};

// ---- Main-image border presets ----
struct BorderPreset {
    std::string_view id;
    std::string_view label;
    std::string_view file;
};
inline constexpr std::array<BorderPreset, 5> MAIN_IMAGE_BORDER_PRESETS = {{
    {"frame_1", "木质铆钉框", "1.png"},
    {"frame_3", "粉色浮雕框", "3.png"},
    {"frame_8", "松果花饰框", "8.png"},
    {"frame_10", "国风花纹框", "10.png"},
    {"frame_59", "星星花朵框", "59.png"},
}};

// ---- Product type word of the price calculator ----
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PRODUCT_TYPE_MAPPING = {{
    {"普货", "55以上"},
    {"带电", "带电"},
    {"特货", "特货"},
    {"2KG以上", "2KG以上"},
}};

// ---- Service records (built-in values plus the installation settings) ----
const Json& DEEPSEEK_CONFIG();
const Json& TESSALY_CONFIG();
const Json& IMAGEBED_CONFIG();
const Json& XIANGJI_IMAGE_TRANSLATE_CONFIG();
const Json& TOOLBOX_CLIENT_API();
const Json& COZE_CONFIG();
const Json& COZE_BG_WORKFLOW_IDS();
const std::string& COZE_SKU_CUTOUT_WORKFLOW_ID();  // the sku_cutout entry of COZE_BG_WORKFLOW_IDS
const std::string& COZE_OCR_WORKFLOW_ID();         // empty: OCR unavailable
// Image hosts and paths of the supplier marketplace, separated by commas; empty: the built-in list.
const std::string& SUPPLY_IMAGE_MARKERS();
const Json& BUG_REPORT_CONFIG();
const Json& UPDATE_CONFIG();  // server_url: the gateway of the update check (no trailing "/")
// base_url: scheme and host of the shipping-price lookup (no trailing "/")
const Json& WUYOU_CALIBRATE_CONFIG();

// ---- Image and detail-page defaults ----
const Json& IMAGE_CONFIG();
const Json& DETAIL_PAGE_CONFIG();

// ---- Default sections of the console self-check ----
const Json& BASIC_INFO();
const Json& TEMPLATE_INFO();
const Json& PRICE_INFO();
const Json& AUTOMATION_STAGES();

// ---- Installation settings ----

// The records that hold installation settings, built from the built-in values and a settings
// document of the installation settings file's shape.
struct ServiceRecords {
    Json deepseek_config;
    Json tessaly_config;
    Json imagebed_config;
    Json xiangji_image_translate_config;
    Json toolbox_client_api;
    Json coze_config;
    Json coze_bg_workflow_ids;
    std::string coze_sku_cutout_workflow_id;
    std::string coze_ocr_workflow_id;
    std::string supply_image_markers;
    Json bug_report_config;
    Json update_config;
    Json wuyou_calibrate_config;
};

// install_settings.json in the data folder, or the file named by QUORREL_INSTALL_SETTINGS.
std::filesystem::path install_settings_path();

// Reads an installation settings file and keeps only the keys that are settings (trimmed
// texts), in the file's shape. A missing file gives an empty object; a broken file gives a
// diagnostic error and an empty object; unknown keys and values that are not texts are left
// out with a diagnostic warning naming the key. A file that other users can read gets a
// warning. No value is ever logged.
Json load_install_settings(const std::filesystem::path& file);

// The records from a settings document as load_install_settings gives it.
ServiceRecords build_service_records(const Json& install_settings);
inline ServiceRecords load_service_records(const std::filesystem::path& file) {
    return build_service_records(load_install_settings(file));
}

// ---- The account settings file ----

// auth_config.json, read only. Missing file, broken JSON or missing keys give empty values.
struct AuthConfig {
    std::string token;
    std::string client_api_secret;
    std::string toolbox_api_base_url;  // toolbox_api_base_url, else toolbox_client_api_base_url; no trailing "/"
    std::string username;
    std::optional<std::int64_t> gateway_user_id;  // gateway_user_id, else user_id; whole numbers only
};
AuthConfig read_auth_config();
AuthConfig read_auth_config(const std::filesystem::path& file);

// ---- Routines ----

// The document without the obsolete setting names (in `shared`, in each profile object, or at
// the top level of a flat document). The argument is never changed; key order is kept.
Json sanitize_config_document(const Json& config);

// Lenient number reading: null, an empty or blank text, and any text that is not in full a
// finite decimal number give `default_value`; numbers give themselves; flags give the default.
double parse_config_float(const Json& value, double default_value = 0.0);

// assets/main_image_borders in the program's resource folder (not checked for existence).
std::filesystem::path main_image_border_preset_dir();

// The stored border setting as a path: empty for blanks; an existing file as its absolute,
// link-resolved path; a file of that name in the preset folder as its absolute path; else the
// trimmed text unchanged.
std::string resolve_main_image_border_path(const std::optional<std::string>& path_str);
// The same against the given preset folder.
std::string resolve_main_image_border_path(const std::optional<std::string>& path_str,
                                           const std::filesystem::path& preset_dir);

// The price calculator's product-type word; "55以上" for a word the mapping does not hold.
std::string get_product_type_for_api(std::string_view product_type);

// The console self-check (never run by the program itself).
bool validate_config(std::ostream& out);
void print_config_summary(std::ostream& out);
void print_config_summary(std::ostream& out, const ServiceRecords& records);
// Summary, blank line, 【配置验证】, the verdict. True when the check passed.
bool run_config_self_check(std::ostream& out);

// ---- Data folder ----

// The program's writable data folder; worked out anew on every call.
std::filesystem::path get_app_data_dir();
// auth_config.json in the data folder (not checked for existence).
std::filesystem::path get_auth_config_path();

}  // namespace quorrel::config
