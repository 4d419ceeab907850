/*
 * Builds the price pages of the modes and works out the sample prices shown on them. The builders
 * create the settings with their defaults, bind widgets to them and file the rows that are shown
 * or hidden later in maps keyed by mode. The switching methods read those maps and return when
 * their entry is missing, so an entry has to be filed before the first call. Watches on the
 * settings run the same methods after a write, which gives a click and a load one path. The
 * previews read the settings back, resolve the price tier, hand the numbers to the pricing
 * functions and put the outcome on a label. After a load, _refresh_price_adjust_ui redraws the
 * fixed-price rows and tier panels.
 */
#include "settings_pages/price_pages.h"

#include "app/lazy_popup_combo.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "pricing/money.h"
#include "pricing/retail_prices.h"
#include "pricing/semi_hosted.h"
#include "pricing/wuyou_shipping.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/price_tier_panels.h"
#include "settings_pages/sku_code_panel.h"
#include "sku/fixed_price_rows.h"
#include "sku/sku_classification.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorrel::settings_pages {

namespace tiers = smt_price_tier_gui;
using app::scale_px;

namespace {

constexpr const char* RESULT_COLOUR = "#0066CC";
constexpr const char* INVALID_COLOUR = "#AA3333";
constexpr const char* ERROR_COLOUR = "red";

// A setting text as a number: finite decimals only.
std::optional<double> number_of(const std::string& text) {
    // NaN as the fallback tells a failed parse from a real 0. Callers that can live with a default
    // add value_or; the others report the bad text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double v = config::parse_config_float(Json(text), nan);
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Codes are compared in this form, so " Fixed_Price " counts as "fixed_price".
std::string lower_trim(std::string_view s) { return text::to_lower(text::trim(s)); }

// A whole number written in full (optional sign); none for anything else.
std::optional<long long> whole_number(std::string_view raw) {
    // " +12 " gives 12; "12a", "1.5", "+" and "+-5" give none. A number too large for the type is
    // cut to the type's limit instead of being refused, so that the caller's upper bound still
    // applies to it.
    const std::string t = text::trim(raw);
    std::string_view sv = t;
    // from_chars takes a minus but no plus, so the plus is removed beforehand; the last check
    // below uses the uncut text to refuse "+-5".
    if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
    if (sv.empty()) return std::nullopt;
    long long n = 0;
    auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), n);
    if (ec == std::errc::result_out_of_range) {
        // from_chars also reports out of range for a long number with other characters behind it,
        // so the whole text is checked for digits before it counts as a number.
        bool digits = true;
        for (std::size_t i = sv.front() == '-' ? 1 : 0; i < sv.size(); ++i) digits = digits && sv[i] >= '0' && sv[i] <= '9';
        if (digits) return sv.front() == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        return std::nullopt;
    }
    if (ec != std::errc() || end != sv.data() + sv.size() || (t.front() == '+' && sv.front() == '-')) return std::nullopt;
    return n;
}

QHBoxLayout* labelled_row(QWidget* parent, std::string_view label, QWidget** row_widget = nullptr) {
    // The row sits in a widget of its own, reached through row->parentWidget(). Callers create the
    // row's other widgets under that parent, so that hiding the row hides them too.
    QHBoxLayout* row = add_row(parent, row_widget);
    row->addWidget(plain_label(row->parentWidget(), label, 9, true));
    return row;
}

