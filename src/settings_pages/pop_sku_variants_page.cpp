/*
 * Draws the page's numbered settings as rows and keeps the rows and the settings table in step.
 * The table is the store: building a row creates its setting when absent, removing a row erases
 * it, and a refresh clears the row frames and draws them again from the names found in the table.
 * Creating the tab files the row frames in `_pop_variant_containers` before the first refresh,
 * because the row builders find their frame there and do nothing without it. Custom dimensions
 * split their old token lists during their own refresh. The migration of the other old lists
 * writes settings but draws nothing, so a refresh has to follow it.
 */
#include "settings_pages/pop_sku_variants_page.h"

#include "app/main_window_tables.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace quorrel::settings_pages {

using app::scale_px;

namespace {

constexpr const char* kXattr = "pop_sku_xattr";
constexpr int kEntryWidth = 20;  // UI_PATH_ENTRY_WIDTH

// The closing underscore keeps the numbers apart: "self__pop_sku_xattr_1_" is no prefix of a name
// that belongs to dimension 12.
std::string xattr_prefix(const std::string& mode, int idx) {
    return mode_key(std::string(kXattr) + "_" + std::to_string(idx) + "_", mode);
}

// A whole number from decimal digits alone; none otherwise.
std::optional<int> digits_number(std::string_view s) {
    // Nine digits at most keep the value, and the next number after it, inside an int: 999999999
    // passes and ten digits are refused. Signs, blanks and suffixes such as "1_name" give none.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

// Expects ascending numbers, since the last one is taken for the largest. {1, 3} gives 4, so the
// gap at 2 stays; with no numbers counting starts at 1.
int next_of(const std::vector<int>& numbers) { return numbers.empty() ? 1 : numbers.back() + 1; }

QPushButton* small_button(QWidget* parent, const char* text, int chars) {
    QPushButton* button = make_button(parent, text);
    // Room for `chars` zeros in the button's own font plus a scaled margin, so the width follows
    // the font size.
    button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * chars + scale_px(16));
    return button;
}

// Hidden at once, deleted once control is back in the event loop (a row's own button may be the caller).
void drop_widget(QWidget* w) {
    // Null is accepted: the row may have been redrawn and deleted before the click reached its
    // handler.
    if (!w) return;
    w->hide();
    w->deleteLater();
}

void clear_frame(QWidget* frame) {
    if (!frame) return;
    // Direct children are enough, as a row takes its own entries and buttons with it. findChildren
    // returns a list of its own, so taking children out inside the loop does not disturb the walk.
    for (auto* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion is deferred, so the old row leaves the frame here already; otherwise it would
        // still be found under the same object names beside the rows drawn next.
        child->setParent(nullptr);
        drop_widget(child);
    }
}

QWidget* rows_frame(QWidget* parent) {
    auto* frame = new QWidget(parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(scale_px(2));
    return frame;
}

QLabel* note_label(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPointSize(app::ui_font_points(9));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #555;"));
    label->setWordWrap(true);
    label->setMaximumWidth(scale_px(720));
    return label;
}

}  // namespace

// Works on bytes: the wide comma and semicolon, three bytes each in UTF-8, become a plain comma
// first, and then the text is cut at ASCII separators, which do not occur inside a multi-byte
// character. "M11， M12;;M13" gives M11, M12 and M13. Order and duplicates are kept.
std::vector<std::string> split_pop_sku_list(std::string_view text) {
    std::string normal(text);
    for (const char* wide : {"，", "；"}) {
        for (size_t p = normal.find(wide); p != std::string::npos; p = normal.find(wide, p)) normal.replace(p, 3, ",");
    }
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&] {
        std::string t = text::trim(current);
        if (!t.empty()) parts.push_back(std::move(t));
        current.clear();
    };
    for (char c : normal) {
        if (c == ',' || c == ';' || c == '\n' || c == '\r') {
            flush();
        } else {
            current += c;
        }
    }
    // The last part has no separator behind it and would be lost without this call.
    flush();
    return parts;
}

PopSkuVariantsPage::PopSkuVariantsPage(PagesContext& context, QObject* parent) : QObject(parent), ctx_(context) {}

