// The start row of the batch, the rows and links of failed products, and the shop filter of
// the draft list.
#include "engine/automation_engine.h"
#include "engine/product_keys.h"
#include "engine/dynamic_value.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::engine {

namespace {

}  // namespace

// Distinct 编辑 buttons rendered in the list's two vxe body wrappers.
extern const char* const kCountEditButtonsJs = R"JS(
var wrappers = document.querySelectorAll(
  '.vxe-table--main-wrapper .vxe-table--body-wrapper, .vxe-table--fixed-right-wrapper .vxe-table--body-wrapper');
var seen = new Set();
for (var i = 0; i < wrappers.length; i++) {
  var els = wrappers[i].querySelectorAll('button.ant-btn-link, a, button');
  for (var j = 0; j < els.length; j++) {
    var el = els[j];
    if (seen.has(el)) continue;
    var t = String(el.innerText || el.textContent || '').replace(/\s+/g, '');
    if (t === '编辑') seen.add(el);
  }
}
return seen.size;
)JS";

namespace {


// The shop tags that name the wanted shop. A tag naming it exactly (white space removed, a
// trailing bracketed count ignored) wins; only when no tag names it exactly does a tag that
// contains the name, or is contained in it, count. Without the exact preference a shop "ShopA"
// would also select "ShopA2".
const char* const kShopTagMatchJs = R"JS(
function shopTagCandidates(wantRaw) {
  var want = String(wantRaw || '').replace(/\s+/g, '');
  var items = document.querySelectorAll('div.d-tag-group-item, .d-tag-group-item');
  var exact = [], loose = [];
  if (!want) return [];
  for (var i = 0; i < items.length; i++) {
    var el = items[i];
    var t = String(el.innerText || el.textContent || '').replace(/\s+/g, '');
    if (!t) continue;
    var bare = t.replace(/[(（]\d+[)）]$/, '');
    if (t === want || bare === want) exact.push(el);
    else if (t.indexOf(want) >= 0 || want.indexOf(t) >= 0) loose.push(el);
  }
  return exact.length ? exact : loose;
}
function shopTagActive(el) {
  var cls = (typeof el.className === 'string' ? el.className : '') + ' ' + (el.getAttribute('class') || '');
  if (/\b(active|selected|is-checked|isActive|checked)\b/i.test(cls)) return true;
  return el.getAttribute('aria-selected') === 'true' || el.getAttribute('aria-checked') === 'true';
}
)JS";

// Runs in the same script body as kShopTagMatchJs, which has to come first because it defines
// shopTagCandidates and shopTagActive. One active candidate is enough for true; with no candidate
// the loop does not run and the answer is false.
const char* const kShopSelectedTailJs = R"JS(
var c = shopTagCandidates(arguments[0]);
for (var i = 0; i < c.length; i++) if (shopTagActive(c[i])) return true;
return false;
)JS";

// Clicks only the first candidate in document order. True means that the click was sent, not that
// the page has switched shops, so _ensure_configured_shop_on_list_page checks the selection again
// afterwards. An error while scrolling is swallowed, because the click can still be tried without
// it.
const char* const kShopClickTailJs = R"JS(
var c = shopTagCandidates(arguments[0]);
if (!c.length) return false;
var el = c[0];
try { el.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (e) {}
el.click();
return true;
)JS";

std::string joined(const char* head, const char* tail) {
    std::string out;
    out.append(head);
    out.append(tail);
    return out;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid for the callers.
const std::string& shop_selected_script() {
    static const std::string script = joined(kShopTagMatchJs, kShopSelectedTailJs);
    return script;
}

const std::string& shop_click_script() {
    static const std::string script = joined(kShopTagMatchJs, kShopClickTailJs);
    return script;
}

// Null, blank and unreadable values all give row 1. There is no lower bound here: a number below 1
// comes back as it is, so callers that need a real row number raise it to 1 themselves.
long long start_row_of(const Json& v) {
    if (v.is_null()) return 1;
    if (v.is_string() && text::trim(v.get<std::string>()).empty()) return 1;
    const auto n = value::to_whole_number(v);
    return n ? *n : 1;
}

// An absent key gives a reference to a shared null value, which start_row_of reads as row 1, and
// config is not given a new key.
const Json& start_position_value(const Json& config) {
    static const Json missing;
    auto it = config.find("start_position");
    return it == config.end() ? missing : *it;
}

}  // namespace

