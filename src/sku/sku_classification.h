#pragma once
// The SKU classification of the SKU table (type, quantity and unit of one SKU): the unit table
// of the marketplace and the values every fill computes from the settings.
#include <string>
#include <utility>
#include <vector>

namespace quorrel::sku::classification {

// (page label, marketplace unit id), in the page's order.
const std::vector<std::pair<std::string, std::string>>& SKU_CLASSIFICATION_UNIT_OPTIONS();

// The label of a unit id or label (first match in table order); blank gives
// "件/个 (piece/pieces)"; any other value comes back unchanged.
std::string unit_display(const std::string& value);
// The part of a label before " (" (件/个 for piece); the label itself when it has none.
std::string short_unit_label(const std::string& label);

// What a fill writes, computed from the settings at each call.
struct Values {
    std::string type_code;   // "1", "2", "3" (a configured label becomes its code)
    std::string type_label;  // 单品单件 / 同款多件 / 混合套装
    std::string count;       // quantity per SKU
    std::string unit_id;     // as configured (may be empty)
    std::string unit_label;  // never empty
    std::string unit_short;  // unit_label before " ("
    bool write_count = false;

    // The unit as the summary lines show it: its label, else its id.
    const std::string& unit_shown() const { return unit_label.empty() ? unit_id : unit_label; }
    // " ×{count}" when the quantity is written, then " · {unit}".
    std::string summary_tail() const;
};

// The code of a type code or label ("1".."3"); anything else comes back trimmed.
std::string type_code_of(const std::string& value);

}  // namespace quorrel::sku::classification
