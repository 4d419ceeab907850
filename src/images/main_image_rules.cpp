/*
 * Turns settings, locators and raw URL lists into the concrete values a main picture run works
 * with: slot counts, element XPaths, option records, folder names and numbered JPEG files. The
 * functions keep no state between calls; the one thing carried over is the set of claimed folders,
 * which the caller owns and passes in. The option builders return a JSON record when their feature
 * is on, and null when it is off or a setting cannot be converted, so callers need only one test.
 * Slot limits build on each other: the keep count comes first, then the total with the four-grid
 * picture, then the background replacement limit.
 */
#include "images/main_image_rules.h"

#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_io.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
namespace value = engine::value;

namespace {

// Presence alone decides: a key holding null still wins and hides the keys after it. The pointer
// refers into config, so it is valid only while config lives unchanged.
const Json* first_present(const Json& config, const std::vector<std::string>& keys) {
    if (!config.is_object()) return nullptr;
    for (const auto& key : keys) {
        auto it = config.find(key);
        if (it != config.end()) return &*it;
    }
    return nullptr;
}

// Exact comparison, so callers trim and lower-case the text first.
bool in_words(const std::string& t, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (t == w) return true;
    return false;
}

// On unless explicitly 0, false, no or off.
bool group_flag(const Json& config, const std::string& mode, const std::string& name) {
    // Missing and null both mean on, and so does a text outside the four off words, a blank one
    // included.
    const Json* v = engine::find_setting(config, mode, name);
    if (v == nullptr || v->is_null()) return true;
    if (v->is_boolean()) return v->get<bool>();
    return !in_words(text::to_lower(text::trim(value::text(*v))), {"0", "false", "no", "off"});
}

bool plain_truth(const Json& config, const std::string& key) {
    if (!config.is_object()) return false;
    auto it = config.find(key);
    return it != config.end() && value::truthy(*it);
}

// A boolean, or a text that lower-cased is 1, true, yes or on; the bare key, then the mode's.
bool bare_then_mode_switch(const Json& config, const std::string& mode, const std::string& name) {
    // A bare key that is present but null ends the search and gives false; the mode's key is not
    // consulted then.
    const Json* v = first_present(config, {name, mode + "__" + name});
    if (v == nullptr || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    return in_words(text::to_lower(text::trim(value::text(*v))), {"1", "true", "yes", "on"});
}

// The setting converted, or the default when absent; throws when present and not convertible.
long long whole_or(const Json& config, const std::string& key, long long fallback) {
    auto it = config.find(key);
    if (it == config.end()) return fallback;
    std::string error;
    auto n = value::to_whole_number(*it, &error);
    // Throwing, rather than using the fallback, lets the option builders tell a bad entry from a
    // missing one and drop their whole record.
    if (!n) throw std::invalid_argument(key + ": " + value::text(*it));
    return *n;
}

double number_or(const Json& config, const std::string& key, double fallback) {
    auto it = config.find(key);
    if (it == config.end()) return fallback;
    auto n = value::to_number(*it);
    if (!n) throw std::invalid_argument(key + ": " + value::text(*it));
    return *n;
}

std::string text_or(const Json& config, const std::string& key, const std::string& fallback) {
    auto it = config.find(key);
    // Null counts as absent here, while the two number readers above pass a null on to the
    // converter.
    if (it == config.end() || it->is_null()) return fallback;
    return value::text(*it);
}

}  // namespace

// The outer parentheses make the final [1] pick the first match in the whole page instead of the
// first under each parent. A list qualifies only if it holds at least one picture item and sits
// outside the listing's own picture module, the marketing module and the description areas.
// contains() matches parts of class names, so longer names that include these words count too.
const char* const SOURCE_LIST_ROOT_XPATH =
    "(//div[contains(@class,'img-list')][.//div[contains(@class,'single-image') and contains(@class,'img-item')] and "
    "not(ancestor::div[contains(@class,'productMainImgModule')]) and not(ancestor::div[contains(@class,'market-img-"
    "module')]) and not(ancestor::div[contains(@class,'product-desc')]) and not(ancestor::div[contains(@class,'detail-"
    "desc')]) and not(ancestor::div[contains(@class,'product-detail')]) and not(ancestor::div[contains(@class,'rich-"
    "text')]) and not(ancestor::div[contains(@class,'desc-content')]) and not(ancestor::div[contains(@class,'detail-"
    "content')])])[1]";

int main_image_keep_count(const Json& config, const std::string& mode, bool four_grid) {
    const Json* v = first_present(config, {"main_image_keep_count", mode + "__main_image_keep_count",
                                           "self__main_image_keep_count"});
    const std::string t = v == nullptr ? "" : text::trim(value::setting_text(v));
    // With four-grid on, one kept picture fewer by default leaves room for the grid picture: 5 + 1
    // and 6 + 0 both fill 6 slots.
    if (t.empty()) return four_grid ? 5 : 6;
    auto n = value::parse_whole_number(t);
    if (!n) return 6;
    // Clamped while still a long long, so a huge entry cannot wrap when narrowed to int. An entry
    // of 0 gives 1, and 35 gives 20.
    return static_cast<int>(std::clamp<long long>(*n, 1, 20));
}

int main_image_total_slots(int keep_count, bool four_grid) { return four_grid ? keep_count + 1 : keep_count; }

// Both branches come to keep_count, since the total has no extra slot without four-grid. With 5
// kept and four-grid on there are 6 slots, and the limit of 5 leaves the added one out.
int bg_replace_max_slot(int keep_count, bool four_grid) {
    return four_grid ? keep_count : main_image_total_slots(keep_count, four_grid);
}

bool skip_main_image_batch_imagebed(const Json& config, const std::string& mode) {
    const bool fallback = json::truthy(json::get_or_null(config::IMAGE_CONFIG(), "skip_main_image_batch_imagebed"));
    const std::string name = "skip_main_image_batch_imagebed";
    // The first key present settles the matter: the bare name, the current mode's, then the three
    // fixed prefixes. If its text is in neither word list, the global default applies and the
    // later keys are not tried.
    const Json* v = first_present(config, {name, mode + "__" + name, "self__" + name, "full__" + name,
                                           "haituo__" + name});
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    const std::string t = text::to_lower(text::trim(value::text(*v)));
    if (in_words(t, {"0", "false", "no", "off"})) return false;
    if (in_words(t, {"1", "true", "yes", "on"})) return true;
    return fallback;
}

std::string listing_main_image_img_xpath() { return std::string(LISTING_LIST_ROOT_XPATH) + PICTURE_SUFFIX_XPATH; }
std::string source_page_main_image_img_xpath() { return std::string(SOURCE_LIST_ROOT_XPATH) + PICTURE_SUFFIX_XPATH; }

// Positions count from 1 as in XPath, so anything lower is raised to 1. The index after //div
// counts among siblings, so it means the nth picture only while the items share one parent.
static std::string item_under(const std::string& root, int position) {
    return root + "//div[contains(@class,'single-image') and contains(@class,'img-item')][" +
           std::to_string(std::max(1, position)) + "]";
}

std::string listing_main_image_item_xpath(int position) { return item_under(LISTING_LIST_ROOT_XPATH, position); }
std::string source_main_image_item_xpath(int position) { return item_under(SOURCE_LIST_ROOT_XPATH, position); }

// Maps generic locators from the step settings onto the list that fits the page: the listing
// module when it is present, else the source page's list. A blank locator or a plain img-list one
// becomes the picture XPath, and a position() one becomes that item. A locator naming
// single-image, or one without img-list, is taken as deliberate and returned trimmed.
std::string resolve_listing_main_image_xpath(const std::string& locator, bool module_present) {
    const std::string active = module_present ? listing_main_image_img_xpath() : source_page_main_image_img_xpath();
    const std::string loc = text::trim(locator);
    if (loc.empty()) return active;
    std::string squeezed;
    // Whitespace is dropped so that spacing differences do not defeat the comparison below. The
    // cast matters because isspace is undefined for negative char values, which UTF-8 bytes can
    // be.
    for (char c : loc)
        if (!std::isspace(static_cast<unsigned char>(c))) squeezed += c;
    if (squeezed == "//div[contains(@class,'img-list')]//img" || squeezed == "//div[contains(@class,\"img-list\")]//img")
        return active;
    const bool mentions_single = text::contains(loc, "single-image");
    if (!mentions_single) {
        // For example, //div[contains(@class,'img-list')]//div[position()=3] becomes the third
        // item of the active list. The result is built from the number alone, so it selects the
        // item div and not an img inside it.
        auto caps = text::regex_captures(
            loc, R"(//div\[contains\(@class,\s*['"]img-list['"]\)\]//div\[position\(\)\s*=\s*(\d+)\])");
        if (caps && caps->size() >= 2) {
            // Capped at 1000000 before the cast so that a long digit string fits an int; digits
            // that cannot be parsed count as 1.
            const int n = static_cast<int>(std::min<long long>(value::parse_whole_number((*caps)[1]).value_or(1), 1000000));
            return module_present ? listing_main_image_item_xpath(n) : source_main_image_item_xpath(n);
        }
        if (text::contains(loc, "img-list") && (text::contains(loc, "//img") || text::contains(loc, "position()")))
            return active;
    }
    return loc;
}

// Keeps the first occurrence of each URL in its original order, which later decides the picture
// order.
std::vector<std::string> normalize_main_image_http_urls(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& raw : values) {
        std::string u = text::trim(raw);
        if (u.empty() || text::to_lower(u.substr(0, 5)) == "data:") continue;
        if (u.rfind("//", 0) == 0) u = "https:" + u;
        if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) continue;
        if (seen.insert(u).second) out.push_back(u);
    }
    return out;
}

