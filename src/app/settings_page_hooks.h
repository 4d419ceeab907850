#pragma once
// What the main window needs of its settings pages: the page builders, the refreshers it runs
// after a load, the conversions it runs before a save or a run, and the registries of the
// views that are not bound to a single setting (multi-line text boxes, the per-slot channel
// combos). A default-constructed table is empty; the window's installer sets every function
// entry (src/settings_pages) before the window builds, and the window refuses to build with an
// entry left empty (require_settings_page_hooks).
#include "foundation/json_util.h"

#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QTabWidget;
class QWidget;

namespace quorrel::app {

// Adds exactly one page for the mode to the notebook and binds its widgets to the settings.
using PageBuilder = std::function<void(QTabWidget& notebook, const std::string& mode_key)>;
using ModeAction = std::function<void(const std::string& mode_key)>;
using Action = std::function<void()>;

struct SettingsPageHooks {
    // ---- Page builders (the order in which the window adds them is the window's business) ----
    PageBuilder create_basic_config_tab;
    PageBuilder create_template_config_tab;
    PageBuilder create_price_config_tab;
    PageBuilder create_other_config_tab;
    PageBuilder create_qualification_config_tab;
    PageBuilder create_choice_semi_hosted_config_tab;
    PageBuilder create_regional_price_config_tab;
    PageBuilder create_image_processing_config_tab;
    PageBuilder create_pop_sku_variants_tab;
    PageBuilder create_advanced_config_tab;

    // ---- Load ----
    // Given a mode and the stored value: puts the mode's regional price rows in that state.
    std::function<void(const std::string& mode_key, const Json& value)> _apply_regional_price_adjustments_from_config;
    // Rule-list views of a mode, rebuilt from their settings.
    ModeAction refresh_empty_attr_mappings;
    ModeAction refresh_customs_supervision_mappings;
    ModeAction refresh_variant_theme_mappings;
    // Post-load refreshers, run by the load in this order.
    Action _refresh_price_adjust_ui;
    Action _migrate_pop_sku_legacy_after_load;
    ModeAction _refresh_pop_sku_variants_ui;
    Action _refresh_ai_title_text;
    Action _refresh_detail_custom_text;
    Action _refresh_detail_ocr_keyword_tags;
    Action _refresh_detail_head_tail_text;
    std::vector<Action> _detail_optimize_ui_refreshers;
    std::vector<Action> _bg_channel_ui_refreshers;
    ModeAction refresh_custom_qualifications;
    // Each sets one check box mirror from its flag; run after the profiles are applied.
    std::vector<Action> _flag_mirror_syncs;
    // Modes that have a custom-qualification view.
    std::set<std::string> custom_qual_frames;

    // ---- Save and run ----
    // Writes every mode's regional price rows into its regional_price_adjustments.
    Action _sync_regional_price_adjustments_vars;
};

// The names of the table's function entries that are empty, in declaration order.
std::vector<std::string> missing_settings_page_hooks(const SettingsPageHooks& hooks);
// Throws std::logic_error naming every empty function entry; nothing when all are set.
void require_settings_page_hooks(const SettingsPageHooks& hooks);

// Titles of the settings pages; the template page is titled by mode.
std::string settings_page_title(std::string_view builder_name, const std::string& mode_key);

// ---- View registries ----

// A multi-line text box (or a one-line entry) and the setting it is copied into.
struct TextBoxSetting {
    QPointer<QWidget> box;
    std::string setting;  // the full setting name, e.g. "self__detail_custom_content"
};

// The channel combo of one background-replacement slot.
struct BgSlotChannelUi {
    QPointer<QComboBox> combo;
    std::string setting;                             // e.g. "self__bg_replace_slot_channel_1"
    std::map<std::string, std::string> label_to_value;
    std::map<std::string, std::string> value_to_label;
};

struct SettingsViewRegistry {
    // Per mode: the custom detail-page text box and its image-path box.
    std::map<std::string, std::array<TextBoxSetting, 2>> detail_custom_widgets;
    // Per mode: the detail head and tail text boxes.
    std::map<std::string, std::array<TextBoxSetting, 2>> detail_head_tail_text_widgets;
    // Per mode: the AI title prompt box.
    std::map<std::string, TextBoxSetting> ai_title_text_widgets;
    // Per mode, per slot 1..6.
    std::map<std::string, std::map<int, BgSlotChannelUi>> _bg_slot_channel_ui;
};

// The whole text of a registered box (QPlainTextEdit, QTextEdit or QLineEdit); none when the box
// is gone or of another kind.
std::optional<std::string> text_box_text(const QPointer<QWidget>& box);

}  // namespace quorrel::app