void set_label(QLabel* label, const std::string& text, const char* colour) {
    // Replaces both text and style, so a label that last showed an error in red returns to the
    // colour of the new message.
    label->setText(qs(text));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void set_visible(QWidget* w, bool on) {
    // Null is accepted: a frame may have no such row for a mode, or its widget may be gone.
    if (w) w->setVisible(on);
}

// The first part is what the setting stores and what the previews compare with, the second is what
// the user sees. Labels may change freely; a changed code would leave stored settings without a
// checked button.
const std::vector<Choice> ADJUST_TYPES = {{"fixed", "固定金额"}, {"percent", "百分比"}, {"fixed_price", "自定义价格"}};
const std::vector<Choice> DIRECTIONS = {{"add", "增加"}, {"subtract", "减少"}};
constexpr std::string_view VALUE_HINT = "（固定金额单位: 元；百分比单位: %）";
constexpr std::string_view DIRECTION_HINT = "（固定金额/百分比：增加=采集价+金额或×(1+%)；减少=采集价−金额或×(1−%)）";
constexpr std::string_view REGIONAL_NOTE = "区域调价请在「🌍 区域调价」页配置（直接报价或引用模板）。";
constexpr std::string_view SKU1_HINT = "请先配置 SKU 1 自定义价格";

// The adjustment rows of one calculator: the type, value and direction rows.
struct AdjustRows {
    QWidget* type_row = nullptr;
    QWidget* value_row = nullptr;
    QWidget* direction_row = nullptr;
};

// Takes the setting names without mode prefix and returns the three rows, so the caller can hide
// them by adjustment type. The defaults, a fixed amount of 0 to add, leave the collected price as
// it is.
AdjustRows add_adjust_rows(SettingsModel& model, QWidget* frame, const std::string& mode, const std::string& type_key,
                           const std::string& value_key, const std::string& direction_key) {
    AdjustRows rows;
    QHBoxLayout* row = labelled_row(frame, "调整方式:", &rows.type_row);
    radio_choices(row, mode_string_var(model, type_key, mode, "fixed"), mode_key(type_key, mode), ADJUST_TYPES);
    row->addStretch(1);
    row = labelled_row(frame, "调整数值:", &rows.value_row);
    row->addWidget(bound_entry(row->parentWidget(), mode_string_var(model, value_key, mode, "0"), mode_key(value_key, mode), 10));
    row->addWidget(grey_label(row->parentWidget(), VALUE_HINT));
    row->addStretch(1);
    row = labelled_row(frame, "调整方向:", &rows.direction_row);
    radio_choices(row, mode_string_var(model, direction_key, mode, "add"), mode_key(direction_key, mode), DIRECTIONS);
    row->addWidget(grey_label(row->parentWidget(), DIRECTION_HINT));
    row->addStretch(1);
    return rows;
}

// The count text a fixed-price row container was last drawn for.
constexpr const char* kDrawnCountProperty = "drawn_count";

// The "固定价格配置" frame of one list; returns the frame and its row container.
std::pair<QGroupBox*, QWidget*> add_fixed_price_frame(SettingsModel& model, QWidget* page, const std::string& mode,
                                                      const std::string& key_prefix, std::string_view remaining_hint,
                                                      std::function<void()> apply) {
    // Returns with an empty container: `apply` draws the rows. It finds the container through the
    // caller's map, so the caller has to file the returned pair before `apply` can have an effect.
    QGroupBox* frame = titled_frame(page, "固定价格配置");
    frame->setObjectName(qs(mode_key(key_prefix + "fixed_price_frame", mode)));
    QHBoxLayout* row = labelled_row(frame, "预设SKU数量:");
    const std::string count_key = key_prefix + "fixed_price_sku_count";
    const SettingVarPtr count_var = mode_string_var(model, count_key, mode, "3");
    QLineEdit* count = bound_entry(row->parentWidget(), count_var, mode_key(count_key, mode), 6);
    row->addWidget(count);
    QPushButton* button = make_button(row->parentWidget(), "应用");
    button->setObjectName(qs(mode_key(count_key, mode) + "_apply"));
    // The frame is the receiver, so the connection ends with it. The button redraws even when the
    // count is unchanged.
    QObject::connect(button, &QPushButton::clicked, frame, apply);
    row->addWidget(button);
    row->addStretch(1);
    auto* container = new QWidget(frame);
    container->setObjectName(qs(mode_key(key_prefix + "fixed_price_sku_container", mode)));
    column_of(container);
    column_of(frame)->addWidget(container);
    // A run prices as many rows as the count says, so the rows follow the count once its edit
    // ends, 应用 or not. Queued: the click that ended the edit reaches its widget first.
    QObject::connect(count, &QLineEdit::editingFinished, container, [container, count_var, apply] {
        // Leaving the entry also ends an edit, with or without a change. If the rows already match
        // the count text they stay, so merely passing through the entry does not rebuild them.
        if (container->property(kDrawnCountProperty).toString() == qs(count_var->text())) return;
        // The container is the timer's context: if the page is gone before the timer fires, the
        // call is dropped.
        QTimer::singleShot(0, container, apply);
    });
    // One price for the SKUs beyond the preset count. It lies outside the container, so redrawing
    // the rows does not touch it.
    const std::string remaining = key_prefix + "fixed_price_remaining";
    row = labelled_row(frame, "剩余SKU价格:");
    row->addWidget(bound_entry(row->parentWidget(), mode_string_var(model, remaining, mode, "0"), mode_key(remaining, mode), 10));
    row->addWidget(grey_label(row->parentWidget(), remaining_hint));
    row->addStretch(1);
    return {frame, container};
}

// Step 3 of the previews: one list's rows for its count.
void rebuild_fixed_price_rows(SettingsModel& model, QWidget* container, const std::string& mode,
                              const std::string& key_prefix) {
    // Null when the frame was filed without a container or the container has been destroyed.
    if (!container) return;
    // The count's edit ends when the user clicks into one of these rows, and the redraw follows
    // that click: the row clicked keeps the focus (its new entry, with the cursor where it was),
    // so that what is typed next lands in it.
    int focused_row = -1;
    int cursor = 0;
    // The container's direct child widgets are the rows in the order they were made, so position i
    // belongs to SKU i + 1. Another widget placed directly in the container would shift this
    // count.
    const QList<QWidget*> drawn = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The window is asked for its focus widget, and the answer counts if it is a line entry inside
    // one of the rows; focus elsewhere leaves focused_row at -1.
    if (QWidget* focus = container->window()->focusWidget(); auto* entry = qobject_cast<QLineEdit*>(focus)) {
        for (int i = 0; i < drawn.size(); ++i) {
            if (!drawn[i]->isAncestorOf(entry)) continue;
            focused_row = i;
            cursor = entry->cursorPosition();
        }
    }
    // Deleted at once, not deferred, so the new rows come into an empty container. A call made
    // directly from a signal of an entry inside these rows would delete the sender; the count
    // entry and its button lie outside them.
    for (QWidget* child : drawn) delete child;
    // The run prices SKUs from the rows shown here (the count read the same way); rows above
    // the count stay stored and come back when the count is raised.
    auto count_var = mode_string_var(model, key_prefix + "fixed_price_sku_count", mode, "3");
    // The number of rows is taken from the text as typed; the corrections below change what the
    // entry shows and what is saved.
    const int rows = sku::fixed_price_row_count(count_var->text());
    // Text that is no whole number becomes the default count, and a number above the limit becomes
    // the limit, also one too long for the type, since whole_number cuts it to the largest value.
    // Numbers below the limit stay as typed, zero and negative ones included.
    if (const auto n = whole_number(count_var->text()); !n) {
        count_var->set_text(std::to_string(sku::DEFAULT_FIXED_PRICE_ROWS));
    } else if (*n > sku::MAX_FIXED_PRICE_ROWS) {
        count_var->set_text(std::to_string(sku::MAX_FIXED_PRICE_ROWS));
    }
    for (int i = 0; i < rows; ++i) {
        // Rows count from 1 in the setting names: with the prefix "template_" the first is
        // "template_fixed_price_sku_1". The default of 0 applies to a row without a setting; a
        // stored price is kept.
        const std::string key = key_prefix + "fixed_price_sku_" + std::to_string(i + 1);
        QHBoxLayout* row = labelled_row(container, "SKU " + std::to_string(i + 1) + " 价格:");
        QLineEdit* entry = bound_entry(row->parentWidget(), mode_string_var(model, key, mode, "0"), mode_key(key, mode), 10);
        row->addWidget(entry);
        row->addStretch(1);
        // If the new count is too small for the row that had the focus, the focus is not set
        // again.
        if (i == focused_row) {
            entry->setFocus(Qt::MouseFocusReason);
            entry->setCursorPosition(cursor);
        }
    }
    // Set after the correction, so the property holds the count as the entry now shows it. Taken
    // earlier, it would differ from the corrected text and cause another redraw when the edit ends
    // next.
    container->setProperty(kDrawnCountProperty, qs(count_var->text()));
}

struct ClassificationUi {
    QComboBox* type_combo = nullptr;
    QComboBox* unit_combo = nullptr;
    SettingVarPtr type_var;
    SettingVarPtr unit_var;
};

// A code outside the list shows the label of code "1", without changing the setting.
std::string type_label_of(const std::string& code) {
    for (const auto& [label, c] : sku_classification_types())
        if (c == text::trim(code)) return label;
    return "单品单件";
}

// An unknown code shows the default unit's label; the text is empty only if the default itself is
// missing from the list.
std::string unit_label_of(const std::string& code) {
    for (const auto& [label, c] : sku_classification_units())
        if (c == text::trim(code)) return label;
    for (const auto& [label, c] : sku_classification_units())
        if (c == DEFAULT_SKU_UNIT_CODE) return label;
    return "";
}

// The SKU classification rows over "<key_prefix>sku_classification_*": the combos show labels,
// the settings hold codes; every write of the type or unit (a load included) redraws them.
ClassificationUi add_classification(SettingsModel& model, QWidget* frame, const std::string& mode,
                                    const std::string& key_prefix) {
    ClassificationUi ui;
    const std::string type_key = key_prefix + "sku_classification_type";
    const std::string count_key = key_prefix + "sku_classification_count";
    const std::string unit_key = key_prefix + "sku_classification_unit";
    // Creates the four settings before the widgets. The input flag has no widget here: show_type
    // below derives it from the type.
    ui.type_var = mode_string_var(model, type_key, mode, "1");
    auto count_var = mode_string_var(model, count_key, mode, "1");
    auto input_var = mode_string_var(model, key_prefix + "sku_classification_input_enabled", mode);
    ui.unit_var = mode_string_var(model, unit_key, mode, DEFAULT_SKU_UNIT_CODE);

    QHBoxLayout* row = labelled_row(frame, "分类类型:");
    ui.type_combo = new app::LazyPopupComboBox(row->parentWidget());
    // The combo is tied to its setting by hand, through the handlers below, and still carries the
    // setting's full name like a bound widget.
    ui.type_combo->setObjectName(qs(mode_key(type_key, mode)));
    ui.type_combo->setFont(app::ui_font(9));
    for (const auto& [label, code] : sku_classification_types()) ui.type_combo->addItem(qs(label));
    row->addWidget(ui.type_combo);
    row->addStretch(1);
    row = labelled_row(frame, "数量:");
    QLineEdit* count = bound_entry(row->parentWidget(), count_var, mode_key(count_key, mode), 6);
    row->addWidget(count);
    row->addWidget(grey_label(row->parentWidget(), "（单品单件固定为1；同款多件/混合套装须>1）"));
    row->addStretch(1);
    row = labelled_row(frame, "计量单位:");
    ui.unit_combo = new app::LazyPopupComboBox(row->parentWidget());
    ui.unit_combo->setObjectName(qs(mode_key(unit_key, mode)));
    ui.unit_combo->setFont(app::ui_font(9));
    for (const auto& [label, code] : sku_classification_units()) ui.unit_combo->addItem(qs(label));
    row->addWidget(ui.unit_combo);
    row->addStretch(1);

    // The handlers outlive this function, so they hold guarded pointers to the widgets and shared
    // pointers to the settings instead of references to `ui`.
    QPointer<QComboBox> type_combo = ui.type_combo, unit_combo = ui.unit_combo;
    QPointer<QLineEdit> count_entry = count;
    auto type_var = ui.type_var, unit_var = ui.unit_var;
    // Redraws everything that depends on the type: the label, whether the count can be edited
    // (codes "2" and "3") and the input flag ("1" for those codes, empty otherwise). Selecting the
    // label in code does not emit `activated`, so showing a value does not write the type back.
    auto show_type = [type_combo, count_entry, type_var, input_var] {
        if (!type_combo) return;
        const std::string code = text::trim(type_var->text());
        type_combo->setCurrentText(qs(type_label_of(code)));
        const bool multi = code == "2" || code == "3";
        if (count_entry) count_entry->setEnabled(multi);
        const std::string flag = multi ? "1" : "";
        // Written only on a difference, so a redraw that changes nothing sends no further write
        // notification.
        if (input_var->text() != flag) input_var->set_text(flag);
    };
    auto show_unit = [unit_combo, unit_var] {
        if (unit_combo) unit_combo->setCurrentText(qs(unit_label_of(unit_var->text())));
    };
    // Runs for a choice made by the user, not for a load. The label is turned back into its code,
    // with "1" as the start value. Choosing the single type also sets the count to 1, because its
    // entry is disabled from then on; a count that comes with a load is not touched here.
    QObject::connect(ui.type_combo, &QComboBox::activated, ui.type_combo, [type_combo, type_var, count_var](int) {
        std::string code = "1";
        for (const auto& [label, c] : sku_classification_types())
            if (qs(label) == type_combo->currentText()) code = c;
        type_var->set_text(code);
        if (code == "1") count_var->set_text("1");
    });
    QObject::connect(ui.unit_combo, &QComboBox::activated, ui.unit_combo, [unit_combo, unit_var](int) {
        // Starts from the default unit, so a label without a match still writes a valid code.
        std::string code(DEFAULT_SKU_UNIT_CODE);
        for (const auto& [label, c] : sku_classification_units())
            if (qs(label) == unit_combo->currentText()) code = c;
        unit_var->set_text(code);
    });
    watch(ui.type_var, ui.type_combo, show_type);
    watch(ui.unit_var, ui.unit_combo, show_unit);
    // The watches fire after a write, so the current values have to be shown once by hand.
    show_type();
    show_unit();
    return ui;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& sku_classification_types() {
    // The order here is the order in the combo box, and the second part is the code the setting
    // stores. The table is built at the first call and lives on, so the returned reference stays
    // valid.
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"单品单件", "1"}, {"同款多件", "2"}, {"混合套装", "3"}};
    return types;
}

const std::vector<std::pair<std::string, std::string>>& sku_classification_units() {
    return sku::classification::SKU_CLASSIFICATION_UNIT_OPTIONS();
}

PricePages::PricePages(PagesContext& context, QObject* parent)
    : QObject(parent), ai_sku_name_edit_enabled(config::AI_SKU_NAME_EDIT_ENABLED), ctx_(context) {
    setObjectName(QStringLiteral("price_pages"));
}

std::string PricePages::mode_text(std::string_view base, const std::string& mode) const {
    // The empty default makes an absent setting read like an empty one; the previews then apply
    // their own defaults for both cases.
    return json::to_text(ctx_.model.get_mode_value(base, mode, ""));
}

// ---------------------------------------------------------------------------------------------
// Page builders

void PricePages::create_price_config_tab(QTabWidget& notebook, const std::string& mode) {
    QWidget* page = add_settings_page(notebook, "create_price_config_tab", mode, ctx_.router);
    // The self mode has forms of its own for free and template shipping. Any other mode gets the
    // hosted form, which tells "full" and "haituo" apart inside.
    if (mode == "self") build_self_form(page, mode);
    else build_hosted_form(page, mode);
}

QWidget* PricePages::build_sku_name_frame(QWidget* page, const std::string& mode, const std::string& mirror,
                                          std::string_view text) {
    QGroupBox* frame = titled_frame(page, "SKU名称");
    frame->setObjectName(qs(mode_key("sku_name_frame", mode)));
    QHBoxLayout* row = add_row(frame);
    // The flag setting is created even while the feature is paused; the pause below only locks the
    // check box.
    QCheckBox* box = flag_check_box(row->parentWidget(), model(), mode_key("enable_ai_sku_name_edit", mode), mirror,
                                    std::string(text));
    row->addWidget(box);
    // Read while the page is built: it decides between the hint and the locked box with the reason
    // for the pause.
    if (ai_sku_name_edit_enabled) {
        row->addWidget(grey_label(row->parentWidget(), "（关闭则跳过AI编辑步骤。）"));
    } else {
        box->setEnabled(false);
        QLabel* paused = plain_label(row->parentWidget(),
                                     "（已暂停：" + std::string(config::FEATURE_TEMP_DISABLED_REASON) + "）", 8);
        paused->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(INVALID_COLOUR)));
        paused->setObjectName(qs(mirror + "_paused"));
        row->addWidget(paused);
    }
    row->addStretch(1);
    return frame;
}

