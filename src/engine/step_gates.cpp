// The skip gates every step passes before its action runs, the switch readers they share with
// other modules, and the wireless-description check of the mobile-description stage.
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::engine {

namespace {


using text::starts_with;

// A comma-separated list of names: trimmed, empty entries dropped.
std::vector<std::string> name_list(std::string_view raw) {
    std::vector<std::string> out;
    for (const std::string& part : text::split(raw, ",")) {
        std::string t = text::trim(part);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::string skip_line(const std::string& step_name, const std::string& reason) {
    return "⏭️ 跳过步骤【" + step_name + "】（" + reason + "）";
}

// Quick probe of the wireless description: an image of real size in one of the content boxes.
const char* const kWirelessQuickProbeJs = R"JS(
function goodImg(img, min) {
  var src = String(img.getAttribute('src') || img.getAttribute('data-src') || '').trim();
  if (!src || src === 'about:blank' || src.indexOf('data:image/gif') === 0) return false;
  try {
    var r = img.getBoundingClientRect();
    return r.width > min && r.height > min;
  } catch (e) { return true; }
}
var sels = ['#wirelessDescContentBox', '#wirelessDescBox', '.wireless-description-shadow'];
for (var i = 0; i < sels.length; i++) {
  var box = document.querySelector(sels[i]);
  if (!box) continue;
  var imgs = box.querySelectorAll('img');
  for (var j = 0; j < imgs.length; j++) if (goodImg(imgs[j], 20)) return true;
}
return false;
)JS";

// Full probe: the new editor (dialog or panel) or the content box and its shadow copy.
const char* const kWirelessFullProbeJs = R"JS(
function norm(t) { return String(t || '').replace(/\s+/g, ''); }
function visible(el) {
  if (!el) return false;
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var cs = window.getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden') return false;
  return parseFloat(cs.opacity || '1') > 0.01;
}
function goodImg(img, min) {
  var src = String(img.getAttribute('src') || img.getAttribute('data-src') || '').trim();
  if (!src || src === 'about:blank' || src.indexOf('data:image/gif') === 0) return false;
  try {
    var r = img.getBoundingClientRect();
    return r.width > min && r.height > min;
  } catch (e) { return true; }
}
function hasImg(root, min) {
  var imgs = root.querySelectorAll('img');
  for (var i = 0; i < imgs.length; i++) if (goodImg(imgs[i], min)) return true;
  return false;
}
function editorContainer(el) {
  var m = el.closest('.ant-modal-content');
  if (m) return m;
  var p = el.parentElement;
  while (p) {
    if (String(p.className || '').indexOf('editor') >= 0) return p;
    p = p.parentElement;
  }
  return null;
}
var editor = null;
var modals = document.querySelectorAll('.ant-modal-content');
for (var i = modals.length - 1; i >= 0; i--) {
  if (visible(modals[i]) && norm(modals[i].innerText || modals[i].textContent).indexOf('新版编辑器') >= 0) {
    editor = modals[i];
    break;
  }
}
if (!editor) {
  var heads = document.querySelectorAll('.title-right');
  for (var h = 0; h < heads.length && !editor; h++) {
    if (!visible(heads[h])) continue;
    var btns = heads[h].querySelectorAll('button');
    for (var b = 0; b < btns.length; b++) {
      var t = norm(btns[b].innerText || btns[b].textContent);
      if (t !== '保存' && t !== '关闭') continue;
      var c = editorContainer(btns[b]);
      if (c && visible(c)) { editor = c; break; }
    }
  }
}
if (editor) {
  var et = norm(editor.innerText || editor.textContent);
  if (et.indexOf('拖拽左侧模块进行添加') >= 0 || et.indexOf('暂无使用中的模块') >= 0) return false;
  return hasImg(editor, 24);
}
function filled(box) {
  if (!box) return false;
  var t = norm(box.innerText || box.textContent);
  if (!t) return false;
  var bad = ['拖拽', '暂无', '一键生成', '添加模块'];
  for (var k = 0; k < bad.length; k++) if (t.indexOf(bad[k]) >= 0) return false;
  return hasImg(box, 40);
}
var content = document.querySelector('#wirelessDescContentBox');
if (!content) {
  var outer = document.querySelector('#wirelessDescBox');
  content = outer ? outer.querySelector('.details-box-all') : null;
}
if (filled(content)) return true;
var shadow = document.querySelector('.wireless-description-shadow');
if (shadow && visible(shadow) && filled(shadow)) return true;
return false;
)JS";

}  // namespace

// ------------------------------------------------------------------------------------ tables

const std::vector<std::pair<std::string, std::string>>& AutomationEngine::ADV_OPT_STEP_FLAG_BY_NAME() {
    // Pairs each step name with the switch of its feature group, built once on first use. Names
    // are compared in full and without regard to the stage, so a step with a listed name follows
    // its switch wherever it occurs. "点击确定" is left out on purpose of the lookup:
    // _should_skip_adv_optional_step handles it by stage. A renamed step drops out of its group
    // unless its entry here is renamed too.
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> t;
        auto add = [&t](std::initializer_list<const char*> names, const char* flag) {
            for (const char* n : names) t.emplace_back(n, flag);
        };
        add({"获取原标题", "输入AI优化后的标题"}, "adv_opt_ai_title");
        add({"点击一键翻译", "中文翻译英文"}, "adv_opt_ui_translate");
        add({"产品说明书PDF上传"}, "adv_opt_product_spec_pdf");
        add({"主图视频-若有则删除", "主图视频-添加视频", "主图视频-网络上传菜单", "主图视频-上传至COS",
             "主图视频-输入视频链接", "主图视频-点击确定", "主图视频-等待上传完成"},
            "adv_opt_main_slide_video");
        add({"点击批发", "输入批发件数", "输入批发减免数"}, "adv_opt_wholesale");
        add({"点击使用新版编辑器", "点击根据PC端描述一键生成", "等待生成完成", "等待保存按钮可用", "点击保存"},
            "adv_opt_mobile_desc");
        add({"循环批量编辑"}, "adv_opt_sku_overflow_batch");
        add({"点击关税选项"}, "adv_opt_tariff");
        add({"点击库存编辑图标", "输入库存数量", "点击应用", "悬停确定按钮", "等待下拉菜单展开", "点击应用到全部"},
            "adv_opt_inventory_bulk");
        return t;
    }();
    return table;
}

