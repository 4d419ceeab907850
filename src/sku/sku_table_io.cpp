// The SKU table cell kit: render-container virtual tables (every row exists, only rows on screen
// hold inputs), whole-column writes by page script in chunks, column reads, the weight locators
// and the scrolling helpers of the table.
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/shown_value.h"
#include "foundation/text_util.h"
#include "sku/sku_page_scripts.h"

#include <algorithm>
#include <chrono>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

// Falls back to 0 when the script result is not an object, lacks the key or holds something that
// is no number. A failed count therefore looks like a count of zero, and callers test for > 0
// before they trust it.
int as_int(const Json& r, const char* key) {
    if (!r.is_object() || !r.contains(key)) return 0;
    const auto n = engine::value::to_number(r[key]);
    return n ? static_cast<int>(*n) : 0;
}

// Same fallback to 0 as as_int, but keeps the fraction, which scroll offsets can have.
double as_double(const Json& r, const char* key) {
    if (!r.is_object() || !r.contains(key)) return 0;
    const auto n = engine::value::to_number(r[key]);
    return n ? *n : 0;
}

}  // namespace

// ---------------------------------------------------------------- weight locators

const std::vector<std::string>& SkuModule::SKU_TABLE_WEIGHT_XPATHS() {
    // The order counts: first_visible_matches stops at the first locator with a visible hit, so
    // the list runs from cells inside #skuEditTable out to any matching input on the page.
    // _sku_table_weight_xpaths_ordered picks entries by position, so inserting or moving one means
    // changing the indexes there too.
    static const std::vector<std::string> xps{
        "//div[@id='skuEditTable']//tbody//tr//input[@placeholder='重量' and contains(@class,'g-form-component')]",
        "//table[contains(@class,'myj-table')]//tbody//tr//input[@placeholder='重量' and "
        "contains(@class,'g-form-component')]",
        "//tbody//tr//input[@placeholder='重量' and contains(@class,'g-form-component')]",
        "//tbody//tr//input[@name='variationWeight' and contains(@class,'g-form-component')]",
        "//input[@name='variationWeight' and contains(@class,'g-form-component')]",
    };
    return xps;
}

std::vector<std::string> SkuModule::_sku_table_weight_xpaths_ordered() {
    const auto& x = SKU_TABLE_WEIGHT_XPATHS();
    // On hosted pages the two locators by input name go first and the three by placeholder follow
    // in their usual order. All five stay in the list, so only the preference changes.
    if (hosted()) return {x[3], x[4], x[0], x[1], x[2]};
    return x;
}

std::vector<Element> SkuModule::_sku_table_weight_inputs_for_per_row_fill() {
    return first_visible_matches(_sku_table_weight_xpaths_ordered());
}

// Gives the matches of one locator only, the first that shows anything, and never merges two of
// them: the locators overlap, so merging would list the same input more than once. Empty means no
// driver or no visible match.
std::vector<Element> SkuModule::first_visible_matches(const std::vector<std::string>& xpaths) {
    if (e_.driver() == nullptr) return {};
    // Held until the method returns, so that a locator without a match fails at once instead of
    // using up the implicit wait before the next one is tried.
    auto zero = e_._dom_probe_zero_implicit_wait();
    for (const auto& xp : xpaths) {
        auto found = e_.dom_probes()._find_visible_elements_by_xpath(xp);
        if (!found.empty()) return found;
    }
    return {};
}

// ---------------------------------------------------------------- render-container tables

std::optional<VirtualRenderTableProbe> SkuModule::_probe_virtual_render_table() {
    const auto r = page_script(scripts::kRenderProbeJs);
    if (!r || !r->is_object()) return std::nullopt;
    VirtualRenderTableProbe p;
    p.total = as_int(*r, "total");
    p.mounted = as_int(*r, "mounted");
    p.skeleton = as_int(*r, "skeleton");
    // Both signs are needed. With 50 rows, 12 mounted and 38 skeletons the table is active; with
    // 12 rows and 12 mounted nothing is hidden, so it is not, even if a skeleton is still about.
    p.active = p.skeleton > 0 && p.total > p.mounted;
    return p;
}

