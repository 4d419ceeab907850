// The step dispatcher: every step of every stage passes through _execute_step_impl, which reads
// the record, computes the effective wait, applies the skip gates, substitutes placeholders,
// holds while the run is paused, and hands the step to the handler of its name or action.
//
// Handlers come from two places. Words registered in action_table() always win: the engine
// registers the generic page actions and the searchable-select pick when it is built, and each
// handler module registers its own when it is installed. The words whose work belongs to a
// neighbour interface, to the edit-flow operations or to the stage loop are routed here, in the
// built-in route table below. A word found in neither is logged as unknown and fails.
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/fatal_report.h"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace quorrel::engine {

namespace {


// The substitution input of a field: absent, null and false give empty text, 0 gives "0"; any
// other value that is not text cannot be searched for placeholders.
std::string substitution_input(const Json& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean() && !it->get<bool>()) return "";
    // Zero is the only number taken: 0 becomes the text "0", while 5 or true reaches the throw
    // below, which _execute_step_impl turns into a failed step.
    if (it->is_number() && it->get<double>() == 0) return value::text(*it);
    throw std::invalid_argument(std::string("字段 ") + key + " 不是文本: " + value::text(*it));
}

bool needs_driver(AutomationEngine& e, const char* text = "❌ 浏览器未连接") {
    if (e.driver()) return true;
    e.log(text, LogLevel::Error);
    return false;
}

// A copy of the record with the substituted locators, the locator type and the effective wait.
Json prepared_record(const StepCall& c) {
    // Works on a deep copy, so the operations that take this form get substituted locators while
    // the stage's own record keeps its placeholders. action_value is not replaced in the copy and
    // stays as the record has it.
    Json r = c.record();
    if (!r.is_object()) r = Json::object();
    r["locator"] = c.locator;
    r["fallback_locator"] = c.fallback_locator;
    r["locator_type"] = c.locator_type;
    r["wait_time"] = c.wait;
    // The name is filled in only when the key is absent; an existing value, even null, is left
    // alone.
    if (!r.contains("name")) r["name"] = c.step_name;
    return r;
}

using Route = StepResult (*)(AutomationEngine&, const StepCall&);

StepResult ok(bool b) { return step_result(b); }

// "提交本地文件": the list of files, one per line; a whole unresolved placeholder asks the image
// module for the product's main image paths.
StepResult submit_local_files(AutomationEngine& e, const StepCall& c) {
    std::string paths = text::trim(c.action_value);
    if (AutomationEngine::_is_unresolved_placeholder(paths)) {
        const auto local = e.images()._collect_main_image_local_paths_for_upload();
        if (local.empty()) {
            e.log("❌ 【" + c.step_name + "】无可用本地主图路径", LogLevel::Error);
            return StepResult::failed;
        }
        // Two paths a.jpg and b.jpg become two lines of one text, the same form a configured list
        // has, so the submit call below deals with a single input format.
        paths = text::join(local, "\n");
    }
    return ok(e.images()._submit_multifile_via_input(c.locator, c.fallback_locator, paths, c.wait, c.step_name));
}

StepResult close_file_dialog(AutomationEngine& e, const StepCall& c) {
    std::string mode = text::trim(c.action_value);
    if (mode.empty()) mode = "esc";
    e.images()._dismiss_windows_file_open_dialog(mode);
    // The pause runs on the engine's clock, so a scaled clock shortens it and a manual clock
    // passes it at once. The step then ends as ok without testing here whether a dialog was open
    // or is still there.
    e.clock().sleep(0.35);
    return StepResult::ok;
}

// The time limit comes from the record's action_value, not from c.wait. A missing, null or blank
// value keeps 120 seconds, the text "180" gives 180, and "12.5" or a word throws, which ends the
// step as failed with the message in the diagnostic log.
StepResult wait_video_upload(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    auto it = r.find("action_value");
    const Json raw = it == r.end() ? Json() : *it;
    double seconds = 120;
    if (!raw.is_null() && !(raw.is_string() && text::is_blank(raw.get<std::string>()))) {
        std::string error;
        const auto n = value::to_whole_number(raw, &error);
        if (!n) throw std::invalid_argument("等待秒数不是整数: " + value::text(raw) + " " + error);
        seconds = static_cast<double>(*n);
    }
    return ok(e.images()._main_slide_video_wait_upload_done(seconds));
}

