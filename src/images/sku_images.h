#pragma once
// SKU variant pictures of the edit page's SKU table: the switch and mode, the detection of a
// variant picture table, the gate of the variant picture steps, collecting the pictures row by
// row (repeats kept, so the list stays aligned with the rows), translating or cutting them out,
// and the wait for fading dialogs before the price stage.
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::images {

class ImageModule;
using engine::AutomationEngine;

// The variant picture XPaths, in the order they are tried.
const std::vector<std::string>& sku_variant_image_xpaths();

// A usable picture source: src, else data-src; trimmed, not a data: URI, not the placeholder.
std::string usable_sku_picture_source(const std::string& src, const std::string& data_src);

class SkuVariantImages {
public:
    SkuVariantImages(AutomationEngine& engine, ImageModule& module) : engine_(engine), module_(module) {}

    // Pause between the two collection passes (seconds; tests shorten it).
    double second_pass_pause = 0.4;

    std::string _get_sku_variant_image_mode();
    bool _sku_variant_image_flow_active();
    bool _should_use_sku_variant_image_translate();
    bool _should_use_sku_variant_image_cutout();
    int _get_sku_variant_image_max_count();
    int _sku_variant_image_max_process_count(int collected);

    bool _detect_has_sku_variant_table();
    bool _should_skip_sku_variant_table_step(const std::string& step_name);
    bool _should_skip_sku_variant_image_step(const Json& step, const std::string& action, const std::string& step_name);
    void _mark_sku_variant_flow_skipped(const std::string& reason = "");
    std::vector<std::string> _get_sku_variant_upload_url_list();

    std::vector<std::string> _collect_sku_variant_image_urls_from_page(const std::string& locator,
                                                                        const std::string& fallback_locator,
                                                                        double wait_time);
    std::vector<std::string> _collect_haituo_sku_variant_image_urls(const std::string& locator,
                                                                     const std::string& fallback_locator,
                                                                     double wait_time);
    bool _run_sku_variant_image_collect_and_process(const Json& step, const std::string& step_name);
    void _prepare_price_stage_after_sku_variant_images();

private:
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    bool haituo() const { return engine_.mode_key == "haituo"; }
    bool any_displayed(const std::vector<std::string>& xpaths);
    // Usable sources of the (displayed) pictures under one XPath, in document order; with
    // keep_slots a picture without one (the add-picture placeholder) stays as an empty entry, so
    // that the list keeps one entry per picture slot.
    std::vector<std::string> sources_under(const std::string& xpath, bool displayed_only, bool keep_slots = false);
    std::vector<std::string> collect_by_locators(const std::string& locator, const std::string& fallback_locator);
    std::vector<std::string> collect_per_row();
    // Each row's picture in the SKU list (#skuEditTable), in row order, an empty entry for a row
    // without one. A windowed list (only the rows in view exist) is walked from the top by its
    // row keys, and every row not seen drawn (render-container rows out of view) is brought on
    // screen; nothing when its rows cannot be told apart or none has a picture slot.
    std::optional<std::vector<std::string>> walk_sku_list_pictures();
    // The first node of the XPath lies in the SKU list.
    bool in_sku_list(const std::string& xpath);
    // Render-container rows none of which shows its fields (all out of view): the first brought
    // on screen, waited for until it draws them.
    void show_render_rows();

    AutomationEngine& engine_;
    ImageModule& module_;
};

}  // namespace quorrel::images