// With reset the callers bring the table back to its start, before the first pass and after the
// last; without it they move one step on. When the script fails or reports no ok, the default
// result comes back and the other fields tell nothing.
VirtualRenderScroll SkuModule::_virtual_render_scroll(bool reset) {
    VirtualRenderScroll s;
    const auto r = page_script(scripts::render_scroll_script(), {reset});
    if (!r || !r->is_object() || !engine::value::truthy((*r)["ok"])) return s;
    s.ok = true;
    s.top = as_double(*r, "top");
    s.prev = as_double(*r, "prev");
    s.moved = engine::value::truthy((*r)["moved"]);
    s.max = as_double(*r, "max");
    return s;
}

// Moves one step, gives the new rows 0.16 s to mount and says whether another pass is worth
// making. The caller owns the counter: the first step that does not move raises stalls to 1 and
// still returns true, so late rows get one more pass; a second in a row makes it 2 and returns
// false. Any movement sets it back to 0.
bool SkuModule::render_scroll_on(int& stalls) {
    const auto step = _virtual_render_scroll(false);
    pause(0.16);
    if (step.moved) {
        stalls = 0;
        return true;
    }
    return ++stalls < 2;
}

namespace {
SkuModule::ColumnSelectors placeholder_cells(const std::string& placeholder) {
    return {"input[placeholder=\"" + placeholder + "\"]", "textarea[placeholder=\"" + placeholder + "\"]"};
}

// A column's input in a row of a table that draws part of its rows: the caller's locators first
// (a step's own locator), then the name the page gives the column's inputs (name `price` for
// 零售价, `gloGoodsValue` for the sea-hosted 货值), then the placeholder.
SkuModule::ColumnSelectors column_cells(const std::string& placeholder, const std::vector<std::string>& cells) {
    SkuModule::ColumnSelectors out;
    // Blank locators are dropped because an empty string is not a valid CSS selector.
    for (const auto& c : cells)
        if (const std::string t = text::trim(c); !t.empty()) out.push_back(t);
    if (placeholder == "零售价") out.push_back("input[name=\"price\"]");
    if (placeholder == "货值") out.push_back("input[name=\"gloGoodsValue\"]");
    for (auto& c : placeholder_cells(placeholder)) out.push_back(std::move(c));
    return out;
}
}  // namespace

// Returns one text per row in row order, or nullopt when this method does not apply and the caller
// should use its own locators. Without a render-container total it goes through the row walk; an
// active render container is read in scrolling passes; one that has a total but hides no rows
// gives nullopt.
std::optional<std::vector<std::string>> SkuModule::_read_virtual_render_column(const std::string& placeholder,
                                                                             const std::vector<std::string>& cells) {
    const auto probe = _probe_virtual_render_table();
    if (!probe || !probe->active || probe->total <= 0) {
        // A windowed list: every row by the row walk; a list without the column reads nothing.
        if (!probe || probe->total <= 0) {
            if (auto walked = read_list_column(column_cells(placeholder, cells)); walked && !walked->no_column) {
                // A walk that learnt no row read nothing: the caller's own locators decide.
                if (walked->values.empty()) {
                    log_list_read_gap(placeholder);
                    return std::nullopt;
                }
                std::vector<std::string> out;
                int read = 0;
                for (const auto& v : walked->values) {
                    // An unread row becomes an empty text so that later rows keep their index. The
                    // result cannot tell it from a cell that is really empty; only the logged
                    // count does.
                    out.push_back(v.value_or(""));
                    read += v.has_value();
                }
                e_.log("📜 「" + placeholder + "」已读到 " + std::to_string(read) + "/" + std::to_string(out.size()) + " 行",
                       LogLevel::Info);
                return out;
            }
        }
        return std::nullopt;
    }
    // A render-container table without that column: nothing to read.
    if (list_column_absent(placeholder_cells(placeholder))) return std::nullopt;
    const int total = probe->total;
    e_.log("📜 虚拟 SKU 表共 " + std::to_string(total) + " 行，当前屏只挂载约 " + std::to_string(probe->mounted) +
               " 个输入框，滚动读取「" + placeholder + "」",
           LogLevel::Info);
    // The passes only move forward, so reading has to begin at the top or the rows above the
    // current position would be missed.
    _virtual_render_scroll(true);
    pause(0.2);
    std::vector<std::optional<std::string>> got(static_cast<size_t>(total));
    int stalls = 0;
    // Upper bound on the passes: 5 rows allow 13, 200 rows allow 80. The loop usually ends
    // earlier, when all rows are read or the scroll has stalled twice.
    const int passes = std::min(80, total + 8);
    for (int pass = 0; pass < passes; ++pass) {
        e_._abort_if_stopped();
        const auto r = page_script(scripts::kRenderReadJs, {placeholder});
        if (r && r->is_array()) {
            for (const Json& pair : *r) {
                // Each entry is a pair of row index and text; anything of another shape is passed
                // over.
                if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number_integer()) continue;
                const int i = pair[0].get<int>();
                // The range check keeps a table that grew since the probe from writing outside
                // got. Rows show up again in overlapping passes, and the first value read for a
                // row stands.
                if (i < 0 || i >= total || got[static_cast<size_t>(i)]) continue;
                got[static_cast<size_t>(i)] = engine::value::text(pair[1]);
            }
        }
        if (std::all_of(got.begin(), got.end(), [](const auto& v) { return v.has_value(); })) break;
        if (!render_scroll_on(stalls)) break;
    }
    _virtual_render_scroll(true);
    std::vector<std::string> out;
    int read = 0;
    for (const auto& v : got) {
        out.push_back(v.value_or(""));
        read += v.has_value();
    }
    e_.log("📜 「" + placeholder + "」已读到 " + std::to_string(read) + "/" + std::to_string(total) + " 行（未挂载到的行按空）",
           LogLevel::Info);
    return out;
}