void PricePages::build_sku_code_frame(QWidget* page, const std::string& mode, std::string_view opening_note,
                                      std::string_view prefix_hint) {
    QGroupBox* frame = titled_frame(page, "一键生成SKU编码");
    auto* host = new QWidget(frame);
    column_of(frame)->addWidget(host);
    // The grid's rows are dealt out by number: the note in 0, the mode radios in 1, the old prefix
    // in 2 and the format panel in 3. The two installers get their row as the last argument, so a
    // row inserted here means changing those numbers as well.
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    QLabel* note = grey_label(host, opening_note);
    note->setWordWrap(true);
    grid->addWidget(note, 0, 0, 1, 2, Qt::AlignLeft);
    _install_sku_code_gen_mode_radios(model(), host, mode, 1);
    auto* prefix_row = new QWidget(host);
    auto* row = new QHBoxLayout(prefix_row);
    row->setContentsMargins(0, 0, 0, 0);
    add_labeled_entry(row, "旧版前缀:", mode_string_var(model(), "sku_prefix", mode), mode_key("sku_prefix", mode), 12);
    row->addWidget(grey_label(prefix_row, prefix_hint));
    row->addStretch(1);
    grid->addWidget(prefix_row, 2, 0, 1, 2, Qt::AlignLeft);
    _install_sku_code_format_panel(model(), host, mode, 3);
    // Code generation is always on.
    model()._reconcile_enable_sku_gen_vars(mode);
}

void PricePages::build_hosted_form(QWidget* page, const std::string& mode) {
    SettingsModel& m = model();
    // Starts from an empty entry, so no pointers of an earlier build of this mode remain. It has
    // to come first: the handlers connected below look the entry up, and until the result label is
    // filed the estimate simply returns.
    full_price_frames[mode] = FullPriceFrames{};
    auto var = [&](std::string_view base, std::string_view def = "") { return mode_string_var(m, base, mode, def); };
    auto name = [&](std::string_view base) { return mode_key(base, mode); };
    auto refresh = [this, mode] { _refresh_supply_formula_estimate(mode); };

    section_heading(page, "价格调整");
    AdjustRows adjust = add_adjust_rows(m, page, mode, "price_adjust_type", "price_adjust_value", "price_adjust_direction");
    for (auto* b : adjust.direction_row->findChildren<QRadioButton*>()) QObject::connect(b, &QRadioButton::clicked, page, refresh);

    // Estimate.
    QGroupBox* estimate = titled_frame(page, "价格测算（供货价）");
    QHBoxLayout* row = labelled_row(estimate, "假设采集价:");
    // The estimate reads this variable from the frames entry, where it is filed further down.
    auto sample = var("price_estimate_sample");
    row->addWidget(bound_entry(row->parentWidget(), sample, name("price_estimate_sample"), 10));
    QPushButton* run = make_button(row->parentWidget(), "测算");
    run->setObjectName(qs(name("price_estimate_sample") + "_run"));
    QObject::connect(run, &QPushButton::clicked, page, refresh);
    row->addWidget(run);
    row->addStretch(1);
    QLabel* result = plain_label(estimate, "测算供货价: —", 9, true);
    result->setObjectName(qs(name("supply_estimate_result")));
    result->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(RESULT_COLOUR)));
    result->setWordWrap(true);
    column_of(estimate)->addWidget(result);

    // Supply formula.
    const bool full = mode == "full";
    // Both forms have the same switch and four parameters under different names.
    // _refresh_supply_formula_estimate repeats the choice of names, so the two places must agree.
    const std::string enabled_key = full ? "full_supply_formula_enabled" : "haituo_supply_formula_enabled";
    QGroupBox* formula = titled_frame(page, "供货价公式（可选，与批量填价一致）");
    // A real switch, unlike the text flags behind flag_check_box; the estimate reads it with
    // flag().
    auto enabled = mode_bool_var(m, enabled_key, mode, false);
    QCheckBox* check = app::ui_checkbutton(formula, "启用：总成本×(1+成本利润率%)÷(1−平台费率%−损耗/退货%)，总成本=采购成本+下方物流附加",
                                           enabled, refresh);
    check->setObjectName(qs(name(enabled_key)));
    column_of(formula)->addWidget(check);
    const std::array<std::tuple<std::string, std::string, std::string>, 4> fields = {{
        {full ? "full_supply_logistics_extra_cny" : "haituo_logistics_extra_cny", "物流等附加(元):", "0"},
        {full ? "full_supply_cost_profit_rate_pct" : "haituo_cost_profit_rate_pct", "成本利润率%:", "40"},
        {full ? "full_supply_platform_fee_pct" : "haituo_supply_platform_fee_pct", "平台费率%:", "8"},
        {full ? "full_supply_loss_rate_pct" : "haituo_supply_loss_rate_pct", "损耗/退货预留%:", "5"},
    }};
    row = add_row(formula);
    for (const auto& [key, label, def] : fields) {
        auto v = var(key, def);
        add_labeled_entry(row, label, v, name(key), 8);
        // Each parameter refreshes the estimate after a write, so typing and loading both update
        // the figure without the button.
        watch(v, formula, refresh);
    }
    row->addStretch(1);
    grey_note(formula, "（头程/尾程/仓租/打包等可合并为「物流附加」；每行 SKU 在采购成本上同加该金额）");
    watch(enabled, formula, refresh);
    // The adjustment type is missing from this list because its watch below goes through
    // _on_price_adjust_type_changed, which refreshes the estimate itself after switching the rows.
    for (const char* key : {"price_adjust_value", "price_adjust_direction", "price_estimate_sample"}) watch(var(key), page, refresh);
    watch(var("price_adjust_type", "fixed"), page, [this, mode] { _on_price_adjust_type_changed(mode); });

    FullPriceFrames& frames = full_price_frames[mode];
    // From here on the switching and estimate methods can reach these widgets.
    frames.price_adjust_value_frame = adjust.value_row;
    frames.price_direction_frame = adjust.direction_row;
    frames.estimate_result_label = result;
    frames.estimate_sample_var = sample;
    frames.price_estimate_frame = estimate;
    frames.supply_formula_frame = formula;

    // Goods value and logistics fee of haituo.
    if (mode == "haituo") {
        // Two settings depend on each other here: the way of filling decides whether the source of
        // the goods value matters, and the source decides whether the fixed value matters.
        QGroupBox* goods = titled_frame(page, "海托 · 货值/物流费填入");
        auto fill_mode = var("haituo_price_fill_mode", "sequential");
        auto source = var("haituo_batch_goods_source", "max_collected");
        row = labelled_row(goods, "填入方式:");
        radio_choices(row, fill_mode, name("haituo_price_fill_mode"),
                      {{"sequential", "依次填入（逐行 gloGoodsValue + gloLogisticValue）"}, {"batch", "批量填入（表头「批量」弹窗）"}});
        row->addStretch(1);
        QWidget* source_row = nullptr;
        row = add_row(goods, &source_row);
        QLabel* source_label = plain_label(row->parentWidget(), "批量货值:", 9, true);
        row->addWidget(source_label);
        auto source_buttons = radio_choices(row, source, name("haituo_batch_goods_source"),
                                            {{"max_collected", "按采集最高价测算（与公式/调整一致）"}, {"custom", "自定义固定货值"}});
        row->addStretch(1);
        row = labelled_row(goods, "自定义货值(元):");
        QLineEdit* custom = bound_entry(row->parentWidget(), var("haituo_batch_goods_custom_cny"),
                                        name("haituo_batch_goods_custom_cny"), 10);
        row->addWidget(custom);
        row->addWidget(grey_label(row->parentWidget(), "（仅「批量填入 + 自定义固定货值」生效）"));
        row->addStretch(1);
        row = labelled_row(goods, "物流费(CNY):");
        row->addWidget(bound_entry(row->parentWidget(), var("haituo_sku_logistics_fee_cny", "0"),
                                   name("haituo_sku_logistics_fee_cny"), 10));
        QLabel* fee_hint = grey_label(row->parentWidget(), "逐行：每行 gloLogisticValue；批量：写入「批量改物流费」弹窗。货值批量见上方选项。");
        fee_hint->setWordWrap(true);
        row->addWidget(fee_hint, 1);
        QPointer<QLabel> label_p = source_label;
        QPointer<QLineEdit> custom_p = custom;
        // Guarded copies of the button pointers, since the rule below stays connected to the
        // settings after this function has returned.
        std::vector<QPointer<QRadioButton>> buttons(source_buttons.begin(), source_buttons.end());
        // The source buttons need "batch"; the fixed value needs "batch" and "custom" together.
        // With "sequential" and "custom" stored, both stay disabled and the stored choice is kept.
        auto rule = [fill_mode, source, label_p, custom_p, buttons] {
            const bool batch = text::trim(fill_mode->text()) == "batch";
            if (label_p) label_p->setEnabled(batch);
            for (const auto& b : buttons)
                if (b) b->setEnabled(batch);
            if (custom_p) custom_p->setEnabled(batch && text::trim(source->text()) == "custom");
        };
        watch(fill_mode, goods, rule);
        watch(source, goods, rule);
        rule();
    }
    // First estimate, possible now that the label and the sample are filed.
    _refresh_supply_formula_estimate(mode);

    auto [fixed_frame, container] = add_fixed_price_frame(m, page, mode, "", "（当实际SKU数量超过预设数量时使用）",
                                                          [this, mode] { _update_fixed_price_sku_list(mode); });
    // Filed before the type switch two lines below, because with "fixed_price" stored that call
    // already draws the price rows into this container.
    frames.fixed_price_frame = fixed_frame;
    frames.fixed_price_sku_container = container;
    _on_price_adjust_type_changed(mode);

    frames.sku_name_frame = build_sku_name_frame(page, mode, "_ai_sku_edit_check_" + mode,
                                                 "AI编辑SKU名称（读取页面自定义名称→AI译为≤20字符英文）");

    section_heading(page, "库存与包装尺寸（可选）", false);
    grey_note(page, "💡 说明：以下字段为可选，填写则使用填写值，不填写则使用默认值");
    row = labelled_row(page, "库存信息:");
    row->addWidget(bound_entry(row->parentWidget(), var("custom_inventory"), name("custom_inventory"), 10));
    row->addWidget(grey_label(row->parentWidget(), "（留空则使用默认库存）"));
    row->addStretch(1);
    if (full) {
        row = labelled_row(page, "原箱(是否):");
        radio_choices(row, var("original_box", "1"), name("original_box"), {{"1", "是"}, {"0", "否"}});
        row->addStretch(1);
        add_logistics_attrs_group(page, mode, "sku_logistics_attrs", "阶段5「批量原箱」后自动勾选");
    }
    row = labelled_row(page, "包装尺寸 (cm):");
    // Three entries in one row, each a setting of its own with 10 as the default for a missing
    // one.
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
             {"custom_package_length_cm", "长"}, {"custom_package_width_cm", "宽"}, {"custom_package_height_cm", "高"}}) {
        row->addWidget(plain_label(row->parentWidget(), label));
        row->addWidget(bound_entry(row->parentWidget(), var(key, "10"), name(key), 5));
    }
    row->addWidget(grey_label(row->parentWidget(), "（留空则使用默认包装尺寸）"));
    row->addStretch(1);
    row = labelled_row(page, "重量/包装尺寸:");
    // The choice decides which source is preferred when both the link and this page give a weight
    // or size; a new profile starts with the link.
    radio_choices(row, var("weight_package_priority", "link"), name("weight_package_priority"),
                  {{"link", "优先原链接"}, {"config", "优先已配置"}});
    row->addWidget(grey_label(row->parentWidget(), "（填写时优先采用原链接/主菜单配置）"));
    row->addStretch(1);

    build_sku_code_frame(page, mode, "阶段4按下方方式写入 SKU/商品编码（默认优化原SKU编码；与 SKU 分类无关）",
                         "（未配置上方格式时仍生效；有SKU时作固定前缀或随机前导）");

    if (full) {
        QGroupBox* classification = titled_frame(page, "SKU分类");
        ClassificationUi ui = add_classification(m, classification, mode, "");
        // The full form also files the classification widgets and their variables in its frames
        // entry; the choice page builds the same rows and drops the result, as the handlers inside
        // are enough.
        frames.sku_type_combo = ui.type_combo;
        frames.sku_unit_combo = ui.unit_combo;
        frames.sku_type_var = ui.type_var;
        frames.sku_unit_var = ui.unit_var;
    }
}

