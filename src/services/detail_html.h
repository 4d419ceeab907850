#pragma once
// Helpers over the detail HTML (the source text of the ERP's detail-description editor): find
// its images, rewrite or remove them through a URL map, download each distinct image once, drop
// images whose recognised text holds a keyword, group them by four, clean the editor's text
// modules or rebuild the page from its images alone.
//
// Only http(s) URLs free of quotes, angle brackets and white space are ever written into a
// src="..." attribute, and only http(s) and protocol-relative sources are handed to a download
// function, so that page text can never become a local path or break out of the attribute.
#include "services/coze_ocr.h"
#include "services/detail_grid.h"
#include "services/media_log.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {

inline constexpr const char* DETAIL_OFFER_PLACEHOLDER = R"(<div id="offer-template-0">&nbsp;</div>)";

// True for an http(s) URL (any letter case in the scheme) with something after "//" and
// without quotes, angle brackets, backslashes or white space: what may stand in src="...".
bool is_safe_src_url(const std::string& url);

std::vector<std::string> parse_html_image_urls(const std::string& html);

// Rewrites every image source through url_map (old -> new); a source in remove_urls removes its
// whole tag, from "<img" to its closing ">". A mapped value that is not a safe src URL leaves the
// source as it was. Runs of three or more line breaks become two.
std::string rebuild_html_with_url_map(const std::string& html, const std::map<std::string, std::string>& url_map,
                                      const std::set<std::string>& remove_urls = {});

std::vector<std::string> parse_keyword_list(const std::string& raw);
bool image_contains_keywords(const std::string& text, const std::vector<std::string>& keywords);

std::string normalize_image_url(const std::string& url);

using DownloadFn = std::function<std::optional<std::string>(const std::string& url)>;

// URL (as given) -> downloaded file; each normalised form downloaded once. Sources other than
// http(s) and "//" are skipped. When `stopped` answers true no further download starts: the
// map holds what arrived before.
UrlLocalMap prefetch_urls_to_local(const std::vector<std::string>& urls, const DownloadFn& download_fn,
                                   const MediaLogFn& log_fn = {}, const std::function<bool()>& stopped = {});

// The OCR service as the keyword filter uses it; empty members mean the OCR workflow module's
// ocr_available() and run_coze_ocr_batch(). Tests put fakes in.
struct OcrHooks {
    std::function<bool()> available;
    std::function<UrlTextMap(const std::vector<std::string>& urls)> batch;
};

std::vector<std::string> filter_urls_by_ocr_keywords(const std::vector<std::string>& urls,
                                                     const std::vector<std::string>& keywords,
                                                     const DownloadFn& download_fn = {},
                                                     const std::optional<UrlLocalMap>& url_to_local = std::nullopt,
                                                     const std::optional<UrlTextMap>& url_text_map = std::nullopt,
                                                     const MediaLogFn& log_fn = {}, const OcrHooks& ocr = {});

std::vector<std::vector<std::string>> group_urls_for_detail_grid(const std::vector<std::string>& urls,
                                                                 int batch_size = 4);

std::string extract_detail_visible_text(const std::string& inner_html);
bool is_useless_detail_text_block(const std::string& inner_html);

// The placeholder and one image module per safe image URL; the HTML unchanged when none.
std::string rebuild_detail_html_images_only(const std::string& html);

std::string clean_detail_html_text_modules(const std::string& html, bool remove_all_text = false,
                                           bool remove_useless = true, const MediaLogFn& log_fn = {});

std::pair<std::string, int> _remove_detailmodule_html_blocks(const std::string& html);

}  // namespace quorrel::services