// The result has three meanings: nullopt when the table or column is not one this method handles
// and the caller's own locators decide, 0 when the column was found but not written in full, and
// otherwise the number of rows written. A given repeat wins over values.
std::optional<int> SkuModule::_fill_virtual_render_column(const std::string& placeholder,
                                                          const std::vector<std::string>& values,
                                                          const std::optional<std::string>& repeat,
                                                          const std::vector<std::string>& cells) {
    const auto probe = _probe_virtual_render_table();
    // The row walk needs a repeat text or at least one value, because its callback reads
    // values.size() - 1, which would wrap around on an empty list.
    if ((!probe || probe->total <= 0) && (repeat || !values.empty())) {
        // A windowed list: every row by the row walk; rows past the values take the last one.
        bool warned = false;
        const auto r = fill_list_column(column_cells(placeholder, cells), [&](int row, const std::string&) -> std::optional<std::string> {
            if (repeat) return *repeat;
            if (static_cast<size_t>(row) >= values.size() && !warned) {
                warned = true;
                e_.log("⚠️ 「" + placeholder + "」只有 " + std::to_string(values.size()) + " 个值，虚拟表 " +
                           std::to_string(list_keys_.size()) + " 行，多出的行沿用最后一个值",
                       LogLevel::Warning);
            }
            // With 3 values, row 1 takes index 1 and row 5 takes min(5, 2) = 2, the last one.
            return values[std::min(static_cast<size_t>(row), values.size() - 1)];
        });
        // No such column: the caller's own locators decide.
        if (!r || r->no_column) return std::nullopt;
        // A partly written column returns 0 and not the partial count, the same rule as at the end
        // of the scrolling write.
        if (!r->complete()) {
            log_list_column_gap(placeholder, *r);
            return 0;
        }
        log_rows_without_cell(placeholder, *r);
        e_.log("📜 「" + placeholder + "」已逐行写入 " + std::to_string(r->written) + "/" + std::to_string(r->total) + " 行",
               LogLevel::Success);
        return r->written;
    }
    if (!probe || !probe->active || probe->total <= 0) return std::nullopt;
    // Checked by placeholder alone, since kRenderWriteJs is given only the placeholder; the
    // caller's locators in cells play no part on this path.
    if (list_column_absent(placeholder_cells(placeholder))) return std::nullopt;
    const int total = probe->total;
    std::vector<std::string> series;
    if (repeat) {
        series.assign(static_cast<size_t>(total), *repeat);
    } else {
        // The table and the column are there but nothing was given to write, so the answer is 0
        // and not nullopt, which would send the caller to its own locators.
        if (values.empty()) return 0;
        series = values;
        // From here on series has exactly one text per row. For 5 rows, the values a, b, c become
        // a, b, c, c, c with a warning, while 7 values are cut to the first 5 without one.
        if (static_cast<int>(series.size()) < total) {
            e_.log("⚠️ 「" + placeholder + "」只有 " + std::to_string(series.size()) + " 个值，虚拟表 " +
                       std::to_string(total) + " 行，多出的行沿用最后一个值",
                   LogLevel::Warning);
            series.resize(static_cast<size_t>(total), values.back());
        } else if (static_cast<int>(series.size()) > total) {
            series.resize(static_cast<size_t>(total));
        }
    }
    e_.log("📜 虚拟 SKU 表共 " + std::to_string(total) + " 行（当前屏约 " + std::to_string(probe->mounted) +
               " 行），滚动写入「" + placeholder + "」",
           LogLevel::Info);
    _virtual_render_scroll(true);
    pause(0.2);
    // Indexes of the rows written so far. They go to the script with every pass, and its answers
    // are merged without duplicates, so the size counts distinct rows and can be compared with
    // total.
    std::vector<int> done;
    int stalls = 0;
    const int passes = std::min(80, total + 8);
    for (int pass = 0; pass < passes; ++pass) {
        e_._abort_if_stopped();
        auto d = e_.driver();
        if (d != nullptr) {
            auto r = d->execute(scripts::with_native_set(scripts::kRenderWriteJs), {placeholder, series, done});
            if (!r) {
                // A failed pass is only logged: the loop scrolls on, and further passes may still
                // write rows.
                e_.log("⚠️ 虚拟表写入「" + placeholder + "」异常: " + r.error().describe(), LogLevel::Warning);
            } else if (r->json().is_array()) {
                for (const Json& i : r->json())
                    if (i.is_number_integer() && std::find(done.begin(), done.end(), i.get<int>()) == done.end())
                        done.push_back(i.get<int>());
            }
        }
        if (static_cast<int>(done.size()) >= total) break;
        if (!render_scroll_on(stalls)) break;
    }
    _virtual_render_scroll(true);
    const int n = static_cast<int>(done.size());
    e_.log("📜 「" + placeholder + "」虚拟表已写入 " + std::to_string(n) + "/" + std::to_string(total) + " 行",
           n >= total ? LogLevel::Success : LogLevel::Error);
    // A column found but not written in every row is not a written column.
    return n >= total ? n : 0;
}

