#pragma once
// Image translation of the listing's pictures: which main, SKU and detail images go to the
// translation service, the OCR pre-check that keeps images without source-language text at home,
// and the detail pipeline (size and keyword filters, four-image grids, re-hosting).
//
// Detail sources come from page HTML: only web addresses (http(s) and "//") are downloaded, sent
// to OCR or translation, or re-hosted; any other source stays untouched in the HTML.
#include "engine/automation_engine.h"
#include "services/coze_ocr.h"
#include "services/service_http.h"
#include "services/xiangji_translate.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorrel::images {

class ImageModule;
class DetailEditor;

using engine::AutomationEngine;

// (source, target, qos, need_watermark, need_rm_url, sync)
using XiangjiOptions = std::tuple<std::string, std::string, std::string, int, int, int>;

// The Sync value of a setting text: 2 stays 2, everything else means 1.
int xiangji_sync_value(const std::string& text);

class ImageTranslator {
public:
    ImageTranslator(AutomationEngine& engine, ImageModule& module, DetailEditor& detail)
        : engine_(engine), module_(module), detail_(detail) {}

    // HTTP client of the translation service (tests point it at a fake with its CA).
    services::ClientDeps xiangji_deps;

    // ---- decisions ----
    bool _should_use_xiangji_main_translate();
    std::set<int> _bg_replace_selected_slots();
    bool _config_flag_enabled_default(std::string_view key, bool def = true);
    bool _main_ocr_precheck_enabled();
    std::unique_ptr<services::XiangjiImageTranslateAPI> _xiangji_build_api();
    XiangjiOptions _xiangji_request_options();

    // ---- lists ----
    // `stopped`, when given, cancels the translation call under way once it answers true; a call
    // that ended so raises AutomationAborted (a stop is no failed translation).
    std::vector<std::string> _xiangji_translate_urls_generic(const std::vector<std::string>& urls,
                                                             const std::string& log_brief,
                                                             const std::function<bool()>& stopped = {});
    // The skip set passed in, with the slots (1-based) that need no translation added.
    std::set<int>& _smt_xiangji_ocr_skip_slots(const std::vector<std::string>& urls, std::set<int>& skip,
                                               const std::string& label = "主图");
    std::vector<std::string> _apply_xiangji_urls_with_ocr_precheck(const std::vector<std::string>& urls,
                                                                   const std::string& log_brief,
                                                                   const std::string& label,
                                                                   const std::set<int>* skip_slots_1based = nullptr,
                                                                   bool use_ocr_precheck = true);
    std::vector<std::string> _apply_xiangji_main_urls(const std::vector<std::string>& urls,
                                                      const std::set<int>* skip_slots_1based = nullptr);

    // ---- detail HTML: (HTML, error text); a non-empty error is a failure ----
    std::pair<std::string, std::string> _xiangji_translate_detail_html(const std::string& html);
    std::pair<std::string, std::string> _smt_translate_detail_html_with_ocr(const std::string& html);

private:
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    std::string source_code();
    services::UrlTextMap ocr_batch(const std::vector<std::string>& urls);
    bool ocr_available();
    std::string finalize(const std::string& html);

    AutomationEngine& engine_;
    ImageModule& module_;
    DetailEditor& detail_;
};

}  // namespace quorrel::images
