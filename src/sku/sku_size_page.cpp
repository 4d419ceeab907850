/*
 * Answers questions about the SKU size area by running one page script for each and turning the
 * reply into elements or small structs. A root from size_roots or size_and_tipped_roots goes into
 * size_rows, and the group of a row goes into group_items or count_checked. Nothing is cached, so
 * each call sees the page as it is at that moment. The ticked test and the root search are script
 * fragments put in front of the scripts that share them, which keeps their answers consistent.
 */
#include "sku/sku_size_page.h"

#include "foundation/text_util.h"

namespace quorrel::sku::size_page {

namespace {

// Folds a failed script into nullopt, so that callers have one test to make before they read the
// value.
std::optional<webdriver::ScriptValue> run(Session& d, const std::string& script, const std::vector<webdriver::Arg>& args) {
    auto r = d.execute(script, args);
    if (!r) return std::nullopt;
    return *r;
}

}  // namespace

// Collects into `out` (with `add`) the div.sku-attrs of the form items whose span.attr-label
// mentions 尺寸.
constexpr const char* kSizeRootsJs = R"JS(
const out = [];
const add = (el) => { if (el && out.indexOf(el) < 0) out.push(el); };
const labels = Array.from(document.querySelectorAll('span.attr-label'))
  .filter((s) => String(s.textContent || '').replace(/\s+/g, ' ').indexOf('尺寸') >= 0);
for (const s of labels) {
  const item = s.closest('div.ant-form-item');
  if (item) item.querySelectorAll('div.sku-attrs').forEach(add);
}
for (const item of document.querySelectorAll('div.ant-form-item')) {
  if (labels.some((s) => item.contains(s))) item.querySelectorAll('div.sku-attrs').forEach(add);
}
)JS";

// An empty list can mean either no size label or a failed script; size_and_tipped_roots keeps the
// two apart.
std::vector<Element> size_roots(Session& d) {
    auto v = run(d, std::string(kSizeRootsJs) + "return out;", {});
    return v ? v->elements() : std::vector<Element>{};
}

std::optional<std::vector<Element>> size_and_tipped_roots(Session& d) {
    // The added loop reuses out and add from the shared fragment, so a size root that also holds a
    // size-tip is not listed twice and size roots stay in front.
    auto v = run(d,
                 std::string(kSizeRootsJs) +
                     "for (const r of document.querySelectorAll('div.sku-attrs')) if (r.querySelector('div.size-tip')) add(r);\n"
                     "return out;",
                 {});
    if (!v) return std::nullopt;
    return v->elements();
}

namespace {

// isChecked(label.checkbox-item): the item's checkbox is ticked (property, attribute or class).
constexpr const char* kIsCheckedJs = R"JS(
const isChecked = (it) => {
  const inp = it.querySelector('input[type="checkbox"]');
  return !!inp && (inp.checked === true || inp.hasAttribute('checked') || String(inp.className || '').indexOf('checked') >= 0);
};
)JS";

}  // namespace

// Nested flex blocks can reach the same checkbox group, so seen keeps only the first row for each
// group. Rows without a label text or a group are left out.
std::vector<SizeRow> size_rows(Session& d, const Element& root) {
    auto v = run(d, std::string(kIsCheckedJs) + R"JS(
const root = arguments[0], out = [], seen = [];
for (const row of root.querySelectorAll('.flex.mb-20, .flex')) {
  const span = row.querySelector('span.w-90, span.flex-shrink-0');
  const group = row.querySelector('.checkbox-group');
  if (!span || !group || seen.indexOf(group) >= 0) continue;
  const label = String(span.textContent || '').replace(/\s+/g, '');
  if (!label) continue;
  seen.push(group);
  out.push([label, group, Array.from(group.querySelectorAll('label.checkbox-item')).filter(isChecked).length]);
}
return out;
)JS",
                 {root});
    std::vector<SizeRow> rows;
    if (!v) return rows;
    for (const auto& pair : v->items()) {
        auto g = pair.at(1).element();
        // A count that does not arrive as an integer is taken as 0 instead of throwing on
        // conversion.
        const Json n = pair.at(2).json();
        if (g) rows.push_back({pair.at(0).text(), *g, n.is_number_integer() ? n.get<int>() : 0});
    }
    return rows;
}

// An item without a checkbox input is reported as disabled and unticked. With a titled span, the
// text joins title and visible text, so an item showing XL with the title XL reads "XL XL".
std::vector<CheckboxItem> group_items(Session& d, const Element& group) {
    auto v = run(d, std::string(kIsCheckedJs) + R"JS(
return Array.from(arguments[0].querySelectorAll('label.checkbox-item')).map((it) => {
  const inp = it.querySelector('input[type="checkbox"]');
  const span = it.querySelector('span[title]');
  const vis = String(it.innerText || it.textContent || '');
  const text = span ? (String(span.getAttribute('title') || '') + ' ' + String(span.innerText || span.textContent || '')).trim()
                    : vis.replace(/[\r\n]+/g, ' ').trim();
  const checked = isChecked(it);
  const disabled = !inp || inp.disabled || String(it.className || '').split(/\s+/).indexOf('disabled') >= 0;
  return [it, text, checked, disabled];
});
)JS",
                 {group});
    std::vector<CheckboxItem> items;
    if (!v) return items;
    for (const auto& row : v->items()) {
        auto el = row.at(0).element();
        if (el) items.push_back({*el, text::trim(row.at(1).text()), row.at(2).truthy(), row.at(3).truthy()});
    }
    return items;
}

// Reads the group again, unlike SizeRow::checked, which keeps the count from when the rows were
// read.
int count_checked(Session& d, const Element& group) {
    int n = 0;
    for (const auto& it : group_items(d, group)) n += it.checked ? 1 : 0;
    return n;
}

// closest starts at the element itself, so a form item passed in comes back as its own result.
std::optional<Element> form_item_of(Session& d, const Element& el) {
    auto v = run(d, "return arguments[0].closest('div.ant-form-item');", {el});
    return v ? v->element() : std::nullopt;
}

void scroll_center(Session& d, const Element& el) {
    (void)d.execute("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'});", {el});
}

}  // namespace quorrel::sku::size_page