// ---------------------------------------------------------------- the row walk

bool SkuModule::list_shows_part() {
    // True for either kind of table that draws part of its rows: an active render container, or a
    // virtual-scroll list whose count says it is windowed. On false, fill_list_column and
    // read_list_column return nullopt.
    if (const auto probe = _probe_virtual_render_table(); probe && probe->active) return true;
    return _sku_table_virtual_scroll_active() && sku_list_count().windowed();
}

// Says absent only on evidence: 8 rows seen and no matching cell is absent, whereas no rows at all
// or a failed script is not. A table that is still loading is therefore not written off as lacking
// the column.
bool SkuModule::list_column_absent(const ColumnSelectors& column) {
    const auto r = page_script(scripts::with_table_kit(scripts::kSkuColumnPresentJs), {Json(column)});
    if (!r || !r->is_object()) return false;
    return as_int(*r, "rows") > 0 && as_int(*r, "cells") == 0;
}

std::optional<SkuModule::ListCell> SkuModule::read_list_cell(int row_index, const ColumnSelectors& column) {
    // An index outside the known keys makes the keys be learnt once more; if it is still outside,
    // the row cannot be reached.
    if (row_index < 0 || static_cast<size_t>(row_index) >= list_keys_.size()) sku_list_keys();
    if (row_index < 0 || static_cast<size_t>(row_index) >= list_keys_.size()) return std::nullopt;
    const Json keys(list_keys_);
    // A row off screen takes time to be drawn, so the script is asked again until this time. At
    // least one attempt is made, as the clock is checked after it. Running out gives nullopt,
    // which is not the same as missing: that means the row was drawn but has no such input.
    const double until = e_.clock().now() + SKU_ROW_SHOW_WAIT_S;
    for (;;) {
        e_._abort_if_stopped();
        const auto r = page_script(scripts::with_table_kit(scripts::kSkuRowCellReadJs), {keys, row_index, Json(column)});
        if (r && r->is_object()) {
            ListCell c;
            c.key = engine::value::text((*r)["key"]);
            c.missing = r->contains("missing") && engine::value::truthy((*r)["missing"]);
            if (!c.missing) c.value = engine::value::text((*r)["value"]);
            return c;
        }
        if (e_.clock().now() >= until) return std::nullopt;
        pause(0.05);
    }
}