// Moves the start row past a product that failed and returns the new row. With "3" stored, config
// then holds "4", the list cursor is 4 and 4 is returned; with nothing stored the move is from 1
// to 2. The failed row and its link are also remembered, so that they can be recognised when they
// turn up again.
int AutomationEngine::_bump_start_position_after_failed_product(const std::string& reason,
                                                                std::optional<int> product_index) {
    const long long old_pos = start_row_of(start_position_value(config));
    const long long new_pos = old_pos + 1;
    // Has to be written before the trace and the log line below, since both read the row back from
    // config. It is stored as text, not as a number.
    config["start_position"] = std::to_string(new_pos);
    _list_row_cursor = static_cast<int>(new_pos);
    // Comes before the trace because it may fill product_data["product_url"], one of the keys the
    // trace's product hint looks at.
    _remember_failed_list_row();
    const std::string trimmed = text::trim(reason);
    _log_start_position_trace(old_pos, new_pos, "+1 (" + (trimmed.empty() ? std::string("失败跳过") : trimmed) + ")",
                              product_index);
    std::string line = "🔄 起始位置已更新为: 第 " + value::text(config["start_position"]) + " 个（跳过失败链接";
    if (!reason.empty()) line += ": " + text::char_prefix(reason, 48);
    line += "）";
    log(line, LogLevel::Info);
    return static_cast<int>(new_pos);
}

// Builds one log line from the parts that are known and leaves out the others. It changes neither
// config nor the cursor; the rows are raised to at least 1 for display only.
void AutomationEngine::_log_start_position_trace(long long old_pos, long long new_pos, const std::string& trigger,
                                                 std::optional<int> product_index) {
    const long long shown_old = std::max(1LL, old_pos);
    const long long shown_new = std::max(1LL, new_pos);
    std::vector<std::string> parts;
    parts.push_back("[起始行追踪] " + trigger + ": 列表第 " + std::to_string(shown_old) + " 行 → 第 " +
                    std::to_string(shown_new) + " 行");
    // An index passed by the caller wins over the session's own counter, and the counter is used
    // only once it is above 0.
    if (product_index)
        parts.push_back("批量第 " + std::to_string(*product_index) + " 件");
    else if (_session_product_seq > 0)
        parts.push_back("批量第 " + std::to_string(_session_product_seq) + " 件");
    const std::string hint = _start_position_product_hint();
    if (!hint.empty()) parts.push_back("商品 " + hint);
    const int visible = _count_vxe_visible_edit_rows();
    if (visible > 0) parts.push_back("当前屏可见编辑 " + std::to_string(visible) + " 行");
    parts.push_back("config 起始行=" + value::setting_text(start_position_value(config)));
    parts.push_back("仅本任务内存不写回界面");
    // The level compares the values as passed, not the displayed ones. A move from 5 back to 3 is
    // a warning, while 3 to 4 is plain information.
    log(text::join(parts, " | "), new_pos < old_pos ? LogLevel::Warning : LogLevel::Info);
}

// The first key with non-blank text wins, so links are preferred and the two titles serve only
// when no link key holds anything. The text is cut to a prefix of 100.
std::string AutomationEngine::_start_position_product_hint() const {
    for (const char* key : {"商品原链接", "采集商品链接", "source_url", "product_url", "采集链接", "产品标题", "采集产品标题"}) {
        auto it = product_data.find(key);
        if (it == product_data.end() || it->is_null()) continue;
        const std::string t = text::trim(value::text(*it));
        if (!t.empty()) return text::char_prefix(t, 100);
    }
    return "";
}

