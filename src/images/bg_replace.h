#pragma once
// AI background replacement of the main pictures: the seller's settings become one record per
// product (chosen slots, style, channels), every slot gets its channel and prompt, and the slots
// go out per channel in batches (white background all or nothing, Pellamo in chunks of six with
// one retry and status polling, the gemini and gpt-image workflows with a Seedream fallback per
// failed slot). A failed slot keeps its picture; users only ever see the fixed failure text.
//
// Everything runs on the run's worker thread; only the progress heartbeat (bg_replace_progress.h)
// logs from a thread of its own. A stop request is honoured between service calls (each download,
// upload, batch, retry, status poll and fallback looks at it first and throws AutomationAborted,
// which ends the step as stopped); a call already in flight ends by its own time-out.
#include "engine/automation_engine.h"
#include "foundation/config.h"
#include "foundation/json_util.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {
class CozeWorkflowClient;
class CozeStopScope;
class ToolboxClientAPI;
class ImageProcessor;
}  // namespace quorrel::services

namespace quorrel::images {

// ---- pure rules (no engine state) ----

// The style sentences, in the order of the settings page's style list.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> BG_STYLE_PROMPT_ZH = {{
    {"渐变背景", "将背景替换为渐变背景（蓝紫或橙红渐变），主体完全不变且清晰"},
    {"自然场景", "将背景替换为自然场景（森林、海滩或城市夜景），主体完全不变且清晰"},
    {"抽象图案", "将背景替换为抽象图案（几何形状或艺术风格），主体完全不变且清晰"},
    {"室内场景", "将背景替换为室内场景（客厅、影棚或办公室），主体完全不变且清晰"},
    {"夜间场景", "将背景替换为夜间场景（城市夜景、星空或夜市），主体完全不变且清晰"},
}};
inline constexpr const char* BG_DEFAULT_STYLE = "渐变背景";
inline constexpr const char* BG_CUSTOM_STYLE = "自定义背景";
inline constexpr const char* BG_NEUTRAL_PROMPT = "将背景替换为美观的背景，主体完全不变且清晰";
inline constexpr const char* BG_FAIL_TEXT = "改图失败，请稍候重试";
inline constexpr size_t BG_PROMPT_MAX_CHARS = 2000;
inline constexpr size_t BG_PELLAMO_CHUNK = 6;
inline constexpr int BG_PELLAMO_MAX_POLLS = 40;
inline constexpr double BG_PELLAMO_POLL_PAUSE_SEC = 8;
inline constexpr double BG_PELLAMO_TIMEOUT_SEC = 450;

// One of gemini, pellamo, gpt_image2, whitebg for any stored channel word or display label.
std::string normalize_bg_replace_channel(std::string_view raw);
// The style's sentence; an unknown style takes the sentence of the default style.
std::string bg_style_sentence(std::string_view style);
// 简洁场景 (an older name) reads as the default style; empty as the default style.
std::string normalize_bg_style(std::string_view style);
// The non-empty parts (trimmed) joined: directly after closing punctuation, else after "，".
std::string join_bg_prompt_parts(const std::vector<std::string>& parts);
// The prompt of a style with the general text (trimmed): for the custom style the text, or the
// neutral sentence when it is blank; else the style's sentence, followed by "。" and the text.
std::string compose_bg_style_prompt(std::string_view style, std::string_view general);
// The prompt of one slot, before the title clause: the slot's own text joined after the general
// text when the slot has one (the style unused), else compose_bg_style_prompt.
std::string compose_bg_slot_prompt(std::string_view style, std::string_view general, std::string_view own);
// The clause appended to the prompt: directly after closing punctuation, else after "。"; the
// clause alone for an empty prompt, the prompt alone for an empty clause.
std::string append_bg_title_clause(std::string_view prompt, std::string_view clause);
// "产品标题是：\"…\"，请根据…" for a title, quote characters turned into spaces; empty for none.
std::string bg_replace_title_prompt_clause(std::string_view title);
// Control characters, fenced blocks and braces removed, white space collapsed, 2000 characters.
std::string sanitize_prompt_for_api(std::string_view text);
// True when the text holds a character from U+4E00 to U+9FFF.
bool has_chinese(std::string_view text);
bool is_http_url(std::string_view s);
// The product's current title for prompts: the first non-blank of optimized_title, title and
// product_title in the product record (trimmed), else empty. Other modules use it too.
std::string current_product_title_for_prompt(const Json& product_data);

