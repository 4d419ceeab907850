/*
 * Builds the tier section of a price page and keeps its widgets in step with a tier-count setting.
 * build_smt_price_tier_section creates the fixed parts once, records them in full_price_frames and
 * calls the rebuild, which looks the record up again through section_of and does nothing without
 * it. A commit in the count box goes through apply_smt_price_tier_count, which normalises the
 * stored text and then rebuilds. A rebuild deletes the old panels, seeds unset tier settings and
 * binds new fields to them, so values outlive the widgets. collect_prefix_tier_config reads the
 * same settings back into one JSON object without touching a widget.
 */
#include "settings_pages/price_tier_panels.h"

#include "app/settings_binding.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <charconv>
#include <functional>
#include <stdexcept>

namespace quorrel::settings_pages::smt_price_tier_gui {

namespace {

using pricing::MAX_PRICE_TIERS;

// The per-tier parameters that collect_prefix_tier_config writes out. A parameter added to the
// panels but not here could be edited, yet would be absent from the collected settings.
constexpr std::array<std::string_view, 7> TIER_PARAM_KEYS = {
    "platform_commission", "alliance_commission", "profit_rate", "discount",
    "adjust_type",         "adjust_value",        "adjust_direction"};

// A count text as a tier count: blank or no whole number gives 1; clamped to 1..20.
int count_of_text(std::string_view raw) {
    const std::string t = text::trim(raw);
    std::string_view sv = t;
    // One leading plus is dropped, and a minus counts as a sign only without it: "+5" gives 5,
    // while "+-5" keeps its minus, fails the digit check and gives 1.
    if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
    bool negative = false;
    if (!sv.empty() && sv.front() == '-' && t.front() != '+') {
        negative = true;
        sv.remove_prefix(1);
    }
    if (sv.empty()) return 1;
    for (char c : sv)
        if (c < '0' || c > '9') return 1;
    // A negative number would clamp to 1 anyway. Leaving before the parse keeps a very long one,
    // whose digits overflow, from reaching the out-of-range branch and giving the maximum.
    if (negative) return 1;
    long long n = 0;
    auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), n);
    // Only digits are left here, so overflow means a huge positive number, which belongs at the
    // top of the range and not at the fallback of 1.
    if (ec == std::errc::result_out_of_range) return MAX_PRICE_TIERS;
    if (ec != std::errc() || end != sv.data() + sv.size()) return 1;
    return static_cast<int>(std::clamp<long long>(n, 1, MAX_PRICE_TIERS));
}

std::string tier_key(int i, std::string_view param, std::string_view prefix) {
    return pricing::_tier_param_key(i, param, prefix);
}

// A missing variable and a blank one both count as unset, so seeding fills either; a text such as
// "0" is set and stays.
bool is_set(SettingsModel& model, const std::string& name) {
    auto v = model.vars.find(name);
    return v && !text::is_blank(v->text());
}

// The caller's list wins over the pricing defaults, even where its value is empty; a rate found in
// neither gives an empty text.
std::string default_of(const RateDefaults& defaults, std::string_view rate) {
    for (const auto& [k, v] : defaults)
        if (k == rate) return v;
    for (const auto& [k, v] : pricing::TIER_CALC_DEFAULTS)
        if (k == rate) return std::string(v);
    return "";
}

// All or nothing: a given list is returned as it is, without adding the rates it lacks. Such a
// rate is skipped by the seeding loop and gets its default later, through default_of in the
// rebuild.
RateDefaults effective_defaults(const RateDefaults& given) {
    if (!given.empty()) return given;
    RateDefaults out;
    for (const auto& [k, v] : pricing::TIER_CALC_DEFAULTS) out.emplace_back(k, v);
    return out;
}

std::string adjust_default(std::string_view param) {
    for (const auto& [k, v] : pricing::TIER_ADJUST_DEFAULTS)
        if (k == param) return std::string(v);
    return "";
}

// Accepts any text while typing; Return, leaving the box and the arrows commit a count. Only
// these user actions call on_commit: a write of the setting (a load) moves the box silently.
class TierCountSpinBox : public QSpinBox {
public:
    // Called by stepBy when set. The section builder connects the same function to
    // editingFinished, so typed and stepped counts take one path.
    std::function<void()> on_commit;