// Only announces the move, for example from row 3 to row 4. The new row itself is written by
// _bump_start_position_after_failed_product.
void AutomationEngine::_log_save_fail_start_marker() {
    long long cur = start_row_of(start_position_value(config));
    if (cur < 1) cur = 1;
    log("[起始行追踪] 本条保存失败：当前列表第 " + std::to_string(cur) + " 行，结束后改为第 " + std::to_string(cur + 1) +
            " 行（失败商品留在列表，下一条不再点同一行）",
        LogLevel::Warning);
}

// 0 stands for no driver, a failed script or an answer that is not a number, as well as for no
// buttons. Callers therefore test for more than 0 before they rely on the count.
int AutomationEngine::_count_vxe_visible_edit_rows() {
    if (driver() == nullptr) return 0;
    const auto r = run_page_script(kCountEditButtonsJs);
    if (!r || !r->is_number()) return 0;
    return r->get<int>();
}

// Raises the row to at least 1 but does not lower it to the visible count. With row 12 and 10
// visible rows it logs that scrolling is needed and still returns 12, because falling back to row
// 10 could reopen a product that has already failed.
long long AutomationEngine::_clamp_start_position_to_visible_rows(const Json& row) {
    long long start_pos = start_row_of(row);
    if (start_pos < 1) start_pos = 1;
    const int visible = _count_vxe_visible_edit_rows();
    if (visible > 0 && start_pos > visible)
        log("📍 列表第 " + std::to_string(start_pos) + " 行超出当前屏 " + std::to_string(visible) +
                " 行，滚动加载后再点，不退回已失败的行",
            LogLevel::Info);
    return start_pos;
}

// Turns a link or row key into the form used for comparison. Lower-casing comes first, so the
// parameter names below need only one spelling. A link ending in /p?B=2&ID=7 gets a key ending in
// /p?id=7, the same as a link with /p?id=7 alone.
std::string AutomationEngine::_normalize_list_row_key(std::string_view raw) {
    std::string s = text::to_lower(text::trim(text::regex_replace(raw, R"(\s+)", " ")));
    if (s.empty()) return "";
    const size_t q = s.find('?');
    // Only text that starts with http and has a query is reduced to its identifying parameters.
    // Any other key keeps its full text, including a question mark.
    if (s.rfind("http", 0) == 0 && q != std::string::npos) {
        const std::string base = s.substr(0, q);
        std::vector<std::string> kept;
        for (const std::string& part : text::split(s.substr(q + 1), "&")) {
            const size_t eq = part.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = text::trim(part.substr(0, eq));
            const std::string val = text::trim(part.substr(eq + 1));
            if (val.empty()) continue;
            if (name == "id" || name == "item_id" || name == "itemid" || name == "offerid" || name == "offer_id" ||
                name == "num_iid")
                kept.push_back(name + "=" + val);
        }
        // Sorting makes the parameter order irrelevant: offerid=7&id=5 and id=5&offerid=7 both end
        // as id=5&offerid=7. When no identifying parameter is left, the part before the question
        // mark is the whole key.
        std::sort(kept.begin(), kept.end());
        s = kept.empty() ? base : base + "?" + text::join(kept, "&");
    }
    // Storing and looking up both pass through this cut, so a long link is shortened the same way
    // on both sides.
    return text::char_prefix(s, 180);
}

// The set is created on first use and shared by _remember_failed_list_row, which fills it, and
// _source_url_already_failed, which searches it.
std::set<std::string>& AutomationEngine::_failed_list_row_keys() {
    if (!failed_row_keys_) failed_row_keys_.emplace();
    return *failed_row_keys_;
}

