#pragma once
// The self mode's POP SKU variants page: the on/off flag of the variant-ticking step and the
// values it ticks, one numbered setting per value: `self__<stem>_<n>` for the four fixed
// dimensions and the phone models, `self__pop_sku_xattr_<idx>_name` and
// `self__pop_sku_xattr_<idx>_<i>` for the custom dimensions, and `self__pop_sku_phone_brand`.
// Numbers are found by scanning the settings table, used in ascending order and never
// renumbered; a new row takes the largest number plus one. Removing a row removes its setting
// from the table, so the value is no longer saved. Older documents hold comma lists
// (`pop_sku_colors`, …, `pop_sku_xattr_<idx>_tokens`), split into numbered settings after a load.
// Built for another mode the page shows a notice only.
#include "settings_pages/pages_context.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class QTabWidget;
class QWidget;

namespace quorrel::settings_pages {

// The legacy list rule: split at every run of , ， ; ； and line breaks; parts trimmed, empty
// parts dropped.
std::vector<std::string> split_pop_sku_list(std::string_view text);

class PopSkuVariantsPage : public QObject {
    Q_OBJECT
public:
    explicit PopSkuVariantsPage(PagesContext& context, QObject* parent = nullptr);

    void create_pop_sku_variants_tab(QTabWidget& notebook, const std::string& mode = "self");
    // Every row redrawn from the table (self mode, once the page exists).
    void _refresh_pop_sku_variants_ui(const std::string& mode = "self");
    // Legacy comma lists of the fixed dimensions and phone models into numbered settings.
    void _migrate_pop_sku_legacy_after_load();
    void _refresh_pop_xattr_ui(const std::string& mode = "self");
    void _migrate_pop_sku_xattr_tokens_to_indexed(const std::string& mode = "self");

    // ---- Fixed dimensions and phone models ----
    std::vector<int> _pop_sku_variant_var_indices(const std::string& stem, const std::string& mode = "self") const;
    int _pop_sku_variant_next_index(const std::string& stem, const std::string& mode = "self") const;
    bool _any_pop_sku_indexed_nonempty(const std::string& stem, const std::string& mode = "self") const;
    void _pop_sku_variant_add_row(const std::string& stem, const std::string& mode = "self");
    void _pop_sku_variant_build_row(const std::string& stem, int index, const std::string& mode = "self");
    void _pop_sku_variant_remove_row(const std::string& stem, int index, QWidget* row, const std::string& mode = "self");

    // ---- Custom dimensions ----
    std::vector<int> _pop_xattr_row_indices(const std::string& mode = "self") const;
    int _pop_xattr_next_index(const std::string& mode = "self") const;
    void _pop_xattr_add_row(const std::string& mode = "self");
    void _pop_xattr_build_row(int idx, const std::string& mode = "self");
    void _pop_xattr_remove_row(int idx, QWidget* block, const std::string& mode = "self");
    void _pop_xattr_delete_all_vars_for_row(int idx, const std::string& mode = "self");
    std::vector<int> _pop_xattr_value_var_indices(int idx, const std::string& mode = "self") const;
    int _pop_xattr_value_next_index(int idx, const std::string& mode = "self") const;
    void _pop_xattr_build_value_row(int idx, int i, QWidget* values, const std::string& mode = "self");
    void _pop_xattr_remove_value_row(int idx, int i, QWidget* line, const std::string& mode = "self");

    // Mode -> group (the four stems, "pop_sku_xattr", "pop_sku_phone_model") -> its rows' frame.
    std::map<std::string, std::map<std::string, QPointer<QWidget>>> _pop_variant_containers;

private:
    // The ascending numbers n of the names "<prefix><n>" in the table.
    std::vector<int> numbers_after(const std::string& prefix) const;
    QWidget* container(const std::string& mode, const std::string& group) const;

    PagesContext& ctx_;
};

}  // namespace quorrel::settings_pages