    explicit TierCountSpinBox(QWidget* parent) : QSpinBox(parent) {
        setRange(1, MAX_PRICE_TIERS);
        // Without this, typing 12 would announce the value 1 after the first digit.
        setKeyboardTracking(false);
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

protected:
    // Never answers Invalid, so no keystroke is refused. Only the canonical form is Acceptable:
    // "5" passes, while "05" and "25" are Intermediate and are left to fixup, which turns them
    // into 5 and 20.
    QValidator::State validate(QString& input, int&) const override {
        const int n = count_of_text(input.toStdString());
        return QString::number(n) == input ? QValidator::Acceptable : QValidator::Intermediate;
    }
    void fixup(QString& input) const override { input = QString::number(count_of_text(input.toStdString())); }
    void stepBy(int steps) override {
        // The base class moves the value first, so that on_commit already works with the new
        // count.
        QSpinBox::stepBy(steps);
        if (on_commit) on_commit();
    }
};

// Uses find and not operator[], so asking for a section that was never built gives null and leaves
// no empty entry behind.
TierSectionUi* section_of(PricePages& win, const std::string& mode, const std::string& prefix) {
    auto frames = win.full_price_frames.find(mode);
    if (frames == win.full_price_frames.end()) return nullptr;
    auto it = frames->second.tier_ui.find(tier_ui_ref_key(prefix));
    return it == frames->second.tier_ui.end() ? nullptr : &it->second;
}

// Step 4 of the rebuild: fills the unset variables of tier i.
void seed_tier_from_legacy(PricePages& win, const std::string& mode, const std::string& prefix, int i, int count,
                           const RateDefaults& defaults) {
    SettingsModel& model = win.model();
    for (const auto& [param, legacy] : adjust_legacy_keys(prefix)) {
        const std::string name = mode_key(tier_key(i, param, prefix), mode);
        if (is_set(model, name)) continue;
        // Tier 1 takes the flat value and later tiers copy tier 1, so tiers must be seeded in
        // rising order. With a flat value of 15 and tier 1 changed to 18, a newly added tier 3
        // starts at 18.
        std::string value = i == 1 ? win.mode_text(legacy, mode) : win.mode_text(tier_key(1, param, prefix), mode);
        if (text::is_blank(value)) value = adjust_default(param);
        model.get_string_var(name)->set_text(value);
    }
    for (const auto& [rate, flat_default] : defaults) {
        const std::string name = mode_key(tier_key(i, rate, prefix), mode);
        if (is_set(model, name)) continue;
        std::string value =
            i == 1 ? win.mode_text(legacy_config_key(prefix, rate), mode) : win.mode_text(tier_key(1, rate, prefix), mode);
        if (text::is_blank(value)) value = flat_default;
        model.get_string_var(name)->set_text(value);
    }
    // The last tier has no upper bound, so it gets no preset. A bound whose variable does not
    // exist yet is passed over here; the rebuild hands the same preset to mode_string_var when it
    // makes the field.
    if (i < count) {
        auto bound = model.vars.find(mode_key(pricing::_tier_max_key(i, prefix), mode));
        if (bound && text::is_blank(bound->text())) bound->set_text(tier_bound_preset(i));
    }
}

QHBoxLayout* labelled_row(QWidget* parent, std::string_view label) {
    QHBoxLayout* row = add_row(parent);
    row->addWidget(plain_label(row->parentWidget(), label, 9, true));
    return row;
}

// Step 5: the tier's own adjustment of the collected price.
void build_tier_adjust_block(PricePages& win, QWidget* panel, const std::string& mode, const std::string& prefix, int i) {
    SettingsModel& model = win.model();
    const auto legacy = adjust_legacy_keys(prefix);
    // The flat value when it has text, otherwise the pricing default; a prefix without flat
    // adjustment keys goes straight to the default.
    auto legacy_value = [&](std::string_view param) {
        for (const auto& [p, key] : legacy) {
            if (p != param) continue;
            const std::string v = win.mode_text(key, mode);
            if (!text::is_blank(v)) return v;
        }
        return adjust_default(param);
    };
    auto var = [&](std::string_view param) {
        return model.get_string_var(mode_key(tier_key(i, param, prefix), mode), legacy_value(param));
    };
    QLabel* heading = plain_label(panel, "采集SKU价格调整", 9, true);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(HEADING_COLOUR)));
    column_of(panel)->addWidget(heading);

    QHBoxLayout* row = labelled_row(panel, "调整方式:");
    radio_choices(row, var("adjust_type"), mode_key(tier_key(i, "adjust_type", prefix), mode),
                  {{"fixed", "固定金额"}, {"percent", "百分比"}});
    row->addStretch(1);
    row = labelled_row(panel, "调整数值:");
    row->addWidget(bound_entry(row->parentWidget(), var("adjust_value"), mode_key(tier_key(i, "adjust_value", prefix), mode), 10));
    row->addWidget(grey_label(row->parentWidget(), "（元 / %）"));
    row->addStretch(1);
    row = labelled_row(panel, "调整方向:");
    radio_choices(row, var("adjust_direction"), mode_key(tier_key(i, "adjust_direction", prefix), mode),
                  {{"add", "增加"}, {"subtract", "减少"}});
    row->addStretch(1);
}

