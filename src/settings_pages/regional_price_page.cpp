/*
 * Builds the regional price tab for a mode and turns a pasted price table into percentages
 * relative to the price in the Russian column. The tab is a grid with one direction and one
 * percentage per country, held in string variables that the widgets are bound to, while the
 * lasting setting is a JSON object from country code to {pct, subtract}. Building the tab reads
 * that JSON into the rows, and the sync method writes the rows back into it. A paste goes through
 * the parser, then the rows, then the sync. Edits typed into the grid reach the JSON setting only
 * when the sync runs.
 */
#include "settings_pages/regional_price_page.h"

#include "app/lazy_popup_combo.h"
#include "app/settings_binding.h"
#include "app/ui_scale.h"
#include "app/wheel_router.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "pricing/money.h"
#include "pricing/regional_price_countries.h"
#include "settings_pages/page_widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace quorrel::settings_pages {

using app::scale_px;
using pricing::format_decimals;
using pricing::round_decimals;

namespace {

// These two texts are the combo box items and also the values held in the direction variables, so
// loading and syncing compare against them. The stored JSON keeps only a boolean.
constexpr const char* kAdd = "增加";
constexpr const char* kSubtract = "减少";
constexpr int kColumns = 4;

// The mode is part of the name so that the same country on two modes' pages has separate
// variables. The name also serves as the widget's object name.
std::string dir_var_name(const std::string& mode, std::string_view code) {
    return "_regional_dir__" + mode + "__" + std::string(code);
}
std::string pct_var_name(const std::string& mode, std::string_view code) {
    return "_regional_pct__" + mode + "__" + std::string(code);
}

// Commas count as thousands separators: "1,234.50" becomes "1234.50" before it is parsed.
std::string without_commas(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ',') out += c;
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) { return text::split(line, "\t"); }

// The one place that builds a stored record, so paste and sync produce the same shape. pct is a
// magnitude and the sign lives in subtract.
Json adjustment(double pct, bool subtract) {
    Json a = Json::object();
    a["pct"] = pct;
    a["subtract"] = subtract;
    return a;
}

}  // namespace

// NaN is passed as the fallback so that unreadable text can be told apart from a real 0. Blank
// text, NaN and infinities give none; zero and negative numbers are returned, and callers apply
// their own range check.
std::optional<double> parse_decimal_text(std::string_view text) {
    const std::string t = text::trim(text);
    if (t.empty()) return std::nullopt;
    const double v = config::parse_config_float(Json(t), std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Accepts a boolean, the number 1, or exactly "true", "True" or "1". Anything else, including a
// missing value that arrives as null, means an increase.
bool is_subtract_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() == 1.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s == "true" || s == "True" || s == "1";
    }
    return false;
}