// Addresses the row by key, because its place on screen changes as the list scrolls. True means
// the page showed the value when it was read back, not merely that the write script ran.
bool SkuModule::write_list_cell(const std::string& key, const ColumnSelectors& column, const std::string& value) {
    auto d = e_.driver();
    if (d == nullptr) return false;
    const std::string want = text::trim(value);
    auto w = d->execute(scripts::with_table_kit_and_native_set(scripts::kSkuRowCellWriteJs), {key, Json(column), want});
    if (!w || !w->json().is_object()) return false;
    // The row's place as the write script reported it, used to find the row again if its old key
    // is gone after the write.
    const Json offset = w->json().value("offset", Json());
    // The page may redraw the row from its state, even under a new key (a list keyed by the
    // value written): the value is read back, by the key or else at the row's place, until it
    // settles.
    const double until = e_.clock().now() + 1.0;
    for (;;) {
        const auto back = page_script(scripts::with_table_kit(scripts::kSkuRowCellBackJs), {key, Json(column), offset});
        if (back && back->is_object()) {
            const std::string got = text::trim(engine::value::text((*back)["value"]));
            if (shown_value::same_value(got, want, as_int(*back, "max"))) {
                const std::string now = engine::value::text((*back)["key"]);
                // The row now goes by a new key, so the remembered list is updated in place;
                // otherwise the next read_list_cell would send a key that the page no longer has.
                if (!now.empty() && now != key)
                    std::replace(list_keys_.begin(), list_keys_.end(), key, now);
                return true;
            }
        }
        if (e_.clock().now() >= until) return false;
        pause(0.05);
    }
}

// Walks the rows by index and asks decide for each row's new text, giving it the current one;
// nullopt from decide leaves the row alone. Returns nullopt when the list does not draw only part
// of its rows, so a plain table is left to the other write paths.
std::optional<SkuModule::ListColumnFill> SkuModule::fill_list_column(const ColumnSelectors& column,
                                                                     const RowDecision& decide) {
    if (e_.driver() == nullptr || !list_shows_part()) return std::nullopt;
    ListColumnFill out;
    if (list_column_absent(column)) {
        out.no_column = true;
        return out;
    }
    const auto keys = sku_list_keys();
    if (keys.empty()) {
        // Keeps the reason why no keys were found, so that log_list_column_gap can tell rows
        // without keys from a list without rows.
        out.unkeyed = list_unkeyed_;
        return out;
    }
    out.total = static_cast<int>(keys.size());
    for (int i = 0; i < out.total; ++i) {
        e_._abort_if_stopped();
        const auto cell = read_list_cell(i, column);
        if (!cell) {
            ++out.unreached;
            continue;
        }
        // A row drawn without the input (a read-only row, a shorter column) has no cell to write.
        if (cell->missing) {
            ++out.missing;
            continue;
        }
        const auto v = decide(i, cell->value);
        if (!v) {
            ++out.skipped;
            continue;
        }
        // filled counts the rows that ought to get a value, written those that hold it. A cell
        // already showing 12 when decide returns " 12 " counts as written without touching the
        // page.
        ++out.filled;
        if (text::trim(*v) == cell->value || write_list_cell(cell->key, column, *v)) ++out.written;
    }
    // A walk stopped at its bound learnt only the first rows: the others were not reached.
    if (list_walk_cut_) {
        // If the walk learnt 200 keys and the list counts 350 rows, 150 are added to unreached and
        // total becomes 350, so the fill cannot pass as complete. The max keeps total from falling
        // below the rows already walked.
        const int rows = std::max(out.total, sku_list_count().rows);
        out.unreached += rows - out.total;
        out.total = rows;
    }
    // Every row drawn without the input: the table has no such column.
    out.no_column = out.missing == out.total;
    return out;
}

