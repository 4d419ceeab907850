/*
 * Keeps check boxes and a comma-joined text setting in step for each place of use. place() sets up
 * a place's text and switches on first use, and _build_sku_logistics_attrs_ui() draws check boxes
 * over those switches. A change of the text runs apply_text(), a click runs write_text(), and the
 * place's `writing` flag keeps one from setting off the other. The picker's map owns the places,
 * while callbacks hold them weakly and do nothing once they are gone.
 */
#include "settings_pages/logistics_attr_picker.h"

#include "app/main_window_tables.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quorrel::settings_pages {

using app::scale_px;

const std::vector<std::string>& logistics_attr_names() {
    // Built once, on the first call, so the returned reference stays valid. Empty names are left
    // out, and the loop that draws the boxes must leave out the same ones.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& group : app::SELF_SKU_LOGISTICS_ATTR_GROUPS) {
            for (std::string_view name : group.names) {
                if (!name.empty()) out.emplace_back(name);
            }
        }
        return out;
    }();
    return names;
}

std::vector<std::string> split_logistics_attr_text(std::string_view text_value) {
    std::vector<std::string> parts;
    // A run of separators becomes a single comma, so "a, ;b" gives "a" and "b".
    for (const std::string& part : text::split(text::regex_replace(text_value, "[,，;；\\s]+", ","), ",", true)) {
        std::string trimmed = text::trim(part);
        if (!trimmed.empty()) parts.push_back(std::move(trimmed));
    }
    return parts;
}

namespace {

// Holds a place's guard for one write, also when an observer throws.
class WriteGuard {
public:
    // The destructor clears the flag instead of restoring an earlier value, so a caller must see
    // it false before making a guard; both users return early otherwise.
    explicit WriteGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~WriteGuard() { flag_ = false; }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

void LogisticsAttrPlace::apply_text() {
    if (writing) return;
    WriteGuard guard(writing);
    const std::vector<std::string> parts = split_logistics_attr_text(text->text());
    for (auto& [name, sw] : switches) {
        // A name must equal a whole part, case included: "ab" in the text does not switch on "a".
        // An empty text switches everything off.
        const bool on = std::find(parts.begin(), parts.end(), name) != parts.end();
        if (sw->flag() != on) sw->set_flag(on);
    }
}

void LogisticsAttrPlace::write_text() {
    if (writing) return;
    WriteGuard guard(writing);
    std::string joined;
    // Rebuilt from the switches alone, so a text "b,a" becomes "a,b" when the table has a before
    // b, and no ticked box gives an empty text.
    for (const auto& [name, sw] : switches) {
        if (!sw->flag()) continue;
        if (!joined.empty()) joined += ",";
        joined += name;
    }
    if (text->text() != joined) text->set_text(joined);
}

std::string LogisticsAttrPicker::place_key(const std::string& mode, std::string_view text_setting) {
    if (text_setting == "sku_logistics_attrs") return mode;
    return mode + "|" + std::string(text_setting);
}

LogisticsAttrPlace& LogisticsAttrPicker::place(const std::string& mode, std::string_view text_setting) {
    // On first use this inserts an empty pointer, and `slot` refers to it inside the map, so the
    // assignment below also stores the new place.
    auto& slot = _sku_logistics_attr_check_vars[place_key(mode, text_setting)];
    if (slot) return *slot;
    slot = std::make_shared<LogisticsAttrPlace>();
    LogisticsAttrPlace& p = *slot;
    p.text_setting = mode_key(text_setting, mode);
    p.text = model_.get_string_var(p.text_setting, text_setting == "sku_logistics_attrs" ? "普货" : "");
    std::string stem(text_setting);
    // Drops one final "s", so "sku_logistics_attrs" gives switch names with the stem
    // "sku_logistics_attr".
    if (!stem.empty() && stem.back() == 's') stem.pop_back();
    p.switch_prefix = mode_key(stem, mode) + "__";
    for (const std::string& name : logistics_attr_names()) {
        p.switches.emplace_back(name, model_.get_bool_var(p.switch_setting(name), false));
    }
    // The place holds the text and the text holds this callback; a shared pointer here would close
    // a cycle and keep both alive.
    std::weak_ptr<LogisticsAttrPlace> weak = slot;
    p.text->subscribe([weak](const app::SettingVar&) {
        if (auto live = weak.lock()) live->apply_text();
    });
    // Must come after the switches are filled, since it walks them to match a text that was there
    // before the subscription.
    p.apply_text();
    return p;
}

int LogisticsAttrPicker::_build_sku_logistics_attrs_ui(QWidget* frame, const std::string& mode, int row,
                                                       std::string_view stage_hint, std::string_view text_setting,
                                                       std::string_view frame_title, std::string_view help_text) {
    LogisticsAttrPlace& p = place(mode, text_setting);
    // Relies on the place() call above: without it, this lookup would insert an empty pointer.
    std::weak_ptr<LogisticsAttrPlace> weak = _sku_logistics_attr_check_vars[place_key(mode, text_setting)];

    const std::string title = !frame_title.empty()
                                  ? std::string(frame_title)
                                  : "SKU 批量物流属性（" +
                                        (stage_hint.empty() ? std::string("阶段内「批量填充/原箱」后自动勾选")
                                                            : std::string(stage_hint)) +
                                        "）";
    auto* box = new QGroupBox(qs(title), frame);
    box->setObjectName(qs(p.text_setting + "_picker"));
    box->setFont(app::ui_font(9, true));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(scale_px(8), scale_px(8), scale_px(8), scale_px(8));
    QLabel* help = grey_label(box, help_text.empty()
                                       ? "勾选后将用于 SKU 表头「物流属性-批量」弹窗；可多选。未勾选任何项时自动化跳过本步。"
                                       : help_text);
    help->setWordWrap(true);
    column->addWidget(help);

    // Counts non-empty names across all groups, in the order used by logistics_attr_names(), and
    // so indexes p.switches. Should the two loops ever skip different names, boxes would get the
    // wrong switch or at() would throw.
    size_t at = 0;
    for (const auto& group : app::SELF_SKU_LOGISTICS_ATTR_GROUPS) {
        auto* line = new QHBoxLayout();
        line->setSpacing(scale_px(6));
        if (!group.title.empty()) line->addWidget(plain_label(box, std::string(group.title) + ":", 9, true));
        for (std::string_view name : group.names) {
            if (name.empty()) continue;
            const auto& [switch_name, sw] = p.switches.at(at++);
            QCheckBox* check = app::ui_checkbutton(box, switch_name, sw, [weak] {
                if (auto live = weak.lock()) live->write_text();
            });
            check->setObjectName(qs(p.switch_setting(switch_name)));
            line->addWidget(check);
        }
        line->addStretch(1);
        column->addLayout(line);
    }

    if (!frame_title.empty()) {
        QBoxLayout* parent_column = column_of(frame);
        parent_column->addWidget(box);
        parent_column->addSpacing(scale_px(8));
    } else {
        // The frame must have a grid or no layout here, because Qt does not replace a layout that
        // is already set. The titled branch ignores `row`, though row + 1 is returned either way.
        auto* grid = qobject_cast<QGridLayout*>(frame->layout());
        if (!grid) grid = new QGridLayout(frame);
        grid->addWidget(box, row, 0, 1, 2);
    }
    return row + 1;
}

}  // namespace quorrel::settings_pages