// Returns either the adjustments with a summary, or no adjustments with the reason as the message.
// The first non-blank line is the header and the second is the only price row used; further rows
// are ignored. A table whose prices all equal the base still succeeds, with an empty object.
RegionalPasteResult _parse_regional_price_table_to_adjustments(std::string_view text) {
    // Line ends are unified first, so "a\r\nb" and "a\rb" both become "a\nb" and the split below
    // needs only one separator.
    std::string normal;
    normal.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normal += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normal += text[i];
        }
    }
    std::vector<std::string> lines;
    for (auto& line : text::split(normal, "\n")) {
        if (!text::is_blank(line)) lines.push_back(line);
    }
    if (lines.size() < 2) return {std::nullopt, "需要至少包含表头行和一行 SKU 数据"};

    // Column positions are kept with the codes because unrecognised header cells, such as an
    // article column, are skipped but still take up a position in the price row.
    std::vector<std::pair<size_t, std::string>> columns;  // column, code
    const auto header = split_tabs(lines[0]);
    for (size_t c = 0; c < header.size(); ++c) {
        if (auto code = pricing::regional_price_code_for_name(text::trim(header[c]))) columns.emplace_back(c, *code);
    }
    if (columns.empty()) return {std::nullopt, "未识别到国家列，请确认表头与国家名称一致"};
    std::optional<size_t> base_col;
    for (const auto& [c, code] : columns) {
        if (code == "RU") {
            base_col = c;
            break;
        }
    }
    if (!base_col) return {std::nullopt, "未找到「俄罗斯」列，无法确定基准价"};

    const auto row = split_tabs(lines[1]);
    // The price row may have fewer cells than the header, so the index is checked before the base
    // is read.
    if (*base_col >= row.size()) return {std::nullopt, "第一行缺少俄罗斯价格"};
    const auto base = parse_decimal_text(without_commas(text::trim(row[*base_col])));
    if (!base) return {std::nullopt, "第一行「俄罗斯」价格无效"};
    // The base is a divisor below, so zero has to be refused here.
    if (*base <= 0) return {std::nullopt, "第一行「俄罗斯」价格须大于 0"};

    // Later columns of the same country replace earlier ones; the map keeps first-seen order.
    Json map = Json::object();
    for (const auto& [c, code] : columns) {
        // The base column gets no percentage of its own, and a row that ends early simply leaves
        // the remaining countries out.
        if (c == *base_col || c >= row.size()) continue;
        const auto price = parse_decimal_text(without_commas(text::trim(row[c])));
        // A price that is unreadable, not positive or within 0.005 of the base leaves its country
        // without an entry instead of failing the whole paste.
        if (!price || *price <= 0 || std::fabs(*price - *base) < 0.005) continue;
        const bool subtract = *price < *base;
        // With a base of 80, a price of 60 gives (1 - 60/80) * 100 = 25 with subtract set, and a
        // price of 100 gives (100/80 - 1) * 100 = 25 without it.
        const double pct = round_decimals(subtract ? (1 - *price / *base) * 100 : (*price / *base - 1) * 100, 2);
        // A small difference on a large base can round to 0: 10000.20 against 10000 is 0.002 %,
        // which becomes 0.00 and is dropped.
        if (!(pct > 0)) continue;
        map[code] = adjustment(pct, subtract);
    }

    // The row's first cell, cut to 40 characters, is quoted in the summary so the user can see
    // which row was used.
    const std::string hint = row.empty() ? "" : text::char_prefix(text::trim(row[0]), 40);
    std::string summary = "基准价 " + format_decimals(*base, 2) + "（俄罗斯列）";
    if (!hint.empty()) summary += " · " + hint;
    summary += "，填入 " + std::to_string(map.size()) + " 国比例（俄罗斯留空）";
    return {std::move(map), std::move(summary)};
}

RegionalPricePage::RegionalPricePage(PagesContext& context, QObject* parent) : QObject(parent), ctx_(context) {}