void PricePages::add_logistics_attrs_group(QWidget* page, const std::string& mode, const std::string& setting,
                                           std::string_view stage_hint, std::string_view title,
                                           std::string_view help) {
    // A fresh batch-dialog list ticks 普货; the semi-hosted list starts empty.
    mode_string_var(model(), setting, mode, setting == "sku_logistics_attrs" ? "普货" : "");
    // The picker owns its frame: titled by the stage hint in a grid of its own, or by the title
    // (with the help text) in the page's column.
    auto* host = new QWidget(page);
    // The host is added and named even if no picker gets built, so the page's order does not
    // depend on the hook.
    column_of(page)->addWidget(host);
    host->setObjectName(qs(mode_key(setting, mode) + "_host"));
    QWidget* place = host;
    if (title.empty()) {
        place = new QWidget(host);
        column_of(host)->addWidget(place);
    }
    // The picker comes from a function that can be unset. Without it the host stays empty, while
    // the setting already exists with its default.
    if (build_sku_logistics_attrs_ui)
        build_sku_logistics_attrs_ui(place, mode, setting, std::string(stage_hint), std::string(title), std::string(help));
}

void PricePages::add_price_test_row(QWidget* frame, const std::string& mode, const std::string& label_key,
                                    std::function<void(const SettingVarPtr&)> run) {
    // A variable of its own outside the settings table, so the sample price is not saved with a
    // profile and starts at 100 on a new page. The entry and the click handler share it.
    auto sample = app::SettingVar::make_string("100");
    QHBoxLayout* row = labelled_row(frame, "价格测算:");
    QLineEdit* entry = bound_entry(row->parentWidget(), sample, label_key + "_sample", 8);
    row->addWidget(entry);
    row->addWidget(plain_label(row->parentWidget(), "元（示例价格）"));
    QPushButton* button = make_button(row->parentWidget(), "计算");
    button->setObjectName(qs(label_key + "_run"));
    // The calculation runs on a click alone. Later changes to the settings do not update the shown
    // result.
    QObject::connect(button, &QPushButton::clicked, frame, [run, sample] { run(sample); });
    row->addWidget(button);
    QLabel* result = plain_label(row->parentWidget(), "", 9, true);
    result->setObjectName(qs(label_key + "_result"));
    result->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(RESULT_COLOUR)));
    row->addWidget(result, 1);
    // show_preview finds the label under this key. The key must be the one the calculation builds
    // from mode and kind, such as "self_free"; otherwise the result would go to a message box.
    price_test_labels[label_key] = result;
    (void)mode;
}

// The free and the template frame both call this for the same two settings, so their entries show
// one shared value, and an edit in one frame appears in the other.
void PricePages::add_wholesale_rows(QWidget* frame, const std::string& mode) {
    section_heading(frame, "批发价设置");
    QHBoxLayout* row = add_row(frame);
    add_labeled_entry(row, "采购数量 ≧", mode_string_var(model(), "wholesale_quantity", mode, "9999"),
                      mode_key("wholesale_quantity", mode), 8);
    add_labeled_entry(row, "折扣（%）", mode_string_var(model(), "wholesale_discount", mode, "1"),
                      mode_key("wholesale_discount", mode), 6);
    row->addWidget(plain_label(row->parentWidget(), "%"));
    row->addStretch(1);
}

void PricePages::build_self_form(QWidget* page, const std::string& mode) {
    SettingsModel& m = model();
    auto var = [&](std::string_view base, std::string_view def = "") { return mode_string_var(m, base, mode, def); };
    auto name = [&](std::string_view base) { return mode_key(base, mode); };

    section_heading(page, "价格模式");
    // Held as a variable because _on_shipping_mode_changed reads it from the entry filed below.
    auto shipping_mode = var("shipping_mode", "free");
    QHBoxLayout* row = labelled_row(page, "价格模式:");
    radio_choices(row, shipping_mode, name("shipping_mode"), {{"free", "包邮模式"}, {"template", "不包邮模式"}});
    row->addStretch(1);
    row = labelled_row(page, "原箱(是否):");
    radio_choices(row, var("original_box", "1"), name("original_box"), {{"1", "是"}, {"0", "否"}});
    row->addStretch(1);
    add_logistics_attrs_group(page, mode, "sku_logistics_attrs", "阶段4「批量填充」后自动勾选");

    QGroupBox* zero = titled_frame(page, "多SKU采集价空行（如 POP 加规格后零售价为 0）");
    auto zero_mode = var("sku_zero_price_fill_mode", "forward");
    row = labelled_row(zero, "空/0 时回填策略:");
    radio_choices(row, zero_mode, name("sku_zero_price_fill_mode"),
                  {{"forward", "沿用上一行"}, {"max", "本批最高价"}, {"custom", "自定义固定价"}});
    row->addStretch(1);
    row = labelled_row(zero, "自定义价(元):");
    QLineEdit* zero_custom = bound_entry(row->parentWidget(), var("sku_zero_price_custom"), name("sku_zero_price_custom"), 10);
    row->addWidget(zero_custom);
    row->addWidget(grey_label(row->parentWidget(), "（仅「自定义固定价」生效；价格调整选「自定义价格」时不读采集价）"));
    row->addStretch(1);
    QPointer<QLineEdit> zero_custom_p = zero_custom;
    // The fixed price can be edited only while the strategy is "custom"; otherwise its text stays
    // stored but locked.
    auto zero_rule = [zero_mode, zero_custom_p] {
        if (zero_custom_p) zero_custom_p->setEnabled(text::trim(zero_mode->text()) == "custom");
    };
    watch(zero_mode, zero, zero_rule);
    zero_rule();

    QWidget* sku_name = build_sku_name_frame(page, mode, "_self_ai_sku_edit_check",
                                             "AI编辑SKU名称（读取页面自定义名称→AI译为≤20字符英文→填回）");
    // The self mode uses the same map as the hosted forms. The tier panels are looked up in this
    // entry too, so it is needed although most of its other fields stay empty here.
    full_price_frames[mode].sku_name_frame = sku_name;
    build_sku_code_frame(page, mode, "阶段4按下方方式写入 SKU/商品编码（默认优化原SKU编码）", "（未配置格式时：无SKU=此前缀+月日时分）");

    QGroupBox* free_frame = titled_frame(page, "包邮模式");
    free_frame->setObjectName(qs(name("free_frame")));
    QGroupBox* template_frame = titled_frame(page, "不包邮模式");
    template_frame->setObjectName(qs(name("template_frame")));
    auto* custom_template = new QWidget(template_frame);
    column_of(custom_template);
    column_of(template_frame)->addWidget(custom_template);
    // Filed before the first call of _on_shipping_mode_changed at the end, which takes both frames
    // and the mode variable from here.
    self_price_mode_frames[mode] = SelfPriceModeFrames{shipping_mode, free_frame, template_frame, custom_template};
    build_free_frame(free_frame, mode);
    build_template_frame(custom_template, mode);

    watch(shipping_mode, page, [this, mode] { _on_shipping_mode_changed(mode); });
    // The final calls bring the page in line with the stored values: first the price rows, then
    // the rows of the adjustment type, then the frame of the shipping mode. By then the tier
    // sections exist, which the second step asks about.
    _update_template_fixed_price_sku_list(mode);
    _on_template_price_adjust_type_changed(mode);
    _on_shipping_mode_changed(mode);
}

