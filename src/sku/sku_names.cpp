// SKU names: the configured custom names of the SKU table's 自定义名称 column, and the chat
// model's English names for the names already on the page (colour kept, marketplace character
// set and length, unique).
#include "engine/dynamic_value.h"
#include "engine/step_fields.h"
#include "foundation/automation_aborted.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"
#include "sku/sku_module.h"

#include <algorithm>
#include <set>

namespace quorrel::sku {

using engine::LogLevel;
using engine::StepResult;

namespace {

// One colour rule: cn is searched for in the source name, en is the word added to the English
// name, and shortened stands in only when the length limit leaves no room for any of the name
// beside the full word.
struct CnColour {
    const char* cn;
    const char* en;
    const char* shortened;
};

// Looked up in this order: the first word the source name holds gives the colour.
constexpr CnColour kColours[] = {
    {"卡其色", "Khaki", "Khk"}, {"米色", "Beige", "Beg"},  {"白色", "White", "Wht"},  {"黑色", "Black", "Blk"},
    {"紫色", "Purple", "Pur"},  {"棕色", "Brown", "Brn"},  {"红色", "Red", "Red"},    {"蓝色", "Blue", "Blu"},
    {"绿色", "Green", "Gre"},   {"灰色", "Grey", "Gry"},   {"粉色", "Pink", "Pnk"},   {"金色", "Gold", "Gld"},
    {"银色", "Silver", "Slv"},  {"橙色", "Orange", "Org"}, {"黄色", "Yellow", "Ylw"},
};

// Tests single bytes. Each byte of a Chinese character in UTF-8 is 0x80 or above, so such
// characters drop out whole and what remains is plain ASCII, one byte per character. The parameter
// is unsigned so that those bytes do not compare as negative numbers.
bool allowed_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
           c == ')' || c == '-' || c == '.';
}

// Spaces are the only whitespace that survives allowed_name_char, so no other character needs
// stripping here.
std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A step that is not an object, a missing key and a blank value all come back as an empty string,
// which the callers read as "not configured".
std::string step_text(const Json& step, const char* key) {
    if (!step.is_object()) return "";
    auto it = step.find(key);
    return it == step.end() ? "" : text::trim(engine::value::text(*it));
}

double step_wait(const Json& step, double fallback) { return engine::step_seconds(step, "wait_time", fallback); }

// The name input of a row of the SKU list: by the step's locators, else by the table's name column.
SkuModule::ColumnSelectors name_cells(const Json& step, const std::vector<std::string>& column_xpaths) {
    // Order is preference: the step's own locators stand ahead of the table's name column. Blank
    // locators are left out, so a step without any relies on the column xpaths alone.
    SkuModule::ColumnSelectors cells;
    for (const char* key : {"locator", "fallback_locator"})
        if (const std::string xp = step_text(step, key); !xp.empty()) cells.push_back(xp);
    cells.insert(cells.end(), column_xpaths.begin(), column_xpaths.end());
    return cells;
}

}  // namespace

// ---------------------------------------------------------------- English name rules

std::string SkuModule::_sanitize_sku_en_text(const std::string& raw, int limit) {
    // Removed characters leave no gap behind: "Red/Blue" becomes "RedBlue".
    std::string out;
    for (unsigned char c : raw)
        if (allowed_name_char(c)) out.push_back(static_cast<char>(c));
    // Trimmed before the cut so that leading spaces do not use up the limit, and again after it
    // because the cut can end on a space: "Light Blue" at limit 6 gives "Light ", then "Light". A
    // negative limit means no cut.
    out = text::trim(out);
    if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out = text::trim(out.substr(0, limit));
    return out;
}

// Adds the colour found in the Chinese source to the English name, shortening the name rather than
// the colour when both do not fit. With limit 15, "Cotton Shirt" and a source holding 白色 would
// need 18 characters, so the name is cut to 9 and the result is "Cotton Sh White".
std::string SkuModule::_enrich_sku_en_with_cn_color(const std::string& source, const std::string& english, int limit) {
    const std::string base = _sanitize_sku_en_text(english, limit);
    if (text::trim(source).empty()) return base;
    const CnColour* colour = nullptr;
    for (const auto& c : kColours)
        if (source.find(c.cn) != std::string::npos) {
            colour = &c;
            break;
        }
    if (colour == nullptr) return base;
    const std::string word = colour->en;
    // A name that already carries the colour word is left alone, so the word is not doubled.
    if (text::icontains(base, word)) return base;
    // A negative limit becomes 0 here, as the cast would otherwise turn it into a huge size. No
    // tail fits in 0, so the uncut base is returned without a colour.
    const auto L = static_cast<size_t>(std::max(0, limit));
    // The extra 1 is the joining space. With an empty base the sanitizer strips that space again
    // and the colour word alone is the name.
    if (base.size() + 1 + word.size() <= L) return _sanitize_sku_en_text(base + " " + word, limit);
    for (const std::string& tail : {" " + word, std::string(" ") + colour->shortened}) {
        // The subtraction below is unsigned and would wrap around if the tail were longer than the
        // limit.
        if (tail.size() > L) continue;
        const std::string kept = rstrip(base.substr(0, L - tail.size()));
        // The short form gets its turn when the full word leaves nothing of the name. At limit 6,
        // " White" fills all of it, while " Wht" leaves two characters, so "Cotton" becomes "Co
        // Wht".
        if (!kept.empty()) return kept + tail;
    }
    return base;
}