// Entry i of values belongs to row i. A row that was not reached, or has no input, stays nullopt,
// while an empty cell gives an empty text.
std::optional<SkuModule::ListColumnRead> SkuModule::read_list_column(const ColumnSelectors& column) {
    if (e_.driver() == nullptr || !list_shows_part()) return std::nullopt;
    ListColumnRead out;
    if (list_column_absent(column)) {
        out.no_column = true;
        return out;
    }
    const auto keys = sku_list_keys();
    int missing = 0;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        e_._abort_if_stopped();
        const auto cell = read_list_cell(i, column);
        if (cell && !cell->missing) out.values.emplace_back(cell->value);
        else out.values.emplace_back(std::nullopt);
        missing += cell && cell->missing;
    }
    // One unreached row is enough to prevent this verdict, since it might have had the input. The
    // check for keys is needed because 0 missing of 0 rows would otherwise also count as a missing
    // column.
    if (!keys.empty() && missing == static_cast<int>(keys.size())) {
        out.no_column = true;
        out.values.clear();
    }
    return out;
}

// Puts the caller's locators ahead of the general weight cells. A missing column gives nullopt; a
// walk that learnt no row gives an empty list and an error in the log; unread rows come back as
// empty texts.
std::optional<std::vector<std::string>> SkuModule::read_walked_weight_column(const ColumnSelectors& first) {
    ColumnSelectors cells = first;
    for (const auto& c : weight_cells()) cells.push_back(c);
    const auto column = read_list_column(cells);
    if (!column || column->no_column) return std::nullopt;
    if (column->values.empty()) log_list_read_gap("重量");
    std::vector<std::string> out;
    for (const auto& v : column->values) out.push_back(v.value_or(""));
    return out;
}

void SkuModule::log_list_read_gap(const std::string& label) {
    // The wording depends on list_unkeyed_ as the last walk left it, so this has to be called
    // before another walk begins.
    e_.log(list_unkeyed_ ? "❌ SKU 表的行没有行键，无法逐行滚动到屏幕外的行：「" + label + "」未能读取全部行"
                         : "❌ SKU 表只显示部分行，逐行滚动未认出任何行：「" + label + "」未读取",
           LogLevel::Error);
}

void SkuModule::log_rows_without_cell(const std::string& label, const ListColumnFill& r) {
    if (r.missing <= 0) return;
    e_.log("⚠️ 「" + label + "」有 " + std::to_string(r.missing) + " 行没有输入框（只读行或该列较短），已写入其余 " +
               std::to_string(r.written) + " 行",
           LogLevel::Warning);
}

void SkuModule::log_list_column_gap(const std::string& label, const ListColumnFill& r) {
    // The causes are tested from the most specific down. Results with no_column or unkeyed can
    // come back before any row was counted, so testing total first would report them as an empty
    // table.
    if (r.no_column) {
        e_.log("❌ SKU 表没有「" + label + "」列：未写入", LogLevel::Error);
        return;
    }
    if (r.unkeyed) {
        e_.log("❌ SKU 表的行没有行键，无法逐行滚动到屏幕外的行：「" + label + "」未能写入全部行", LogLevel::Error);
        return;
    }
    if (r.total == 0) {
        e_.log("❌ SKU 表未读到任何行：「" + label + "」未写入", LogLevel::Error);
        return;
    }
    e_.log("❌ 「" + label + "」未写完：共 " + std::to_string(r.total) + " 行，应写 " + std::to_string(r.filled) + " 行，写入 " +
               std::to_string(r.written) + " 行，" + std::to_string(r.unreached) + " 行未滚动到或缺少输入框",
           LogLevel::Error);
}

// ---------------------------------------------------------------- whole columns

std::pair<std::string, std::vector<std::string>> SkuModule::read_gform_column(const std::vector<std::string>& xpaths) {
    // The locator the script reports is returned along with the values. On failure it is empty,
    // and _fill_sku_table_column_batch_js answers an empty locator with 0.
    const auto r = page_script(scripts::kColumnReadJs, {xpaths});
    if (!r || !r->is_object()) return {"", {}};
    std::vector<std::string> values;
    if ((*r)["values"].is_array())
        for (const Json& v : (*r)["values"]) values.push_back(engine::value::text(v));
    return {engine::value::text((*r)["xpath"]), values};
}