void PricePages::build_free_frame(QWidget* frame, const std::string& mode) {
    SettingsModel& m = model();
    auto var = [&](std::string_view base, std::string_view def = "") { return mode_string_var(m, base, mode, def); };
    auto name = [&](std::string_view base) { return mode_key(base, mode); };
    grey_note(frame, REGIONAL_NOTE);

    auto currency = var("free_currency", "CNY");
    // The currency decides whether the rate row below is shown; the rate keeps its stored value
    // while hidden.
    QHBoxLayout* row = labelled_row(frame, "币种:");
    auto* combo = new app::LazyPopupComboBox(row->parentWidget());
    combo->setObjectName(qs(name("free_currency")));
    combo->addItems({QStringLiteral("CNY"), QStringLiteral("USD")});
    app::bind_combo_box(combo, currency);
    row->addWidget(combo);
    row->addWidget(grey_label(row->parentWidget(), "（CNY=人民币，USD=美金）"));
    row->addStretch(1);
    QWidget* rate_row = nullptr;
    row = labelled_row(frame, "美金汇率:", &rate_row);
    rate_row->setObjectName(qs(name("free_exchange_rate") + "_row"));
    row->addWidget(bound_entry(row->parentWidget(), var("free_exchange_rate", "7.1"), name("free_exchange_rate"), 8));
    row->addWidget(grey_label(row->parentWidget(), "（仅在选择USD时生效，默认7.1）"));
    row->addStretch(1);
    QPointer<QWidget> rate_p = rate_row;
    auto currency_rule = [currency, rate_p] {
        // Compared exactly, without trimming; any text other than "USD" hides the rate.
        if (rate_p) rate_p->setVisible(currency->text() == "USD");
    };
    watch(currency, frame, currency_rule);
    currency_rule();

    section_heading(frame, "价格计算参数");
    // The free calculator has no rows that adjust the collected price, so the list of such widgets
    // is empty. The four percentages are the starting values for platform commission, alliance
    // commission, profit and discount.
    _build_smt_price_tier_section(frame, mode, std::string(pricing::FREE_PREFIX),
                                  {{"platform_commission", "8"}, {"alliance_commission", "8"}, {"profit_rate", "30"}, {"discount", "50"}},
                                  {});
    row = labelled_row(frame, "售价算法:");
    radio_choices(row, var("free_price_formula", "shipping_in_margin"), name("free_price_formula"),
                  {{"shipping_in_margin", "运费一起算利润+佣金"}, {"shipping_commission_only", "运费只算佣金不算利润"}});
    row->addStretch(1);
    auto fee_mode = var("free_wuyou_fee_mode", "tiered");
    row = labelled_row(frame, "运费计算:");
    radio_choices(row, fee_mode, name("free_wuyou_fee_mode"), {{"tiered", "俄无忧分段"}, {"linear", "自定义线性"}});
    row->addStretch(1);

    auto* channels = new QWidget(frame);
    channels->setObjectName(qs(name("free_wuyou_tier_channel") + "_rows"));
    column_of(frame)->addWidget(channels);
    column_of(channels);
    row = labelled_row(channels, "物流类别:");
    row->addWidget(grey_label(row->parentWidget(), "含电=助手站「内置电池」；液体粉末膏状取「无忧物流-特货标准」报价"));
    row->addStretch(1);
    // One variable shared by the buttons of all groups; that is what makes them a single choice
    // across the rows.
    auto channel = var("free_wuyou_tier_channel", pricing::WUYOU_TIER_CHANNEL_DEFAULT);
    for (const auto& group : pricing::WUYOU_TIER_CHANNEL_GROUPS) {
        row = labelled_row(channels, std::string(group.group) + ":");
        for (std::size_t i = 0; i < group.count; ++i) {
            const auto& c = group.channels[i];
            auto* button = new QRadioButton(qs(c.label), row->parentWidget());
            button->setFont(app::ui_font(9));
            button->setObjectName(qs(name("free_wuyou_tier_channel") + "=" + std::string(c.value)));
            // The three rows form one choice: the setting decides which button is on, so that a
            // value outside the table leaves every button off.
            button->setAutoExclusive(false);
            app::bind_radio_button(button, channel, std::string(c.value));
            // Without auto-exclusion a click on the chosen button would switch it off and leave no
            // channel selected on screen, so it is switched on again at once.
            QObject::connect(button, &QRadioButton::clicked, button, [button](bool on) {
                if (!on) button->setChecked(true);
            });
            row->addWidget(button);
        }
        row->addStretch(1);
    }
    QWidget* linear = nullptr;
    row = add_row(frame, &linear);
    linear->setObjectName(qs(name("free_wuyou_fee_mode") + "_linear"));
    add_labeled_entry(row, "挂号费 (元/单):", var("free_wuyou_registration_fee", "20.0"), name("free_wuyou_registration_fee"), 8);
    add_labeled_entry(row, "配送费 (元/kg):", var("free_wuyou_rate_per_kg", "83.0"), name("free_wuyou_rate_per_kg"), 8);
    row->addStretch(1);
    // Filed before the first switch right below; the linear row and the channel rows are shown in
    // turn.
    free_wuyou_fee_ui[mode] = FreeWuyouFeeUi{fee_mode, linear, channels};
    watch(fee_mode, frame, [this, mode] { _on_free_wuyou_fee_mode_changed(mode); });
    _on_free_wuyou_fee_mode_changed(mode);

    row = labelled_row(frame, "货值百分比 (%):");
    row->addWidget(bound_entry(row->parentWidget(), var("free_value_percentage", "100"), name("free_value_percentage"), 8));
    row->addWidget(grey_label(row->parentWidget(), "（货值 = 基准价 × 百分比）"));
    row->addStretch(1);
    row = labelled_row(frame, "货值计算基准:");
    radio_choices(row, var("free_value_percentage_base", "collected"), name("free_value_percentage_base"),
                  {{"collected", "采集价"}, {"retail", "算出的售价"}});
    row->addWidget(grey_label(row->parentWidget(), "（须先执行「重新计算价格并填入」；区域调价同样优先用算出的售价）"));
    row->addStretch(1);
    // The key ends in "_free" and the kind passed on is "free"; _calculate_price_test joins mode
    // and kind to the same key to find this row's label.
    add_price_test_row(frame, mode, mode + "_free", [this, mode](const SettingVarPtr& s) { _calculate_price_test(mode, "free", s); });
    add_wholesale_rows(frame, mode);
}

void PricePages::build_template_frame(QWidget* frame, const std::string& mode) {
    SettingsModel& m = model();
    auto var = [&](std::string_view base, std::string_view def = "") { return mode_string_var(m, base, mode, def); };
    auto name = [&](std::string_view base) { return mode_key(base, mode); };
    grey_note(frame, REGIONAL_NOTE);
    QLabel* heading = section_heading(frame, "采集SKU价格调整");
    AdjustRows adjust = add_adjust_rows(m, frame, mode, "template_price_adjust_type", "template_price_adjust_value",
                                        "template_price_adjust_direction");
    auto [fixed_frame, container] =
        add_fixed_price_frame(m, frame, mode, "template_", "（当实际SKU数量超过预设数量时使用）",
                              [this, mode] { _update_template_fixed_price_sku_list(mode); });
    // Filed before the watch is set, and before build_self_form draws the rows and applies the
    // stored adjustment type.
    self_template_price_frames[mode] = TemplatePriceFrames{adjust.value_row, adjust.direction_row, fixed_frame, container};
    watch(var("template_price_adjust_type", "fixed"), frame, [this, mode] { _on_template_price_adjust_type_changed(mode); });

    section_heading(frame, "计算参数");
    // The heading and the three adjustment rows go to the tier section as the widgets of the
    // single-tier case. The fixed-price frame is left out, and show_adjust_rows therefore switches
    // it itself when there are several tiers.
    _build_smt_price_tier_section(frame, mode, std::string(pricing::TEMPLATE_PREFIX),
                                  {{"platform_commission", "15"}, {"alliance_commission", "15"}, {"profit_rate", "25"}, {"discount", "50"}},
                                  {heading, adjust.type_row, adjust.value_row, adjust.direction_row});
    QHBoxLayout* row = labelled_row(frame, "货值百分比 (%):");
    row->addWidget(bound_entry(row->parentWidget(), var("template_value_percentage", "100"), name("template_value_percentage"), 8));
    row->addWidget(grey_label(row->parentWidget(), "（货值 = 基准价 × 百分比）"));
    row->addStretch(1);
    row = labelled_row(frame, "货值计算基准:");
    radio_choices(row, var("template_value_percentage_base", "collected"), name("template_value_percentage_base"),
                  {{"collected", "采集价"}, {"retail", "算出的售价"}});
    row->addWidget(grey_label(row->parentWidget(), "（须先执行「重新计算价格并填入」）"));
    row->addStretch(1);
    add_price_test_row(frame, mode, mode + "_template",
                       [this, mode](const SettingVarPtr& s) { _calculate_price_test(mode, "template", s); });
    add_wholesale_rows(frame, mode);
}

void PricePages::create_choice_semi_hosted_config_tab(QTabWidget& notebook, const std::string& mode) {
    QWidget* page = add_settings_page(notebook, "create_choice_semi_hosted_config_tab", mode, ctx_.router);
    SettingsModel& m = model();
    auto var = [&](std::string_view base, std::string_view def = "") { return mode_string_var(m, base, mode, def); };
    auto name = [&](std::string_view base) { return mode_key(base, mode); };

    column_of(page)->addWidget(flag_check_box(page, m, name("choice_semi_hosted_enabled"), "_choice_semi_hosted_enabled_ui",
                                              "启用「编辑半托管信息」（阶段8 上传资质后执行）"));
    grey_note(page, "参与半托管 → 编辑半托管信息 → 批量原箱/物流属性 → 填价 → SKU 一键生成 → SKU 分类 → JIT 库存 → 保存返回。");

    QHBoxLayout* row = labelled_row(page, "半托管原箱:");
    radio_choices(row, var("choice_original_box", "1"), name("choice_original_box"), {{"1", "是"}, {"0", "否"}});
    row->addStretch(1);
    row = labelled_row(page, "JIT库存:");
    row->addWidget(bound_entry(row->parentWidget(), var("choice_jit_inventory", "999"), name("choice_jit_inventory"), 8));
    row->addStretch(1);
    column_of(page)->addWidget(flag_check_box(page, m, name("choice_sku_code_gen_enabled"), "_choice_sku_code_gen_enabled_ui",
                                              "启用 SKU 一键生成（前缀可留空）"));
    QWidget* prefix_row = nullptr;
    row = labelled_row(page, "SKU编码前缀:", &prefix_row);
    prefix_row->setObjectName(qs(name("choice_sku_code_prefix") + "_row"));
    row->addWidget(bound_entry(row->parentWidget(), var("choice_sku_code_prefix"), name("choice_sku_code_prefix"), 12));
    row->addWidget(grey_label(row->parentWidget(), "（开启后执行；留空则直接一键生成）"));
    row->addStretch(1);
    // Returns the variable flag_check_box created above, so the prefix row follows the flag
    // whether a tick or a load writes it.
    auto gen = var("choice_sku_code_gen_enabled");
    QPointer<QWidget> prefix_p = prefix_row;
    auto prefix_rule = [gen, prefix_p] {
        if (prefix_p) prefix_p->setVisible(text::trim(gen->text()) == "1");
    };
    watch(gen, prefix_row, prefix_rule);
    prefix_rule();

    QGroupBox* classification = titled_frame(page, "半托管 · SKU分类");
    // The prefix gives this page classification settings of its own, separate from those of the
    // full form.
    add_classification(m, classification, mode, "choice_");
    // Called with a title and no stage hint, which makes the host itself the picker's place.
    add_logistics_attrs_group(page, mode, "choice_logistics_attrs", "", "半托管 · 物流属性（批量弹窗）",
                              "勾选后用于半托管编辑页「物流属性-批量」；未勾选则跳过该子步。");

    QLabel* heading = section_heading(page, "采集SKU价格调整（不包邮公式）");
    AdjustRows adjust = add_adjust_rows(m, page, mode, "choice_price_adjust_type", "choice_price_adjust_value",
                                        "choice_price_adjust_direction");
    auto [fixed_frame, container] =
        add_fixed_price_frame(m, page, mode, "choice_", "（当实际SKU数量超过预设数量时使用；未填则沿用价格信息-不包邮区）",
                              [this, mode] { _update_choice_fixed_price_sku_list(mode); });
    // Filed before the rows are drawn and the type is applied just below.
    choice_price_frames[mode] = ChoicePriceFrames{adjust.value_row, adjust.direction_row, fixed_frame, container};
    _update_choice_fixed_price_sku_list(mode);
    watch(var("choice_price_adjust_type", "fixed"), page, [this, mode] { _on_choice_price_adjust_type_changed(mode); });
    // The tier section is built after this call. show_adjust_rows finds no panels for the prefix
    // yet and treats the page as having one tier, whatever number of tiers is stored.
    _on_choice_price_adjust_type_changed(mode);

    section_heading(page, "计算参数");
    // Unlike on the template form, the fixed-price frame is in this list, so show_adjust_rows does
    // not touch it while several tiers are in use.
    _build_smt_price_tier_section(page, mode, std::string(pricing::CHOICE_TEMPLATE_PREFIX),
                                  {{"platform_commission", "15"}, {"alliance_commission", "15"}, {"profit_rate", "25"}, {"discount", "50"}},
                                  {heading, adjust.type_row, adjust.value_row, adjust.direction_row, fixed_frame});
    row = labelled_row(page, "货值百分比 (%):");
    row->addWidget(bound_entry(row->parentWidget(), var("choice_template_value_percentage", "100"),
                               name("choice_template_value_percentage"), 8));
    row->addWidget(grey_label(row->parentWidget(), "（货值 = 采集价格 × 百分比，默认100%）"));
    row->addStretch(1);
    add_price_test_row(page, mode, mode + "_choice", [this, mode](const SettingVarPtr& s) { _calculate_choice_price_test(mode, s); });
}