// Tries up to three ways in order and stops at the first that succeeds: row by row, a batch write
// by script, then the apply-to-all click. The two action words that share this function differ
// only after both writes have failed: 批量SKU分类到全部行 ends as failed, while 点击SKU分类应用到全部 goes on to
// the click.
StepResult sku_classification_apply_all(AutomationEngine& e, const StepCall& c) {
    if (e.sku().write_sku_classification_row_by_row()) return StepResult::ok;
    if (e.sku()._js_batch_fill_sku_classification_all_rows()) return StepResult::ok;
    if (c.action == "批量SKU分类到全部行") {
        e.log("❌ SKU分类 JS 批量写入失败（无 variationGoodsCode 行或未匹配选项）", LogLevel::Error);
        return StepResult::failed;
    }
    return ok(e.sku()._click_sku_classification_apply_all(c.record(), c.wait));
}

// Both targets have a second source: the hover uses pre_hover_locator, else locator; the click
// uses action_value, else fallback_locator. A record with only locator A and fallback_locator B
// therefore hovers over A and clicks B. For this action, action_value holds a locator and not text
// to enter.
StepResult hover_then_click(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    std::string hover = text::trim(step_text(r, "pre_hover_locator"));
    if (hover.empty()) hover = text::trim(step_text(r, "locator"));
    std::string target = text::trim(step_text(r, "action_value"));
    if (target.empty()) target = text::trim(step_text(r, "fallback_locator"));
    if (hover.empty() || target.empty()) {
        e.log("❌ 悬停并点击缺少定位器", LogLevel::Error);
        return StepResult::failed;
    }
    const auto& ops = e.pointer_ops;
    if (!ops.hover(hover, c.wait)) {
        const std::string fb = text::trim(step_text(r, "fallback_pre_hover_locator"));
        // The result of this second hover is dropped, and the click is tried even when neither
        // hover worked, so the click alone decides the step's result.
        if (!fb.empty()) (void)ops.hover(fb, c.wait);
    }
    return ok(ops.click(target, c.wait, 2));
}