// Writes values[i] to the match of xpath at index i, one script call per chunk, and returns how
// many cells were written. Shorter script calls also give the stop check between chunks a chance
// to act.
int SkuModule::_fill_sku_table_column_batch_js(const std::string& xpath, const std::vector<std::string>& values,
                                               const std::string& label, int chunk,
                                               const std::vector<Element>& fallback, bool skip_empty, bool scroll) {
    auto d = e_.driver();
    if (d == nullptr || text::trim(xpath).empty() || values.empty()) return 0;
    // With skip_empty the blank texts are not part of the goal: for 1, blank, 3 the target is 2,
    // though all three keep their row index.
    int total_target = static_cast<int>(values.size());
    if (skip_empty)
        total_target = static_cast<int>(
            std::count_if(values.begin(), values.end(), [](const std::string& v) { return !text::is_blank(v); }));
    const int size = chunk > 0 ? chunk : SKU_TABLE_BATCH_CHUNK;
    e_.log("📝 JS 批量填入" + label + "：共 " + std::to_string(total_target) + " 行（块大小 " + std::to_string(size) + "，" +
               (scroll ? "分块滚动可见" : "无分块滚动") + "）",
           LogLevel::Info);
    if (scroll) _scroll_xpath_index_and_wait(xpath, 0);

    int filled = 0;
    for (size_t start = 0; start < values.size(); start += static_cast<size_t>(size)) {
        e_._abort_if_stopped();
        // The first chunk was already scrolled to before the loop.
        if (scroll && start > 0) _scroll_xpath_index_and_wait(xpath, static_cast<int>(start));
        // With 45 values and a chunk size of 20 the ranges are 0 to 20, 20 to 40 and 40 to 45, the
        // end not included.
        const size_t end = std::min(values.size(), start + static_cast<size_t>(size));
        const std::vector<std::string> part(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(end));
        auto r = d->execute(scripts::with_native_set(scripts::kColumnChunkWriteJs), {xpath, static_cast<int>(start), part, skip_empty});
        if (!r) {
            e_.log("❌ JS 批量填入" + label + "异常（自第 " + std::to_string(start + 1) + " 行）: " + r.error().describe(),
                   LogLevel::Error);
            // Ends only the chunk loop; the row-by-row fallback and the closing log below still
            // run.
            break;
        }
        const auto n = engine::value::to_number(r->json());
        const int ok = n ? static_cast<int>(*n) : 0;
        filled += ok;
        // With skip_empty a chunk may rightly write fewer cells than it has texts, so a short
        // count is no cause for a warning.
        if (ok < static_cast<int>(part.size()) && !skip_empty) {
            e_.log("⚠️ " + label + " 本块写入 " + std::to_string(ok) + "/" + std::to_string(part.size()) + "（累计 " +
                       std::to_string(filled) + "/" + std::to_string(total_target) + "）",
                   LogLevel::Warning);
        } else if (filled < total_target && filled % SKU_TABLE_BATCH_LOG_EVERY == 0) {
            e_.log("   … " + label + " 已写入 " + std::to_string(filled) + "/" + std::to_string(total_target) + " 行",
                   LogLevel::Info);
        }
    }
    if (filled < total_target && !fallback.empty()) {
        e_.log("⚠️ JS 批量" + label + "缺 " + std::to_string(total_target - filled) + " 行，回退逐行补写（仍用 JS 赋值）…",
               LogLevel::Warning);
        const size_t from = static_cast<size_t>(filled);
        for (size_t i = from; i < static_cast<size_t>(total_target) && i < fallback.size() && i < values.size(); ++i) {
            e_._abort_if_stopped();
            if (e_.dom_probes()._input_gform_value(fallback[i], values[i], 0.04)) ++filled;
        }
    }
    if (filled >= total_target) {
        e_.log("✅ JS 批量填入" + label + "完成：" + std::to_string(filled) + "/" + std::to_string(total_target) + " 行",
               LogLevel::Success);
    } else if (filled > 0) {
        e_.log("⚠️ JS 批量填入" + label + "部分成功：" + std::to_string(filled) + "/" + std::to_string(total_target) + " 行",
               LogLevel::Warning);
    } else {
        e_.log("❌ JS 批量填入" + label + "未写入任何行", LogLevel::Error);
    }
    return filled;
}

