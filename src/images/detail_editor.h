#pragma once
// The listing's detail description on the edit page: reading and writing the rich-text editor's
// HTML source (CKEditor instances and source view, tinymce, text areas, same-origin frames), the
// clean-ups every detail builder applies (finalising, boilerplate, violation words, the OCR
// keyword filter, the image limit), the detail-translation decision, publishable image-bed URLs
// and the title-input helpers.
#include "engine/automation_engine.h"
#include "images/detail_rules.h"
#include "services/coze_ocr.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {
class ImageProcessor;
}

namespace quorrel::images {

using engine::AutomationEngine;

// The page script that writes a detail source: arguments (HTML, whether any editor instance may
// take it when none holds the detail page; default true); answers whether it wrote.
extern const char* const kWriteDetailSourceJs;

class DetailEditor {
public:
    explicit DetailEditor(AutomationEngine& engine) : engine_(engine) {}

    // The OCR service of the keyword filter; empty members mean the workflow module's
    // ocr_available() and fetch_detail_ocr_map(). Tests put fakes in.
    struct Ocr {
        std::function<bool()> available;
        std::function<services::UrlTextMap(const std::vector<std::string>& urls)> batch;
    };
    Ocr ocr;
    // The image bed's base domain; none: from the installation's image bed record.
    std::optional<std::string> bed_domain;
    // The image-translation account (user_key, img_trans_key); none: the installation's.
    std::optional<Json> xiangji_account;

    // ---- the editor ----
    std::optional<std::string> _read_detail_page_source_from_editor();
    bool _write_detail_html_to_ckeditor(const std::string& html, const std::string& locator = "",
                                        const std::string& fallback_locator = "", double wait_time = 5,
                                        const std::string& step_label = "详情页");

    // ---- clean-ups ----
    std::string _finalize_detail_html(const std::string& html);
    std::pair<std::string, Json> _clean_amazon_aplus_boilerplate_html(const std::string& html);
    bool _detail_source_has_meaningful_content(const std::string& html) {
        return detail_source_has_meaningful_content(html);
    }
    std::vector<std::string> _get_detail_violation_words();
    std::pair<std::string, std::vector<std::string>> _remove_violation_words_from_html(
        const std::string& html, const std::vector<std::string>& words) {
        return remove_violation_words_from_html(html, words);
    }
    int _get_detail_max_images();
    std::pair<std::string, int> _limit_detail_html_images(const std::string& html, int limit = 40) {
        return limit_detail_html_images(html, limit);
    }
    std::string _strip_original_detail_images_by_ocr_keywords(const std::string& html);

    // ---- decisions ----
    bool _should_use_xiangji_detail_translate();
    bool _smt_use_detail_ocr_pipeline();

    // ---- publishable URLs ----
    bool _smt_is_publishable_cos_url(const std::string& url);
    // A web address off the bed is downloaded and uploaded again; one that cannot be keeps its
    // address with a warning, unless the processor's stop check ended it (AutomationAborted).
    std::string _smt_upload_url_to_cos_if_needed(const std::string& url, const std::string& label = "");
    std::vector<std::string> _smt_ensure_publishable_urls(const std::vector<std::string>& urls,
                                                          const std::string& label);

    // ---- title input ----
    std::string _read_title_input_value(const std::string& xpath);
    // Offered for the title flows; the engine's own title step has its own wait.
    std::optional<std::string> _wait_and_get_product_title(const std::string& locator,
                                                           const std::string& fallback_locator, double seconds = 30);

    // ---- the keep-original page ----
    // The editor's page cleaned: boilerplate, violation words, OCR keywords, image limit and
    // finalising (images lost to finalising are restored). `fallback` builds the page when the
    // editor holds nothing useful; `finish` (head and tail content) completes the cleaned page.
    std::optional<std::string> _build_detail_page_keep_original_html(
        const std::function<std::optional<std::string>()>& fallback,
        const std::function<std::optional<std::string>(const std::string&)>& finish = {});

private:
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    bool ocr_available() const;
    services::ImageProcessor* processor(bool create);

    AutomationEngine& engine_;
};

}  // namespace quorrel::images
