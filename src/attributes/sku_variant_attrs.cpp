/*
 * Fills the required checkbox groups of a product page that have nothing ticked yet. Option hints
 * come from the configured rules, or from the stored rules when the configuration yields none, and
 * a capacity keyword is taken from the SKU names or the product title. One script gets these three
 * inputs, does the ticking and reports what it filled and what stayed empty. The C++ side then
 * logs the report, passes the picks on to the rule learning and fails when a group stayed empty. A
 * preflight run leaves out the capacity lookup and the page checks that follow a fill.
 */
#include "attributes/sku_variant_attrs.h"

#include "attributes/attribute_module.h"
#include "attributes/fill_helpers.h"
#include "engine/settings_lookup.h"
#include "engine/step_fields.h"
#include "foundation/automation_aborted.h"
#include "foundation/text_util.h"

namespace quorrel::attributes {

namespace sku_variants {

// Hint order is part of the result: the page script takes the first hint whose title contains the
// group's label or is contained in it, so an earlier rule beats a later one that also fits. A pair
// with a blank side is dropped after trimming, and with no usable pair the result is an empty
// array, which the caller tests with empty().
Json _build_sku_variant_attr_rule_hints(const std::vector<std::pair<std::string, std::string>>& rules) {
    Json out = Json::array();
    for (const auto& [title, option] : rules) {
        const std::string t = text::trim(title), o = text::trim(option);
        if (!t.empty() && !o.empty()) out.push_back(Json{{"title", t}, {"option", o}});
    }
    return out;
}

// Anything but an array gives no hints, and entries that are not objects are skipped. Trimming and
// the dropping of incomplete pairs are left to the shared builder, so both rule sources follow the
// same rules.
Json rule_hints_from_records(const Json& records) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (records.is_array()) {
        for (const auto& r : records) {
            if (!r.is_object()) continue;
            std::string title = engine::step_text(r, "title");
            // A title made only of spaces counts as missing here, otherwise the builder would drop
            // the pair although its label could serve.
            if (text::trim(title).empty()) title = engine::step_text(r, "label");
            pairs.emplace_back(title, engine::step_text(r, "option"));
        }
    }
    return _build_sku_variant_attr_rule_hints(pairs);
}

// The order of the texts decides: the search stops at the first text with a match, even if a later
// one holds another capacity. For "Bottle 1.5 L blue" the match is "1.5 L" and the result "1.5L".
// The letter case stays as found, since the page script lowers both sides when it compares.
std::string capacity_keyword_from_texts(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        auto m = text::regex_captures(t, R"(\d+(?:\.\d+)?\s*(?:ml|毫升|l|升))", {.case_insensitive = true});
        if (m) return text::regex_replace((*m)[0], R"(\s+)", "");
    }
    return "";
}

// Goes over the SKU area first, then over the form rows; the done list keeps a group from being
// handled twice, and a group with a ticked box is left alone. Against the hint's keyword an option
// scores 100 for containing it, 95 when the keyword's number lies in a range of the option and 85
// for containing the number. With keyword "600ml", the option "500-700" scores 95. Only a strictly
// higher score replaces the best, so ties go to the earlier option. The flag mapped is true only
// when a keyword chose the option.
const char* const kFillRequiredVariantGroupsJs = R"JS(
const hints = arguments[0] || [], capKw = String(arguments[1] || ''), preflight = !!arguments[2];
const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, '').toLowerCase();
const collapse = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
const GENERIC = [['其他', 200], ['其它', 199], ['other', 198], ['通用', 197], ['均码', 196], ['one size', 195],
  ['onesize', 194], ['多色', 193], ['multicolor', 192], ['混合色', 191], ['混合', 190], ['默认', 189], ['标准', 188],
  ['常规', 187], ['standard', 186], ['default', 185], ['无规格', 184], ['不详', 183], ['na', 182], ['n/a', 181]];