// Step 6: the page's own single-tier adjustment widgets follow the count.
void toggle_global_adjust_section(PricePages& win, const std::string& mode, const std::string& prefix,
                                  const TierSectionUi& ui, bool show) {
    // The pointers are guarded, so a widget the page has since destroyed reads as null and is
    // skipped.
    for (const auto& w : ui.global_adjust_widgets)
        if (w) w->setVisible(show);
    // Showing treats all the widgets alike, so the calculator's own type handler runs afterwards,
    // on the widgets already shown. Hiding needs no such call.
    if (!show) return;
    if (prefix == pricing::TEMPLATE_PREFIX) win._on_template_price_adjust_type_changed(mode);
    if (prefix == pricing::CHOICE_TEMPLATE_PREFIX) win._on_choice_price_adjust_type_changed(mode);
}

}  // namespace

std::string tier_ui_ref_key(std::string_view prefix) { return std::string(prefix) + "tier_ui"; }
std::string legacy_config_key(std::string_view prefix, std::string_view rate) {
    return pricing::_legacy_param_key(rate, prefix);
}
std::string tier_count_config_key(std::string_view prefix) { return pricing::_tier_count_key(prefix); }

// An empty result is also the sign that a calculator has no adjustment of its own: the rebuild
// then leaves the adjustment block out of its panels.
std::vector<std::pair<std::string, std::string>> adjust_legacy_keys(std::string_view prefix) {
    const auto keys = pricing::legacy_adjust_keys(prefix);
    if (!keys) return {};
    return {{"adjust_type", std::string(keys->adjust_type)},
            {"adjust_value", std::string(keys->adjust_value)},
            {"adjust_direction", std::string(keys->adjust_direction)}};
}

std::string tier_bound_preset(int i) {
    // Tiers count from 1 and the presets from 0, so tier 3 reads index 2. The lower check keeps 0
    // or a negative tier from becoming a huge unsigned index.
    if (i >= 1 && i <= static_cast<int>(pricing::DEFAULT_TIER_MAX_PRESETS.size()))
        return std::string(pricing::DEFAULT_TIER_MAX_PRESETS[static_cast<std::size_t>(i - 1)]);
    return "100";
}

// Reads without writing: a stored "35" counts as 20 here but stays "35" until
// apply_smt_price_tier_count corrects it.
int smt_price_tier_count(PricePages& win, const std::string& mode, const std::string& prefix) {
    return count_of_text(win.mode_text(tier_count_config_key(prefix), mode));
}

int apply_smt_price_tier_count(PricePages& win, const std::string& mode, const std::string& prefix,
                               const RateDefaults& legacy_defaults) {
    auto var = win.model().get_string_var(mode_key(tier_count_config_key(prefix), mode), "1");
    const int count = count_of_text(var->text());
    // Writes only when the text differs from the count: "35" becomes "20", while " 3 " is left
    // alone because trimming already gives "3". The correction comes before the rebuild, which
    // reads the setting again.
    if (text::trim(var->text()) != std::to_string(count)) var->set_text(std::to_string(count));
    rebuild_smt_price_tier_panels(win, mode, prefix, legacy_defaults);
    return count;
}