const std::vector<std::string>& AutomationEngine::_SELF_MOBILE_DESC_WIRELESS_SKIP_STEP_NAMES() {
    // Steps that may be dropped when the wireless description already exists. The gate checks this
    // list before it looks for the entry step, so the entry step has to be listed here or the page
    // is not probed at all.
    static const std::vector<std::string> names = {"点击保存", "点击确定", "等待生成完成", "等待保存按钮可用",
                                                   "点击使用新版编辑器", "点击根据PC端描述一键生成"};
    return names;
}

// ------------------------------------------------------------------------------------ switch readers

bool AutomationEngine::_adv_optional_feature_on(std::string_view name) const {
    // Optional features are on by default: an absent or null setting counts as on. Only a boolean
    // false or one of the four words below, in any letter case and with outer white space ignored,
    // turns a feature off. Empty text therefore leaves it on.
    auto it = config.find(std::string(name));
    if (it == config.end() || it->is_null()) return true;
    if (it->is_boolean()) return it->get<bool>();
    const std::string t = text::to_lower(text::trim(value::text(*it)));
    return !(t == "0" || t == "false" || t == "no" || t == "off");
}

// Looks for a value under the plain key, the choice_ key, the current mode's key and then the keys
// of every mode in MODE_KEYS. For "stock" in mode "self" that begins with "stock", "choice_stock"
// and "self__stock". A value stored under another mode's prefix is enough for true.
bool AutomationEngine::_config_value_is_non_empty(std::string_view key) const {
    const std::string k = text::trim(key);
    if (k.empty()) return false;
    std::vector<std::string> names{k, "choice_" + k, mode_key + "__" + k};
    for (const char* m : MODE_KEYS) names.push_back(std::string(m) + "__" + k);
    std::vector<std::string> seen;
    for (const auto& name : names) {
        // The current mode can also occur in MODE_KEYS, so a name that was already tried is not
        // looked up twice.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        auto it = config.find(name);
        if (it == config.end() || it->is_null()) continue;
        // Only blank text counts as empty. A stored "0" or "false" is a value, so this is no test
        // for whether a switch is on.
        if (!text::is_blank(value::text(*it))) return true;
    }
    return false;
}