// Returns one name per input in the same order, which edit_sku_names_with_ai needs to put the
// names back on their rows. The comparison is case-sensitive.
std::vector<std::string> SkuModule::_ensure_unique_sku_en_names(const std::vector<std::string>& names, int limit) {
    std::set<std::string> used;
    std::vector<std::string> out;
    const int L = std::max(1, limit);
    for (const auto& name : names) {
        std::string base = _sanitize_sku_en_text(name, L);
        if (base.empty()) base = "SKU";
        std::string candidate = base;
        // The first holder keeps the plain name and later ones get a number: three times "Red"
        // gives "Red", "Red1", "Red2". Each candidate is checked again, so a numbered name that is
        // already taken is passed over.
        for (int k = 1; used.count(candidate); ++k) {
            const std::string digits = std::to_string(k);
            // The number replaces the end of a name that fills the limit. At limit 5 a second
            // "White" becomes "Whit1", and with two digits three letters stay, as in "Whi10".
            const int keep = std::max(1, L - static_cast<int>(digits.size()));
            candidate = (base.substr(0, static_cast<size_t>(keep)) + digits).substr(0, static_cast<size_t>(L));
        }
        used.insert(candidate);
        out.push_back(candidate);
    }
    return out;
}

// ---------------------------------------------------------------- the steps

std::vector<Element> SkuModule::find_name_inputs(const Json& step, double wait, const std::string& fallback_line) {
    // The fallback locator is tried only when the first finds nothing, and it gets the same wait.
    auto inputs = e_.find_elements_safe(step_text(step, "locator"), wait);
    const std::string fallback = step_text(step, "fallback_locator");
    if (inputs.empty() && !fallback.empty()) {
        e_.log(fallback_line, LogLevel::Warning);
        inputs = e_.find_elements_safe(fallback, wait);
    }
    return inputs;
}

// Tries the row walk first and turns to the column write when the walk gives no result or finds no
// name column. Returns true as well when nothing is configured; a gap in the walk, no inputs found
// or an exception gives false.
bool SkuModule::fill_sku_custom_names(const Json& step) {
    const std::string step_name = step_text(step, "name");
    try {
        std::vector<std::string> names;
        for (int n = 1; n <= 100; ++n) {
            const std::string v = text::trim(e_._resolve_config_value_str("sku_custom_name_" + std::to_string(n)));
            if (v.empty()) {
                // A blank first name ends the reading, so every row then takes the remaining name.
                // Later blanks are skipped and the list closes up: with only names 1 and 3 set,
                // they go to the first and second rows.
                if (n == 1) break;
                continue;
            }
            names.push_back(v);
        }
        const std::string remaining = text::trim(e_._resolve_config_value_str("sku_custom_name_remaining"));
        if (names.empty() && remaining.empty()) {
            e_.log("⏭️ 跳过步骤【" + step_name + "】（未配置SKU自定义名称）");
            return true;
        }
        // A table that draws only the rows in view (it may show none of them at the moment): every
        // row of the list by the row walk, the row's name input found by the step's locators, else
        // by the table's name column.
        const auto walked = fill_list_column(
            name_cells(step, _sku_custom_name_column_xpaths()),
            [&](int row, const std::string&) -> std::optional<std::string> {
                // Rows count from 0. With two names and five rows, rows 2 to 4 take the remaining
                // name; if that is blank, the row gets no text.
                const std::string v = static_cast<size_t>(row) < names.size() ? names[static_cast<size_t>(row)] : remaining;
                if (text::trim(v).empty()) return std::nullopt;
                return v;
            });
        // Name inputs outside the list's rows: the column write below takes them.
        if (walked && !walked->no_column) {
            // A partly reached list fails the step here and does not go on to the column write.
            if (!walked->complete()) {
                log_list_column_gap("SKU自定义名称", *walked);
                return false;
            }
            e_.log("✅ 成功填入 " + std::to_string(walked->written) + " 个SKU名称（共 " + std::to_string(walked->total) + " 行）",
                   LogLevel::Success);
            return true;
        }
        const auto inputs = find_name_inputs(step, step_wait(step, 5), "⚠️ 主定位器失败，尝试备用定位器...");
        if (inputs.empty()) {
            e_.log("❌ 未找到SKU名称输入框", LogLevel::Error);
            return false;
        }
        e_.log("📝 找到 " + std::to_string(inputs.size()) + " 个SKU名称输入框，配置了 " + std::to_string(names.size()) +
               " 个名称");
        std::vector<std::string> plan;
        // One entry per input, so plan and inputs share their indexes. Entries past the configured
        // names are empty when no remaining name is set.
        for (size_t i = 0; i < inputs.size(); ++i) plan.push_back(i < names.size() ? names[i] : remaining);
        std::string xpath = step_text(step, "locator");
        const std::string fallback = step_text(step, "fallback_locator");
        if (flag("_used_fallback_locator") && !fallback.empty()) xpath = fallback;
        const int written = _fill_sku_table_column_batch_js(xpath, plan, "SKU自定义名称", 0, inputs, true);
        if (written > 0)
            e_.log("✅ 成功填入 " + std::to_string(written) + " 个SKU名称", LogLevel::Success);
        else
            e_.log("⚠️ 没有填入任何SKU名称（可能都未配置）", LogLevel::Warning);
        return true;
    } catch (const AutomationAborted&) {
        // Caught ahead of the general handler so that an abort reaches the caller instead of
        // turning into a plain false.
        throw;
    } catch (const std::exception& ex) {
        e_.log(std::string("❌ 批量填入SKU自定义名称失败: ") + ex.what(), LogLevel::Error);
        return false;
    }
}

