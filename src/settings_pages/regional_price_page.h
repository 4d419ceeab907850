#pragma once
// The self mode's regional price page: the choice between a direct quote and an ERP template,
// the template name, and one direction (增加/减少) and percentage per country of the regional
// price country table, in a four-column grid. The grid's fields are interface variables
// `_regional_dir__<mode>__<code>` and `_regional_pct__<mode>__<code>`; what the run reads and a
// load restores is the JSON map in `<mode>__regional_price_adjustments` (country code ->
// {"pct": number > 0 with two decimals, "subtract": bool}), written from the grid before every
// save and run and after a paste. A paste dialog derives the percentages from a sheet copied out
// of the ERP (tab separated, the 俄罗斯 column as the base price).
#include "foundation/json_util.h"
#include "settings_pages/pages_context.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QTabWidget;

namespace quorrel::settings_pages {

// A trimmed text that is in full a finite decimal number; none otherwise.
std::optional<double> parse_decimal_text(std::string_view text);
// The stored `subtract` forms that mean a decrease: true, the number 1, "true", "True", "1".
bool is_subtract_value(const Json& value);

// What the paste parser gives: the map (code -> {"pct", "subtract"}) and the summary, or no map
// and the reason.
struct RegionalPasteResult {
    std::optional<Json> adjustments;
    std::string message;
};
RegionalPasteResult _parse_regional_price_table_to_adjustments(std::string_view text);

class RegionalPricePage : public QObject {
    Q_OBJECT
public:
    explicit RegionalPricePage(PagesContext& context, QObject* parent = nullptr);

    void create_regional_price_config_tab(QTabWidget& notebook, const std::string& mode);

    // The template field is editable exactly while the mode's choice is "template".
    void _on_regional_price_mode_changed(const std::string& mode);
    // A decimal percentage rewritten with two decimals; blank and other text stay.
    static void _regional_price_normalize_pct(app::SettingVar& pct);
    // Every percentage of the mode blank; directions kept.
    void _regional_price_clear_pcts(const std::string& mode);
    // The modal paste dialog over the window.
    void _regional_price_paste_fill_dialog(const std::string& mode);
    // Every mode's grid into its regional_price_adjustments.
    void _sync_regional_price_adjustments_vars();
    // The stored value (JSON text or object) shown in the mode's grid; unreadable values and
    // anything but an object empty the grid.
    void _apply_regional_price_adjustments_from_config(const std::string& mode, const Json& stored);

    struct Row {
        std::string name;
        app::SettingVarPtr dir;
        app::SettingVarPtr pct;
    };
    struct ModeUi {
        QPointer<QLineEdit> template_entry;
        app::SettingVarPtr mode_var;
    };
    // Mode -> (code, row) in table order.
    std::map<std::string, std::vector<std::pair<std::string, Row>>> _regional_price_rows;
    std::map<std::string, ModeUi> _regional_price_ui;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every row of the mode reset, then the map's countries written (pct > 0 after rounding).
    void fill_rows(const std::string& mode, const Json& adjustments);

    PagesContext& ctx_;
};

}  // namespace quorrel::settings_pages