// The table is built once, at the first call, and then shared. A route is a plain function
// pointer, so its lambda cannot capture anything and must take all it needs from the engine and
// the call. std::map keeps the first of two entries with the same word, so a repeated word would
// be ignored without notice.
const std::map<std::string, Route, std::less<>>& builtin_routes() {
    static const std::map<std::string, Route, std::less<>> routes = {
        // Generic action handled by the dispatcher itself.
        {"悬停并点击", hover_then_click},
        // The merged step (stage loop).
        {"合并执行步骤",
         [](AutomationEngine& e, const StepCall& c) { return ok(e._run_merged_sub_steps(c.record(), c.stage_name, c.wait)); }},
        // Navigation and save.
        {"等待编辑分类页加载",
         [](AutomationEngine& e, const StepCall& c) {
             auto d = e.driver();
             // A wait of 0 stands for 15 seconds here. Other values go through as they are, so a
             // short wait already raised by _effective_step_wait keeps that length.
             return ok(e._wait_category_mapping_page(d.get(), c.wait == 0 ? 15.0 : c.wait));
         }},
        {"检测保存结果",
         [](AutomationEngine& e, const StepCall& c) { return e.detect_save_result(c.action_value, &c.record()); }},
        // Category and product attributes.
        {"引用属性信息模板",
         [](AutomationEngine& e, const StepCall& c) {
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.attributes()._run_apply_product_attr_template_fast(c.wait));
         }},
        {"手动选择分类若未选",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.attributes()._run_category_pick_if_needed(c.wait)); }},
        {"自动识别分类若未选",
         [](AutomationEngine& e, const StepCall& c) {
             // The start line is written before the driver check, so the log names the step even
             // when the browser is missing. The three category-pick words end in the same
             // operation; only 手动选择分类若未选 goes there without the start line and the check.
             e.log("📂 开始【" + c.step_name + "】", LogLevel::Info);
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.attributes()._run_category_pick_if_needed(c.wait));
         }},
        {"分类选择若未选",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("📂 开始【" + c.step_name + "】", LogLevel::Info);
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.attributes()._run_category_pick_if_needed(c.wait));
         }},
        {"智能映射变种主题",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("🧭 开始【智能映射变种主题】: " + c.step_name, LogLevel::Info);
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.attributes()._run_smart_variant_theme_mapping(c.wait));
         }},
        {"必填变种参数补填",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.attributes()._ensure_required_sku_variant_attrs_filled(&c.record()));
         }},
        {"循环处理空值选择框",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.attributes().loop_fill_empty_selects(prepared_record(c))); }},
        // SKU table, codes and packaging.
        {"海托SKU编码超长优化",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku()._run_haituo_sku_code_length_optimize(45, c.wait)); }},
        {"SKU编码一键生成",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku()._run_sku_code_one_key_gen(c.record(), c.wait)); }},
        {"填写包装后尺寸",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("📦 开始【填写包装后尺寸】: " + c.step_name, LogLevel::Info);
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.sku()._run_fill_packaging_after_size_cm(c.wait, false));
         }},
        {"填写包装重量和尺寸",
         [](AutomationEngine& e, const StepCall& c) {
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.sku()._run_fill_packaging_weight_and_size_fast(c.wait));
         }},
        {"POP勾选SKU变种",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku()._run_pop_sku_variants_step(c.record(), c.step_name)); }},
        {"半托管批量SKU分类",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.sku()._run_choice_sku_classification_batch(c.record(), c.wait));
         }},
        {"选择SKU分类下拉",
         [](AutomationEngine& e, const StepCall& c) {
             // The record's action_value chooses the interface: with text in it, the dropdown pick
             // of pricing() runs; without it, the pick by labels of sku() gets the same record and
             // wait.
             if (!step_text(c.record(), "action_value").empty())
                 return ok(e.pricing()._select_sku_classification_dropdown(c.record(), c.wait));
             return ok(e.sku()._pick_sku_ant_select_by_labels(c.record(), c.wait));
         }},
        {"批量SKU分类到全部行", sku_classification_apply_all},
        {"点击SKU分类应用到全部", sku_classification_apply_all},
        {"批量填写SKU分类",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku()._run_batch_sku_classification(c.record(), c.wait)); }},
        {"SKU材质默认首项",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.sku()._ensure_sku_attr_material_checkbox_first_if_empty(c.record(), c.step_name));
         }},
        {"SKU尺寸旧版映射",
         [](AutomationEngine& e, const StepCall& c) {
             return e.sku()._run_sku_size_legacy_mapping_if_needed(c.record(), c.step_name);
         }},
        {"AI编辑SKU名称", [](AutomationEngine& e, const StepCall& c) { return e.sku().edit_sku_names_with_ai(c.record()); }},
        {"批量填入SKU自定义名称",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku().fill_sku_custom_names(c.record())); }},
        {"智能输入重量",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku().smart_input_weight(prepared_record(c))); }},
        {"智能输入库存",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku().smart_input_stock(prepared_record(c))); }},
        {"智能输入包装尺寸",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.sku().smart_input_package_size(prepared_record(c))); }},
        // Listing images, video and detail page.
        {"等待一键生成完成",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.images()._run_wait_one_click_market_generate_complete(c.wait));
         }},
        {"采集刊登主图链接",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.images().collect_listing_main_image_links(c.record(), c.wait));
         }},
        {"生成主图视频",
         [](AutomationEngine& e, const StepCall&) { return ok(e.images()._generate_main_slide_video_from_uploaded_urls()); }},
        {"上传主图生成视频",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.images()._main_slide_video_upload_file(step_text(c.record(), "locator"), c.wait));
         }},
        {"上传主图视频到COS",
         [](AutomationEngine& e, const StepCall&) { return ok(e.images()._main_slide_video_upload_to_cos()); }},
        {"提交本地文件", submit_local_files},
        {"关闭本机文件对话框", close_file_dialog},
        {"关闭Windows文件对话框", close_file_dialog},
        {"关闭本地文件对话框", close_file_dialog},
        {"等待主图生成视频上传完成", wait_video_upload},
        {"主图视频-若有则删除",
         [](AutomationEngine& e, const StepCall&) { return ok(e.images()._main_slide_video_delete_if_exists()); }},
        {"变种SKU图采集并处理",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.images()._run_sku_variant_image_collect_and_process(c.record(), c.step_name));
         }},
        {"1688详情图拼接上传",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("🔧 开始执行【1688详情图拼接上传】: " + c.step_name, LogLevel::Info);
             return ok(e.images()._run_1688_detail_stitch_upload(c.record()));
         }},
        // Pricing and shipping.
        {"批量计算并填入价格",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.pricing().batch_compute_and_fill_prices(c.record(), c.wait));
         }},
        {"批量计算并填入货值",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.pricing().batch_compute_and_fill_cargo_values(c.record(), c.wait));
         }},
        {"区域调价直接报价",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("🌍 开始【区域调价】: " + c.step_name, LogLevel::Info);
             return e.pricing()._run_regional_direct_quote_step(c.record(), c.step_name, c.wait);
         }},
        {"编辑半托管信息",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("📦 开始【编辑半托管信息】: " + c.step_name, LogLevel::Info);
             if (!needs_driver(e)) return StepResult::failed;
             return ok(e.pricing()._run_choice_semi_hosted_step(c.record(), c.step_name, c.wait, false));
         }},
        {"半托管保存并返回",
         [](AutomationEngine& e, const StepCall& c) {
             e.log("📦 开始【半托管保存并返回】: " + c.step_name, LogLevel::Info);
             // The switch is tested before the browser, so a run with semi-hosted editing turned
             // off passes this step even when no browser is connected. The result is ok and not
             // step_skipped, although the log line speaks of skipping.
             if (!e._choice_semi_hosted_enabled()) {
                 e.log("⏭️ 跳过【" + c.step_name + "】（未启用半托管编辑）", LogLevel::Info);
                 return StepResult::ok;
             }
             if (!needs_driver(e, "❌ 浏览器未就绪")) return StepResult::failed;
             return ok(e.pricing()._run_choice_semi_hosted_finish(c.record(), c.step_name, c.wait));
         }},
        {"批量原箱选择",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.pricing()._run_batch_original_box_modal_select(c.record(), c.wait));
         }},
        {"计算价格",
         [](AutomationEngine& e, const StepCall& c) {
             // shipping_mode is read each time the step runs, not when the table is built. A
             // missing or null value gives an empty mode, and " Template " matches after trimming
             // and lowercasing. In template mode nothing is calculated and the step reports ok,
             // leaving the prices to 批量计算并填入价格.
             auto it = e.config.find("shipping_mode");
             const std::string mode =
                 it == e.config.end() || it->is_null() ? "" : text::to_lower(text::trim(value::text(*it)));
             if (mode == "template") {
                 e.log("⏭️ 跳过TessalyAPI计算（运费模板模式应使用批量计算并填入价格）", LogLevel::Info);
                 return StepResult::ok;
             }
             return ok(e.pricing().calculate_price_with_tessaly(c.step_name));
         }},
        {"复制剪贴板", [](AutomationEngine& e, const StepCall&) { return ok(e.pricing().copy_to_clipboard()); }},
        {"粘贴剪贴板",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.pricing().paste_regional_prices(c.locator, c.wait)); }},
        // Customs, compliance and logistics.
        {"海关监管智能填写",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.compliance()._run_customs_supervision_smart_fill(c.record(), c.wait));
         }},
        {"海托多选发货地",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.compliance()._run_haituo_ship_from_checkboxes(c.record(), c.wait));
         }},
        {"海托物流设置",
         [](AutomationEngine& e, const StepCall& c) { return ok(e.compliance()._run_haituo_logistics_settings(c.wait)); }},
        {"批量填写物流属性",
         [](AutomationEngine& e, const StepCall& c) {
             return ok(e.compliance()._run_batch_sku_logistics_attrs(c.record(), c.wait));
         }},
        {"上传资质", [](AutomationEngine& e, const StepCall& c) { return ok(e.compliance().upload_qualifications(c.wait)); }},
        {"产品说明书PDF上传",
         [](AutomationEngine& e, const StepCall&) { return ok(e.compliance()._run_product_spec_pdf_upload()); }},
    };
    return routes;
}

}  // namespace