// The order matters: the mode's widgets are recorded before the subscription that looks them up,
// and the rows exist before the stored adjustments are loaded into them. The closing call sets the
// template field's initial state.
void RegionalPricePage::create_regional_price_config_tab(QTabWidget& notebook, const std::string& mode) {
    SettingsModel& model = ctx_.model;
    QWidget* page = add_settings_page(notebook, "create_regional_price_config_tab", mode, ctx_.router);

    auto mode_var = mode_string_var(model, "regional_price_mode", mode, "direct_quote");
    QHBoxLayout* row = add_row(page);
    row->addWidget(plain_label(page, "调价方式:", 9, true));
    radio_choices(row, mode_var, mode_key("regional_price_mode", mode),
                  {{"direct_quote", "直接报价"}, {"template", "引用模板"}});
    row->addStretch(1);

    row = add_row(page);
    const std::string template_setting = mode_key("regional_price_template_name", mode);
    QLineEdit* template_entry =
        add_labeled_entry(row, "模板名称:", mode_string_var(model, "regional_price_template_name", mode), template_setting, 24);
    row->addWidget(grey_label(page, "店小秘区域调价模板名称（如 美1.0）；留空则跳过"));
    row->addStretch(1);
    _regional_price_ui[mode] = ModeUi{template_entry, mode_var};
    // A click and a load both write the variable, so the field's state follows every write.
    QPointer<RegionalPricePage> self(this);
    // The guarded pointer makes a write that arrives after this object is destroyed do nothing.
    mode_var->subscribe([self, mode](const app::SettingVar&) {
        if (self) self->_on_regional_price_mode_changed(mode);
    });

    grey_note(page,
              "直接报价：Choice/POP 半托管须用此方式；填写比例的国家按增减方向相对各 SKU 零售价计算报价，未填比例的国家按 SKU "
              "原价填充；快速填入比例时以粘贴表「俄罗斯」列价格为基准（俄罗斯本身不填比例）。\n"
              "引用模板：在店小秘区域调价下拉搜索并选择已保存模板；适用于非 Choice/POP 或偏好预配置模板的场景。");

    row = add_row(page);
    QPushButton* paste = make_button(page, "快速填入比例");
    paste->setObjectName(QString::fromStdString("regional_paste__" + mode));
    QPushButton* clear = make_button(page, "清空比例");
    clear->setObjectName(QString::fromStdString("regional_clear__" + mode));
    row->addWidget(paste);
    row->addWidget(clear);
    row->addWidget(grey_label(page, "粘贴店小秘/Excel 区域调价表（以俄罗斯列为基准，多 SKU 取第一行）"));
    row->addStretch(1);
    connect(paste, &QPushButton::clicked, this, [this, mode] { _regional_price_paste_fill_dialog(mode); });
    connect(clear, &QPushButton::clicked, this, [this, mode] { _regional_price_clear_pcts(mode); });

    // The country grid in a scrolling area of its own, 420 px high.
    auto* area = new QScrollArea(page);
    area->setObjectName(QString::fromStdString("regional_grid__" + mode));
    area->setFixedHeight(scale_px(420));
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* grid_frame = new QWidget(area);
    auto* grid = new QGridLayout(grid_frame);
    grid->setContentsMargins(scale_px(4), scale_px(4), scale_px(4), scale_px(4));
    for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
    area->setWidget(grid_frame);
    column_of(page)->addWidget(area);
    (ctx_.router ? *ctx_.router : app::app_wheel_router()).register_canvas(area);

    // Rows left from an earlier build of the same mode are dropped, so the list matches the grid
    // being built now.
    auto& rows = _regional_price_rows[mode];
    rows.clear();
    int i = 0;
    for (const auto& country : pricing::REGIONAL_PRICE_COUNTRIES()) {
        const std::string code(country.code);
        const std::string_view name_view = country.name;
        // Layouts only inside a cell: the grid holds 115 of them, and every widget costs at each theme change.
        QWidget* cell = grid_frame;
        auto* cell_column = new QVBoxLayout();
        cell_column->setContentsMargins(scale_px(2), scale_px(2), scale_px(2), scale_px(2));
        cell_column->addWidget(plain_label(cell, name_view, 9));
        auto* line = new QHBoxLayout();
        cell_column->addLayout(line);

        const std::string dir_name = dir_var_name(mode, code);
        const std::string pct_name = pct_var_name(mode, code);
        auto dir = model.get_string_var(dir_name, kAdd);
        auto pct = model.get_string_var(pct_name, "");
        auto* combo = new app::LazyPopupComboBox(cell);
        combo->setObjectName(QString::fromStdString(dir_name));
        combo->addItems({QString::fromUtf8(kAdd), QString::fromUtf8(kSubtract)});
        app::bind_combo_box(combo, dir);
        line->addWidget(combo);
        QLineEdit* entry = bound_entry(cell, pct, pct_name, 7);
        // Leaving the field triggers the rounding in eventFilter.
        entry->installEventFilter(this);
        line->addWidget(entry);
        line->addWidget(plain_label(cell, "%", 9));
        line->addStretch(1);
        // Cells fill left to right, four to a row: the sixth country (i = 5) lands in row 1,
        // column 1, counting from 0.
        grid->addLayout(cell_column, i / kColumns, i % kColumns);
        rows.emplace_back(code, Row{std::string(name_view), dir, pct});
        ++i;
    }

    // Loading goes through the row variables, and the bound widgets follow them.
    _apply_regional_price_adjustments_from_config(
        mode, mode_string_var(model, "regional_price_adjustments", mode, "{}")->value());
    _on_regional_price_mode_changed(mode);
}