// One usable selected slot of a product.
struct BgReplaceSlotTask {
    int img_index = 0;       // 1-based slot
    std::string pub;         // the slot's picture on the image bed
    std::string local_path;  // the slot's picture on disk
    std::string prompt;
    std::string channel;
};

// What the replacement reaches outside the engine. Empty members take the process-wide clients,
// the account settings file and the engine's clock.
struct BgReplaceServices {
    std::function<services::CozeWorkflowClient&()> workflow;
    std::function<services::ToolboxClientAPI&()> pellamo;
    std::function<config::AuthConfig()> account;
    std::shared_ptr<engine::Clock> clock;  // heartbeat period and Pellamo poll pause
    double heartbeat_period_sec = 20;
};

class BgReplace {
public:
    explicit BgReplace(engine::AutomationEngine& engine, BgReplaceServices services = {});

    // ---- settings, channels and prompts ----
    std::optional<Json> _get_bg_replace_config();
    static std::string _normalize_bg_replace_channel(std::string_view raw) { return normalize_bg_replace_channel(raw); }
    std::string _resolve_bg_replace_slot_channel(int slot, const std::string& default_channel) const;
    std::string _bg_replace_prompt_for_image_slot(const std::string& style, int slot);
    std::string _generate_bg_replace_prompt(const std::string& style, const std::string& supplement = "");
    std::string _finalize_bg_replace_prompt(const std::string& prompt);
    std::string _get_current_product_title_for_prompt() const;
    std::string _get_bg_replace_aspect_ratio() const;
    int _get_coze_timeout_sec() const;
    static std::string _get_seedream_coze_size() { return "2K"; }
    std::string _resolve_config_pub_url(const std::string& key);
    std::string _resolve_whitebg_beijing_pub_url() { return _resolve_config_pub_url("bg_replace_whitebg_url"); }
    std::string _resolve_sku_whitebg_beijing_pub_url() { return _resolve_config_pub_url("sku_variant_whitebg_url"); }
    // The workflow id of a workflow key (gemini, gpt_image2, whitebg); empty when unset.
    std::string bg_workflow_id(const std::string& key);

    // ---- batches ----
    void _process_bg_replace_sync(const std::vector<std::string>& collected, const Json& bg_config);
    void _process_whitebg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks, std::vector<std::string>& slot_list,
                                        const std::string& background_url);
    std::pair<std::vector<std::string>, std::string> _invoke_whitebg_coze_batch(
        const std::vector<std::string>& urls, const std::string& background_url,
        const std::string& progress_text = "正在抠图换背景…");
    std::vector<std::string> _apply_sku_whitebg_urls(const std::vector<std::string>& urls);
    std::vector<std::string> _apply_sku_cutout_urls(const std::vector<std::string>& urls) {
        return _apply_sku_whitebg_urls(urls);
    }
    int _process_pellamo_bg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks, std::vector<std::string>& slot_list);
    int _process_ai_bg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks, const std::string& channel,
                                     std::vector<std::string>& slot_list);
    bool _seedream_fallback_bg_slot(const BgReplaceSlotTask& task, std::vector<std::string>& slot_list,
                                    const std::string& reason);
    std::optional<Json> _seedream_coze_edit_from_local(const std::string& local_path, const std::string& prompt,
                                                       const std::string& size = "",
                                                       std::optional<int> timeout_sec = std::nullopt,
                                                       const std::string& workflow_id = "");
    std::optional<Json> _coze_bg_url_to_edit_result(const std::string& url);
    std::optional<std::string> _coze_bg_url_to_local(const std::string& url,
                                                     const std::optional<std::string>& dest = std::nullopt);

private:
    services::CozeWorkflowClient& workflow();
    services::ToolboxClientAPI& pellamo();
    config::AuthConfig account();
    engine::Clock& clock();
    services::ImageProcessor* processor() const;
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info);
    bool bare_switch(const std::string& key) const;
    std::string bare_text(const std::string& key) const;
    bool success_url(const std::string& result, const std::string& source);
    // Throws AutomationAborted when the run was stopped.
    void stop_point() const;
    // The workflow client's calls end on the run's stop while the scope lives.
    services::CozeStopScope workflow_stop_scope();
    // The Pellamo poll pause on this replacement's clock, ended early by a stop (which throws).
    void pause(double seconds);

    engine::AutomationEngine& engine_;
    BgReplaceServices services_;
};

}  // namespace quorrel::images
