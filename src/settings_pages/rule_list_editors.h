#pragma once
// The editors of the three rule lists (rule_lists.h), embedded in the settings pages: the
// attribute option rules and the customs rules (learned lists: rows with a tick box, the main
// text, the meta hint and 锁定/编辑/删除, a toolbar with 全选, 清空未锁定 and 删除选中, retention
// applied at every drawing) and the variant theme rules (rows with 编辑/删除 only).
//
// Use: the hosting page registers a container for its mode (register_container), places the
// add button ("➕ 添加映射" and the like, calling add_*), and draws the list once (load_*).
// The window's load and the run's copy-back call the refresh_* hooks (installed by
// settings_pages.cpp). Every change reads the list without retention, changes it, writes the
// setting and redraws; the setting is the only store, rows hold nothing but their tick flags.
// Boxes and questions go through the context's prompter; the add and edit dialogs are modal
// QDialogs over the window (buttons "保存" and "取消", entries named rule_entry_<n>).
//
// A list text that no form reads (neither a JSON array nor a legacy line form) shows as an empty
// list and is never rewritten by drawing. Before an add replaces it, the editor asks; on yes the
// text is first copied into a backup file in the data folder (rule_backup_path); a backup that
// cannot be written refuses the add.
//
// Row buttons and toolbar buttons act through queued calls, so a redraw never deletes the
// button whose click is being handled, and a click queued before a redraw is dropped. UI thread only.
#include "settings_pages/pages_context.h"
#include "settings_pages/rule_lists.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QWidget;

namespace quorrel::settings_pages {

// The tick flag of one drawn row and the position of its record in the stored list.
struct RowCheck {
    int index = 0;
    app::SettingVarPtr flag;
};

class RuleListEditors : public QObject {
    Q_OBJECT
public:
    RuleListEditors(PagesContext& context, QObject* parent = nullptr);

    // ---- Registries (per mode key) ----
    std::map<std::string, QPointer<QWidget>> empty_attr_frames;
    std::map<std::string, QPointer<QWidget>> customs_supervision_frames;
    std::map<std::string, QPointer<QWidget>> variant_theme_frames;
    std::map<std::string, std::vector<RowCheck>> _empty_attr_row_checks;
    std::map<std::string, std::vector<RowCheck>> _customs_row_checks;

    std::map<std::string, QPointer<QWidget>>& frames(RuleList list);
    // Registers the container of the mode's list (it gets a vertical layout when it has none).
    void register_container(RuleList list, const std::string& mode, QWidget* container);
    // A hosting page's part of a list: the add button (named "<setting>_add") appended to the
    // row, and the container (named after the setting) appended to the page's column,
    // registered, the setting created with "[]" when missing, and the list drawn.
    QWidget* host_list(RuleList list, const std::string& mode, QWidget* page, QHBoxLayout* button_row,
                       const std::string& button_text);
    // What the last drawing put into the container (null before the first drawing).
    QWidget* list_view(RuleList list, const std::string& mode) const;
    // The tick flags of the last drawing of a learned list.
    std::vector<RowCheck>& row_checks(RuleList list, const std::string& mode);
    RuleListStore& store() { return store_; }

    // ---- Operations on any list ----
    Json read(RuleList list, const std::string& mode, bool apply_ttl = true) { return store_.read(list, mode, apply_ttl); }
    void write(RuleList list, const std::string& mode, const Json& items) { store_.write(list, mode, items); }
    // Redraws the mode's list (nothing without a registered container).
    void refresh(RuleList list, const std::string& mode);
    void add(RuleList list, const std::string& mode);
    void edit(RuleList list, const std::string& mode, int index);
    // The attribute list asks first; the others delete at once.
    void remove(RuleList list, const std::string& mode, int index);
    // Learned lists only.
    void toggle_lock(RuleList list, const std::string& mode, int index);
    void delete_selected(RuleList list, const std::string& mode);
    void clear_unlocked(RuleList list, const std::string& mode);
    static void _mapping_select_all(std::vector<RowCheck>& flags, bool state);
    static Json _apply_mapping_ttl_to_list(RuleListStore& store, RuleList list, const std::string& mode,
                                           const Json& items) {
        return store.apply_retention(list, mode, items);
    }

