// AI background replacement: the per-product record, the channel of each slot, prompts and the
// small setting readers of the batches.
#include "images/bg_replace.h"

#include "engine/dynamic_value.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/coze_workflow.h"
#include "services/image_processor.h"
#include "services/toolbox_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {


// Compares whole byte sequences, so a multi-byte UTF-8 mark such as "，" matches only as a complete
// suffix. The size test comes first because the subtraction would wrap around for a tail longer
// than the text.
bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> tails) {
    for (auto t : tails)
        if (s.size() >= t.size() && s.substr(s.size() - t.size()) == t) return true;
    return false;
}

std::string gemini_or_fallback() { return config::GEMINI_IMAGE_ENABLED ? "gemini" : "gpt_image2"; }

}  // namespace

// ------------------------------------------------------------------------------ pure rules

bool is_http_url(std::string_view s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

// The order of the tests matters: display labels are compared as written, then the word is
// lower-cased with "-" turned into "_", so "GPT-Image2" is found as "gpt_image2". Each of the four
// channel names maps to itself, so a normalized value can be passed through again, as the slot
// resolver does with the default channel.
std::string normalize_bg_replace_channel(std::string_view raw) {
    const std::string t = text::trim(raw);
    if (t == "抠图换背景") return "whitebg";
    // The 2.5 labels and those with the bracketed suffix have to match here, since the folded
    // spellings tested below don't include them.
    if (t == "gpt-image-2" || t == "gpt-image-2（较慢）" || t == "gpt-image2.5" || t == "gpt-image2.5（较慢）")
        return "gpt_image2";
    if (t == "Pellamo") return "pellamo";
    if (t.empty()) return "gemini";
    const std::string low = text::replace_all(text::to_lower(t), "-", "_");
    // Without the "gpt" prefix, "image2" means gemini: "Image-2" folds to "image_2" and ends here,
    // while "gpt-image-2" ends at gpt_image2.
    if (low == "image2" || low == "image_2") return "gemini";
    if (low == "pellamo" || low == "pellamo_gpt") return "pellamo";
    if (low == "gpt_image2" || low == "gptimage2" || low == "gpt_image_2") return "gpt_image2";
    if (low == "whitebg" || low == "white_bg" || low == "cutout") return "whitebg";
    if (low == "seedream" || low == "qwen") return "gpt_image2";
    if (low == "grok_set" || low == "grok" || low == "coze_grok" || low == "coze") return gemini_or_fallback();
    for (auto c : config::BG_REPLACE_CHANNELS)
        if (low == c) return low;
    return "gemini";
}

std::string normalize_bg_style(std::string_view style) {
    const std::string s = text::trim(style);
    if (s.empty() || s == "简洁场景") return BG_DEFAULT_STYLE;
    return s;
}

std::string bg_style_sentence(std::string_view style) {
    for (const auto& [name, sentence] : BG_STYLE_PROMPT_ZH)
        if (name == style) return std::string(sentence);
    // Relies on the default style being the first entry of the table; reordering the table changes
    // what unknown styles get.
    return std::string(BG_STYLE_PROMPT_ZH[0].second);
}

std::string join_bg_prompt_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& raw : parts) {
        const std::string p = text::trim(raw);
        if (p.empty()) continue;
        // The separator is chosen by how the text built so far ends: "A" and "B" give "A，B", while
        // "A。" and "B" give "A。B". Blank parts are skipped beforehand, so they leave no stray
        // comma.
        if (out.empty())
            out = p;
        else if (ends_with_any(out, {"，", ",", "。", "！", "？", ".", "!", "?", "；", ";"}))
            out += p;
        else
            out += "，" + p;
    }
    return out;
}

std::string compose_bg_style_prompt(std::string_view style, std::string_view general) {
    const std::string extra = text::trim(general);
    if (style == BG_CUSTOM_STYLE) return extra.empty() ? std::string(BG_NEUTRAL_PROMPT) : extra;
    return bg_style_sentence(style) + (extra.empty() ? std::string() : "。" + extra);
}