// ---------------------------------------------------------------------------------------------
// Tier sections

QWidget* PricePages::_build_smt_price_tier_section(QWidget* parent, const std::string& mode, const std::string& prefix,
                                                   std::vector<std::pair<std::string, std::string>> legacy_defaults,
                                                   std::vector<QPointer<QWidget>> global_adjust_widgets) {
    return tiers::build_smt_price_tier_section(*this, parent, mode, prefix, std::move(legacy_defaults),
                                               std::move(global_adjust_widgets));
}

void PricePages::_rebuild_smt_price_tier_panels(const std::string& mode, const std::string& prefix) {
    // Returns without effect when the mode's page or this calculator's section has not been built,
    // so the refresh after a load can call it for all prefixes.
    auto frames = full_price_frames.find(mode);
    if (frames == full_price_frames.end()) return;
    auto it = frames->second.tier_ui.find(tiers::tier_ui_ref_key(prefix));
    if (it == frames->second.tier_ui.end()) return;
    // A copy, because the rebuild works on the same tier_ui entry and may replace it while the
    // defaults are still being read.
    const auto defaults = it->second.legacy_defaults;
    tiers::rebuild_smt_price_tier_panels(*this, mode, prefix, defaults);
}

namespace {

void validate_or_throw(const Json& cfg, std::string_view prefix) {
    // Tier bounds that do not fit together end the preview with an exception; the calculation that
    // called shows its text to the user.
    if (auto err = pricing::validate_tier_bounds(cfg, "", prefix)) throw std::runtime_error("多档价格配置无效: " + *err);
}

std::string tier_note(const Json& cfg, std::string_view prefix, int tier_number) {
    // Tier numbers start at 1 and the range list at 0, hence the subtraction. The note begins with
    // a blank because it is appended directly to the text in the result's brackets; with a single
    // tier it is empty.
    if (!pricing::is_multi_tier_enabled(cfg, "", prefix)) return "";
    return " 第" + std::to_string(tier_number) + "档·" +
           pricing::tier_range_description(pricing::load_price_tiers(cfg, "", prefix), tier_number - 1);
}

}  // namespace

std::pair<pricing::PriceCalcTier, std::string> PricePages::_resolve_smt_tier_rates_for_preview(const std::string& mode,
                                                                                               const std::string& prefix,
                                                                                               double price) {
    // The configuration is collected from the page at each preview, so unsaved edits count. The
    // caller decides which price picks the tier: the free calculation passes the collected price,
    // the template calculation the adjusted one. Invalid bounds throw.
    const Json cfg = tiers::collect_prefix_tier_config(*this, mode, prefix);
    validate_or_throw(cfg, prefix);
    auto [tier, number] = pricing::resolve_tier_for_collected_price(cfg, Json(price), "", prefix);
    return {tier, tier_note(cfg, prefix, number)};
}

PricePages::TierWithAdjust PricePages::_resolve_smt_tier_with_adjust_for_preview(const std::string& mode,
                                                                                 const std::string& prefix,
                                                                                 double collected_price) {
    const Json cfg = tiers::collect_prefix_tier_config(*this, mode, prefix);
    validate_or_throw(cfg, prefix);
    TierWithAdjust out;
    // With several tiers the collected price picks the tier, and that tier's own type, value and
    // direction adjust the price. The page's single adjustment rows play no part in this branch.
    if (pricing::is_multi_tier_enabled(cfg, "", prefix)) {
        const auto ta = pricing::resolve_tier_adjust_for_collected_price(cfg, Json(collected_price), "", prefix);
        out.tier = ta.tier;
        out.tier_note = tier_note(cfg, prefix, ta.tier_number);
        out.adjust_type = ta.adjust_type;
        out.adjust_value = ta.adjust_value;
        out.subtract = ta.subtract;
        out.adjusted_price = pricing::apply_collected_price_adjust(Json(collected_price), ta.adjust_type, ta.adjust_value, ta.subtract);
        return out;
    }
    auto [tier, number] = pricing::resolve_tier_for_collected_price(cfg, Json(collected_price), "", prefix);
    out.tier = tier;
    out.tier_note = tier_note(cfg, prefix, number);
    // A single tier brings no adjustment of its own, so the price comes back unchanged and the
    // adjustment fields keep their initial values.
    out.adjusted_price = collected_price;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Row switching

void PricePages::show_adjust_rows(QWidget* value_row, QWidget* direction_row, QWidget* fixed_frame, bool fixed_price,
                                  const std::string& mode, std::string_view prefix) {
    // While the calculator has several tiers its single-tier rows stay hidden.
    const bool multi = !prefix.empty() && tiers::smt_price_tier_count(*this, mode, std::string(prefix)) > 1 &&
                       full_price_frames[mode].tier_ui.contains(tiers::tier_ui_ref_key(prefix));
    // Having panels is part of the condition: a stored tier count alone, before the section is
    // built, must not freeze the rows. The value and direction rows are left as they are in this
    // case. The template's fixed-price frame still follows the type, because its tier section was
    // not given that frame.
    if (multi) {
        if (prefix == pricing::TEMPLATE_PREFIX) set_visible(fixed_frame, fixed_price);
        return;
    }
    // "fixed_price" replaces the adjustment by a price list, so the value and direction rows and
    // the list frame are shown in turn.
    set_visible(value_row, !fixed_price);
    set_visible(direction_row, !fixed_price);
    set_visible(fixed_frame, fixed_price);
}

void PricePages::_on_price_adjust_type_changed(const std::string& mode) {
    auto it = full_price_frames.find(mode);
    if (it == full_price_frames.end()) return;
    FullPriceFrames& f = it->second;
    const bool fixed_price = lower_trim(mode_text("price_adjust_type", mode)) == "fixed_price";
    set_visible(f.price_adjust_value_frame, !fixed_price);
    set_visible(f.fixed_price_frame, fixed_price);
    // The rows are drawn when the type is chosen, so the hosted form's list can stay empty until
    // then.
    if (fixed_price) _update_fixed_price_sku_list(mode);
    if (mode == "full" || mode == "haituo") {
        // A fixed price list makes the direction, the estimate and the supply formula pointless,
        // so all three go together. The refresh afterwards also replaces a figure worked out for
        // the earlier type.
        set_visible(f.price_direction_frame, !fixed_price);
        set_visible(f.price_estimate_frame, !fixed_price);
        set_visible(f.supply_formula_frame, !fixed_price);
        _refresh_supply_formula_estimate(mode);
    }
}

void PricePages::_on_template_price_adjust_type_changed(const std::string& mode) {
    auto it = self_template_price_frames.find(mode);
    if (it == self_template_price_frames.end()) return;
    const bool fixed_price = lower_trim(mode_text("template_price_adjust_type", mode)) == "fixed_price";
    // Drawn before the frame is shown, so it appears with rows that match the stored count.
    if (fixed_price) _update_template_fixed_price_sku_list(mode);
    show_adjust_rows(it->second.price_adjust_value_frame, it->second.price_direction_frame, it->second.fixed_price_frame,
                     fixed_price, mode, pricing::TEMPLATE_PREFIX);
}

void PricePages::_on_choice_price_adjust_type_changed(const std::string& mode) {
    auto it = choice_price_frames.find(mode);
    if (it == choice_price_frames.end()) return;
    const bool fixed_price = lower_trim(mode_text("choice_price_adjust_type", mode)) == "fixed_price";
    if (fixed_price) _update_choice_fixed_price_sku_list(mode);
    // Passes the choice prefix, so the tier count that decides is the one of this page and not
    // that of the template form.
    show_adjust_rows(it->second.val_row, it->second.dir_row, it->second.fixed_price_frame, fixed_price, mode,
                     pricing::CHOICE_TEMPLATE_PREFIX);
}

void PricePages::_on_free_wuyou_fee_mode_changed(const std::string& mode) {
    auto it = free_wuyou_fee_ui.find(mode);
    if (it == free_wuyou_fee_ui.end()) return;
    // Any value other than the linear code shows the channel rows, an empty or unknown one
    // included.
    const bool linear = lower_trim(it->second.fee_mode_var->text()) == pricing::FREE_WUYOU_FEE_MODE_LINEAR;
    set_visible(it->second.linear_frame, linear);
    set_visible(it->second.tier_channel_frame, !linear);
}

void PricePages::_on_shipping_mode_changed(const std::string& mode) {
    auto it = self_price_mode_frames.find(mode);
    if (it == self_price_mode_frames.end()) return;
    // Compared exactly: any text other than "template" shows the free frame, so one of the two
    // frames is visible for every value.
    const bool template_mode = it->second.shipping_mode_var->text() == "template";
    set_visible(it->second.free_frame, !template_mode);
    set_visible(it->second.template_frame, template_mode);
    // Applies the fee mode again after the free frame has been shown, so that one of its two
    // groups of rows is visible.
    if (!template_mode) _on_free_wuyou_fee_mode_changed(mode);
}

// ---------------------------------------------------------------------------------------------
// Previews

std::optional<double> PricePages::_haituo_compute_supply_price_preview(double collected, std::string_view adjust_type,
                                                                       double adjust_value,
                                                                       std::string_view direction) const {
    const std::string type = lower_trim(adjust_type);
    // Only the two types that start from the collected price have a purchase cost here. Any other
    // type gives none, which the caller shows as a dash.
    if (type != "fixed" && type != "percent") return std::nullopt;
    return pricing::apply_collected_price_adjust(Json(collected), type, adjust_value, pricing::is_subtract_direction(direction));
}

void PricePages::_refresh_supply_formula_estimate(const std::string& mode) {
    // Goes through the inputs in order, and the first one that is missing or invalid decides the
    // message; later inputs are not looked at. Each exit writes the label, so no old figure stays
    // beside changed settings.
    if (mode != "full" && mode != "haituo") return;
    auto it = full_price_frames.find(mode);
    if (it == full_price_frames.end() || !it->second.estimate_result_label) return;
    QLabel* label = it->second.estimate_result_label;
    std::string type = lower_trim(mode_text("price_adjust_type", mode));
    if (type.empty()) type = "fixed";
    if (type == "fixed_price") return set_label(label, "测算供货价: （自定义价格以下方 SKU 配置为准）", NOTE_COLOUR);
    const SettingVarPtr& sample_var = it->second.estimate_sample_var;
    if (!sample_var) return set_label(label, "测算供货价: —", RESULT_COLOUR);
    const std::string sample_text = text::trim(sample_var->text());
    if (sample_text.empty()) return set_label(label, "测算供货价: （请输入假设采集价）", NOTE_COLOUR);
    const auto sample = number_of(sample_text);
    if (!sample) return set_label(label, "测算供货价: （采集价无效）", INVALID_COLOUR);
    // An adjustment value that is no number counts as 0, so the estimate goes on with the sample
    // price itself.
    const double value = number_of(mode_text("price_adjust_value", mode)).value_or(0.0);
    const auto procurement =
        _haituo_compute_supply_price_preview(*sample, type, value, mode_text("price_adjust_direction", mode));
    if (!procurement) return set_label(label, "测算供货价: —", RESULT_COLOUR);

    const bool full = mode == "full";
    auto enabled = model().vars.find(mode_key(full ? "full_supply_formula_enabled" : "haituo_supply_formula_enabled", mode));
    // With the formula off, the purchase cost is the result, and the four parameters are not even
    // checked.
    if (!enabled || !enabled->flag())
        return set_label(label, "测算供货价: " + pricing::num_text(*procurement) + " 元（未启用公式，即采购成本）", RESULT_COLOUR);
    // The names match those in build_hosted_form. The order is that of the arguments below:
    // logistics extra, profit rate, platform fee, loss rate.
    const std::array<std::string, 4> keys = {
        full ? "full_supply_logistics_extra_cny" : "haituo_logistics_extra_cny",
        full ? "full_supply_cost_profit_rate_pct" : "haituo_cost_profit_rate_pct",
        full ? "full_supply_platform_fee_pct" : "haituo_supply_platform_fee_pct",
        full ? "full_supply_loss_rate_pct" : "haituo_supply_loss_rate_pct"};
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto n = number_of(mode_text(keys[i], mode));
        // Unlike the adjustment value, a parameter that is no number stops the estimate, since the
        // formula has no neutral value to put in its place.
        if (!n) return set_label(label, "测算供货价: （公式参数无效）", INVALID_COLOUR);
        v[i] = *n;
    }
    // By the formula on the check box, a cost of 100 with 0 extra, 40% profit, 8% fee and 5% loss
    // gives 100 × 1.4 ÷ 0.87, about 160.92. No result means that fee and loss together leave no
    // positive divisor.
    const auto supply = pricing::compute_haituo_listing_supply_price(*procurement, v[0], v[1], v[2], v[3], true);
    if (!supply) return set_label(label, "测算供货价: （平台费率%+损耗% 须小于 100%）", INVALID_COLOUR);
    // The total and the divisor are worked out again for the explanation in the text alone. With
    // the same numbers they are 100 and 0.87; a negative cost shows a total of 0.
    const double total = std::max(0.0, *procurement + v[0]);
    const double denom = 1.0 - v[2] / 100.0 - v[3] / 100.0;
    set_label(label,
              "测算供货价: " + pricing::num_text(*supply) + " 元  |  采购成本 " + pricing::format_decimals(*procurement, 2) +
                  " + 物流附加 " + pricing::format_decimals(v[0], 2) + " = 总成本 " + pricing::format_decimals(total, 2) +
                  "  ÷ 分母 " + pricing::format_decimals(denom, 4),
              RESULT_COLOUR);
}