// Anything but an array, such as the null from a missing key, gives an empty list. Entries that
// are not strings are skipped, so positions may shift.
std::vector<std::string> json_texts(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& v : value)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A blank source counts as a placeholder too, so the filter below also removes empty entries and
// inline data pictures.
bool is_add_image_placeholder_src(const std::string& src) {
    const std::string t = text::to_lower(text::trim(src));
    if (t.empty() || t.rfind("data:", 0) == 0 || text::contains(t, "addimg")) return true;
    return text::contains(t, "assets/add") && text::contains(t, "dianxiaomi");
}

std::vector<std::string> drop_add_image_placeholders(std::vector<std::string> urls) {
    std::erase_if(urls, [](const std::string& u) { return is_add_image_placeholder_src(u); });
    return urls;
}

// The first list with a non-blank entry wins, uploaded URLs before local paths; the two are not
// added together. Duplicates count, and keep_count is the answer only when both lists have nothing
// usable.
int expected_listing_main_image_count(const Json& product_data, int keep_count) {
    for (const char* key : {"uploaded_image_urls", "main_image_local_paths"}) {
        int n = 0;
        for (const auto& s : json_texts(json::get_or_null(product_data, key)))
            if (!text::is_blank(s)) ++n;
        if (n > 0) return n;
    }
    return keep_count;
}