bool RegionalPricePage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (auto* entry = qobject_cast<QLineEdit*>(watched)) {
            // The field's object name is the key to its variable, so the two must stay identical
            // or the rounding silently stops.
            if (auto var = ctx_.model.vars.find(entry->objectName().toStdString())) _regional_price_normalize_pct(*var);
        }
    }
    // The event is passed on, so the line edit still does its own focus handling.
    return QObject::eventFilter(watched, event);
}

// The template name can be edited only when the trimmed mode is exactly "template"; any other
// value disables the field. A mode whose page has not been built is ignored.
void RegionalPricePage::_on_regional_price_mode_changed(const std::string& mode) {
    auto it = _regional_price_ui.find(mode);
    if (it == _regional_price_ui.end() || !it->second.template_entry || !it->second.mode_var) return;
    it->second.template_entry->setEnabled(text::trim(it->second.mode_var->text()) == "template");
}

// Rounds a readable percentage to two decimals, so 7.128 becomes 7.13. Blank or unreadable text
// stays as typed, and the sign is not checked here; the sync leaves out values that are not above
// 0.
void RegionalPricePage::_regional_price_normalize_pct(app::SettingVar& pct) {
    const std::string text = pct.text();
    if (text::is_blank(text)) return;
    if (auto v = parse_decimal_text(text)) pct.set_text(format_decimals(round_decimals(*v, 2), 2));
}

// Only the percentages are emptied; the directions stay as chosen, and the stored JSON is
// unchanged until the next sync.
void RegionalPricePage::_regional_price_clear_pcts(const std::string& mode) {
    auto it = _regional_price_rows.find(mode);
    if (it == _regional_price_rows.end()) return;
    for (auto& [code, row] : it->second) row.pct->set_text("");
}

// Makes the grid mirror the given object, replacing what was there. Codes without a row are
// ignored.
void RegionalPricePage::fill_rows(const std::string& mode, const Json& adjustments) {
    auto it = _regional_price_rows.find(mode);
    if (it == _regional_price_rows.end()) return;
    // Resetting first means that a country absent from the object, or one with an unusable entry,
    // ends up blank with the increase direction instead of keeping its old value.
    for (auto& [code, row] : it->second) {
        row.dir->set_text(kAdd);
        row.pct->set_text("");
    }
    if (!adjustments.is_object()) return;
    for (auto& [code, row] : it->second) {
        auto member = adjustments.find(code);
        if (member == adjustments.end() || !member->is_object()) continue;
        const Json raw_pct = member->value("pct", Json());
        // A missing or null pct stays 0 and is dropped by the range check below. Numeric text such
        // as "5" is accepted as well as a number.
        double pct = 0;
        if (raw_pct.is_number()) {
            pct = raw_pct.get<double>();
        } else if (raw_pct.is_string()) {
            auto v = parse_decimal_text(raw_pct.get_ref<const std::string&>());
            if (!v) continue;
            pct = *v;
        } else if (!raw_pct.is_null()) {
            continue;
        }
        pct = round_decimals(pct, 2);
        if (!(pct > 0) || !std::isfinite(pct)) continue;
        row.dir->set_text(is_subtract_value(member->value("subtract", Json())) ? kSubtract : kAdd);
        row.pct->set_text(format_decimals(pct, 2));
    }
}

