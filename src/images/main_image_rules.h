#pragma once
// The main pictures' shared numbers, locators, URL rules, processing records and folder naming.
// Everything here is a pure function of its arguments (the file helpers touch only the folders
// they are given), so the handlers and the tests share one definition.
#include "foundation/json_util.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrel::images {

// ---- slot numbers ----
// Kept source pictures: main_image_keep_count (bare, <mode>__, self__), 5 or 6 by default, 1..20.
int main_image_keep_count(const Json& config, const std::string& mode, bool four_grid);
// The kept pictures plus the grid slot when the four-grid is on.
int main_image_total_slots(int keep_count, bool four_grid);
// The highest slot AI editing may pick.
int bg_replace_max_slot(int keep_count, bool four_grid);
// Whether the batch upload of the finished pictures is to be skipped (offered, unused by the step).
bool skip_main_image_batch_imagebed(const Json& config, const std::string& mode);

// ---- locators ----
inline constexpr const char* LISTING_MODULE_PROBE_XPATH =
    "//div[contains(@class,'productMainImgModule')]//div[contains(@class,'img-list')]";
inline constexpr const char* LISTING_LIST_ROOT_XPATH =
    "(//div[contains(@class,'productMainImgModule')]//div[contains(@class,'img-list')])[1]";
extern const char* const SOURCE_LIST_ROOT_XPATH;
inline constexpr const char* PICTURE_SUFFIX_XPATH =
    "//div[contains(@class,'single-image') and contains(@class,'img-item')]//img[contains(@class,'img-css')]";
inline constexpr const char* MARKET_IMG_MODULE_XPATH = "//div[contains(@class,'market-img-module')]";
inline constexpr const char* MARKET_IMG_MODULE_ITEM_IMG_XPATH =
    "//div[contains(@class,'market-img-module')]//div[contains(@class,'market-img-item')]//img[contains(@class,"
    "'img-css')]";
inline constexpr const char* ONE_CLICK_GENERATE_BUTTON_XPATH =
    "//div[contains(@class,'market-img-module')]//button[.//span[normalize-space()='一键生成']]";
inline constexpr const char* DEFAULT_LISTING_IMG_LOCATOR = "//div[contains(@class, 'img-list')]//img";
inline constexpr const char* DEFAULT_LISTING_IMG_FALLBACK = "//img[contains(@class, 'product-image')]";
inline constexpr const char* DEFAULT_FILE_INPUT_XPATH = "//input[@type='file']";

std::string listing_main_image_img_xpath();
std::string source_page_main_image_img_xpath();
// The slot item at a 1-based position under the listing root (values below 1 mean 1).
std::string listing_main_image_item_xpath(int position);
std::string source_main_image_item_xpath(int position);
// Narrows broad or legacy locators to the main picture area; module_present says whether the
// listing module probe found a displayed match.
std::string resolve_listing_main_image_xpath(const std::string& locator, bool module_present);

// ---- URLs ----
// Trimmed, "//" completed with https:, non-http(s) and data: entries dropped, exact repeats dropped.
std::vector<std::string> normalize_main_image_http_urls(const std::vector<std::string>& values);
// The JSON list's texts (non-texts skipped); empty for anything but a list.
std::vector<std::string> json_texts(const Json& value);
// The ERP's empty-slot placeholder picture.
bool is_add_image_placeholder_src(const std::string& src);
// The list without the ERP's empty-slot placeholders (a free slot is no product picture).
std::vector<std::string> drop_add_image_placeholders(std::vector<std::string> urls);
// The number of listing pictures the waits aim at.
int expected_listing_main_image_count(const Json& product_data, int keep_count);
// "s" cut to n characters, "…" added when cut.
std::string cut_with_ellipsis(const std::string& s, size_t n);

// ---- processing records (null when the feature is off or a value does not convert) ----
Json watermark_config(const Json& config, const std::string& mode);
Json grid_config(const Json& config, const std::string& mode, bool four_grid);
Json deduplication_config(const Json& config, const std::string& mode);
// border_resolver maps the stored border setting to a path (an existing file or not).
Json unify_size_config(const Json& config, const std::string& mode,
                       const std::function<std::string(const std::string&)>& border_resolver);
// Always six entries, slot 1 first.
std::vector<std::string> fixed_images(const Json& config, const std::string& mode);
// Shown form of the canvas fit.
std::string fit_label(const std::string& fit);

// ---- per-product folder ----
// HHMM followed by the position as three digits (four from 1000 on).
std::string product_folder_name(const std::string& hhmm, int position);
// Claims root/mmdd/name for this run: a folder listed in `claimed` is reused; otherwise the
// first of name, name_2, name_3, ... that this call creates itself (an existing folder is never
// taken over, so two runs started in the same minute keep their files apart). Throws
// std::filesystem::filesystem_error when no folder can be created.
std::filesystem::path claim_product_folder(const std::filesystem::path& root, const std::string& mmdd,
                                           const std::string& name, std::set<std::filesystem::path>& claimed);

// Writes the pictures as 1.jpg, 2.jpg, ... (JPEG quality 92, optimised) into dir; pictures with
// transparency are laid over white. A picture that cannot be opened is left out and the numbers
// close up; a failed save leaves its number free. warn receives the user's warning lines.
std::vector<std::string> write_numbered_jpegs(const std::vector<std::string>& pictures,
                                              const std::filesystem::path& dir,
                                              const std::function<void(const std::string&)>& warn);

}  // namespace quorrel::images