// Measured in characters so that a multi-byte one is not split. The ellipsis comes on top, so a
// cut text is n + 1 characters long.
std::string cut_with_ellipsis(const std::string& s, size_t n) {
    return text::char_length(s) > n ? text::char_prefix(s, n) + "…" : s;
}

Json watermark_config(const Json& config, const std::string& mode) {
    (void)mode;
    if (!plain_truth(config, "watermark_enabled")) return nullptr;
    // One unusable number, say a colour part that is not numeric, throws and switches the whole
    // watermark off with a warning; it does not fall back to that field's default.
    try {
        std::string position = text_or(config, "watermark_position", "bottom-right");
        static const std::vector<std::pair<std::string, std::string>> positions = {
            {"左上", "top-left"}, {"右上", "top-right"}, {"左下", "bottom-left"}, {"右下", "bottom-right"},
            {"居中", "center"}};
        // Only the Chinese labels are translated; any other position text is passed on unchanged.
        for (const auto& [cn, en] : positions)
            if (position == cn) position = en;
        std::string weight = text_or(config, "watermark_font_weight", "normal");
        if (weight == "普通") weight = "normal";
        if (weight == "粗体") weight = "bold";
        return Json{{"enabled", true},
                    {"text", text_or(config, "watermark_text", "")},
                    {"position", position},
                    {"color", Json::array({whole_or(config, "watermark_r", 255), whole_or(config, "watermark_g", 255),
                                           whole_or(config, "watermark_b", 255)})},
                    {"opacity", number_or(config, "watermark_opacity", 0.7)},
                    {"font_size", whole_or(config, "watermark_font_size", 30)},
                    {"font_weight", weight}};
    } catch (const std::exception& e) {
        diag::warning(std::string("获取水印配置异常: ") + e.what());
        return nullptr;
    }
}