// What follows the prefix must be digits alone, so for a dimension's prefix the names ending in
// "name" and "tokens" drop out. "01" and "1" both read as 1, hence the removal of duplicates after
// sorting.
std::vector<int> PopSkuVariantsPage::numbers_after(const std::string& prefix) const {
    std::vector<int> numbers;
    for (const auto& name : ctx_.model.vars.names()) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (auto n = digits_number(std::string_view(name).substr(prefix.size()))) numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Null while the page of that mode has not been built, for an unknown group, and once the frame
// has been destroyed (the QPointer clears itself). Looking up with find adds no empty entries to
// the map.
QWidget* PopSkuVariantsPage::container(const std::string& mode, const std::string& group) const {
    auto m = _pop_variant_containers.find(mode);
    if (m == _pop_variant_containers.end()) return nullptr;
    auto g = m->second.find(group);
    return g == m->second.end() ? nullptr : g->second.data();
}

void PopSkuVariantsPage::create_pop_sku_variants_tab(QTabWidget& notebook, const std::string& mode) {
    QWidget* page = add_settings_page(notebook, "create_pop_sku_variants_tab", mode, ctx_.router);
    if (mode != "self") {
        QLabel* notice = new QLabel(QStringLiteral("本页仅「自营模式」生效；当前为其它模式时可忽略。"), page);
        QFont font(QStringLiteral("Microsoft YaHei UI"));
        font.setPointSize(app::ui_font_points(10));
        notice->setFont(font);
        column_of(page)->addWidget(notice);
        return;
    }
    SettingsModel& model = ctx_.model;
    // A reference into the map: the frames filed through it below are the ones container() finds
    // later.
    auto& groups = _pop_variant_containers[mode];

    // The flag carries the mode prefix and is what gets saved for the run; the mirror behind the
    // check box has a name without prefix.
    QCheckBox* enabled = flag_check_box(page, model, mode_key("pop_sku_variants_enabled", mode),
                                        "_pop_sku_variants_enabled_ui",
                                        "启用「POP 勾选 SKU 变种」步骤（阶段内已配置时执行）");
    column_of(page)->addWidget(enabled);
    column_of(page)->addWidget(note_label(page,
                                          "说明：固定四类（颜色/材质/尺寸/套餐）与下方自定义行，均须与页面勾选项「全文」或 title "
                                          "一致（大小写不敏感）；引擎只勾选未选中的项；页面上没有的值会跳过并记日志。"));

    auto group_box = [&](const QString& title) {
        auto* box = new QGroupBox(title, page);
        box->setFont(app::ui_font(9, true));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
        column_of(page)->addWidget(box);
        return box;
    };
    auto add_button = [&](QWidget* box, const char* text, const std::string& name, auto on_click) {
        QPushButton* button = make_button(box, text);
        button->setObjectName(qs(name));
        // The page object is the receiver, so clicks end with it. The handlers passed in hold
        // copies of the stem and mode, because they run long after this function and its loop
        // variables are gone.
        connect(button, &QPushButton::clicked, this, on_click);
        auto* row = new QHBoxLayout();
        row->addWidget(button);
        row->addStretch(1);
        static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
    };

    for (const auto& [label, stem_view] : app::POP_SKU_VARIANT_STEMS) {
        const std::string stem(stem_view);
        QGroupBox* box = group_box(qs(label));
        QWidget* rows = rows_frame(box);
        rows->setObjectName(qs("pop_rows__" + stem));
        box->layout()->addWidget(rows);
        // Filed before any row is built; _pop_sku_variant_build_row looks this frame up by stem.
        groups[stem] = rows;
        add_button(box, "➕ 添加一项", "pop_add__" + stem, [this, stem, mode] { _pop_sku_variant_add_row(stem, mode); });
    }

    QGroupBox* xattr = group_box(QStringLiteral("自定义 SKU 属性（如：内径 + 逐条添加 M11、M12）"));
    xattr->layout()->addWidget(note_label(
        xattr, "属性名：与店小秘里该 SKU 维度的标题一致或成为其子串（示例：内径）。规格：点击「添加规格」逐行填写，须与页面复选框"
               "文案或 title 一致（大小写不敏感）。不同类目维度名称不同，按刊登页实际填写即可。"));
    QWidget* xattr_rows = rows_frame(xattr);
    xattr_rows->setObjectName(QStringLiteral("pop_rows__pop_sku_xattr"));
    xattr->layout()->addWidget(xattr_rows);
    groups[kXattr] = xattr_rows;
    add_button(xattr, "➕ 添加一行自定义属性", "pop_add__pop_sku_xattr", [this, mode] { _pop_xattr_add_row(mode); });

    const std::string phone_stem(app::POP_SKU_PHONE_MODEL_STEM);
    QGroupBox* phone = group_box(QStringLiteral("适用手机机型（多选）"));
    auto* brand_row = new QHBoxLayout();
    brand_row->addWidget(plain_label(phone, "品牌（单选一页）：", 9));
    const std::string brand = mode_key("pop_sku_phone_brand", mode);
    // The brand is one plain setting without a number, so the refresh leaves it alone and the
    // bound entry follows a load by itself.
    brand_row->addWidget(bound_entry(phone, model.get_string_var(brand), brand, 48));
    brand_row->addStretch(1);
    static_cast<QVBoxLayout*>(phone->layout())->addLayout(brand_row);
    phone->layout()->addWidget(plain_label(phone, "机型（与中间列勾选项全文一致，可多项）：", 9));
    QWidget* phone_rows = rows_frame(phone);
    phone_rows->setObjectName(qs("pop_rows__" + phone_stem));
    phone->layout()->addWidget(phone_rows);
    groups[phone_stem] = phone_rows;
    add_button(phone, "➕ 添加一项机型", "pop_add__" + phone_stem,
               [this, phone_stem, mode] { _pop_sku_variant_add_row(phone_stem, mode); });

    // Comes last, when all frames are filed: it draws the rows for values already in the table.
    _refresh_pop_sku_variants_ui(mode);
}

// ---- Fixed dimensions and phone models ----

std::vector<int> PopSkuVariantsPage::_pop_sku_variant_var_indices(const std::string& stem, const std::string& mode) const {
    // The underscore after the stem matters: "self__pop_sku_color_" matches
    // "self__pop_sku_color_2" but not the old list "self__pop_sku_colors".
    return numbers_after(mode_key(stem + "_", mode));
}

int PopSkuVariantsPage::_pop_sku_variant_next_index(const std::string& stem, const std::string& mode) const {
    return next_of(_pop_sku_variant_var_indices(stem, mode));
}

// Rows that exist but are blank do not count, so a page with empty rows still lets the old list be
// taken over.
bool PopSkuVariantsPage::_any_pop_sku_indexed_nonempty(const std::string& stem, const std::string& mode) const {
    for (int n : _pop_sku_variant_var_indices(stem, mode)) {
        auto var = ctx_.model.vars.find(mode_key(stem + "_" + std::to_string(n), mode));
        if (var && var->is_string() && !text::is_blank(var->text())) return true;
    }
    return false;
}

// Writes no setting itself: the build creates it empty under the new number, so the next click
// already finds that number in use.
void PopSkuVariantsPage::_pop_sku_variant_add_row(const std::string& stem, const std::string& mode) {
    _pop_sku_variant_build_row(stem, _pop_sku_variant_next_index(stem, mode), mode);
}

// Serves stored and new values alike: get_string_var keeps the text of an existing setting and
// creates a missing one empty. The frame must exist, otherwise neither row nor setting is made.
void PopSkuVariantsPage::_pop_sku_variant_build_row(const std::string& stem, int index, const std::string& mode) {
    QWidget* frame = container(mode, stem);
    if (!frame) return;
    const std::string name = mode_key(stem + "_" + std::to_string(index), mode);
    auto* row = new QWidget(frame);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bound_entry(row, ctx_.model.get_string_var(name), name, kEntryWidth));
    QPushButton* remove = small_button(row, "删除", 6);
    remove->setObjectName(qs("remove__" + name));
    layout->addWidget(remove);
    layout->addStretch(1);
    frame->layout()->addWidget(row);
    // A refresh may delete the row while a handler still holds it; the guarded pointer then reads
    // null, which drop_widget accepts.
    QPointer<QWidget> row_ptr(row);
    connect(remove, &QPushButton::clicked, this,
            [this, stem, index, mode, row_ptr] { _pop_sku_variant_remove_row(stem, index, row_ptr, mode); });
}