const boxesOf = (row) => {
  const boxes = Array.from(row.querySelectorAll('.attr-label, .ant-form-item-label, .label-wrapper'));
  return boxes.length ? boxes : [row];
};
const isRequired = (row) => {
  if (row.querySelector('label.ant-form-item-required, .ant-form-item-required')) return true;
  if (row.querySelector('.attr-label.required, span.required, .label-wrapper span.required')) return true;
  for (const box of boxesOf(row)) {
    for (const el of box.querySelectorAll('span, label, i, em')) {
      const t = String(el.textContent || '').replace(/\s+/g, '');
      if (t === '*' || t === '＊') return true;
    }
  }
  let p = row;
  for (let i = 0; i < 8 && p; i += 1, p = p.parentElement) {
    if (String(p.className || '').indexOf('ant-form-item-required') >= 0) return true;
  }
  return false;
};
const itemLabel = (row) => { const l = row.querySelector('.attr-label'); return l ? collapse(l.textContent) : ''; };
const formLabel = (row) => {
  const l = row.querySelector('.attr-label') || row.querySelector('.ant-form-item-label label') || row.querySelector('.ant-form-item-label');
  return l ? collapse(String(l.textContent || '').replace(/^[\s*＊]+/, '')) : '';
};
const pickKw = (label) => {
  const nl = norm(label);
  if (!nl) return null;
  for (const h of hints) {
    const t = norm(h.title);
    if (t && (nl.indexOf(t) >= 0 || t.indexOf(nl) >= 0)) return {kw: String(h.option), mapped: true};
  }
  if (capKw && ['容量', 'capacity', '规格', 'size', '尺码'].some((k) => nl.indexOf(k) >= 0)) return {kw: capKw, mapped: true};
  return null;
};
const optionText = (lab) => {
  const sp = lab.querySelector('span[title]');
  if (sp) return (String(sp.getAttribute('title') || '') + ' ' + String(sp.textContent || '')).trim();
  return collapse(lab.textContent);
};
const firstNum = (s) => { const m = String(s).match(/\d+(?:\.\d+)?/); return m ? parseFloat(m[0]) : null; };
const kwScore = (txt, kw) => {
  const nt = norm(txt), nk = norm(kw);
  if (nk && nt.indexOf(nk) >= 0) return 100;
  const n = firstNum(kw);
  if (n === null) return 0;
  const re = /(\d+(?:\.\d+)?)\s*[-~–—]\s*(\d+(?:\.\d+)?)/g;
  let m;
  while ((m = re.exec(String(txt))) !== null) {
    const a = parseFloat(m[1]), b = parseFloat(m[2]);
    if (Math.min(a, b) <= n && n <= Math.max(a, b)) return 95;
  }
  if (String(txt).replace(/\s+/g, '').indexOf(String(n)) >= 0) return 85;
  return 0;
};
const genericScore = (txt) => {
  const nt = norm(txt);
  for (const [term, score] of GENERIC) { const t = norm(term); if (nt === t || nt.indexOf(t) >= 0) return score; }
  return 0;
};
const inputOf = (lab) => lab.querySelector('input[type="checkbox"]');
const checkedIn = (group) => Array.from(group.querySelectorAll('input[type="checkbox"]')).some((i) => i.checked);
const usable = (lab) => String(lab.className || '').split(/\s+/).indexOf('disabled') < 0 && !!inputOf(lab) && !inputOf(lab).disabled;
const tick = (lab) => {
  const inp = inputOf(lab);
  lab.scrollIntoView({block: 'center', behavior: 'instant'});
  try { inp.focus(); } catch (e) {}
  inp.click();
  if (!inp.checked) inp.checked = true;
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
  return !!inp.checked;
};
const filled = [], stillEmpty = [], done = [];
const handle = (group, label, tag) => {
  if (done.indexOf(group) >= 0) return;
  done.push(group);
  if (checkedIn(group)) return;
  const opts = Array.from(group.querySelectorAll('label.checkbox-item')).filter(usable);
  const pk = pickKw(label);
  let best = null, mapped = false;
  if (pk) {
    let top = 0;
    for (const o of opts) { const s = kwScore(optionText(o), pk.kw); if (s > top) { top = s; best = o; } }
    if (best) mapped = pk.mapped;
  }
  if (!best) {
    let top = 0;
    for (const o of opts) { const s = genericScore(optionText(o)); if (s > top) { top = s; best = o; } }
  }
  if (!best && opts.length) best = opts[0];
  if (best && tick(best)) { filled.push({label: label, text: optionText(best).slice(0, 80), mapped: mapped}); return; }
  if (checkedIn(group)) { filled.push({label: label, text: '(checked)', mapped: mapped}); return; }
  stillEmpty.push(label || tag);
};
const area = document.querySelector('#skuAttrsInfo') || document.querySelector('.sku-attrs-container');
if (area) {
  area.scrollIntoView({block: 'center', behavior: 'instant'});
  const items = [];
  area.querySelectorAll('.attr-item, .ant-form-item.attr-item').forEach((el) => { if (items.indexOf(el) < 0) items.push(el); });
  items.forEach((row, i) => {
    if (!isRequired(row)) return;
    const group = row.querySelector('.checkbox-group');
    if (!group) return;
    handle(group, itemLabel(row) || formLabel(row), 'group-' + (i + 1));
  });
}
let rows = [];
const limit = preflight ? 60 : 800;
if (preflight) {
  for (const root of document.querySelectorAll('div.sku-attrs'))
    root.querySelectorAll('.attr-item, .ant-form-item').forEach((el) => { if (rows.indexOf(el) < 0) rows.push(el); });
} else {
  rows = Array.from(document.querySelectorAll('div.ant-form-item, div.attr-form-item'));
}
rows.slice(0, limit).forEach((row, i) => {
  if (!isRequired(row)) return;
  const label = formLabel(row);
  if (!label) return;
  const nl = norm(label);
  if (nl.indexOf('税率') >= 0 || nl.indexOf('海关') >= 0) return;
  const group = row.querySelector('.checkbox-group');
  if (!group) return;
  handle(group, label, 'price-' + (i + 1));
});
const found = !!area || !!document.querySelector('div.sku-attrs') || !!document.querySelector('div.checkbox-group label.checkbox-item');
return {found: found, filled: filled, stillEmpty: stillEmpty};
)JS";

}  // namespace sku_variants