// ------------------------------------------------------------------------------------ tables

const std::vector<std::string>& AutomationEngine::DISPATCH_ACTION_WORDS() {
    // This list is separate from the tables that do the routing: _execute_step_impl does not read
    // it, and a word listed here gets no handler by that. It holds every word of builtin_routes()
    // plus words that have no route there, such as 点击, so a new route has to be entered in both
    // places.
    static const std::vector<std::string> words = {
        // Generic page actions.
        "点击", "输入文本", "有值才输入文本", "条件输入", "获取文本", "获取属性", "选择下拉选项", "等待元素出现",
        "JS点击", "执行JS", "鼠标悬停", "悬停并点击", "延迟等待", "等待图片加载完成", "等待图片处理完成",
        "关闭当前标签", "拖动排序", "检测SKU分类区域", "循环点击直到成功", "循环批量编辑", "重复点击首个匹配直到消失",
        "JS点击最后一个", "依次点击所有匹配元素", "悬停并点击清空图片", "快速选择可搜索下拉", "合并执行步骤",
        // Navigation and save.
        "等待编辑分类页加载", "检测保存结果",
        // Category and product attributes.
        "引用属性信息模板", "手动选择分类若未选", "自动识别分类若未选", "分类选择若未选", "智能映射变种主题",
        "必填变种参数补填", "循环处理空值选择框",
        // SKU table, codes and packaging.
        "海托SKU编码超长优化", "SKU编码一键生成", "填写包装后尺寸", "填写包装重量和尺寸", "POP勾选SKU变种",
        "半托管批量SKU分类", "选择SKU分类下拉", "批量SKU分类到全部行", "点击SKU分类应用到全部", "批量填写SKU分类",
        "SKU材质默认首项", "SKU尺寸旧版映射", "AI编辑SKU名称", "批量填入SKU自定义名称", "智能输入重量", "智能输入库存",
        "智能输入包装尺寸",
        // Listing images, video and detail page.
        "等待一键生成完成", "采集刊登主图链接", "生成主图视频", "上传主图生成视频", "上传主图视频到COS", "提交本地文件",
        "关闭本机文件对话框", "关闭Windows文件对话框", "关闭本地文件对话框", "等待主图生成视频上传完成",
        "主图视频-若有则删除", "变种SKU图采集并处理", "1688详情图拼接上传",
        // Pricing and shipping.
        "批量计算并填入价格", "批量计算并填入货值", "区域调价直接报价", "编辑半托管信息", "半托管保存并返回",
        "批量原箱选择", "计算价格", "复制剪贴板", "粘贴剪贴板",
        // Customs, compliance and logistics.
        "海关监管智能填写", "海托多选发货地", "海托物流设置", "批量填写物流属性", "上传资质", "产品说明书PDF上传",
    };
    return words;
}

