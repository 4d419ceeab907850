#pragma once
// Page reads of the SKU attribute area shared by the size, material and POP variant steps: the
// size roots, their size type rows and the items of a checkbox group, each read by one page
// script (implicit wait irrelevant: scripts never wait).
#include "foundation/webdriver/webdriver.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::sku::size_page {

using webdriver::Element;
using webdriver::Session;

// One label.checkbox-item: its text (title and visible text, as the checkbox drivers read it),
// ticked state (checked property, checked attribute or a class containing "checked") and
// whether it can be ticked.
struct CheckboxItem {
    Element el;
    std::string text;
    bool checked = false;
    bool disabled = false;
};

// One size type row: label with whitespace removed, and its .checkbox-group.
struct SizeRow {
    std::string label;
    Element group;
    int checked = 0;  // ticked items of the group when the rows were read
};

// div.sku-attrs of the form items whose span.attr-label mentions 尺寸, page order, each once.
std::vector<Element> size_roots(Session& d);
// The same roots followed by every div.sku-attrs of the page holding a div.size-tip (each
// element once), read by one script; none when that script failed.
std::optional<std::vector<Element>> size_and_tipped_roots(Session& d);
std::vector<SizeRow> size_rows(Session& d, const Element& root);
std::vector<CheckboxItem> group_items(Session& d, const Element& group);
int count_checked(Session& d, const Element& group);
// The nearest div.ant-form-item above the element, or nothing.
std::optional<Element> form_item_of(Session& d, const Element& el);
void scroll_center(Session& d, const Element& el);

}  // namespace quorrel::sku::size_page