void PopSkuVariantsPage::_pop_sku_variant_remove_row(const std::string& stem, int index, QWidget* row,
                                                     const std::string& mode) {
    // Erasing the setting is what removes the value for good; dropping the widget alone would
    // bring the row back at the next refresh. With 1, 2 and 3 in the table, removing 2 makes the
    // next new row 4, while removing 3 frees that number again.
    ctx_.model.vars.erase(mode_key(stem + "_" + std::to_string(index), mode));
    drop_widget(row);
}

// ---- Custom dimensions ----

std::vector<int> PopSkuVariantsPage::_pop_xattr_row_indices(const std::string& mode) const {
    // A dimension is known by its "_name" setting: "self__pop_sku_xattr_2_name" loses the prefix
    // and the five bytes of the suffix and leaves "2". Values whose dimension has no name setting
    // draw no row.
    std::vector<int> numbers;
    const std::string prefix = mode_key(std::string(kXattr) + "_", mode);
    for (const auto& name : ctx_.model.vars.names()) {
        if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - 5, 5, "_name") != 0) continue;
        if (auto n = digits_number(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 5))) {
            numbers.push_back(*n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

int PopSkuVariantsPage::_pop_xattr_next_index(const std::string& mode) const { return next_of(_pop_xattr_row_indices(mode)); }

std::vector<int> PopSkuVariantsPage::_pop_xattr_value_var_indices(int idx, const std::string& mode) const {
    return numbers_after(xattr_prefix(mode, idx));
}

int PopSkuVariantsPage::_pop_xattr_value_next_index(int idx, const std::string& mode) const {
    return next_of(_pop_xattr_value_var_indices(idx, mode));
}

void PopSkuVariantsPage::_pop_xattr_add_row(const std::string& mode) { _pop_xattr_build_row(_pop_xattr_next_index(mode), mode); }

// Builds the block from the outside in: the head with the name entry, then an indented frame with
// one line for each stored value. A newly added dimension starts without value lines.
void PopSkuVariantsPage::_pop_xattr_build_row(int idx, const std::string& mode) {
    QWidget* frame = container(mode, kXattr);
    if (!frame) return;
    const std::string prefix = xattr_prefix(mode, idx);
    auto* block = new QWidget(frame);
    block->setObjectName(qs(prefix + "block"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, scale_px(4));
    auto* head = new QHBoxLayout();
    QLabel* label = plain_label(block, "属性名", 9);
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) * 8);
    head->addWidget(label);
    // This entry also creates the name setting, by which _pop_xattr_row_indices recognises the
    // dimension, even while the name is still blank.
    head->addWidget(bound_entry(block, ctx_.model.get_string_var(prefix + "name"), prefix + "name", 16));
    QPushButton* add_value = make_button(block, "➕ 添加规格");
    add_value->setObjectName(qs(prefix + "add_value"));
    head->addWidget(add_value);
    head->addStretch(1);
    QPushButton* remove = small_button(block, "删除本维", 8);
    remove->setObjectName(qs("remove__" + prefix + "block"));
    head->addWidget(remove);
    column->addLayout(head);
    QWidget* values = rows_frame(block);
    values->layout()->setContentsMargins(scale_px(20), 0, 0, 0);
    column->addWidget(values);
    frame->layout()->addWidget(block);

    for (int i : _pop_xattr_value_var_indices(idx, mode)) _pop_xattr_build_value_row(idx, i, values, mode);
    QPointer<QWidget> values_ptr(values);
    QPointer<QWidget> block_ptr(block);
    // The number is worked out at the click, not when the block is built, so that repeated clicks
    // take 1, 2, 3 in turn. The guard matters here because the build writes into the frame at
    // once.
    connect(add_value, &QPushButton::clicked, this, [this, idx, mode, values_ptr] {
        if (values_ptr) _pop_xattr_build_value_row(idx, _pop_xattr_value_next_index(idx, mode), values_ptr, mode);
    });
    connect(remove, &QPushButton::clicked, this, [this, idx, mode, block_ptr] { _pop_xattr_remove_row(idx, block_ptr, mode); });
}

void PopSkuVariantsPage::_pop_xattr_build_value_row(int idx, int i, QWidget* values, const std::string& mode) {
    const std::string name = xattr_prefix(mode, idx) + std::to_string(i);
    auto* line = new QWidget(values);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = plain_label(line, "规格", 9);
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) * 6);
    layout->addWidget(label);
    layout->addWidget(bound_entry(line, ctx_.model.get_string_var(name), name), 1);
    QPushButton* remove = small_button(line, "删除", 4);
    remove->setObjectName(qs("remove__" + name));
    layout->addWidget(remove);
    values->layout()->addWidget(line);
    QPointer<QWidget> line_ptr(line);
    connect(remove, &QPushButton::clicked, this,
            [this, idx, i, mode, line_ptr] { _pop_xattr_remove_value_row(idx, i, line_ptr, mode); });
}

