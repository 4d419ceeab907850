#pragma once
// The listing image module: the main image pipeline (collect, build, treat, number and upload the
// main pictures), the page actions around the listing's picture slots, and the mobile
// description, the SKU variant pictures and the main slide video.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "images/detail_editor.h"
#include "images/detail_page.h"
#include "images/bg_replace.h"
#include "images/sku_images.h"
#include "images/slide_video_steps.h"
#include "images/translate_images.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrel::services {
class ImageProcessor;
}

namespace quorrel::images {

using engine::AutomationEngine;

class ImageModule final : public engine::ListingImageServices {
public:
    explicit ImageModule(AutomationEngine& engine);

    // ---- main image pipeline ----
    bool collect_and_process_main_images(const std::string& locator, const std::string& attribute, double wait,
                                         int max_images) override;
    bool _ensure_uploaded_image_urls_ready(const std::string& context) override;
    bool _set_uploaded_image_urls_from_collected(const std::string& reason, std::optional<int> max_count = {});
    std::vector<std::string> _ensure_http_urls_for_xiangji(const std::vector<std::string>& entries);
    std::filesystem::path _prepare_product_main_image_dir();
    std::vector<std::string> _download_collected_urls_to_numbered_files(const std::vector<std::string>& urls,
                                                                       const std::filesystem::path& dir,
                                                                       int max_count);
    int _get_main_image_keep_count() const;
    int _get_main_image_total_slots() const;
    bool _page_has_product_main_img_module();
    std::string _active_main_image_img_xpath();

    // ---- page actions ----
    bool _run_wait_one_click_market_generate_complete(double wait) override;
    bool collect_listing_main_image_links(const Json& step, double wait) override;
    std::vector<std::string> _collect_listing_main_image_urls(const std::string& locator,
                                                              const std::string& fallback_locator, double wait = 5,
                                                              std::optional<int> max_count = {});
    std::vector<std::string> _collect_main_image_local_paths_for_upload() override;
    bool _submit_multifile_via_input(const std::string& locator, const std::string& fallback_locator,
                                     const std::string& paths_text, double wait, const std::string& step_name) override;
    void _dismiss_windows_file_open_dialog(const std::string& mode) override;
    void _relocate_file_dialogs_offscreen_if_needed();
    // After a file was sent to an input: off screen only moves the dialogs, else they are closed.
    void _try_dismiss_windows_file_open_dialog();
    int _get_expected_listing_main_image_count() const;

    // ---- mobile description ----
    bool _select_new_mobile_desc_editor(double wait = 3) override;
    bool _click_mobile_desc_generate_from_pc(double wait = 3) override;
    bool _click_mobile_desc_editor_save(double wait = 3) override;
    bool _mobile_desc_generate_link_visible();

    // ---- AI background replacement (bg_replace.h) ----
    BgReplace& bg_replace() { return *bg_replace_; }
    std::optional<Json> _get_bg_replace_config() { return bg_replace_->_get_bg_replace_config(); }

    // ---- image translation, SKU variant pictures, slide video ----
    ImageTranslator& translator() { return *translator_; }
    SkuVariantImages& sku_images() { return *sku_images_; }
    SlideVideo& slide_video() { return *slide_video_; }
    bool _should_use_xiangji_main_translate() { return translator_->_should_use_xiangji_main_translate(); }
    // The current product's folder, when this module made one for it.
    std::optional<std::filesystem::path> current_product_dir() const;

    // ---- detail editor and clean-ups (detail_editor.h) ----
    DetailEditor& detail() { return detail_; }
    bool _should_use_xiangji_detail_translate() override { return detail_._should_use_xiangji_detail_translate(); }
    bool _write_detail_html_to_ckeditor(const std::string& html, const std::string& locator,
                                        const std::string& fallback_locator, double wait_time,
                                        const std::string& step_label) override {
        return detail_._write_detail_html_to_ckeditor(html, locator, fallback_locator, wait_time, step_label);
    }
    std::optional<std::string> _build_detail_page_keep_original_html() override {
        return detail_._build_detail_page_keep_original_html(
            [this] { return _build_detail_page_simple_html(); },
            [this](const std::string& html) { return detail_page_->_apply_detail_head_tail_images(html); });
    }