    // ---- The same under each list's own names ----
    Json _get_empty_attr_rules_list(const std::string& m, bool ttl = true) { return read(RuleList::EmptyAttr, m, ttl); }
    Json _get_customs_supervision_rules_list(const std::string& m, bool ttl = true) { return read(RuleList::Customs, m, ttl); }
    Json _get_variant_theme_mapping_rules_list(const std::string& m) { return read(RuleList::VariantTheme, m); }
    void _set_empty_attr_rules_list(const std::string& m, const Json& l) { write(RuleList::EmptyAttr, m, l); }
    void _set_customs_supervision_rules_list(const std::string& m, const Json& l) { write(RuleList::Customs, m, l); }
    void _set_variant_theme_mapping_rules_list(const std::string& m, const Json& l) { write(RuleList::VariantTheme, m, l); }
    void load_empty_attr_mappings(const std::string& m) { refresh(RuleList::EmptyAttr, m); }
    void load_customs_supervision_mappings(const std::string& m) { refresh(RuleList::Customs, m); }
    void load_variant_theme_mappings(const std::string& m) { refresh(RuleList::VariantTheme, m); }
    void refresh_empty_attr_mappings(const std::string& m) { refresh(RuleList::EmptyAttr, m); }
    void refresh_customs_supervision_mappings(const std::string& m) { refresh(RuleList::Customs, m); }
    void refresh_variant_theme_mappings(const std::string& m) { refresh(RuleList::VariantTheme, m); }
    void add_empty_attr_mapping(const std::string& m) { add(RuleList::EmptyAttr, m); }
    void add_customs_supervision_mapping(const std::string& m) { add(RuleList::Customs, m); }
    void add_variant_theme_mapping(const std::string& m) { add(RuleList::VariantTheme, m); }
    void edit_empty_attr_mapping(const std::string& m, int i) { edit(RuleList::EmptyAttr, m, i); }
    void edit_customs_supervision_mapping(const std::string& m, int i) { edit(RuleList::Customs, m, i); }
    void edit_variant_theme_mapping(const std::string& m, int i) { edit(RuleList::VariantTheme, m, i); }
    void delete_empty_attr_mapping(const std::string& m, int i) { remove(RuleList::EmptyAttr, m, i); }
    void delete_customs_supervision_mapping(const std::string& m, int i) { remove(RuleList::Customs, m, i); }
    void delete_variant_theme_mapping(const std::string& m, int i) { remove(RuleList::VariantTheme, m, i); }
    void toggle_empty_attr_mapping_lock(const std::string& m, int i) { toggle_lock(RuleList::EmptyAttr, m, i); }
    void toggle_customs_supervision_mapping_lock(const std::string& m, int i) { toggle_lock(RuleList::Customs, m, i); }
    void delete_selected_empty_attr_mappings(const std::string& m) { delete_selected(RuleList::EmptyAttr, m); }
    void delete_selected_customs_supervision_mappings(const std::string& m) { delete_selected(RuleList::Customs, m); }
    void clear_unlocked_empty_attr_mappings(const std::string& m) { clear_unlocked(RuleList::EmptyAttr, m); }
    void clear_unlocked_customs_supervision_mappings(const std::string& m) { clear_unlocked(RuleList::Customs, m); }

private:
    QWidget* fresh_view(RuleList list, const std::string& mode);
    void draw_learned(RuleList list, const std::string& mode, QWidget* view);
    void draw_variant_themes(const std::string& mode, QWidget* view);
    // The 编辑 and 删除 buttons of a row (`chars` wide when not 0).
    void add_edit_delete(QHBoxLayout* line, RuleList list, const std::string& mode, int index, int chars);
    // Asks before an add replaces unreadable text and writes the backup; false: no add.
    bool confirm_replacing_unreadable(RuleList list, const std::string& mode);
    // A click of the button calls the action from the event loop, after the click has been
    // handled, unless the list was redrawn in between (a second click of a double click).
    void on_click(QAbstractButton* button, RuleList list, const std::string& mode, std::function<void()> action);

    PagesContext& ctx_;
    RuleListStore store_;
    std::map<std::pair<int, std::string>, QPointer<QWidget>> views_;
    std::map<std::pair<int, std::string>, int> drawings_;  // redraws so far
};

// Asks before an add replaces a setting's text that no reader understands: "「{what}」（{mode
// label}）现有的内容不是有效的{item}列表…". On yes the text is first copied into a backup file
// (rule_backup_path); a backup that cannot be written shows an error. False: no add.
bool confirm_replacing_unreadable_text(PagesContext& ctx, const std::string& setting_name, const std::string& mode,
                                       const std::string& what, const std::string& item, const std::string& text);

// The texts and sizes of one add or edit dialog.
struct RuleDialogSpec {
    std::string title;
    int width = 520;
    int height = 380;
    std::vector<std::string> labels;
    int entry_chars = 58;
    std::vector<std::string> initial;  // one per label; empty for an add
};
// The dialog of a list: add (no record) or edit (the stored record fills the entries).
RuleDialogSpec rule_dialog_spec(RuleList list, const Json* record);

}  // namespace quorrel::settings_pages