std::string compose_bg_slot_prompt(std::string_view style, std::string_view general, std::string_view own) {
    // The slot's own text decides: once it is non-blank the style sentence is dropped, but the
    // general text still goes first.
    if (!text::trim(own).empty()) return join_bg_prompt_parts({std::string(general), std::string(own)});
    return compose_bg_style_prompt(style, general);
}

std::string append_bg_title_clause(std::string_view prompt, std::string_view clause) {
    std::string p = text::trim(prompt);
    if (clause.empty()) return p;
    if (p.empty()) return std::string(clause);
    // Only sentence-ending marks count here; unlike in join_bg_prompt_parts, a comma or semicolon
    // at the end doesn't stop the "。" from being added.
    if (ends_with_any(p, {"。", "！", "？", ".", "!", "?"})) return p + std::string(clause);
    return p + "。" + std::string(clause);
}

std::string bg_replace_title_prompt_clause(std::string_view title) {
    std::string t = text::trim(title);
    if (t.empty()) return {};
    // The clause wraps the title in double quotes, so quotes inside it would end the quoted part
    // early. They become spaces, which the next line collapses.
    for (std::string_view q : {"\"", "“", "”", "'"}) t = text::replace_all(t, q, " ");
    t = text::trim(text::regex_replace(t, "\\s+", " "));
    // A title made only of quote characters passes the first check and is blank by now, hence the
    // second one.
    if (t.empty()) return {};
    return "产品标题是：\"" + t + "\"，请根据标题和参考图来生成图片，不要修改商品的用途，材质，形状。";
}

std::string sanitize_prompt_for_api(std::string_view input) {
    if (input.empty()) return {};
    std::string s;
    s.reserve(input.size());
    for (char ch : input) {
        // The cast is needed where char is signed: bytes of 0x80 and above would be negative, pass
        // the "<= 0x08" test and strip all Chinese text from the prompt.
        const auto c = static_cast<unsigned char>(ch);
        // Tab, line feed and carriage return are kept at this stage so that the white-space
        // collapse below turns them into a space instead of gluing words together.
        if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F) continue;
        s += ch;
    }
    // Fenced blocks: from a triple backtick to the next one, across lines.
    for (;;) {
        const size_t open = s.find("```");
        if (open == std::string::npos) break;
        const size_t close = s.find("```", open + 3);
        if (close == std::string::npos) break;
        // Erases both fences with their content: in "a```x```b" open is 1 and close is 5, so 7
        // bytes go and "ab" remains. An opening fence without a partner ends the loop and stays in
        // the text.
        s.erase(open, close + 3 - open);
    }
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '{' || c == '}'; }), s.end());
    s = text::trim(text::regex_replace(s, "\\s+", " "));
    // The cut comes last, so the limit applies to the cleaned text. The title clause sits at the
    // end of the prompt and is therefore the first thing an overlong prompt loses.
    return text::char_prefix(s, BG_PROMPT_MAX_CHARS);
}

bool has_chinese(std::string_view t) {
    // Works on decoded code points, not bytes. Kana, full-width punctuation and ideographs outside
    // the range don't count as Chinese.
    for (char32_t cp : text::code_points(t))
        if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
    return false;
}

std::string current_product_title_for_prompt(const Json& product_data) {
    for (const char* key : {"optimized_title", "title", "product_title"}) {
        const Json& v = json::get_or_null(product_data, key);
        if (v.is_null()) continue;
        // A title stored as something other than a string is turned into text first; a blank one
        // lets the next key have its turn.
        const std::string t = text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
        if (!t.empty()) return t;
    }
    return {};
}

// ------------------------------------------------------------------------------ engine side

BgReplace::BgReplace(engine::AutomationEngine& engine, BgReplaceServices services)
    : engine_(engine), services_(std::move(services)) {}