    // ---- detail page builders (detail_page.h) ----
    DetailPage& detail_page() { return *detail_page_; }
    std::optional<std::string> _build_detail_page_simple_html() override {
        return detail_page_->_build_detail_page_simple_html();
    }
    std::optional<std::string> _build_detail_page_custom_html() override {
        return detail_page_->_build_detail_page_custom_html();
    }
    std::optional<std::string> _build_detail_page_xiangji_from_editor_html() override {
        return detail_page_->_build_detail_page_xiangji_from_editor_html();
    }
    std::optional<std::string> _process_detail_page_optimization(const Json& step) override {
        return detail_page_->_process_detail_page_optimization(step);
    }
    bool _run_1688_detail_stitch_upload(const Json& step) override {
        return detail_page_->_run_1688_detail_stitch_upload(step);
    }
    // Image translation of detail pages and URL lists (the translator's).
    std::pair<std::string, std::string> _xiangji_translate_detail_html(const std::string& html) {
        return translator_->_xiangji_translate_detail_html(html);
    }
    std::vector<std::string> _xiangji_translate_urls_generic(const std::vector<std::string>& urls,
                                                             const std::string& log_brief) {
        return translator_->_xiangji_translate_urls_generic(urls, log_brief);
    }

    // ---- SKU variant pictures and the main slide video ----
    bool _sku_variant_image_flow_active() override { return sku_images_->_sku_variant_image_flow_active(); }
    void _prepare_price_stage_after_sku_variant_images() override {
        sku_images_->_prepare_price_stage_after_sku_variant_images();
    }
    bool _dismiss_main_slide_video_url_modal(bool force = false) override {
        return slide_video_->_dismiss_main_slide_video_url_modal(force);
    }
    bool _should_skip_sku_variant_image_step(const Json& step, const std::string& action,
                                             const std::string& step_name) override {
        return sku_images_->_should_skip_sku_variant_image_step(step, action, step_name);
    }
    bool _should_skip_main_slide_video_due_to_existing() override {
        return slide_video_->_should_skip_main_slide_video_due_to_existing();
    }
    bool _generate_main_slide_video_from_uploaded_urls() override {
        return slide_video_->_generate_main_slide_video_from_uploaded_urls();
    }
    bool _main_slide_video_upload_file(const std::string& locator, double wait) override {
        return slide_video_->_main_slide_video_upload_file(locator, wait);
    }
    bool _main_slide_video_upload_to_cos() override { return slide_video_->_main_slide_video_upload_to_cos(); }
    bool _main_slide_video_wait_upload_done(double seconds, const std::vector<std::string>& extra_xpaths) override {
        return slide_video_->_main_slide_video_wait_upload_done(seconds, extra_xpaths);
    }
    bool _main_slide_video_delete_if_exists() override { return slide_video_->_main_slide_video_delete_if_exists(); }
    bool _run_sku_variant_image_collect_and_process(const Json& step, const std::string& step_name) override {
        return sku_images_->_run_sku_variant_image_collect_and_process(step, step_name);
    }

private:
    services::ImageProcessor* processor() const;
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    // The main picture processing after collection (steps 10 to 23); false when no download worked.
    bool process_collected(const std::vector<std::string>& working, bool four_grid);

public:
    // Steps after the collection, on the given working list (also for tests without a page).
    bool _process_collected_main_images(const std::vector<std::string>& working, bool four_grid) {
        return process_collected(working, four_grid);
    }

private:
    struct ModuleState {
        bool ready = false;
        int slot_count = 0;
        int ready_count = 0;
        std::vector<std::string> pending;
    };
    // One pass of the marketing-image wait, read by one page script: the marketing module's
    // pictures, how many of the first `expected` listing pictures show and have loaded, whether a
    // four-grid picture has, and whether the module spins or its 一键生成 button is loading.
    // Everything false or empty when the script fails.
    struct MarketTick {
        ModuleState market;
        int listing_ready = 0;
        bool grid_ready = false;
        bool spinning = false;
        bool busy = false;
    };
    MarketTick read_market_tick(int expected);
    std::vector<engine::Element> displayed(const std::string& xpath);
    bool click_displayed_from(const std::vector<std::string>& xpaths);

    AutomationEngine& engine_;
    DetailEditor detail_{engine_};
    std::unique_ptr<DetailPage> detail_page_;
    std::unique_ptr<BgReplace> bg_replace_;
    std::unique_ptr<ImageTranslator> translator_;
    std::unique_ptr<SkuVariantImages> sku_images_;
    std::unique_ptr<SlideVideo> slide_video_;
    std::set<std::filesystem::path> claimed_dirs_;  // product folders this run created
    std::filesystem::path current_dir_;              // the current product's folder
    int current_dir_seq_ = -1;                       // the product it belongs to
};

// Plugs the module into the engine (the module holds a reference to the engine and lives in its
// neighbours).
void plug_in_image_module(AutomationEngine& engine);

}  // namespace quorrel::images