using engine::LogLevel;

// Returns false when there is no driver, the script fails, a group stays empty, or the area is
// missing and the step does not allow skipping. A page where all required groups already have a
// tick counts as success, with nothing logged as filled.
bool AttributeModule::_ensure_required_sku_variant_attrs_filled(const Json* step) {
    auto d = engine_.driver();
    if (!d) return false;
    // A null step or one that is not an object becomes an empty record, so the flags below fall to
    // their defaults.
    const Json record = step && step->is_object() ? *step : Json::object();
    // An absent flag means skip, so only a step that sets it to false turns a missing area into an
    // error.
    const bool skip_nf = record.contains("skip_if_not_found") ? engine::step_flag(record, "skip_if_not_found") : true;
    const bool preflight = engine::step_flag(record, "preflight");

    // The two rule sources are not merged: a single usable hint from the configuration keeps the
    // stored rules from being read.
    Json hints = sku_variants::_build_sku_variant_attr_rule_hints(
        _parse_empty_attr_rules(engine::resolve_config_value_str(engine_.config, engine_.mode_key, AttrRules::SETTING)));
    if (hints.empty()) hints = sku_variants::rule_hints_from_records(_load_empty_attr_rules_storage());
    // An empty keyword switches off the script's capacity branch, so a preflight run matches by
    // hints, then generic words, then the first usable option.
    const std::string capacity = preflight ? "" : _infer_capacity_pick_kw_from_page();

    // The lambda bounds the life of the guard: it is destroyed as soon as the script has returned,
    // before the logging, learning and page checks below run.
    webdriver::Result<webdriver::ScriptValue> r = [&] {
        auto zero = engine_.dom_probes()._dom_probe_zero_implicit_wait();
        return d->execute(sku_variants::kFillRequiredVariantGroupsJs, {hints, capacity, preflight});
    }();
    if (!r) {
        engine_.log("❌ 必填变种参数补填 JS 失败: " + r.error().describe(), LogLevel::Error);
        return false;
    }
    const Json res = r->json();
    // A reply that is not an object carries no report, so there is nothing to log or learn and the
    // step goes on.
    if (!res.is_object()) return true;
    // The script reports found as false only when the SKU area, the price section's attribute
    // block and the checkbox groups are all absent.
    if (!json::truthy(json::get_or_null(res, "found"))) {
        if (skip_nf) {
            engine_.log("⏭️ 未找到变种参数区 #skuAttrsInfo，跳过必填变种补填");
            return true;
        }
        engine_.log("❌ 未找到变种参数区 #skuAttrsInfo", LogLevel::Error);
        return false;
    }
    const Json filled = json::get_or_null(res, "filled");
    int count = 0;
    if (filled.is_array()) {
        for (const auto& f : filled) {
            const std::string label = engine::step_text(f, "label");
            const std::string option = engine::step_text(f, "text");
            const bool mapped = engine::step_flag(f, "mapped");
            ++count;
            // The cuts to 24 and 60 characters are for the log only; the learning call below gets
            // the label and option as the script reported them.
            engine_.log(std::string("✅ 已补选必填变种参数（") + (mapped ? "映射" : "通用/首项") + "）「" +
                            text::char_prefix(label, 24) + "」: " + text::char_prefix(option, 60),
                        LogLevel::Success);
            // "(checked)" is the script's marker for a group that shows a tick although the click
            // on the chosen option did not confirm it. It names no option, so there is nothing to
            // learn, but the group is already counted and the follow-up below still runs.
            if (option == "(checked)") continue;
            try {
                // A group without a label is learned under its option text. A failure in learning
                // is swallowed because the tick on the page is already made; only a stop request
                // is passed on.
                rules_._learn_empty_attr_after_auto_select(label.empty() ? option : label, option, mapped, true, false, false);
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception&) {
            }
        }
    }
    const Json still = json::get_or_null(res, "stillEmpty");
    // One group left empty fails the whole step, whatever else was filled.
    if (still.is_array() && !still.empty()) {
        std::vector<std::string> names;
        for (const auto& s : still) {
            // The limit shortens the message only. A group without a label appears by its
            // position, such as group-3 for the third attribute row.
            if (names.size() >= 5) break;
            names.push_back(engine::value::text(s));
        }
        engine_.log("❌ 仍有未填写的必填变种参数: " + text::join(names, ", "), LogLevel::Error);
        return false;
    }
    if (count > 0) {
        engine_.log("✅ 必填变种参数补填完成，共 " + std::to_string(count) + " 项", LogLevel::Success);
        // A mode cached before these ticks may no longer fit the page, so it is dropped before the
        // price table is detected again.
        engine_._invalidate_product_sku_mode_cache();
        if (!preflight) {
            // The short wait gives the page time to react to the ticks before the table is read,
            // and it can be interrupted by a stop.
            engine_._sleep_interruptible(0.35);
            try {
                // The detection is an extra: its errors are ignored and the fill still counts as
                // done, while a stop request is thrown on.
                engine_.sku()._detect_product_sku_price_table(true);
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception&) {
            }
        }
    }
    // Runs on each full pass that gets this far, even when no group needed a tick.
    if (!preflight) engine_.sku()._enforce_single_size_type_on_page("必填变种参数补填");
    return true;
}

// The SKU names are put before the product title, so a capacity in a SKU row wins: with "350ml" in
// a row and "500ml" in the title, the keyword is "350ml".
std::string AttributeModule::_infer_capacity_pick_kw_from_page() {
    std::vector<std::string> texts;
    if (auto d = engine_.driver()) {
        auto v = d->execute(R"JS(
const out = [];
for (const t of document.querySelectorAll('table.myj-table')) {
  t.querySelectorAll("input.g-form-component, input[maxlength='20']").forEach((i) => {
    const v = String(i.value || '').trim(); if (v) out.push(v);
  });
}
return out;
)JS");
        // When the script fails the list stays empty and the title alone is searched.
        if (v) for (const auto& t : v->items()) texts.push_back(t.text());
    }
    // The first key present with a value that is not null ends the loop, so product_title is used
    // only when title is absent or null.
    for (const char* key : {"title", "product_title"}) {
        auto it = engine_.product_data.find(key);
        if (it != engine_.product_data.end() && !it->is_null()) {
            texts.push_back(engine::value::text(*it));
            break;
        }
    }
    return sku_variants::capacity_keyword_from_texts(texts);
}

}  // namespace quorrel::attributes