// Reads the names on the page, has the non-blank ones translated, then adds colours, makes them
// unique and writes them back by the same route they were read. The step is not const because a
// skip stores its reason in it.
StepResult SkuModule::edit_sku_names_with_ai(Json& step) {
    const std::string step_name = step_text(step, "name");
    auto skip = [&](const std::string& reason) {
        step["__ai_skip_reason"] = reason;
        return StepResult::step_skipped;
    };
    _ensure_product_sku_mode_detected();
    if (e_._is_no_sku_product()) return skip("该链接无 SKU，跳过 AI 编辑 SKU 名称");
    if (!config::AI_SKU_NAME_EDIT_ENABLED) return skip(text::trim(config::FEATURE_TEMP_DISABLED_REASON));
    if (!e_._config_flag_enabled("enable_ai_sku_name_edit"))
        return skip("请在 💰价格信息 勾选「AI编辑SKU名称」并保存配置；当前 enable_ai_sku_name_edit='" +
                    e_._resolve_config_value_str("enable_ai_sku_name_edit") + "'");
    // A missing key counts as enabled; only a value that is present and falsy skips the step.
    if (auto it = e_.config.find("deepseek_enabled"); it != e_.config.end() && !engine::value::truthy(*it))
        return skip("高级设置中已关闭 DeepSeek / AI");
    services::DeepSeekAPI* api = e_.deepseek ? e_.deepseek->api() : nullptr;
    if (api == nullptr) {
        e_.log("❌ DeepSeek 未初始化，无法执行【" + step_name + "】", LogLevel::Error);
        return StepResult::failed;
    }
    try {
        const auto inputs =
            find_name_inputs(step, step_wait(step, 8), "⚠️ 主定位器未找到 SKU 名称框，尝试备用定位器...");
        if (inputs.empty()) {
            e_.log("❌ 未找到 SKU 自定义名称输入框", LogLevel::Error);
            return StepResult::failed;
        }
        // A table that draws only the rows in view: every row's name by the row walk, and the
        // names written back the same way; a row it cannot reach fails the step before the model
        // is asked.
        const ColumnSelectors cells = name_cells(step, _sku_custom_name_column_xpaths());
        auto walked = read_list_column(cells);
        // From here on, an empty walked selects the plain inputs for both the reading and the
        // writing.
        if (walked && walked->no_column) walked.reset();
        std::vector<std::string> page;
        if (walked) {
            if (!walked->complete() || walked->values.empty()) {
                // Puts the failed read into the form used for writes, so that the same gap logging
                // serves both. A row without a value counts as unreached.
                ListColumnFill gap;
                gap.total = static_cast<int>(walked->values.size());
                gap.unreached = static_cast<int>(std::count(walked->values.begin(), walked->values.end(), std::nullopt));
                gap.unkeyed = list_unkeyed_;
                log_list_column_gap("AI SKU名称", gap);
                return StepResult::failed;
            }
            // The dereference relies on complete() meaning that each row has a value.
            for (const auto& v : walked->values) page.push_back(text::trim(*v));
        } else {
            // The value attribute comes first, then the default value; the live value is read only
            // when those are blank.
            auto read = page_script(
                "return arguments[0].map(function (el) {"
                "  var v = el.getAttribute('value') || el.defaultValue || '';"
                "  if (!String(v).trim()) v = el.value || '';"
                "  return String(v).trim(); });",
                {inputs});
            if (read && read->is_array())
                for (const auto& v : *read) page.push_back(text::trim(engine::value::text(v)));
            // Keeps one entry per input. If the script gives no array, all entries are blank and
            // the step ends in the skip below.
            page.resize(inputs.size());
        }
        std::vector<std::string> sources;
        for (const auto& t : page)
            if (!t.empty()) sources.push_back(t);
        if (sources.empty())
            return skip("页面上「自定义名称」输入框均为空，请先填写或从其它步骤生成后再执行本步骤");
        e_.log("📋 从页面读取 " + std::to_string(page.size()) + " 个输入框，其中 " + std::to_string(sources.size()) +
               " 个有文案，将调用 DeepSeek 改写…");
        const auto english = api->translate_sku_custom_names_to_english(sources, SKU_EN_NAME_MAX_LEN);
        // Answers are matched to sources by position, so a differing count would put names on the
        // wrong rows.
        if (!english || english->size() != sources.size()) {
            const std::string why = text::trim(api->last_error);
            e_.log(why.empty() ? "❌ DeepSeek 返回无效或行数与非空 SKU 行数不一致" : "❌ AI编辑SKU名称失败：" + why,
                   LogLevel::Error);
            return StepResult::failed;
        }
        std::vector<std::string> enriched;
        for (size_t i = 0; i < sources.size(); ++i)
            enriched.push_back(_enrich_sku_en_with_cn_color(sources[i], (*english)[i], SKU_EN_NAME_MAX_LEN));
        // Uniqueness comes last because adding a colour can shorten two different names into the
        // same one.
        const auto unique = _ensure_unique_sku_en_names(enriched, SKU_EN_NAME_MAX_LEN);
        std::vector<std::string> finals = page;
        // k moves on only at non-blank rows. For a page of 白色, blank, 黑色 the model gets two names,
        // and the results land on rows 0 and 2 while row 1 stays blank.
        for (size_t i = 0, k = 0; i < finals.size(); ++i)
            if (!finals[i].empty()) finals[i] = unique[k++];
        int written = 0;
        if (walked) {
            const auto r = fill_list_column(cells, [&](int row, const std::string&) -> std::optional<std::string> {
                return static_cast<size_t>(row) < finals.size() ? std::optional<std::string>(finals[row]) : std::nullopt;
            });
            if (!r || !r->complete()) {
                if (r) log_list_column_gap("AI SKU名称", *r);
                return StepResult::failed;
            }
            written = r->written;
        } else {
            std::string xpath = step_text(step, "locator");
            const std::string fallback = step_text(step, "fallback_locator");
            // The XPath union matches inputs found by either locator, since find_name_inputs does
            // not report which one it used.
            if (!fallback.empty()) xpath += " | " + fallback;
            written = _fill_sku_table_column_batch_js(xpath, finals, "AI SKU名称", 0, inputs, false);
        }
        // Runs before the written count is checked, so these lines appear even when nothing was
        // written. Rows are numbered from 1 and blank ones are left out.
        for (size_t i = 0; i < page.size(); ++i) {
            if (page[i].empty()) continue;
            std::string shown = text::char_prefix(page[i], 30);
            if (text::char_length(page[i]) > 30) shown += "…";
            e_.log("✅ 行 " + std::to_string(i + 1) + "（原: " + shown + "）→ " + finals[i], LogLevel::Success);
        }
        if (written > 0) {
            e_.log("✅ AI 编辑 SKU 名称完成，已改写并写入 " + std::to_string(written) + " 个（空行未改写）",
                   LogLevel::Success);
            return StepResult::ok;
        }
        // Unlike fill_sku_custom_names, writing nothing counts as a failure here, because at least
        // one row had a name to replace.
        e_.log("⚠️ 未写入任何 SKU 名称", LogLevel::Warning);
        return StepResult::failed;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        e_.log(std::string("❌ AI编辑SKU名称失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
}

}  // namespace quorrel::sku