// ------------------------------------------------------------------------------------ effective wait

double AutomationEngine::_effective_step_wait(const Json& step_config, const std::string& action) const {
    // A record without wait_time gets 10 seconds, which lies above the range that is raised below.
    // A wait_time that is present but null does not get this default: it replaces raw and, except
    // for 延迟等待, is refused as not a number.
    Json raw = 10;
    if (auto it = step_config.find("wait_time"); it != step_config.end()) raw = *it;
    if (action == "延迟等待") {
        // Never raised; a value that is not a number is left to the action, which reads the record.
        const auto n = raw.is_string() ? std::optional<double>() : value::to_number(raw);
        // NaN marks a delay that could not be read here. Text counts as unreadable even when it
        // holds digits, so "3" gives NaN, while 3 gives 3.0 and true gives 1.0. Comparisons such
        // as < or == are false for NaN, so a user of this wait has to test for it with std::isnan.
        return n ? *n : std::numeric_limits<double>::quiet_NaN();
    }
    // The throw reaches the catch in _execute_step_impl, so a step whose wait_time is null or the
    // text "3" fails before its skip gates are asked.
    if (!raw.is_number() && !raw.is_boolean())
        throw std::invalid_argument("wait_time 不是数字: " + value::text(raw));
    const double w = raw.is_boolean() ? (raw.get<bool>() ? 1.0 : 0.0) : raw.get<double>();
    // Either flag keeps the written wait: a 2 stays 2 even when step_wait_time is 8.
    if (step_flag(step_config, "exact_wait_time") || step_flag(step_config, "click_single_attempt_before_fallback"))
        return w;
    // Waits from 1 to 5 can be raised but are not lowered. With step_wait_time 8, a wait of 3
    // becomes 8, while 0.5 and 6 stay as written; with step_wait_time 2, the 3 stays too.
    if (w >= 1 && w <= 5) return std::max(w, static_cast<double>(step_wait_time));
    return w;
}

