#pragma once
// The SKU code panel of the price pages: how stage 4 writes SKU codes (tidy the page's codes or
// assemble new ones from a prefix, a middle and a suffix part). It has no page of its own: the
// price page places it in the grid of its "一键生成SKU编码" frame.
#include "settings_pages/page_widgets.h"

#include <string>
#include <string_view>

class QWidget;

namespace quorrel::settings_pages {

// The generation mode row at the grid row (column 0). A stored mode other than random or
// original becomes original.
void _install_sku_code_gen_mode_radios(SettingsModel& model, QWidget* parent, const std::string& mode, int row);
// The format lines and the three part rows from the grid row down; returns the row after them.
int _install_sku_code_format_panel(SettingsModel& model, QWidget* parent, const std::string& mode, int row);

// A stored part type as its label (aliases included; anything else gives 无).
std::string _sku_fmt_cfg_to_prefix_label(std::string_view value);
std::string _sku_fmt_cfg_to_middle_label(std::string_view value);
std::string _sku_fmt_cfg_to_suffix_label(std::string_view value);

}  // namespace quorrel::settings_pages