Json grid_config(const Json& config, const std::string& mode, bool four_grid) {
    (void)mode;
    if (!four_grid) return nullptr;
    try {
        // Stays null when the rain effect is off. Its numbers are read only when it is on, so a
        // bad density cannot disable a grid that does not use it.
        Json rain = nullptr;
        if (plain_truth(config, "grid_digital_rain"))
            rain = Json{{"enabled", true},
                        {"density", number_or(config, "grid_rain_density", 0.1)},
                        {"opacity", number_or(config, "grid_rain_opacity", 0.3)}};
        return Json{{"enabled", true}, {"digital_rain", rain}};
    } catch (const std::exception& e) {
        diag::warning(std::string("获取四宫格配置异常: ") + e.what());
        return nullptr;
    }
}

Json deduplication_config(const Json& config, const std::string& mode) {
    if (!engine::config_flag_enabled(config, mode, "deduplication_enabled")) return nullptr;
    try {
        // Four groups can be switched off one by one and default to on. The ranges, edge dots and
        // digital watermark are fixed and come with the main switch. The noise intensity is read
        // from the bare key only, with no mode variant.
        return Json{{"enabled", true},
                    {"light_transforms", group_flag(config, mode, "dedup_light_transforms")},
                    {"brightness_range", {-0.02, 0.02}},
                    {"contrast_range", {-0.02, 0.02}},
                    {"saturation_range", {-0.02, 0.02}},
                    {"rotation_range", {-0.5, 0.5}},
                    {"scale_range", {0.999, 1.001}},
                    {"invisible_markers", group_flag(config, mode, "dedup_invisible_markers")},
                    {"edge_dots", true},
                    {"digital_watermark", true},
                    {"random_noise", group_flag(config, mode, "dedup_random_noise")},
                    {"noise_intensity", number_or(config, "dedup_noise_intensity", 0.5)},
                    {"random_compression", group_flag(config, mode, "dedup_random_compression")}};
    } catch (const std::exception& e) {
        diag::warning(std::string("获取去重配置异常: ") + e.what());
        return nullptr;
    }
}

Json unify_size_config(const Json& config, const std::string& mode,
                       const std::function<std::string(const std::string&)>& border_resolver) {
    if (!bare_then_mode_switch(config, mode, "unify_main_image_enabled")) return nullptr;
    try {
        // A blank side means 1000, and a number is held to 64 to 4096, so 20 becomes 64 and 9000
        // becomes 4096. Text that is no number gives nullopt, which turns the whole resize off
        // below.
        auto side = [&](const char* key) -> std::optional<long long> {
            const std::string t = engine::resolve_config_value_str(config, mode, key);
            if (t.empty()) return 1000;
            auto n = value::parse_whole_number(t);
            if (!n) return std::nullopt;
            return std::clamp<long long>(*n, 64, 4096);
        };
        const auto w = side("unify_main_image_width");
        const auto h = side("unify_main_image_height");
        if (!w || !h) return nullptr;
        std::string fit_text = engine::resolve_config_value_str(config, mode, "unify_main_image_fit");
        if (fit_text.empty()) fit_text = "自适应拉伸";
        const std::string low = text::to_lower(fit_text);
        // Contain is what remains when no word matches. The crop test runs first, so a text naming
        // both crop and stretch gives cover; a blank setting has already become the stretch label.
        std::string fit = "contain";
        if (text::contains(fit_text, "裁切") || low == "cover" || low == "crop")
            fit = "cover";
        else if (text::contains(fit_text, "拉伸") || low == "stretch" || low == "fill")
            fit = "stretch";
        Json record{{"enabled", true}, {"width", *w}, {"height", *h}, {"fit", fit}};
        if (bare_then_mode_switch(config, mode, "unify_main_image_border_enabled")) {
            const std::string stored = engine::resolve_config_value_str(config, mode, "unify_main_image_border_path");
            const std::string path = border_resolver ? border_resolver(stored) : stored;
            std::error_code ec;
            // A missing border file only leaves the border keys out, and the resize still applies.
            // The error_code form keeps a failing file check from throwing, which would discard
            // the whole record.
            if (!path.empty() && fs::is_regular_file(fs::u8path(path), ec)) {
                record["border_enabled"] = true;
                record["border_path"] = path;
            }
        }
        return record;
    } catch (const std::exception& e) {
        diag::warning(std::string("获取统一尺寸配置异常: ") + e.what());
        return nullptr;
    }
}

