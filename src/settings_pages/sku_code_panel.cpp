/*
 * Builds the grid rows with which a price page edits how SKU codes are made, and translates
 * between stored part types and the labels of the drop-downs. Each of the prefix, middle and
 * suffix rows ties a combo box to one setting variable of the mode. A pick by the user and a write
 * of the setting both end in the same redraw, which selects the label, stores the label's value
 * and rebuilds the small area beside the combo. The rows share the parent's grid, so callers pass
 * a start row and the format panel hands back the next free one.
 */
#include "settings_pages/sku_code_panel.h"

#include "app/lazy_popup_combo.h"
#include "app/main_window_tables.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <memory>

namespace quorrel::settings_pages {

namespace {

// Goes through the pairs in order and takes the first whose stored value matches. A value the
// table does not hold reads as 无, so an unknown stored type still has a label for the combo.
template <std::size_t N>
std::string label_of_value(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                           std::string_view value) {
    for (const auto& [label, cfg] : table)
        if (cfg == value) return std::string(label);
    return "无";
}

// The opposite lookup. An unknown label gives an empty string, which draw_part_area shows as a
// part that is not joined into the code.
template <std::size_t N>
std::string value_of_label(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                           std::string_view label) {
    for (const auto& [l, cfg] : table)
        if (l == label) return std::string(cfg);
    return "";
}

// A widget can carry one layout, so a grid that is already there is shared; otherwise the new grid
// installs itself on the parent through its constructor.
QGridLayout* grid_of(QWidget* parent) {
    if (auto* g = qobject_cast<QGridLayout*>(parent->layout())) return g;
    return new QGridLayout(parent);
}

// What sets one part of the code apart from the others. The part name goes into the setting names:
// "prefix" gives sku_fmt_prefix_type, sku_fmt_prefix_fixed and sku_fmt_prefix_rand_len.
struct CodePartDef {
    std::string part;
    std::string label;
    std::string rand_len_default;
    std::vector<std::string> labels;
    // Plain function pointers, so the lambdas given here must not capture anything.
    std::string (*to_label)(std::string_view);
    std::string (*to_cfg)(std::string_view);
};

// Redraws the dynamic area of a part for the value.
void draw_part_area(SettingsModel& model, QWidget* area, const std::string& mode, const CodePartDef& def,
                    const std::string& value) {
    // Direct children only: deleting one takes its descendants with it, and a recursive list would
    // go on to hold pointers to widgets already gone.
    for (QWidget* child : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    // Deleted widgets leave the layout by themselves; the loop removes what remains, such as the
    // stretch of the previous draw, which would otherwise pile up with each redraw.
    auto* row = qobject_cast<QHBoxLayout*>(area->layout());
    while (row->count() > 0) delete row->takeAt(0);
    const std::string fixed_key = "sku_fmt_" + def.part + "_fixed";
    const std::string len_key = "sku_fmt_" + def.part + "_rand_len";
    if (value == "fixed") {
        row->addWidget(bound_entry(area, mode_string_var(model, fixed_key, mode), mode_key(fixed_key, mode), 14));
        row->addWidget(grey_label(area, "固定文字"));
    } else if (value == "date_mmdd") {
        row->addWidget(grey_label(area, "当日月日 4 位，如 8月8日→0808"));
    } else if (value == "time_hhmm") {
        row->addWidget(grey_label(area, "当前时分 24h，如 9:08→0908、14:53→1453"));
    } else if (value == "random") {
        row->addWidget(plain_label(area, "位数:"));
        row->addWidget(bound_entry(area, mode_string_var(model, len_key, mode, def.rand_len_default),
                                   mode_key(len_key, mode), 4));
        row->addWidget(grey_label(area, "每位独立随机 0–9"));
    } else if (value == "timestamp") {
        row->addWidget(grey_label(area, "MMDDHHmm，如 10071606"));
    } else {
        row->addWidget(grey_label(area, "（不参与拼接）"));
    }
    row->addStretch(1);
}

// Builds the line of one part and keeps the combo, the type setting and the area beside it in step
// through one redraw function.
void install_part_row(SettingsModel& model, QWidget* parent, QGridLayout* grid, const std::string& mode,
                      const CodePartDef& def, int row) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plain_label(line, def.label, 9, true));
    const std::string type_key = "sku_fmt_" + def.part + "_type";
    auto* combo = new app::LazyPopupComboBox(line);
    combo->setObjectName(qs(mode_key(type_key, mode)));
    combo->setFont(app::ui_font(9));
    for (const auto& l : def.labels) combo->addItem(qs(l));
    combo->setMinimumContentsLength(14);
    layout->addWidget(combo);
    auto* area = new QWidget(line);
    area->setObjectName(qs(mode_key(type_key, mode) + "_area"));
    auto* area_row = new QHBoxLayout(area);
    area_row->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area, 1);
    grid->addWidget(line, row, 0, 1, 2, Qt::AlignLeft);