QWidget* build_smt_price_tier_section(PricePages& win, QWidget* parent, const std::string& mode,
                                      const std::string& prefix, RateDefaults legacy_defaults,
                                      std::vector<QPointer<QWidget>> global_adjust_widgets) {
    SettingsModel& model = win.model();
    auto* section = new QWidget(parent);
    section->setObjectName(qs(mode_key(tier_ui_ref_key(prefix), mode)));
    column_of(section);
    if (parent->layout()) parent->layout()->addWidget(section);

    // Head row: the count.
    const std::string count_name = mode_key(tier_count_config_key(prefix), mode);
    auto count_var = model.get_string_var(count_name, "1");
    QHBoxLayout* head = labelled_row(section, "档位数量:");
    auto* spin = new TierCountSpinBox(head->parentWidget());
    spin->setObjectName(qs(count_name));
    spin->setFont(app::ui_font(9));
    app::bind_spin_box(spin, count_var);
    head->addWidget(spin);
    head->addWidget(grey_label(head->parentWidget(),
                               "（1=单档；2~" + std::to_string(MAX_PRICE_TIERS) +
                                   " 可自定义档位数，按采集价区间使用不同调整与佣金/利润/折扣）"));
    head->addStretch(1);
    QPointer<PricePages> guard = &win;
    // The function outlives this call, so it holds copies of mode and prefix and a guarded pointer
    // to the page, which turns null when the page is destroyed.
    auto apply = [guard, spin, mode, prefix] {
        if (!guard) return;
        auto* ui = section_of(*guard, mode, prefix);
        // Reuses the defaults stored with the section, so a user's change seeds new tiers from the
        // same values as the first build.
        const int count = apply_smt_price_tier_count(*guard, mode, prefix, ui ? ui->legacy_defaults : RateDefaults{});
        if (spin->value() != count) spin->setValue(count);
    };
    spin->on_commit = apply;
    // editingFinished also fires when focus leaves the box with the count unchanged, and the
    // panels are rebuilt then too. With the section as context, the connection ends when the
    // section is destroyed.
    QObject::connect(spin, &QAbstractSpinBox::editingFinished, section, apply);

    // Single-tier rate fields.
    auto* single = new QWidget(section);
    single->setObjectName(qs(mode_key(prefix + "calc_single_frame", mode)));
    column_of(section)->addWidget(single);
    // These fields edit the flat settings, which are also the source tier 1 is seeded from once
    // several tiers are chosen.
    auto rate_field = [&](QHBoxLayout* row, std::string_view rate, std::string_view label) {
        const std::string key = legacy_config_key(prefix, rate);
        add_labeled_entry(row, std::string(label) + ":", mode_string_var(model, key, mode, default_of(legacy_defaults, rate)),
                          mode_key(key, mode), 8);
    };
    QHBoxLayout* row = add_row(single);
    rate_field(row, "platform_commission", SMT_TIER_PARAM_LABELS[0].second);
    rate_field(row, "alliance_commission", SMT_TIER_PARAM_LABELS[1].second);
    row->addStretch(1);
    row = add_row(single);
    rate_field(row, "profit_rate", SMT_TIER_PARAM_LABELS[2].second);
    rate_field(row, "discount", SMT_TIER_PARAM_LABELS[3].second);
    row->addWidget(grey_label(row->parentWidget(), "（计算出来的价格是折前价格，记得到店铺后台打折！！！）"));
    row->addStretch(1);

    auto* container = new QWidget(section);
    container->setObjectName(qs(mode_key(prefix + "calc_tier_container", mode)));
    column_of(container);
    column_of(section)->addWidget(container);

    // Must come before the rebuild, which finds both frames only through this record. The defaults
    // are copied because the next call still needs them; the widget list is moved.
    win.full_price_frames[mode].tier_ui[tier_ui_ref_key(prefix)] =
        TierSectionUi{single, container, legacy_defaults, std::move(global_adjust_widgets)};
    rebuild_smt_price_tier_panels(win, mode, prefix, legacy_defaults);
    return section;
}

