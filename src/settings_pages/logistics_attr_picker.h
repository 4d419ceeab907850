#pragma once
// The logistics-attribute picker: one check box per name of SELF_SKU_LOGISTICS_ATTR_GROUPS
// (app/main_window_tables.h), kept in step with a comma-separated text setting of the mode.
//
// A place of use is a mode and a text setting: "sku_logistics_attrs" (default "普货", the SKU
// table's batch logistics dialog) or "choice_logistics_attrs" (default empty, the semi-hosted
// edit). Each place has one switch per name, "<mode>__<text setting without its final s>__<name>"
// (self__sku_logistics_attr__普货), created once and reused by every later build of the place.
//
// - A click on a check box writes the names of all ticked boxes, in table order, joined by ","
//   (names of the old text that are not in the table are dropped then).
// - Every write of the text (typing elsewhere, a load, the click above) sets each switch on
//   exactly when its name is among the text's parts (split on commas, full-width commas,
//   semicolons and white space); a switch already right is not written again.
// - One guard per place: while either direction writes, the other does nothing.
// UI thread only.
#include "app/settings_model.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QWidget;

namespace quorrel::settings_pages {

// Every name of the table, in table order.
const std::vector<std::string>& logistics_attr_names();
// The parts of a picker text: split on runs of ",", "，", ";", "；" and white space, trimmed,
// empty parts dropped (order and repeats kept).
std::vector<std::string> split_logistics_attr_text(std::string_view text);

// The switches of one place.
struct LogisticsAttrPlace {
    std::string text_setting;  // full name, e.g. "self__sku_logistics_attrs"
    app::SettingVarPtr text;
    std::vector<std::pair<std::string, app::SettingVarPtr>> switches;  // name -> switch, table order
    std::string switch_prefix;  // e.g. "self__sku_logistics_attr__"
    bool writing = false;       // the re-entry guard

    std::string switch_setting(const std::string& name) const { return switch_prefix + name; }

    // Text -> switches.
    void apply_text();
    // Switches -> text.
    void write_text();
};

class LogisticsAttrPicker {
public:
    explicit LogisticsAttrPicker(app::SettingsModel& model) : model_(model) {}

    // Places by key: the mode key for sku_logistics_attrs, "<mode>|<text setting>" otherwise.
    std::map<std::string, std::shared_ptr<LogisticsAttrPlace>> _sku_logistics_attr_check_vars;

    static std::string place_key(const std::string& mode, std::string_view text_setting);
    // The place, created on first use: its text setting (with its default), its switches, the
    // text's trace, and one pass of the text over the switches.
    LogisticsAttrPlace& place(const std::string& mode, std::string_view text_setting = "sku_logistics_attrs");

    // Builds the picker in `frame` and returns row + 1. With a title, a titled frame is appended
    // to the frame's vertical layout (8 below it); without one, a frame titled
    // "SKU 批量物流属性（{hint}）" is placed in the frame's grid at `row`, across two columns.
    int _build_sku_logistics_attrs_ui(QWidget* frame, const std::string& mode, int row,
                                      std::string_view stage_hint = {},
                                      std::string_view text_setting = "sku_logistics_attrs",
                                      std::string_view frame_title = {}, std::string_view help_text = {});

private:
    app::SettingsModel& model_;
};

}  // namespace quorrel::settings_pages