// True only when every listed setting is empty. For "a,b" with b filled in, the step runs. A list
// without any names does not skip the step.
bool AutomationEngine::_should_skip_for_empty_config(const Json& step_config) const {
    auto it = step_config.find("skip_if_config_empty");
    if (it == step_config.end() || !value::truthy(*it)) return false;
    // A truthy value of another type, such as true, names no setting to look up, so it is reported
    // as an error in the step record. The exception also leaves _apply_step_skip_gates, which does
    // not catch it.
    if (!it->is_string())
        throw std::invalid_argument("skip_if_config_empty 必须是文本: " + value::text(*it));
    // With this flag, empty settings can skip the step only while the weight and package priority
    // is "config". Under any other priority the step goes on.
    if (step_flag(step_config, "skip_if_config_empty_allow_link_priority") &&
        _weight_package_priority_normalized() != "config")
        return false;
    const auto names = name_list(it->get<std::string>());
    if (names.empty()) return false;
    for (const auto& n : names)
        if (_config_value_is_non_empty(n)) return false;
    return true;
}

// The second value holds the switches that are off, for the log line. For "a,b" with only a on,
// the result is true with "b". One switch that is off is enough to skip; an empty list does not
// skip.
std::pair<bool, std::string> AutomationEngine::_should_skip_if_not_all_enabled(const Json& step_config) const {
    auto it = step_config.find("skip_if_not_all_enabled");
    if (it == step_config.end() || !value::truthy(*it)) return {false, ""};
    std::vector<std::string> miss;
    for (const auto& n : name_list(value::text(*it)))
        if (!_config_flag_enabled(n)) miss.push_back(n);
    return {!miss.empty(), text::join(miss, "、")};
}

// The counterpart of the test above: one switch that is on is enough to skip, and the second value
// names those that are on. For "a,b" with only a on, the result is true with "a".
std::pair<bool, std::string> AutomationEngine::_should_skip_if_any_enabled(const Json& step_config) const {
    auto it = step_config.find("skip_if_any_enabled");
    if (it == step_config.end() || !value::truthy(*it)) return {false, ""};
    std::vector<std::string> hit;
    for (const auto& n : name_list(value::text(*it)))
        if (_config_flag_enabled(n)) hit.push_back(n);
    return {!hit.empty(), text::join(hit, "、")};
}

// A blank setting means yes, so deletion is left out only when the setting holds something that
// _config_flag_enabled does not accept as on.
bool AutomationEngine::_smart_category_should_delete_custom_attrs() const {
    if (text::is_blank(_resolve_config_value_str("smart_category_delete_custom_attrs"))) return true;
    return _config_flag_enabled("smart_category_delete_custom_attrs");
}

bool AutomationEngine::_smart_category_auto_enabled() const { return _config_flag_enabled("smart_category_auto"); }

// The four spellings below give "smart"; everything else, an empty setting included, gives
// "template". The two tests that follow do not consult this mode: they go by the smart category
// switch.
std::string AutomationEngine::_product_attr_fill_mode() const {
    const std::string mode = text::to_lower(_resolve_config_value_str("product_attr_fill_mode"));
    for (const char* smart : {"smart", "智能", "智能填写", "auto"})
        if (mode == smart) return "smart";
    return "template";
}

// In mode "self" exactly one of this test and _should_run_product_attr_smart is true. In any other
// mode both are false, so steps tied to either flow are skipped.
bool AutomationEngine::_should_run_product_attr_template() const {
    return mode_key == "self" && !_smart_category_auto_enabled();
}

bool AutomationEngine::_should_run_product_attr_smart() const {
    return mode_key == "self" && _smart_category_auto_enabled();
}

// Recognises the stage by its displayed name, which must contain both the stage number and one of
// two words. The number is 5 in mode "self" and 6 in the others, so renumbering or renaming the
// stages has to be matched here.
bool AutomationEngine::_is_adv_mobile_desc_wireless_stage(std::string_view stage_name) const {
    if (mode_key == "self") return text::contains(stage_name, "阶段5") && (text::contains(stage_name, "描述") || text::contains(stage_name, "信息"));
    return text::contains(stage_name, "阶段6") && (text::contains(stage_name, "描述") || text::contains(stage_name, "生成"));
}

// ------------------------------------------------------------------------------------ gates 3 and 4