void PricePages::show_preview(const std::string& label_key, const std::string& text, PreviewKind kind,
                              const std::string& box_text) {
    // Results go to the label of the test row, in the colour of their kind. The message box is the
    // way out when no label is filed under the key or the label is gone.
    auto it = price_test_labels.find(label_key);
    if (it != price_test_labels.end() && it->second) {
        const char* colour = kind == PreviewKind::Result    ? RESULT_COLOUR
                             : kind == PreviewKind::Hint    ? NOTE_COLOUR
                             : kind == PreviewKind::Invalid ? INVALID_COLOUR
                                                            : ERROR_COLOUR;
        set_label(it->second, text, colour);
        return;
    }
    // The box may carry a wording of its own, for example without the price prefix that makes
    // sense only on the label.
    const std::string shown = box_text.empty() ? text : box_text;
    switch (kind) {
        case PreviewKind::Result: ctx_.prompter.show_info("价格测算结果", shown); break;
        case PreviewKind::Hint: ctx_.prompter.show_warning("提示", shown); break;
        default: ctx_.prompter.show_error("错误", shown); break;
    }
}

namespace {

// The sample price of a price test; none after telling the user what is wrong.
std::optional<double> checked_sample(app::Prompter& prompter, const SettingVarPtr& sample) {
    // A missing variable is treated like an empty entry. Problems with the sample are told in a
    // message box and not on the result label, so the caller just stops when it gets none.
    const std::string t = sample ? text::trim(sample->text()) : "";
    if (t.empty()) {
        prompter.show_warning("提示", "请输入示例价格");
        return std::nullopt;
    }
    auto n = number_of(t);
    if (!n) prompter.show_error("错误", "示例价格格式错误，请输入数字");
    return n;
}

}  // namespace

void PricePages::finish_template_test(const std::string& label_key, const pricing::PriceCalcTier& tier,
                                      const std::string& note, double adjusted, const std::string& adjust_type,
                                      double adjust_value, bool subtract) {
    // The commissions and the profit are shares of the selling price, so the price is the cost
    // divided by what remains. With 15, 15 and 25 percent the divisor is 0.45, and a cost of 100
    // gives about 222.22.
    const double denom = 1.0 - (tier.platform_commission + tier.alliance_commission + tier.profit_rate) / 100.0;
    // At 100 percent or more nothing is left for the cost, and the division would give an infinite
    // or negative price.
    if (denom <= 0) {
        show_preview(label_key, "错误：公式分母<=0", PreviewKind::Error, "公式分母<=0，请检查平台佣金/联盟佣金/利润率配置");
        return;
    }
    const double actual = adjusted / denom;
    const double discount = tier.discount / 100.0;
    // The price is raised so that the discount leads back to it: 222.22 with a discount of 50
    // becomes 444.44. A discount of 0 or of 100 and above is left out, which avoids dividing by
    // zero or a negative number. Rounding comes last.
    const double final_price = pricing::round_decimals(discount > 0 && discount < 1 ? actual / (1 - discount) : actual, 2);
    const std::string sign = subtract ? "-" : "+";
    const std::string type = lower_trim(adjust_type);
    std::string info;
    // The bracket explains the starting price by type: an adjusted price with sign and unit, or
    // the fixed price, which has no adjustment. Other types are written like a fixed amount.
    if (type == "percent") info = "调整后:" + pricing::num_text(adjusted) + "元 (" + sign + pricing::num_text(adjust_value) + "%)";
    else if (type == "fixed_price") info = "基准价:" + pricing::num_text(adjusted) + "元 (自定义价格)";
    else info = "调整后:" + pricing::num_text(adjusted) + "元 (" + sign + pricing::num_text(adjust_value) + "元)";
    show_preview(label_key, "最终售价: " + pricing::num_text(final_price) + "元 (" + info + note + ")", PreviewKind::Result);
}

void PricePages::run_template_formula_test(const std::string& key, const std::string& mode, const std::string& prefix,
                                           const TemplateTestInput& in) {
    // Collected outside the try below, so an exception here reaches the calling calculation and is
    // shown as a general failure.
    const bool multi = pricing::is_multi_tier_enabled(smt_price_tier_gui::collect_prefix_tier_config(*this, mode, prefix), "", prefix);
    const bool fixed_price = in.type == "fixed_price";
    if (multi && !fixed_price) {
        // The tier is chosen by the collected price and adjusts it by its own rule.
        const TierWithAdjust r = _resolve_smt_tier_with_adjust_for_preview(mode, prefix, in.sample);
        return finish_template_test(key, r.tier, r.tier_note, r.adjusted_price, r.adjust_type, r.adjust_value, r.subtract);
    }
    // A fixed price is cut at 0 and rounded to two decimals, without adjustment. Otherwise the
    // page's single rule changes the sample first, and the result then picks the rates.
    const double adjusted = fixed_price ? pricing::round_decimals(std::max(0.0, in.base), 2)
                                        : pricing::apply_collected_price_adjust(Json(in.sample), in.type, in.value, in.subtract);
    const double value = fixed_price ? 0.0 : in.value;
    const bool subtract = !fixed_price && in.subtract;
    std::pair<pricing::PriceCalcTier, std::string> tier;
    // With several tiers only a fixed price gets this far. The choice calculation sets the flag
    // and lets a tier error pass to its own handler with the general wording; in the other cases
    // the error text is shown right here.
    if (multi && in.custom_tier_failure_is_general) {
        tier = _resolve_smt_tier_rates_for_preview(mode, prefix, adjusted);
    } else {
        try {
            tier = _resolve_smt_tier_rates_for_preview(mode, prefix, adjusted);
        } catch (const std::exception& e) {
            return show_preview(key, std::string("错误：") + e.what(), PreviewKind::Error);
        }
    }
    finish_template_test(key, tier.first, tier.second, adjusted, in.type, value, subtract);
}