    // A pick and every write of the type (a load included) redraw the part; the redraw's own
    // write of the canonical value does not start it again.
    SettingVarPtr var = mode_string_var(model, type_key, mode);
    // Both variables are requested whichever type is stored, the length with its default;
    // draw_part_area asks for them only when the type is fixed or random.
    mode_string_var(model, "sku_fmt_" + def.part + "_fixed", mode);
    mode_string_var(model, "sku_fmt_" + def.part + "_rand_len", mode, def.rand_len_default);
    // The click handler, the subscription and the direct call each work on a copy of the redraw
    // function, so the flag is shared through a pointer; a plain bool would be separate in each
    // copy and would not stop the nested call.
    auto busy = std::make_shared<bool>(false);
    // These turn null when Qt deletes the widgets, so a later write of the setting returns early
    // instead of touching a page that is gone.
    QPointer<QComboBox> weak_combo = combo;
    QPointer<QWidget> weak_area = area;
    SettingsModel* m = &model;
    // The variable is held weakly because it stores this function as a subscriber; a shared
    // pointer here would make the variable keep itself alive.
    auto redraw = [m, weak_combo, weak_area, busy, def, mode, var_w = std::weak_ptr<app::SettingVar>(var)](
                      const std::string& label) {
        auto v = var_w.lock();
        if (!weak_combo || !weak_area || !v || *busy) return;
        *busy = true;
        // A label missing from the list gives -1, which falls back to the first entry.
        const int index = weak_combo->findText(qs(label));
        weak_combo->setCurrentIndex(index < 0 ? 0 : index);
        const std::string value = def.to_cfg(label);
        // A stored alias is replaced by the value of its label. When the text already matches,
        // nothing is written, so subscribers are not told of a change that did not happen.
        if (v->text() != value) v->set_text(value);
        draw_part_area(*m, weak_area, mode, def, value);
        *busy = false;
    };
    // Qt sends activated for a choice by the user, not for setCurrentIndex, so the redraw's own
    // selection does not come back through here.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [redraw, weak_combo](int) { redraw(weak_combo->currentText().toStdString()); });
    const int id = var->subscribe([redraw, def](const app::SettingVar& v) { redraw(def.to_label(v.text())); });
    // The subscription ends with the combo; the weak pointer covers a variable that went away
    // first.
    QObject::connect(combo, &QObject::destroyed, [var_w = std::weak_ptr<app::SettingVar>(var), id] {
        if (auto v = var_w.lock()) v->unsubscribe(id);
    });
    redraw(def.to_label(var->text()));
}

template <std::size_t N>
std::vector<std::string> labels_of(const std::array<std::string_view, N>& table) {
    return {table.begin(), table.end()};
}

}  // namespace

// Aliases are tested after trimming and lowercasing, before the table: " MMDD " becomes "mmdd" and
// gives 月日(MMDD).
std::string _sku_fmt_cfg_to_prefix_label(std::string_view value) {
    const std::string v = text::to_lower(text::trim(value));
    if (v == "date_mmdd" || v == "mmdd" || v == "月日" || v == "date") return "月日(MMDD)";
    return label_of_value(app::_SKU_FMT_PREFIX_TO_CFG, v);
}