void rebuild_smt_price_tier_panels(PricePages& win, const std::string& mode, const std::string& prefix,
                                   const RateDefaults& legacy_defaults) {
    const RateDefaults defaults = effective_defaults(legacy_defaults);
    TierSectionUi* ui = section_of(win, mode, prefix);
    if (!ui || !ui->calc_single_frame || !ui->calc_tier_container) return;
    QWidget* container = ui->calc_tier_container;
    // Deleted at once and not later, so old panels never share the container with new ones of the
    // same object names. Only direct children are listed, since their nested widgets die with them
    // and must not be deleted twice.
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;

    const int count = smt_price_tier_count(win, mode, prefix);
    // Only widgets change here. The tier settings stay in the model, so going from 3 tiers to 1
    // and back to 3 brings the earlier values back.
    if (count <= 1) {
        ui->calc_single_frame->show();
        container->hide();
        toggle_global_adjust_section(win, mode, prefix, *ui, true);
        return;
    }
    ui->calc_single_frame->hide();
    container->show();
    toggle_global_adjust_section(win, mode, prefix, *ui, false);
    SettingsModel& model = win.model();
    const bool has_adjust = !adjust_legacy_keys(prefix).empty();
    for (int i = 1; i <= count; ++i) {
        // Seeding comes before the fields of this tier are made, so they open with the seeded
        // values.
        seed_tier_from_legacy(win, mode, prefix, i, count, defaults);
        auto* panel = new QGroupBox(QStringLiteral("第 %1 档").arg(i), container);
        panel->setObjectName(qs(mode_key(prefix + "price_tier_" + std::to_string(i), mode)));
        column_of(container)->addWidget(panel);
        column_of(panel);
        if (has_adjust) build_tier_adjust_block(win, panel, mode, prefix, i);
        // With a count of 3, tiers 1 and 2 get an upper bound field and tier 3 only a note that it
        // is open-ended.
        if (i < count) {
            const std::string key = pricing::_tier_max_key(i, prefix);
            QHBoxLayout* row = labelled_row(panel, "采集价上限:");
            row->addWidget(bound_entry(row->parentWidget(), mode_string_var(model, key, mode, tier_bound_preset(i)),
                                       mode_key(key, mode), 10));
            row->addWidget(grey_label(row->parentWidget(), "（本档：≤此采集价；下一档为更大采集价）"));
            row->addStretch(1);
        } else {
            column_of(panel)->addWidget(grey_label(panel, "末档：采集价 ≥ 上一档上限"));
        }
        auto* grid_host = new QWidget(panel);
        column_of(panel)->addWidget(grid_host);
        auto* grid = new QGridLayout(grid_host);
        grid->setContentsMargins(0, 0, 0, 0);
        for (std::size_t k = 0; k < SMT_TIER_PARAM_LABELS.size(); ++k) {
            const auto& [rate, label] = SMT_TIER_PARAM_LABELS[k];
            // Takes effect mainly for a rate missing from the given defaults, since seeding has
            // already filled the others.
            std::string flat = win.mode_text(legacy_config_key(prefix, rate), mode);
            if (text::is_blank(flat)) flat = default_of(defaults, rate);
            const std::string key = tier_key(i, rate, prefix);
            // Two label-and-field pairs to a row: k = 0 to 3 puts the labels at (0,0), (0,2),
            // (1,0) and (1,2), each with its field one column to the right.
            const int r = static_cast<int>(k / 2), c = static_cast<int>(k % 2) * 2;
            grid->addWidget(plain_label(grid_host, std::string(label) + ":", 9, true), r, c);
            grid->addWidget(bound_entry(grid_host, mode_string_var(model, key, mode, flat), mode_key(key, mode), 8), r, c + 1);
        }
    }
}

Json collect_prefix_tier_config(PricePages& win, const std::string& mode, const std::string& prefix) {
    Json out = Json::object();
    const std::string count_key = tier_count_config_key(prefix);
    const std::string count = win.mode_text(count_key, mode);
    // A blank count becomes "1"; other text is passed on as stored, without the clamping of
    // count_of_text.
    out[count_key] = text::is_blank(count) ? "1" : count;
    auto put = [&](const std::string& key) { out[key] = win.mode_text(key, mode); };
    for (const auto& [param, key] : adjust_legacy_keys(prefix)) put(key);
    for (const auto& [rate, label] : SMT_TIER_PARAM_LABELS) put(legacy_config_key(prefix, rate));
    // Runs to the maximum and not to the current count, so the set of keys is the same for every
    // count. Values left from an earlier, larger count are therefore included; the count key tells
    // how many tiers are active.
    for (int i = 1; i <= MAX_PRICE_TIERS; ++i) {
        put(pricing::_tier_max_key(i, prefix));
        for (auto param : TIER_PARAM_KEYS) put(tier_key(i, param, prefix));
    }
    return out;
}

}  // namespace quorrel::settings_pages::smt_price_tier_gui