// Stores up to two keys for a failed product: that of the list row that was opened and that of its
// source link. Either may be missing, and the other is still stored.
void AutomationEngine::_remember_failed_list_row() {
    auto& keys = _failed_list_row_keys();
    bool added = false;

    std::string row_key;
    // The row this product's 编辑 click opened (whichever way it reached the row).
    const Json last = product_data.value(std::string(product_keys::kOpenedListRow), Json());
    if (last.is_object()) {
        auto it = last.find("key");
        if (it != last.end() && !it->is_null()) row_key = _normalize_list_row_key(value::text(*it));
    }
    // insert reports true only for a key that is new, so a product that fails again does not
    // repeat the log line at the end.
    if (!row_key.empty() && keys.insert(row_key).second) added = true;

    std::string url;
    try {
        auto d = driver();
        url = diagnostics().collect_product_source_url(d.get(), product_data, 400);
    } catch (const std::exception& e) {
        // A failure to read the link is logged and treated as no link; the row key stored above
        // stays in the set.
        diag::warning(std::string("读取商品来源链接失败: ") + e.what());
        url.clear();
    }
    const std::string url_key = _normalize_list_row_key(url);
    if (!url_key.empty()) {
        if (keys.insert(url_key).second) added = true;
        // Keeps the link as it was read, not the normalized key, because this value is shown in
        // the log as the product hint.
        product_data["product_url"] = url;
    }

    if (added) log("⏭️ 已标记失败链接，本轮不再重跑（" + (url_key.empty() ? row_key : url_key) + "）", LogLevel::Warning);
}

// Returns the link itself when its key is among the failed ones, otherwise an empty string. Only
// the source link is compared, not the key of the opened row. A link that cannot be read counts as
// not failed.
std::string AutomationEngine::_source_url_already_failed() {
    std::string url;
    try {
        auto d = driver();
        url = diagnostics().collect_product_source_url(d.get(), product_data, 400);
    } catch (const std::exception& e) {
        diag::warning(std::string("读取商品来源链接失败: ") + e.what());
        return "";
    }
    const std::string key = _normalize_list_row_key(url);
    if (key.empty()) return "";
    return _failed_list_row_keys().count(key) ? url : "";
}

std::string AutomationEngine::_configured_shop_name_for_list() const {
    return text::trim(_resolve_config_value_str("shop_name"));
}

// An empty name counts as all shops, and then the three methods below return true without touching
// the page. Apart from the outer white space the listed spellings must match exactly, so "aLL"
// would be taken for a shop name.
bool AutomationEngine::_shop_name_means_all_shops(std::string_view shop) {
    const std::string t = text::trim(shop);
    return t.empty() || t == "全部" || t == "所有" || t == "all" || t == "All" || t == "ALL";
}

bool AutomationEngine::_is_configured_shop_selected_on_list_page() {
    const std::string shop = _configured_shop_name_for_list();
    if (_shop_name_means_all_shops(shop)) return true;
    if (driver() == nullptr) return false;
    // A script that fails or gives no boolean is reported in the same way as a shop that is not
    // selected.
    const auto r = run_page_script(shop_selected_script(), {shop});
    return r && r->is_boolean() && r->get<bool>();
}

bool AutomationEngine::_click_configured_shop_tag_on_list_page() {
    const std::string shop = _configured_shop_name_for_list();
    if (_shop_name_means_all_shops(shop)) return true;
    if (driver() == nullptr) return false;
    const auto r = run_page_script(shop_click_script(), {shop});
    return r && r->is_boolean() && r->get<bool>();
}

// Makes sure that the list shows the configured shop, with at most two clicks. The selected state
// is read before the first click and again after each click that was sent, and only that reading
// counts as success. False means that the list may still show products of other shops.
bool AutomationEngine::_ensure_configured_shop_on_list_page(const std::string& context) {
    const std::string shop = _configured_shop_name_for_list();
    if (_shop_name_means_all_shops(shop) || _is_configured_shop_selected_on_list_page()) return true;
    log("🔄 " + context + "：目标店铺「" + shop + "」未选中，尝试点击店铺标签…", LogLevel::Warning);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (_click_configured_shop_tag_on_list_page()) {
            // The page needs time to apply the click before its state is read, and the second
            // attempt waits longer, 1.2 instead of 0.9.
            pause_plain(attempt == 0 ? 0.9 : 1.2);
            if (_is_configured_shop_selected_on_list_page()) {
                log("✅ " + context + "：已确认选中店铺「" + shop + "」", LogLevel::Success);
                return true;
            }
        }
        pause_plain(0.35);
    }
    log("❌ " + context + "：未能选中配置店铺「" + shop + "」（继续编辑可能点到其它店商品，属性模板会失效）", LogLevel::Error);
    return false;
}

}  // namespace quorrel::engine