void PopSkuVariantsPage::_pop_xattr_remove_value_row(int idx, int i, QWidget* line, const std::string& mode) {
    // Takes out this value alone; the dimension keeps its name and its other values with their
    // numbers.
    ctx_.model.vars.erase(xattr_prefix(mode, idx) + std::to_string(i));
    drop_widget(line);
}

// Names are gathered first and erased after the scan, so the table does not change while its names
// are walked. What follows the prefix must be "name", "tokens" or a number; other names under the
// prefix stay.
void PopSkuVariantsPage::_pop_xattr_delete_all_vars_for_row(int idx, const std::string& mode) {
    const std::string prefix = xattr_prefix(mode, idx);
    std::vector<std::string> doomed;
    for (const auto& name : ctx_.model.vars.names()) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        if (rest == "name" || rest == "tokens" || digits_number(rest)) doomed.push_back(name);
    }
    for (const auto& name : doomed) ctx_.model.vars.erase(name);
}

void PopSkuVariantsPage::_pop_xattr_remove_row(int idx, QWidget* block, const std::string& mode) {
    _pop_xattr_delete_all_vars_for_row(idx, mode);
    drop_widget(block);
}

// ---- Refresh and migrations ----

void PopSkuVariantsPage::_refresh_pop_sku_variants_ui(const std::string& mode) {
    // Without the frame of the custom dimensions the page has not been built, and there is nothing
    // to draw into.
    if (mode != "self" || !container(mode, kXattr)) return;
    std::vector<std::string> stems;
    for (const auto& [label, stem] : app::POP_SKU_VARIANT_STEMS) stems.emplace_back(stem);
    stems.emplace_back(app::POP_SKU_PHONE_MODEL_STEM);
    for (const auto& stem : stems) {
        // Clearing loses no input, as the entries are bound to settings and the new rows read the
        // same settings again.
        clear_frame(container(mode, stem));
        for (int n : _pop_sku_variant_var_indices(stem, mode)) _pop_sku_variant_build_row(stem, n, mode);
    }
    _refresh_pop_xattr_ui(mode);
}