// Always returns six entries, blanks included, so index i stands for setting fixed_image_(i + 1).
// Dropping the blanks would shift the later pictures.
std::vector<std::string> fixed_images(const Json& config, const std::string& mode) {
    std::vector<std::string> out;
    for (int i = 1; i <= 6; ++i) out.push_back(engine::resolve_config_value_str(config, mode, "fixed_image_" + std::to_string(i)));
    return out;
}

std::string fit_label(const std::string& fit) {
    if (fit == "contain") return "留白居中";
    if (fit == "cover") return "铺满裁切";
    if (fit == "stretch") return "自适应拉伸";
    return fit;
}

// Pads the position to three digits: 0930 with 7 gives 0930007. Longer numbers are not cut, so
// 1234 gives 09301234, and positions below 1 count as 1.
std::string product_folder_name(const std::string& hhmm, int position) {
    std::string n = std::to_string(std::max(1, position));
    if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
    return hhmm + n;
}

// Finds a folder that this run owns, adding _2, _3 and so on when the name was already taken by
// something else. The caller must keep passing the same claimed set, since it is the only record
// of ownership.
fs::path claim_product_folder(const fs::path& root, const std::string& mmdd, const std::string& name,
                              std::set<fs::path>& claimed) {
    const fs::path parent = root / mmdd;
    fs::create_directories(parent);
    for (int k = 1;; ++k) {
        const fs::path candidate = parent / (k == 1 ? name : name + "_" + std::to_string(k));
        // Tested before creating, because an existing folder of our own would otherwise look taken
        // and a repeated call would move on to the next suffix. If name belongs to another run and
        // name_2 is ours, the call returns name_2.
        if (claimed.count(candidate)) return candidate;
        // create_directory is the exclusive step: it answers true only for the caller that made it.
        if (fs::create_directory(candidate)) {
            claimed.insert(candidate);
            return candidate;
        }
        if (k > 10000) throw fs::filesystem_error("no free folder", candidate, std::make_error_code(std::errc::file_exists));
    }
}

// Reads every picture before writing the first one, so sources that already lie in dir under names
// such as 1.jpg are not overwritten unread. The cost is that all pictures are in memory at once.
// Files left in dir from before are not removed, so callers should use the returned paths and not
// a directory listing.
std::vector<std::string> write_numbered_jpegs(const std::vector<std::string>& pictures, const fs::path& dir,
                                              const std::function<void(const std::string&)>& warn) {
    std::vector<std::string> written;
    if (pictures.empty()) return written;
    fs::create_directories(dir);
    std::vector<QImage> opened;
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::string error;
        auto img = services::open_image(fs::u8path(pictures[i]), &error);
        if (!img) {
            warn("⚠️ 读取成品主图 " + std::to_string(i + 1) + " 失败 (" + pictures[i] + "): " + error);
            continue;
        }
        // JPEG stores neither transparency nor a palette, so those two modes become RGB first; the
        // others go to the writer as they are.
        const auto mode = services::pixel_mode(*img);
        opened.push_back(mode == services::PixelMode::RGBA || mode == services::PixelMode::P ? services::to_rgb(*img)
                                                                                             : *img);
    }
    for (size_t k = 0; k < opened.size(); ++k) {
        // Numbers follow the pictures that opened: with the second of three unreadable, the third
        // becomes 2.jpg. A failed write does leave a gap, so an index in the result need not match
        // the file number.
        const std::string name = std::to_string(k + 1) + ".jpg";
        const fs::path file = fs::absolute(dir / name);
        auto r = services::save_jpeg(opened[k], file, 92, true);
        if (!r.ok) {
            warn("⚠️ 写入主图 " + name + " 失败: " + r.error);
            continue;
        }
        written.push_back(file.string());
    }
    return written;
}

}  // namespace quorrel::images