bool AutomationEngine::_should_skip_adv_optional_step(const std::string& step_name, const std::string& stage_name) {
    std::string fk;
    // This name is too general to belong to one feature, so it follows the mobile description
    // switch only inside that stage. Elsewhere no switch applies and the step is not skipped here.
    if (step_name == "点击确定") {
        if (_is_adv_mobile_desc_wireless_stage(stage_name)) fk = "adv_opt_mobile_desc";
    } else {
        for (const auto& [name, flag] : ADV_OPT_STEP_FLAG_BY_NAME())
            if (name == step_name) {
                fk = flag;
                break;
            }
    }
    // A step without a group is left alone, and a group whose setting is missing counts as on.
    if (fk.empty() || _adv_optional_feature_on(fk)) return false;
    log(skip_line(step_name, "高级设置已关闭该功能组：" + fk), LogLevel::Info);
    return true;
}

// Decides once, at the entry step, whether the wireless description still has to be made. If the
// page already has one, _mobile_desc_wireless_skip_rest drops the entry step and the listed steps
// after it. If not, _mobile_desc_wireless_flow_started lets them all run. Neither flag is cleared
// here, so the decision holds until other code resets them.
bool AutomationEngine::_should_skip_mobile_desc_wireless_step(const std::string& step_name,
                                                              const std::string& stage_name) {
    if (mode_key != "self" || !_is_adv_mobile_desc_wireless_stage(stage_name)) return false;
    const auto& flow = _SELF_MOBILE_DESC_WIRELESS_SKIP_STEP_NAMES();
    if (std::find(flow.begin(), flow.end(), step_name) == flow.end()) return false;
    // Has to come before the probe. Once the flow has started, the page may show the description
    // this flow is producing, and probing again at a repeated entry step would then skip the steps
    // that still have to save it.
    if (_mobile_desc_wireless_flow_started) return false;
    const std::string line = skip_line(step_name, "进入阶段5前无线端描述已存在");
    if (_mobile_desc_wireless_skip_rest) {
        log(line, LogLevel::Info);
        return true;
    }
    if (step_name == _SELF_MOBILE_DESC_WIRELESS_ENTRY_STEP) {
        // Without a driver nothing can be found on the page, so the flow counts as needed and is
        // started.
        auto d = driver();
        if (d && _mobile_desc_wireless_already_generated(d.get())) {
            _mobile_desc_wireless_skip_rest = true;
            _mobile_desc_wireless_entry_precheck = true;
            log(line, LogLevel::Info);
            return true;
        }
        _mobile_desc_wireless_entry_precheck = false;
        _mobile_desc_wireless_flow_started = true;
    }
    // Reached by the entry step when the flow has just been started, and by a listed step that
    // comes before the entry step. Both run.
    return false;
}

// Tries the short probe first and the full one only if the short one finds nothing. Only a boolean
// true counts as present. The answer is also false outside mode "self" or without a driver.
bool AutomationEngine::_mobile_desc_wireless_already_generated(Session* driver) {
    if (mode_key != "self" || driver == nullptr) return false;
    for (const char* script : {kWirelessQuickProbeJs, kWirelessFullProbeJs}) {
        auto r = driver->execute(script);
        if (!r) {
            diag::debug("无线端描述检测脚本失败: " + r.error().describe());
            // A failed script ends the check, without trying the other probe, and counts as not
            // generated. The caller then runs the generation steps instead of leaving them out on
            // an uncertain answer.
            return false;
        }
        if (r->json().is_boolean() && r->json().get<bool>()) return true;
    }
    return false;
}

// ------------------------------------------------------------------------------------ the gates