void PopSkuVariantsPage::_refresh_pop_xattr_ui(const std::string& mode) {
    QWidget* frame = container(mode, kXattr);
    if (!frame) return;
    // Runs before the rows are drawn, so that values split from a token list appear in the same
    // pass.
    _migrate_pop_sku_xattr_tokens_to_indexed(mode);
    clear_frame(frame);
    for (int idx : _pop_xattr_row_indices(mode)) _pop_xattr_build_row(idx, mode);
}

void PopSkuVariantsPage::_migrate_pop_sku_xattr_tokens_to_indexed(const std::string& mode) {
    for (int idx : _pop_xattr_row_indices(mode)) {
        // A numbered value, even a blank one, means the dimension already uses the new form; its
        // token list is then left as it is.
        if (!_pop_xattr_value_var_indices(idx, mode).empty()) continue;
        const std::string tokens_name = xattr_prefix(mode, idx) + "tokens";
        auto tokens = ctx_.model.vars.find(tokens_name);
        if (!tokens || text::is_blank(tokens->text())) continue;
        const auto parts = split_pop_sku_list(tokens->text());
        for (size_t k = 0; k < parts.size(); ++k) {
            ctx_.model.get_string_var(xattr_prefix(mode, idx) + std::to_string(k + 1))->set_text(parts[k]);
        }
        // The list goes once it is split. If it stayed, a user who removed all the values would
        // get them back at the next refresh.
        ctx_.model.vars.erase(tokens_name);
    }
}

void PopSkuVariantsPage::_migrate_pop_sku_legacy_after_load() {
    const std::string mode = "self";
    static constexpr std::pair<const char*, const char*> kLegacy[] = {{"pop_sku_colors", "pop_sku_color"},
                                                                       {"pop_sku_materials", "pop_sku_material"},
                                                                       {"pop_sku_sizes", "pop_sku_size"},
                                                                       {"pop_sku_packages", "pop_sku_package"},
                                                                       {"pop_sku_phone_models", "pop_sku_phone_model"}};
    for (const auto& [legacy, stem] : kLegacy) {
        // One numbered setting with text is enough to leave the old list unused. The list itself
        // stays in the table, so this check is what keeps a later call from writing over edited
        // values.
        if (_any_pop_sku_indexed_nonempty(stem, mode)) continue;
        auto list = ctx_.model.vars.find(mode_key(legacy, mode));
        if (!list || text::is_blank(list->text())) continue;
        const auto parts = split_pop_sku_list(list->text());
        for (size_t k = 0; k < parts.size(); ++k) {
            // Numbering starts at 1 and writes over blank settings there: "红,蓝" fills
            // "self__pop_sku_color_1" and "self__pop_sku_color_2".
            ctx_.model.get_string_var(mode_key(std::string(stem) + "_" + std::to_string(k + 1), mode))->set_text(parts[k]);
        }
    }
}

}  // namespace quorrel::settings_pages