services::CozeWorkflowClient& BgReplace::workflow() {
    return services_.workflow ? services_.workflow() : services::coze_workflow_client();
}

services::ToolboxClientAPI& BgReplace::pellamo() {
    return services_.pellamo ? services_.pellamo() : services::get_toolbox_client_api();
}

config::AuthConfig BgReplace::account() { return services_.account ? services_.account() : config::read_auth_config(); }

engine::Clock& BgReplace::clock() { return services_.clock ? *services_.clock : engine_.clock(); }

// Null when the engine has no image processor, so callers must test the result before using it.
services::ImageProcessor* BgReplace::processor() const {
    return engine_.image_processor ? engine_.image_processor->processor() : nullptr;
}

void BgReplace::log(const std::string& line, LogLevel level) { engine_.log(line, level); }

// Reads engine_.config directly under the given key, while the slot, prompt and ratio readers go
// through the engine's _resolve_config_value_str.
std::string BgReplace::bare_text(const std::string& key) const {
    return engine::value::setting_text(json::get_or_null(engine_.config, key));
}

bool BgReplace::bare_switch(const std::string& key) const {
    const Json& v = json::get_or_null(engine_.config, key);
    if (v.is_string()) {
        const std::string t = text::to_lower(text::trim(v.get<std::string>()));
        // For strings, only blank, "0" and "false" in any letter case mean off; every other text
        // counts as on.
        return !(t.empty() || t == "0" || t == "false");
    }
    return json::truthy(v);
}

// An empty result covers three cases alike: the feature is switched off, no slot is selected, or
// reading the settings threw. Only the last one leaves a warning in the log.
std::optional<Json> BgReplace::_get_bg_replace_config() {
    try {
        if (!bare_switch("bg_replace_enabled")) return std::nullopt;
        // In four-grid mode a switch left on for slot 6 is ignored.
        const int highest = engine_._is_four_grid_enabled() ? 5 : 6;
        std::vector<int> selected;
        for (int slot = 1; slot <= highest; ++slot)
            if (bare_switch("bg_replace_image_" + std::to_string(slot))) selected.push_back(slot);
        if (selected.empty()) return std::nullopt;

        const std::string style = normalize_bg_style(bare_text("bg_replace_style"));
        const std::string channel = normalize_bg_replace_channel(bare_text("bg_replace_channel"));
        Json per_slot = Json::object();
        for (int slot : selected) per_slot[std::to_string(slot)] = _resolve_bg_replace_slot_channel(slot, channel);
        const std::string prompt = _generate_bg_replace_prompt(style, bare_text("bg_replace_custom_prompt"));
        // "channel" and "default_channel" hold the same normalized setting, which isn't checked
        // against GEMINI_IMAGE_ENABLED. Only the entries of per_slot_channels are, so they can say
        // gpt_image2 while these two say gemini.
        return Json{{"enabled", true},
                    {"selected_images", selected},
                    {"style", style},
                    {"prompt", prompt},
                    {"channel", channel},
                    {"default_channel", channel},
                    {"per_slot_channels", per_slot}};
    } catch (const std::exception& e) {
        diag::warning(std::string("获取AI改图配置异常: ") + e.what());
        return std::nullopt;
    }
}

std::string BgReplace::_resolve_bg_replace_slot_channel(int slot, const std::string& default_channel) const {
    const std::string raw =
        text::to_lower(text::trim(engine_._resolve_config_value_str("bg_replace_slot_channel_" + std::to_string(slot))));
    std::string ch = raw.empty() || raw == "default" || raw == "follow" || raw == "跟随默认"
                         ? normalize_bg_replace_channel(default_channel)
                         : normalize_bg_replace_channel(raw);
    // Runs after normalizing because gemini is also the result for unknown words: with the flag
    // off, "image2" first becomes gemini and then gpt_image2.
    if (ch == "gemini" && !config::GEMINI_IMAGE_ENABLED) ch = "gpt_image2";
    return ch;
}