// The same word can mean different things by part: "time" stands for 月日时分 in the middle but for
// 时分(HHmm) in the suffix.
std::string _sku_fmt_cfg_to_middle_label(std::string_view value) {
    const std::string v = text::to_lower(text::trim(value));
    if (v == "timestamp" || v == "time" || v == "mmddhhmm" || v == "月日时分") return "月日时分";
    return label_of_value(app::_SKU_FMT_MIDDLE_TO_CFG, v);
}

std::string _sku_fmt_cfg_to_suffix_label(std::string_view value) {
    const std::string v = text::to_lower(text::trim(value));
    if (v == "time_hhmm" || v == "hhmm" || v == "时分" || v == "time") return "时分(HHmm)";
    return label_of_value(app::_SKU_FMT_SUFFIX_TO_CFG, v);
}

void _install_sku_code_gen_mode_radios(SettingsModel& model, QWidget* parent, const std::string& mode, int row) {
    QGridLayout* grid = grid_of(parent);
    auto var = mode_string_var(model, "sku_code_gen_mode", mode, "original");
    const std::string stored = var->text();
    // Corrected before the radios are bound to the variable, because a value that is neither
    // choice would match no button.
    if (stored != "random" && stored != "original") var->set_text("original");
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, app::scale_px(6));
    layout->addWidget(plain_label(line, "生成方式:", 9, true));
    radio_choices(layout, var, mode_key("sku_code_gen_mode", mode), {{"random", "用随机数值"}, {"original", "优化原SKU编码"}});
    layout->addWidget(grey_label(line, "（优化：去掉空格和非法字符，只留字母数字及 - \\ / _ . :，最长 50）"));
    layout->addStretch(1);
    grid->addWidget(line, row, 0, 1, 2, Qt::AlignLeft);
}

int _install_sku_code_format_panel(SettingsModel& model, QWidget* parent, const std::string& mode, int row) {
    QGridLayout* grid = grid_of(parent);
    // Captures the row by reference, so each note moves the position of whatever is placed after
    // it.
    auto note = [&](std::string_view text) {
        QLabel* label = grey_label(parent, text);
        label->setWordWrap(true);
        grid->addWidget(label, row++, 0, 1, 2, Qt::AlignLeft);
    };
    note("编码格式=前缀+中间+后缀（下拉自选；前缀可选月日、后缀可选时分；有SKU逐行填商品编码框）");
    const auto prefix_cfg = [](std::string_view l) { return value_of_label(app::_SKU_FMT_PREFIX_TO_CFG, l); };
    const auto middle_cfg = [](std::string_view l) { return value_of_label(app::_SKU_FMT_MIDDLE_TO_CFG, l); };
    const auto suffix_cfg = [](std::string_view l) { return value_of_label(app::_SKU_FMT_SUFFIX_TO_CFG, l); };
    // The array dies with this call, but the combo handlers live on; they hold their own copy of
    // the definition. The unary plus turns the captureless lambdas into function pointers.
    const CodePartDef parts[] = {
        {"prefix", "前缀:", "4", labels_of(app::_SKU_FMT_PREFIX_TYPES), _sku_fmt_cfg_to_prefix_label, +prefix_cfg},
        {"middle", "中间:", "8", labels_of(app::_SKU_FMT_MIDDLE_TYPES), _sku_fmt_cfg_to_middle_label, +middle_cfg},
        {"suffix", "后缀:", "4", labels_of(app::_SKU_FMT_SUFFIX_TYPES), _sku_fmt_cfg_to_suffix_label, +suffix_cfg},
    };
    for (const auto& def : parts) install_part_row(model, parent, grid, mode, def, row++);
    note("随机数字段与完整编码在当日不重复（sku_code_daily_used.json）；未配置各段时无SKU默认月日+时分");
    return row;
}

}  // namespace quorrel::settings_pages
