#pragma once
// The detail page builders of stage 3: the main-image page, the editor's images stitched and
// translated, the user's custom page, the polish flow over the fetched source, head and tail
// content around every built page, and the stitch step for pages collected from the supplier
// marketplace (supply-side images joined into long strips on the image bed).
#include "engine/automation_engine.h"
#include "images/detail_page_rules.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {
class ImageProcessor;
}

namespace quorrel::images {

class ImageModule;
class DetailEditor;

class DetailPage {
public:
    DetailPage(engine::AutomationEngine& engine, ImageModule& images, DetailEditor& editor)
        : engine_(engine), images_(images), editor_(editor) {}

    // The supply-side image markers; none: the installation's list (defaults when it names none).
    std::optional<std::vector<std::string>> supply_markers;

    // ---- builders (none after logging why) ----
    std::optional<std::string> _build_detail_page_simple_html();
    std::optional<std::string> _build_detail_page_xiangji_from_editor_html();
    std::optional<std::string> _build_detail_page_custom_html();
    std::optional<std::string> _process_detail_page_optimization(const Json& step);

    // ---- stitching ----
    bool _run_1688_detail_stitch_upload(const Json& step);
    int _detail_stitch_batch_size() const { return detail_stitch_batch_size(engine_.config); }
    bool _detail_html_has_supply_domain_images(const std::string& html) const;
    std::optional<std::vector<std::string>> _stitch_main_urls_to_detail_bed_urls(const std::vector<std::string>& urls,
                                                                                 int batch_size);

    // ---- head and tail ----
    std::optional<std::string> _apply_detail_head_tail_images(const std::optional<std::string>& html);
    bool _should_apply_detail_head_tail_images() const;
    std::string _resolve_head_tail_text(const std::string& side) const;
    bool _head_tail_side_has_content(const std::string& side, const std::string& image_path) const;
    std::string _build_head_tail_side_html(const std::string& side_text, const std::optional<std::string>& image_url);
    std::optional<std::string> _upload_detail_extra_image(const std::string& path);
    std::string _build_head_tail_image_module_html(const std::string& url);
    bool _detail_head_tail_has_insert_content() const;

    // ---- custom content ----
    std::string _get_detail_custom_content() const { return direct_setting_value(engine_.config, "detail_custom_content"); }
    std::string _get_detail_custom_images_raw() const { return direct_setting_value(engine_.config, "detail_custom_images"); }
    std::optional<std::string> _resolve_detail_custom_image_url(const std::string& payload);

    // Image modules built so far in this run (head, tail and custom pictures); never reset, so
    // cke-ids keep growing from product to product.
    long long _head_tail_cke_seq = 0;

private:
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    services::ImageProcessor* processor(bool create);
    // The supply-side pictures of `html` merged into strips on the bed (the processor's merge),
    // each download and upload ending on the run's stop; a stop raises AutomationAborted. No
    // processor: no merge.
    std::pair<std::optional<std::string>, int> merge_stitch_groups(services::ImageProcessor* p, const std::string& html,
                                                                   int batch_size);
    // The product's uploaded main image URLs, trimmed, blanks dropped.
    std::vector<std::string> uploaded_urls() const;
    std::optional<std::string> finish(const std::string& html);

    engine::AutomationEngine& engine_;
    ImageModule& images_;
    DetailEditor& editor_;
};

}  // namespace quorrel::images