bool AutomationEngine::_apply_step_skip_gates(Json& step, const std::string& stage_name, const std::string& step_name,
                                              const std::string& action) {
    // Returns true when the step is to be skipped. The gates run in order and the first that
    // applies ends the method, so the order decides which reason is logged. It also decides
    // whether later gates with effects of their own, such as the SKU detection or closing the
    // video dialog, are reached at all. A new gate that needs the page is better placed after
    // those that only read settings.
    const std::string description = step_text(step, "description");
    auto skip = [&](const std::string& reason) {
        log(skip_line(step_name, reason), LogLevel::Info);
        return true;
    };
    // The word may stand in the step's name or in its description, so mentioning it in a
    // description is enough to put the step under gates 1 and 2.
    auto named = [&](std::string_view word) { return text::contains(step_name, word) || text::contains(description, word); };

    // 1. Turkey representative.
    if (named("土耳其负责人") && !_config_value_is_non_empty("turkey_representative")) return true;
    // 2. Title steps without the AI title.
    if (named("标题")) {
        // Only a switch that is present and falsy skips the step; an absent one leaves title steps
        // running. The two steps in the AI title group also have to pass gate 3, so either setting
        // can drop them.
        auto it = config.find("deepseek_enabled");
        if (it != config.end() && !value::truthy(*it)) return skip("AI标题已禁用");
    }
    // 3, 4. Optional step groups; the wireless description already present.
    if (_should_skip_adv_optional_step(step_name, stage_name)) return true;
    // Every step this gate can skip also belongs to the mobile description switch of gate 3. With
    // that switch off gate 3 has already returned, so the page is not probed and the flow flags
    // stay unchanged.
    if (_should_skip_mobile_desc_wireless_step(step_name, stage_name)) return true;
    // 5. Brand attribute expansion.
    if (step_flag(step, "skip_unless_expand_brand_attrs_enabled") && !_config_flag_enabled("expand_brand_attrs_enabled"))
        return skip("未开启品牌信息「展开属性」");
    // 6. No SKU classification column (only a detection that said so).
    if (step_flag(step, "skip_if_no_sku_classification")) {
        // A missing or non-boolean entry means that nothing was detected, and then the step is
        // kept.
        auto it = product_data.find("has_sku_classification");
        if (it != product_data.end() && it->is_boolean() && !it->get<bool>()) return skip("该链接无 SKU 分类项");
    }
    // 7. SKU-mode detection, once, for the SKU gates.
    const bool no_sku_named = starts_with(step_name, "无SKU时");
    // The two flags mean the same, and so do the name prefix and skip_unless_no_sku on the next
    // line. A step whose name starts with the prefix needs no flag of its own.
    const bool wants_table = step_flag(step, "skip_if_no_sku") || step_flag(step, "skip_unless_sku_table");
    const bool wants_no_table = no_sku_named || step_flag(step, "skip_unless_no_sku");
    // Detects only for steps that depend on the answer, and only while product_data has no result
    // yet. It must stay ahead of the gates below, which ask _is_no_sku_product.
    if ((wants_table || wants_no_table) && !product_data.contains("has_sku_price_table"))
        sku()._ensure_product_sku_mode_detected(false);
    // 8-10. SKU table present or absent.
    if (wants_table && _is_no_sku_product()) return skip("该链接无 SKU");
    // The opposite of the line above. A step that asks for a table and for no table at once is
    // skipped for every product, since one of the two gates always applies.
    if (wants_no_table && !_is_no_sku_product()) return skip("该链接有 SKU，无需无 SKU 步骤");
    // Needs no flag in the step record: the decision is made from the step's name and action
    // alone.
    if (_should_skip_sku_only_step(step_name, action)) return skip("该链接无 SKU，跳过 SKU 专属操作");
    // 11. Four-grid sorting: always skipped.
    if (step_flag(step, "skip_if_four_grid_disabled"))
        return skip(_is_four_grid_enabled() ? "四宫格已作为首图写入，无需拖动排序" : "未启用四宫格");
    // 12. SKU variant images (the test logs its own line).
    if ((step_flag(step, "skip_unless_sku_variant_image_flow") || step_flag(step, "skip_unless_sku_variant_table")) &&
        images()._should_skip_sku_variant_image_step(step, action, step_name))
        return true;
    // 13. Detail translation.
    if (step_flag(step, "skip_unless_xiangji_detail_translate") && !images()._should_use_xiangji_detail_translate())
        return skip("未开启象寄图片翻译或未勾选翻译详情页");
    // 14. Slide video generation.
    if (step_flag(step, "skip_unless_generate_image_video")) {
        // The setting is tested first, so the check for an existing video is made only when
        // generation is turned on.
        if (!_generate_image_video_config_enabled()) return skip("未开启生成主图视频");
        if (images()._should_skip_main_slide_video_due_to_existing()) return skip("已有原视频，不处理");
    }
    // 15. A generated video file.
    if (step_flag(step, "skip_if_main_slide_video_missing") || step_flag(step, "skip_if_detail_video_missing")) {
        // Either flag accepts either file: the main slide video's path is used if it is not blank,
        // otherwise that of the detail video.
        std::string path = text::trim(step_text(product_data, "main_slide_video_mp4_path"));
        if (path.empty()) path = text::trim(step_text(product_data, "detail_video_mp4_path"));
        std::error_code ec;
        // The path text is read as UTF-8, because a plain narrow string would be taken in the
        // platform's own encoding and could miss names with Chinese characters. With the error
        // code argument a file system error gives false instead of an exception, so the step is
        // skipped.
        if (path.empty() || !fs::is_regular_file(fs::u8path(path), ec)) return skip("本链接未生成可用的 MP4");
    }
    // 16. The uploaded video address.
    if (step_flag(step, "skip_if_main_slide_video_cos_missing") && !_main_slide_video_cos_url_ready()) {
        // This gate acts on the page as well as on the log. The step's own action will not run, so
        // the address dialog is dismissed here before the step is dropped.
        images()._dismiss_main_slide_video_url_modal(true);
        return skip("主图视频 COS 链接未就绪，可能 COS 上传失败");
    }
    // 17-20. Smart category and the attribute flows.
    if (step_flag(step, "skip_if_self_smart_category") && mode_key == "self" && _smart_category_auto_enabled())
        return skip("已开启智能选择分类");
    // Outside mode "self" this test and the two below all skip, whatever the smart category switch
    // says. The gate above differs: it can apply only in mode "self".
    if (step_flag(step, "skip_if_not_product_attr_template") && !_should_run_product_attr_template())
        return skip("已开启智能选择分类，不使用属性信息模板");
    if (step_flag(step, "skip_if_not_product_attr_smart") && !_should_run_product_attr_smart())
        return skip("未开启智能选择分类");
    if (step_flag(step, "skip_if_not_self_smart_category") && !_should_run_product_attr_smart())
        return skip("未开启智能选择分类");
    // 21, 22. Priorities.
    if (const std::string want = text::to_lower(text::trim(step_text(step, "skip_if_weight_package_priority")));
        !want.empty() && want == _weight_package_priority_normalized())
        return skip("重量/包装优先方式=" + want);
    // The step record names the priority under which the step is not wanted. With "link" in the
    // record, the step is skipped while the setting is "link" and runs under any other. A blank
    // entry turns the gate off, and the weight gate above works in the same way.
    if (const std::string want_st = text::to_lower(text::trim(step_text(step, "skip_if_stock_priority")));
        !want_st.empty() && want_st == _stock_priority_normalized())
        return skip("库存优先方式=" + want_st);
    // 23, 24. Link priority and what the page already had.
    if (step_flag(step, "skip_if_link_and_page_has_weight") && _weight_package_priority_normalized() == "link" &&
        sku()._link_priority_snapshot_has_weight())
        return skip("优先原链接且本流程开始时页面已有重量");
    // Both conditions are needed: under any other priority the step runs even if the page already
    // has the dimensions. The weight gate above follows the same rule, and each looks only at its
    // own part of the snapshot.
    if (step_flag(step, "skip_if_link_and_page_has_dimensions") && _weight_package_priority_normalized() == "link" &&
        sku()._link_priority_snapshot_has_dimensions())
        return skip("优先原链接且本流程开始时包装/SKU尺寸已齐");
    // 25. Empty settings (the stage loop words the line).
    if (step.contains("skip_if_config_empty") && _should_skip_for_empty_config(step)) return true;
    // 26, 27. Switch lists.
    if (auto [off, skip_miss] = _should_skip_if_not_all_enabled(step); off) return skip("需全部启用：" + skip_miss);
    // With the list "a,b", the gate above lets the step run only if both switches are on, and this
    // one only if both are off. The names found are added to the log line.
    if (auto [on, skip_hit] = _should_skip_if_any_enabled(step); on) return skip("已启用：" + skip_hit);
    // 28. Deleting custom attributes.
    if (step_flag(step, "skip_unless_smart_category_delete_custom_attrs") && !_smart_category_should_delete_custom_attrs())
        return skip("未启用删除自定义属性");
    // No gate applied, so the step's action may run. Nothing has been logged about a skip by this
    // method itself.
    return false;
}

}  // namespace quorrel::engine