// ---------------------------------------------------------------- scrolling

void SkuModule::_batch_scroll_pause(double seconds) { pause(seconds); }

// The index counts from 0, as the chunk writer passes 0 for the first row. False covers a blank
// locator, a failed script and a target that was not found alike.
bool SkuModule::_scroll_xpath_index(const std::string& xpath, int index) {
    if (text::trim(xpath).empty()) return false;
    const auto r = page_script(scripts::kScrollXpathIndexJs, {xpath, index});
    return r && r->is_boolean() && r->get<bool>();
}

bool SkuModule::_scroll_css_selector(const std::string& selector) {
    if (text::trim(selector).empty()) return false;
    const auto r = page_script(scripts::kScrollCssJs, {selector});
    return r && r->is_boolean() && r->get<bool>();
}

// Returns early, 0.06 s after the script reports the row settled. Running out of time is no error:
// after another 0.08 s the caller goes on regardless. A blank locator cannot be polled, so the
// whole settle time is waited instead.
void SkuModule::_wait_xpath_scroll_settled(const std::string& xpath, int index) {
    if (text::trim(xpath).empty()) {
        pause(BATCH_SCROLL_SETTLE_CHUNK_S);
        return;
    }
    auto& clock = e_.clock();
    const double deadline = clock.now() + BATCH_SCROLL_SETTLE_CHUNK_S;
    while (clock.now() < deadline) {
        const auto r = page_script(scripts::kXpathIndexSettledJs, {xpath, index});
        if (r && r->is_boolean() && r->get<bool>()) {
            pause(0.06);
            return;
        }
        pause(0.04);
    }
    pause(0.08);
}

void SkuModule::_scroll_xpath_index_and_wait(const std::string& xpath, int index) {
    // Without a scroll there is nothing to settle, so a missing row costs no waiting time.
    if (_scroll_xpath_index(xpath, index)) _wait_xpath_scroll_settled(xpath, index);
}

void SkuModule::_scroll_sku_table_into_view() {
    // The table element is preferred; only when it cannot be scrolled to does the first weight
    // locator with a visible match serve instead. If neither is found the page stays where it is.
    if (_scroll_css_selector("#skuEditTable")) {
        pause(BATCH_SCROLL_SETTLE_CHUNK_S);
        return;
    }
    auto zero = e_._dom_probe_zero_implicit_wait();
    for (const auto& xp : SKU_TABLE_WEIGHT_XPATHS()) {
        if (e_.dom_probes()._find_visible_elements_by_xpath(xp, 1).empty()) continue;
        _scroll_xpath_index_and_wait(xp, 0);
        return;
    }
}

// A script failure also reads as false, so _scroll_sku_table_body_load_all then reports
// no-virtual-scroll and not an error.
bool SkuModule::_sku_table_virtual_scroll_active() {
    const auto r = page_script(scripts::with_table_kit(scripts::kSkuVirtualActiveJs));
    return r && r->is_boolean() && r->get<bool>();
}

// The result is a status text: no-browser, no-virtual-scroll, err- followed by the failure, or
// whatever the load script returned. A failure is logged as a warning and does not stop the
// caller.
std::string SkuModule::_scroll_sku_table_body_load_all() {
    auto d = e_.driver();
    if (d == nullptr) return "no-browser";
    if (!_sku_table_virtual_scroll_active()) return "no-virtual-scroll";
    auto r = d->execute(scripts::with_table_kit(scripts::kSkuLoadAllJs));
    if (!r) {
        e_.log("⚠️ SKU 表滚动加载失败: " + r.error().describe(), LogLevel::Warning);
        return "err-" + r.error().describe();
    }
    // Gives the page a moment to draw the rows of the last scroll before the caller reads them.
    pause(0.15);
    return engine::value::text(r->json());
}

bool SkuModule::_scroll_sku_table_body_to_row(int row_index) {
    const auto r = page_script(scripts::with_table_kit(scripts::kSkuScrollToRowJs), {row_index});
    return r && r->is_boolean() && r->get<bool>();
}

}  // namespace quorrel::sku
