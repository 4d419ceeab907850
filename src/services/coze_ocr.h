#pragma once
// Text recognition through the OCR workflow of the workflow service: a batch of public image
// addresses goes out as one workflow run, and the answer becomes a url_text_map from image
// address to recognised text. Around it: the tests the image steps ask (does an image, a group
// or the map hold text, or text in a translation source language) and the source-language codes.
//
// A failing batch never raises: it gives an empty map, a diagnostic line, and the run-log line
// "⚠️ OCR 识别失败，请稍候重试".
#include "foundation/json_util.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::services {

class CozeWorkflowClient;

// Image address -> recognised text (empty when the image holds none). Addresses are entered as
// sent (or as the workflow named them) and in normalised form.
using UrlTextMap = std::map<std::string, std::string>;

// Run-log function: message and level word ("INFO" or "WARNING").
using OcrLogFn = std::function<void(const std::string& message, const std::string& level)>;

// ---- Availability and batches ----

// Whether OCR can be used: the OCR workflow id of the installation is set. Once yes, it stays
// yes for the process. Contacts nothing.
bool ocr_available();
// The same against a given workflow id (the installation's in ocr_available()).
bool ocr_available_for(std::string_view workflow_id);

// One workflow run for the http(s) addresses among `image_urls`. Without a workflow id, the
// client's OCR workflow. `client` null: the process-wide client. A call ended by the client's
// stop check throws AutomationAborted (nothing logged).
UrlTextMap run_coze_ocr_batch(const std::vector<std::string>& image_urls,
                              const std::optional<std::string>& workflow_id = std::nullopt,
                              const OcrLogFn& log = {}, CozeWorkflowClient* client = nullptr);
// run_coze_ocr_batch with the OCR workflow when OCR is available, else an empty map.
UrlTextMap fetch_detail_ocr_map(const std::vector<std::string>& image_urls, const OcrLogFn& log = {},
                                CozeWorkflowClient* client = nullptr);
// The map of a workflow reply for the addresses sent (in order).
UrlTextMap parse_ocr_reply(const Json& reply, const std::vector<std::string>& sent_urls);

// ---- Lookups and tests ----

std::string normalize_ocr_url(std::string_view url);
std::string normalize_ocr_text(std::string_view text);
std::string get_ocr_text(std::string_view url, const UrlTextMap& map);
bool url_has_ocr_text(std::string_view url, const UrlTextMap& map);
bool ocr_map_has_text(const UrlTextMap& map);
bool group_has_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map);

std::string normalize_source_lang_code(std::string_view code_or_name);
std::string source_lang_display_label(std::string_view code_or_name);

bool ocr_text_has_chinese(std::string_view text);
bool ocr_text_matches_source_lang(std::string_view text, std::string_view source_lang);
bool url_ocr_matches_source_lang(std::string_view url, const UrlTextMap& map, std::string_view source_lang);
bool group_has_source_lang_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map,
                                    std::string_view source_lang);
bool ocr_map_has_source_lang(const UrlTextMap& map, std::string_view source_lang);

bool url_has_chinese_ocr_text(std::string_view url, const UrlTextMap& map);
bool group_has_chinese_ocr_text(const std::vector<std::string>& urls, const UrlTextMap& map);
bool ocr_map_has_chinese(const UrlTextMap& map);

// One local image recognised through a one-address batch when `source_url` is a web address;
// otherwise empty text and a diagnostic line.
std::string ocr_text_from_image_path(const std::string& image_path, const std::string& source_url = {},
                                     CozeWorkflowClient* client = nullptr);

}  // namespace quorrel::services