// ------------------------------------------------------------------------------------ the dispatcher

StepResult AutomationEngine::_execute_step_impl(Json& step_config, const std::string& stage_name) {
    // 1. A stopped run goes no further.
    _abort_if_stopped();
    try {
        if (!step_config.is_object()) throw std::invalid_argument("步骤记录不是对象");
        // 2. The record's fields.
        const std::string step_name = step_text(step_config, "name", "未命名步骤");
        const std::string action = step_text(step_config, "action", "点击");
        const std::string raw_locator = step_text(step_config, "locator");
        const std::string raw_fallback = step_text(step_config, "fallback_locator");

        // 3. Diagnostic lines of a few steps.
        auto first = [](const std::string& s, size_t n) { return s.empty() ? std::string("无") : text::char_prefix(s, n); };
        // Written before the wait is computed and before the skip gates, so these lines also
        // appear for a step that is then skipped or fails on a bad field.
        if (text::contains(step_name, "输入统一重量") || text::contains(step_name, "输入统一包装尺寸") || text::contains(step_name, "点击选择原箱") ||
            text::contains(step_name, "输入统一库存") || text::contains(step_name, "批量填充")) {
            log("🔍 [DEBUG] 准备执行步骤: " + step_name, LogLevel::Info);
            log("🔍 [DEBUG] Action类型: '" + action + "'", LogLevel::Info);
            log("🔍 [DEBUG] 定位器: " + first(raw_locator, 100) + "...", LogLevel::Info);
            log("🔍 [DEBUG] 备用定位器: " + first(raw_fallback, 100) + "...", LogLevel::Info);
        }
        if (text::contains(step_name, "清空图片")) {
            log("🔍 [DEBUG] 步骤名称: " + step_name, LogLevel::Debug);
            log("🔍 [DEBUG] Action类型: '" + action + "'", LogLevel::Debug);
            log("🔍 [DEBUG] 定位器: " + first(raw_locator, 50) + "...", LogLevel::Debug);
        }

        // 4. The effective wait.
        const double wait = _effective_step_wait(step_config, action);

        // 5. Skip gates.
        if (_apply_step_skip_gates(step_config, stage_name, step_name, action)) return StepResult::step_skipped;

        // 6. Placeholders.
        StepCall call;
        // The call borrows the caller's record instead of copying it, so it must not be kept after
        // this function returns. Substituted text goes into the call's own fields and not back
        // into the record, so a route that reads c.record() has to expect placeholders as they
        // were written.
        call.step = &step_config;
        call.stage_name = stage_name;
        call.step_name = step_name;
        call.action = action;
        // Substitution comes after the gates, so a skipped step does not need usable fields. All
        // four locators are converted whatever the action is: a number such as 5 in
        // pre_hover_locator fails even a step that has no hover.
        call.locator = replace_config_variables(substitution_input(step_config, "locator"));
        call.fallback_locator = replace_config_variables(substitution_input(step_config, "fallback_locator"));
        call.pre_hover_locator = replace_config_variables(substitution_input(step_config, "pre_hover_locator"));
        call.fallback_pre_hover_locator =
            replace_config_variables(substitution_input(step_config, "fallback_pre_hover_locator"));
        // A script goes to its handler without replacement, so anything in it that looks like a
        // placeholder remains part of the script.
        call.action_value = action == "执行JS" ? step_text(step_config, "action_value")
                                               : replace_config_variables(substitution_input(step_config, "action_value"));
        call.locator_type = step_text(step_config, "locator_type", "xpath");
        call.element_type = step_text(step_config, "element_type", "普通元素");
        call.wait = wait;

        // 7. Hold while paused.
        while (is_paused.load() && is_running.load()) {
            // Reads both flags again after each half second, and a wait that returns false ends
            // the step as stopped. The hold comes after substitution, so a setting changed during
            // the pause does not reach the fields already filled in the call.
            if (!_sleep_interruptible(0.5)) return StepResult::stopped;
        }
        // The loop above also ends when the run is stopped during a pause, so is_running has to be
        // read once more before a handler starts to work.
        if (!is_running.load()) return StepResult::stopped;

        // 8. Pre-dispatch by step name.
        if (step_name == "点击产品编辑按钮") return step_result(_execute_click_product_list_edit(step_config));
        // The step name outranks the action here, so whatever action this step carries is ignored.
        // The mode decides which recognition runs: haituo has its own, and every other mode_key
        // shares the second one.
        if (step_name == "识别是否成功跳转") {
            if (mode_key == "haituo")
                return _run_full_haituo_recognize_edit_navigation(step_config, call.locator, call.fallback_locator, wait);
            return _run_self_recognize_edit_navigation(step_config, call.locator, call.fallback_locator, wait);
        }
        // Either the action or the name is enough: a step named 海托SKU编码超长优化 with the action 点击
        // runs the optimisation and no click. This is settled before action_table_ is asked.
        if (action == "海托SKU编码超长优化" || step_name == "海托SKU编码超长优化")
            return step_result(sku()._run_haituo_sku_code_length_optimize(45, wait));
        if (action == "SKU编码一键生成" || step_name == "SKU编码一键生成")
            return step_result(sku()._run_sku_code_one_key_gen(step_config, wait));

        // 9. The action: a registered handler, else the built-in route.
        if (const ActionHandler* h = action_table_.find(action)) return (*h)(call);
        const auto& routes = builtin_routes();
        if (auto it = routes.find(action); it != routes.end()) return it->second(*this, call);

        // 10. Unknown.
        log("⚠️ 未知操作类型: " + action, LogLevel::Warning);
        return StepResult::failed;
    } catch (const AutomationAborted&) {
        // An abort has to leave this function as an exception; the clauses below would otherwise
        // turn it into one failed step, and the caller could not tell it from an ordinary failure.
        // This clause must therefore stay first.
        throw;
    } catch (const std::exception& e) {
        // The message and the stack go to the diagnostic log only. The run's own log gets no line
        // here, and the caller sees just failed, the same result as for an unknown action.
        diag::error(std::string("内部步骤执行异常: ") + e.what() + "\n" + platform::current_stack_trace(1));
        return StepResult::failed;
    } catch (...) {
        diag::error("内部步骤执行异常: 未知错误\n" + platform::current_stack_trace(1));
        return StepResult::failed;
    }
}

}  // namespace quorrel::engine