std::string BgReplace::_generate_bg_replace_prompt(const std::string& style, const std::string& supplement) {
    return _finalize_bg_replace_prompt(compose_bg_style_prompt(style, supplement));
}

std::string BgReplace::_bg_replace_prompt_for_image_slot(const std::string& style, int slot) {
    // A slot outside 1 to 20 uses the own text of slot 1.
    if (slot < 1 || slot > 20) slot = 1;
    const std::string general = text::trim(engine_._resolve_config_value_str("bg_replace_custom_prompt"));
    const std::string own =
        text::trim(engine_._resolve_config_value_str("bg_replace_custom_prompt_" + std::to_string(slot)));
    return _finalize_bg_replace_prompt(compose_bg_slot_prompt(style, general, own));
}

std::string BgReplace::_finalize_bg_replace_prompt(const std::string& prompt) {
    std::string p = text::trim(prompt);
    // The title clause is added before sanitizing, so the title goes through the same cleaning and
    // counts towards the length limit.
    if (engine_._config_flag_enabled("bg_replace_use_product_title"))
        p = append_bg_title_clause(p, bg_replace_title_prompt_clause(_get_current_product_title_for_prompt()));
    return sanitize_prompt_for_api(p);
}

std::string BgReplace::_get_current_product_title_for_prompt() const {
    return current_product_title_for_prompt(engine_.product_data);
}

// The replacement's own ratio wins over the general gemini one. The text is returned as entered,
// without checking its format.
std::string BgReplace::_get_bg_replace_aspect_ratio() const {
    std::string r = text::trim(engine_._resolve_config_value_str("bg_replace_aspect_ratio"));
    if (r.empty()) r = text::trim(engine_._resolve_config_value_str("gemini_image_aspect_ratio"));
    return r.empty() ? "1:1" : r;
}

int BgReplace::_get_coze_timeout_sec() const {
    Json value;
    for (const char* key : {"coze_timeout_sec", "self__coze_timeout_sec"}) {
        const Json& v = json::get_or_null(engine_.config, key);
        // A blank value lets the second key be tried. A non-blank value that turns out unusable
        // doesn't: it leads straight to the 600 second default.
        if (!v.is_null() && !engine::value::setting_text(v).empty()) {
            value = v;
            break;
        }
    }
    if (value.is_null()) return 600;
    const auto n = value.is_boolean() ? std::nullopt : engine::value::to_number(value);
    // The magnitude limit keeps the cast to int below within range; NaN and infinity are turned
    // away here as well.
    if (!n || !std::isfinite(*n) || std::abs(*n) > 1e9) return 600;
    // Fractions are cut and 60 is the floor: 90.7 gives 90, while 30, 0 and -5 all give 60.
    return std::max(60, static_cast<int>(std::trunc(*n)));
}

std::string BgReplace::bg_workflow_id(const std::string& key) {
    // The workflow client's table: the installation's COZE_BG_WORKFLOW_IDS for the program's own.
    const Json& v = json::get_or_null(workflow().settings().bg_workflow_ids, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

// Accepts either a web address, returned unchanged, or a local file path, which is uploaded anew
// on each call. An empty result means no usable address.
std::string BgReplace::_resolve_config_pub_url(const std::string& key) {
    const std::string v = text::trim(engine_._resolve_config_value_str(key));
    if (v.empty()) return {};
    if (is_http_url(v)) return v;
    auto* ip = processor();
    std::error_code ec;
    // The error_code overload makes a file-system error read as "not a regular file" instead of
    // throwing.
    if (ip == nullptr || !fs::is_regular_file(fs::u8path(v), ec)) return {};
    const auto url = ip->upload_local_image(v);
    // A "file:" result still points at the local disk, so it is treated like a failed upload.
    if (!url || url->empty() || text::to_lower(*url).rfind("file:", 0) == 0) return {};
    return *url;
}

}  // namespace quorrel::images