void PricePages::_calculate_price_test(const std::string& mode, const std::string& price_mode, const SettingVarPtr& sample_var) {
    // The same key under which add_price_test_row filed the result label.
    const std::string key = mode + "_" + price_mode;
    const auto sample = checked_sample(ctx_.prompter, sample_var);
    if (!sample) return;
    try {
        if (price_mode == "free") {
            pricing::PriceCalcTier tier;
            std::string note;
            try {
                std::tie(tier, note) = _resolve_smt_tier_rates_for_preview(mode, std::string(pricing::FREE_PREFIX), *sample);
            } catch (const std::exception& e) {
                return show_preview(key, std::string("错误：") + e.what(), PreviewKind::Error);
            }
            // The setting is divided by 1000 to get kilograms; a missing or invalid weight counts
            // as 20, which is 0.02 kg.
            const double weight_kg = number_of(mode_text("weight", mode)).value_or(20.0) / 1000.0;
            std::string currency = mode_text("free_currency", mode);
            if (text::is_blank(currency)) currency = "CNY";
            // A rate that is no number or not above zero counts as the default, as in the run.
            double rate = number_of(mode_text("free_exchange_rate", mode)).value_or(7.1);
            // Written as a negated comparison, so anything not above zero falls back to 7.1; the
            // fee is divided by this rate further down.
            if (!(rate > 0)) rate = 7.1;
            auto text_or = [&](std::string_view k, std::string_view def) {
                const std::string v = mode_text(k, mode);
                return text::is_blank(v) ? std::string(def) : v;
            };
            // The shipping functions take a configuration object, so the page's settings are
            // copied into one under the names without mode prefix. Blank mode and channel get
            // their defaults here; the two linear fees are passed as typed.
            Json cfg = Json::object();
            cfg["free_wuyou_fee_mode"] = text_or("free_wuyou_fee_mode", pricing::FREE_WUYOU_FEE_MODE_DEFAULT);
            cfg[std::string(pricing::FREE_WUYOU_TIER_CHANNEL)] =
                text_or(pricing::FREE_WUYOU_TIER_CHANNEL, pricing::WUYOU_TIER_CHANNEL_DEFAULT);
            cfg["free_wuyou_registration_fee"] = mode_text("free_wuyou_registration_fee", mode);
            cfg["free_wuyou_rate_per_kg"] = mode_text("free_wuyou_rate_per_kg", mode);
            // Has to follow the channel entry above, because the channel is resolved from this
            // same object before its calibration is loaded.
            cfg["_wuyou_ru_params"] = pricing::load_wuyou_ru_calibration(pricing::resolve_wuyou_tier_channel(cfg)).to_json();
            double fee = pricing::resolve_wuyou_shipping_fee_cny(weight_kg, cfg);
            const bool usd = currency == "USD";
            // The fee comes in CNY and is converted before rounding: 14.2 at a rate of 7.1 becomes
            // 2.00 USD.
            if (usd) fee /= rate;
            fee = pricing::round_decimals(fee, 2);
            const std::string formula = text_or("free_price_formula", pricing::FREE_PRICE_FORMULA_DEFAULT);
            // The settings hold percentages and the function takes fractions, so a profit rate of
            // 30 is passed as 0.3.
            const auto result = pricing::calculate_free_shipping_final_price(*sample, fee, tier.profit_rate / 100.0,
                                                                             tier.platform_commission / 100.0,
                                                                             tier.alliance_commission / 100.0,
                                                                             tier.discount / 100.0, formula);
            if (!result.value) return show_preview(key, "错误：" + result.error, PreviewKind::Error);
            const std::string unit = usd ? "美金" : "元";
            // The words for the algorithm follow the formula code; any code other than the one
            // that puts shipping into the margin is described as commission only.
            const std::string algo =
                lower_trim(formula) == pricing::FREE_PRICE_FORMULA_SHIPPING_IN_MARGIN ? "运费叠利润" : "运费只过佣金";
            show_preview(key,
                         "最终售价: " + pricing::num_text(*result.value) + unit + " (运费:" + pricing::num_text(fee) + unit +
                             ", 采集+运:" + pricing::num_text(pricing::round_decimals(*sample + fee, 2)) + unit + ", " + algo +
                             note + ")",
                         PreviewKind::Result);
            return;
        }

        TemplateTestInput in;
        in.type = lower_trim(mode_text("template_price_adjust_type", mode));
        if (in.type.empty()) in.type = "fixed";
        in.sample = *sample;
        if (in.type == "fixed_price") {
            // The preview prices SKU 1 as the example. A missing, invalid or non-positive price
            // gives a hint to fill it in, not an error.
            in.base = number_of(mode_text("template_fixed_price_sku_1", mode)).value_or(0.0);
            if (in.base <= 0) return show_preview(key, "最终售价: " + std::string(SKU1_HINT), PreviewKind::Hint, std::string(SKU1_HINT));
        } else {
            in.value = number_of(mode_text("template_price_adjust_value", mode)).value_or(0.0);
            in.subtract = pricing::is_subtract_direction(mode_text("template_price_adjust_direction", mode));
        }
        run_template_formula_test(key, mode, std::string(pricing::TEMPLATE_PREFIX), in);
    } catch (const std::exception& e) {
        // Catches what the steps above throw, such as tier bounds that do not fit in the template
        // branch, so the click ends with a message.
        show_preview(key, std::string("价格测算失败: ") + e.what(), PreviewKind::Error);
    }
}

std::string PricePages::_get_choice_price_param(std::string_view own_key, std::string_view fallback_key,
                                                const std::string& mode, std::string_view default_value) const {
    // The choice page's own value comes first, then the template form's, then the default. An
    // empty own value with "5" in the template setting gives "5", while an own "0" counts as
    // filled in and is used.
    const std::string own = text::trim(mode_text(own_key, mode));
    if (!own.empty()) return own;
    const std::string fallback = text::trim(mode_text(fallback_key, mode));
    if (!fallback.empty()) return fallback;
    return std::string(default_value);
}

void PricePages::_calculate_choice_price_test(const std::string& mode, const SettingVarPtr& sample_var) {
    const std::string key = mode + "_choice";
    const std::string type =
        lower_trim(_get_choice_price_param("choice_price_adjust_type", "template_price_adjust_type", mode, "fixed"));
    // Settled before the sample is read, because a fixed price needs no sample; an empty sample
    // entry then causes no message.
    const bool fixed_price = type == "fixed_price";
    double base = 0, sample = 0;
    if (fixed_price) {
        // SKU 1's price as the run takes it: from the rows the pages show and the user filled in,
        // else the remaining price.
        pricing::ChoiceSettings settings;
        settings.mode_key = mode;
        // Gives the pricing code the page's current settings, trimmed, under names without mode
        // prefix. It refers to `mode`, so it must not outlive this call; the settings object is
        // local to the block.
        settings.lookup = [this, &mode](std::string_view k) { return text::trim(mode_text(k, mode)); };
        // Row 0 is SKU 1. No value means that neither its own price nor the remaining price is
        // usable.
        const std::optional<double> sku1 = settings.fixed_price_lists().for_row(0);
        if (!sku1) return show_preview(key, "最终售价: " + std::string(SKU1_HINT), PreviewKind::Hint, std::string(SKU1_HINT));
        base = *sku1;
    } else {
        const auto s = checked_sample(ctx_.prompter, sample_var);
        if (!s) return;
        sample = *s;
    }
    try {
        // Filled in the order type, base price, sample price. One of the two prices stays 0,
        // depending on the type.
        TemplateTestInput in{type, base, sample};
        if (!fixed_price) {
            // Value and direction fall back on their own, so an empty value here can take the
            // template's value while the direction remains this page's.
            in.value = number_of(_get_choice_price_param("choice_price_adjust_value", "template_price_adjust_value", mode, "0"))
                           .value_or(0.0);
            in.subtract = pricing::is_subtract_direction(
                _get_choice_price_param("choice_price_adjust_direction", "template_price_adjust_direction", mode, "add"));
        }
        // Makes tier errors end in the handler below, with the same wording as other failures of
        // this calculation.
        in.custom_tier_failure_is_general = true;
        run_template_formula_test(key, mode, std::string(pricing::CHOICE_TEMPLATE_PREFIX), in);
    } catch (const std::exception& e) {
        show_preview(key, std::string("价格测算失败: ") + e.what(), PreviewKind::Error);
    }
}

// ---------------------------------------------------------------------------------------------
// Fixed-price lists and the refresh after a load

void PricePages::_update_fixed_price_sku_list(const std::string& mode) {
    auto it = full_price_frames.find(mode);
    // The hosted forms keep their price list under names without a prefix; the two variants below
    // do the same with "template_" and "choice_". Nothing happens while the form has not been
    // built.
    if (it != full_price_frames.end()) rebuild_fixed_price_rows(model(), it->second.fixed_price_sku_container, mode, "");
}

void PricePages::_update_template_fixed_price_sku_list(const std::string& mode) {
    auto it = self_template_price_frames.find(mode);
    if (it != self_template_price_frames.end())
        rebuild_fixed_price_rows(model(), it->second.fixed_price_sku_container, mode, "template_");
}

void PricePages::_update_choice_fixed_price_sku_list(const std::string& mode) {
    auto it = choice_price_frames.find(mode);
    if (it != choice_price_frames.end()) rebuild_fixed_price_rows(model(), it->second.fixed_price_sku_container, mode, "choice_");
}

void PricePages::_refresh_price_adjust_ui() {
    // Walks through all modes, whether their pages exist or not; the methods return when a mode
    // has no entry.
    for (std::string_view m : app::MODE_KEYS) {
        const std::string mode(m);
        if (mode == "self") {
            // Rows are redrawn for the loaded count even when the type is not "fixed_price", so a
            // later switch finds them ready. The type and shipping switches then set what is
            // visible.
            _update_template_fixed_price_sku_list(mode);
            _on_template_price_adjust_type_changed(mode);
            _update_choice_fixed_price_sku_list(mode);
            _on_choice_price_adjust_type_changed(mode);
            _on_shipping_mode_changed(mode);
            // The tier panels are built again from the loaded settings, with the defaults kept
            // from the first build; a calculator whose page has not been built is skipped.
            for (auto prefix : {pricing::FREE_PREFIX, pricing::TEMPLATE_PREFIX, pricing::CHOICE_TEMPLATE_PREFIX})
                _rebuild_smt_price_tier_panels(mode, std::string(prefix));
            continue;
        }
        // The hosted modes have one price list and one set of adjustment rows. The second call
        // also brings the supply estimate up to date with the loaded values.
        _update_fixed_price_sku_list(mode);
        _on_price_adjust_type_changed(mode);
        // The classification combos follow their settings by themselves (write traces).
    }
}

}  // namespace quorrel::settings_pages