// The setting may be a JSON object or a string containing one. Blank, unparsable or non-object
// input becomes an empty object, which clears the grid.
void RegionalPricePage::_apply_regional_price_adjustments_from_config(const std::string& mode, const Json& stored) {
    Json map = Json::object();
    if (stored.is_object()) {
        map = stored;
    } else if (stored.is_string() && !text::is_blank(stored.get_ref<const std::string&>())) {
        auto parsed = json::parse(stored.get_ref<const std::string&>());
        if (parsed && parsed->is_object()) map = std::move(*parsed);
    }
    fill_rows(mode, map);
}

// Writes the rows of each mode whose page has been built; a mode without rows keeps its stored
// setting untouched.
void RegionalPricePage::_sync_regional_price_adjustments_vars() {
    for (auto& [mode, rows] : _regional_price_rows) {
        Json map = Json::object();
        for (auto& [code, row] : rows) {
            const auto v = parse_decimal_text(row.pct->text());
            // A blank or unreadable percentage is left out of the JSON, while its text stays
            // visible in the field.
            if (!v) continue;
            const double pct = round_decimals(*v, 2);
            if (!(pct > 0)) continue;
            // The field is rewritten with the rounded value so that it shows the number being
            // stored.
            row.pct->set_text(format_decimals(pct, 2));
            std::string dir = text::trim(row.dir->text());
            // A blank direction counts as an increase. Two other spellings of the decrease
            // direction are accepted besides the combo box text.
            if (dir.empty()) dir = kAdd;
            map[code] = adjustment(pct, dir == kSubtract || dir == "subtract" || dir == "减");
        }
        // The object is written on one line with non-ASCII kept. With no usable percentages it is
        // "{}", which overwrites earlier adjustments.
        mode_string_var(ctx_.model, "regional_price_adjustments", mode, "{}")->set_text(map.dump(-1, ' ', false));
    }
}

// The dialog lives on the stack and exec() blocks until it closes, so the button handler can hold
// a reference to it.
void RegionalPricePage::_regional_price_paste_fill_dialog(const std::string& mode) {
    QDialog dialog(ctx_.dialog_parent);
    dialog.setObjectName(QStringLiteral("regional_price_paste_dialog"));
    dialog.setWindowTitle(QStringLiteral("快速填入区域调价比例"));
    dialog.setModal(true);
    dialog.resize(scale_px(720), scale_px(420));
    auto* column = new QVBoxLayout(&dialog);
    auto* note = new QLabel(QStringLiteral("粘贴店小秘/Excel 复制的区域调价表（Tab 分隔）。\n"
                                           "以「俄罗斯」列价格为基准计算比例（俄罗斯不填）；多 SKU 时仅取第一行。"),
                            &dialog);
    note->setFont(app::ui_font(9));
    column->addWidget(note);
    auto* box = new QPlainTextEdit(&dialog);
    box->setObjectName(QStringLiteral("regional_price_paste_text"));
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics metrics(box->font());
    box->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('0')) * 84, metrics.lineSpacing() * 16);
    column->addWidget(box, 1);
    auto* buttons = new QHBoxLayout();
    QPushButton* fill = make_button(&dialog, "解析并填入");
    QPushButton* cancel = make_button(&dialog, "取消");
    buttons->addStretch(1);
    buttons->addWidget(fill);
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(fill, &QPushButton::clicked, &dialog, [this, &dialog, box, mode] {
        const auto result = _parse_regional_price_table_to_adjustments(box->toPlainText().toStdString());
        // A failed parse leaves the dialog open with the pasted text and the grid unchanged, so
        // the user can correct it and try again.
        if (!result.adjustments) {
            ctx_.prompter.show_warning("无法解析", result.message);
            return;
        }
        // The rows must be filled before the sync, which reads them to build the JSON. A
        // successful paste replaces the mode's whole grid, including percentages entered by hand.
        fill_rows(mode, *result.adjustments);
        _sync_regional_price_adjustments_vars();
        ctx_.prompter.show_info("已填入", result.message);
        dialog.accept();
    });
    dialog.exec();
}

}  // namespace quorrel::settings_pages
