/*
 * Shows editable lists of mapping rules per mode on the settings pages and writes every change
 * back to the stored list. A container must be registered for a list and mode before refresh() can
 * draw; fresh_view() then replaces its content, and the draw methods fill the new view with rows
 * from the store. Row and toolbar actions go through on_click(), read the list, change it by
 * index, write it and refresh, so the stored list, not the widgets, is the state that counts.
 * Dialog saves follow the same path after their texts pass check_dialog_texts().
 */
#include "settings_pages/rule_list_editors.h"

#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/mapping_rule_ttl.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace quorrel::settings_pages {

namespace ttl = mapping_rule_ttl;
using app::scale_px;
using app::ui_font;

namespace {

constexpr const char* kMetaColour = "#777777";

std::string list_label(RuleList list) {
    switch (list) {
        case RuleList::EmptyAttr: return "空属性映射";
        case RuleList::Customs: return "海关监管映射";
        case RuleList::VariantTheme: return "变种主题映射";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new list is added without a label.
    return "";
}

// The small buttons of the rows and the toolbar.
QPushButton* mapping_button(QWidget* parent, const std::string& text, bool toolbar, int chars = 0) {
    // chars counts half-width characters, so the width is that many halves of one 锁 plus padding.
    // With chars 4 and a 锁 of 11 pixels this gives 22 plus the scaled 12, the same for 已锁 and 锁定,
    // so the button keeps its width when the lock changes. The max() keeps a longer text from
    // being cut, and chars 0 leaves the natural width.
    QPushButton* button = make_button(parent, text, 8);
    button->setProperty("ttkStyle", toolbar ? QStringLiteral("Mapping.Toolbar.TButton") : QStringLiteral("Mapping.TButton"));
    button->setStyleSheet(toolbar ? QStringLiteral("padding: 2px 5px;") : QStringLiteral("padding: 1px 4px;"));
    if (chars > 0) {
        const int w = QFontMetrics(button->font()).horizontalAdvance(QStringLiteral("锁")) * chars / 2 + scale_px(12);
        button->setFixedWidth(std::max(w, QFontMetrics(button->font()).horizontalAdvance(button->text()) + scale_px(12)));
    }
    return button;
}

// A framed row (ridge border) appended to the view; returns its line layout.
QHBoxLayout* ridge_row(QWidget* view) {
    // The frame is a child of the view and goes with it on the next redraw. Callers get the layout
    // alone and reach the frame through line->parentWidget(), which they use as the parent of the
    // row's widgets.
    auto* frame = new QFrame(view);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(1);
    frame->setMidLineWidth(1);
    frame->setObjectName(QStringLiteral("rule_row"));
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(scale_px(4), scale_px(2), scale_px(4), scale_px(2));
    column_of(view)->addWidget(frame);
    return line;
}

// The grey hint of an empty list, appended to the view.
void empty_hint(QWidget* view, const std::string& text) {
    QLabel* hint = grey_label(view, text, 9);
    hint->setObjectName(QStringLiteral("rule_empty_hint"));
    hint->setWordWrap(true);
    column_of(view)->addWidget(hint);
}

// One framed row per record, at the record's position in the list (elements that are no record
// are not drawn), or the hint of an empty list.
void draw_rows(QWidget* view, const Json& rules, const std::string& empty_text,
               const std::function<void(QHBoxLayout* line, const Json& rule, int index)>& fill) {
    if (rules.empty()) {
        empty_hint(view, empty_text);
        return;
    }
    // The index handed to fill is the position in the stored list, not the number of the drawn
    // row. For a list of record, number, record the two rows get 0 and 2, so their buttons still
    // address the right elements.
    for (int i = 0; i < static_cast<int>(rules.size()); ++i) {
        const Json& rule = rules[static_cast<size_t>(i)];
        if (rule.is_object()) fill(ridge_row(view), rule, i);
    }
}

// A modal dialog of labelled entries. on_save gets the trimmed texts; true closes the dialog.
void run_rule_dialog(QWidget* parent, const RuleDialogSpec& spec,
                     const std::function<bool(const std::vector<std::string>&)>& on_save) {
    // The dialog lives on the stack and exec() blocks until it closes, which is why the save
    // handler may capture entries and on_save by reference.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("rule_dialog"));
    dialog.setWindowTitle(qs(spec.title));
    dialog.setModal(true);
    dialog.setFixedSize(app::scaled_size(spec.width, spec.height));
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(scale_px(15), scale_px(15), scale_px(15), scale_px(15));
    std::vector<QLineEdit*> entries;
    for (size_t i = 0; i < spec.labels.size(); ++i) {
        QLabel* label = plain_label(&dialog, spec.labels[i], 9, true);
        label->setWordWrap(true);
        column->addWidget(label);
        auto* entry = new QLineEdit(&dialog);
        entry->setObjectName(QStringLiteral("rule_entry_%1").arg(i));
        entry->setFont(ui_font(9));
        // The wanted width is entry_chars zeros, capped at the dialog's width less 40 scaled
        // pixels, which covers the two margins of 15 and a little slack. With a zero of 7 pixels,
        // 58 characters ask for 406, below the cap of 480 in a dialog 520 wide; a wider font meets
        // the cap instead of pushing past the fixed size.
        entry->setMinimumWidth(std::min(QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0')) * spec.entry_chars,
                                        app::scaled_size(spec.width, spec.height).width() - scale_px(40)));
        // initial is empty when a rule is being added, so its length has to be checked separately
        // from that of labels.
        if (i < spec.initial.size()) entry->setText(qs(spec.initial[i]));
        column->addWidget(entry);
        entries.push_back(entry);
    }
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* save = make_button(&dialog, "保存");
    save->setObjectName(QStringLiteral("rule_save"));
    QPushButton* cancel = make_button(&dialog, "取消");
    cancel->setObjectName(QStringLiteral("rule_cancel"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    save->setDefault(true);  // Return in an entry saves, Escape cancels
    if (!entries.empty()) entries.front()->setFocus();
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
        std::vector<std::string> values;
        // The texts go out in the order of spec.labels, and the checks rely on the trimming: an
        // entry holding blanks alone arrives as an empty text. When on_save returns false the
        // dialog stays open with what was typed.
        for (QLineEdit* e : entries) values.push_back(text::trim(e->text().toStdString()));
        if (on_save(values)) dialog.accept();
    });
    dialog.exec();
}

}  // namespace

// A null record gives the form for adding, with longer labels and no initial texts; otherwise the
// entries start with the record's fields. The order of labels and initial is a contract:
// check_dialog_texts() and dialog_fields() pick the texts by position, so moving, adding or
// dropping an entry here means changing both of them too.
RuleDialogSpec rule_dialog_spec(RuleList list, const Json* record) {
    RuleDialogSpec spec;
    const bool edit = record != nullptr;
    switch (list) {
        case RuleList::EmptyAttr:
            spec.title = edit ? "编辑空属性映射" : "添加空属性映射";
            spec.width = 520;
            spec.height = 380;
            spec.entry_chars = 58;
            spec.labels = edit ? std::vector<std::string>{"标题关键词:", "下拉/多选选项关键词:", "数值（可选）:",
                                                          "单位副下拉关键词（可选）:"}
                               : std::vector<std::string>{
                                     "标题关键词（页面属性名中包含的片段，如：表盘直径、认证）:",
                                     "下拉/多选选项关键词（列表里选项文案包含的片段，如 mm、FCC、NONE）:",
                                     "数值（可选，带输入框的属性如宽度、直径等）:",
                                     "单位副下拉关键词（可选，与「选项」二填一即可，如 cm、mm）:"};
            if (edit) {
                spec.initial = {field_text(*record, "title"), field_text(*record, "option"),
                                field_text(*record, "value"), field_text(*record, "unit")};
            }
            break;
        case RuleList::Customs:
            spec.title = edit ? "编辑海关监管映射" : "添加海关监管映射";
            spec.width = 520;
            spec.height = 240;
            spec.entry_chars = 58;
            spec.labels = edit ? std::vector<std::string>{"属性名关键词:",
                                                          "下拉选项（留空则优先选「其他(Other)」，否则选第一项）:"}
                               : std::vector<std::string>{
                                     "属性名关键词（弹窗标签中包含的片段，如：陶瓷涂层、适用对象）:",
                                     "下拉选项（列表文案包含的片段；留空则优先选「其他(Other)」，否则选第一项）:"};
            // The keyword may stand under "title" or "label" in a stored record, so both are
            // looked up; dialog_fields() writes it as "title".
            if (edit) spec.initial = {first_field_text(*record, {"title", "label"}), field_text(*record, "option")};
            break;
        case RuleList::VariantTheme:
            spec.title = edit ? "编辑变种主题映射" : "添加变种主题映射";
            spec.width = 560;
            spec.height = 280;
            spec.entry_chars = 62;
            spec.labels = edit ? std::vector<std::string>{"左列关键词:", "速卖通变种主题:"}
                               : std::vector<std::string>{
                                     "左列关键词（源平台变种主题表第一列包含的片段，如：颜色、尺码、规格型号）:",
                                     "速卖通变种主题（右侧下拉应选英文项，如 Color、Size、Specifications；也可填下拉列表中出现的部分英文/中文）:"};
            if (edit) spec.initial = {variant_theme_title(*record), variant_theme_target(*record)};
            break;
    }
    return spec;
}

RuleListEditors::RuleListEditors(PagesContext& context, QObject* parent)
    : QObject(parent), ctx_(context), store_(context.model) {
    setObjectName(QStringLiteral("rule_list_editors"));
}

// Runs the action from the event loop after the click has been delivered, because most actions
// redraw the list and thereby delete the very button that sent the signal. The drawing number is
// taken when the button is connected, so this must be called after fresh_view() has raised it. If
// 删除 is clicked twice in drawing 5, the first action redraws as 6 and the second is dropped;
// otherwise it would delete the record that moved up to the same index.
void RuleListEditors::on_click(QAbstractButton* button, RuleList list, const std::string& mode,
                               std::function<void()> action) {
    const std::pair<int, std::string> key{static_cast<int>(list), mode};
    const int drawing = drawings_[key];
    connect(button, &QAbstractButton::clicked, this, [this, key, drawing, action] {
        QTimer::singleShot(0, this, [this, key, drawing, action] {
            // A click queued before a redraw belongs to rows that are gone.
            if (drawings_[key] == drawing) action();
        });
    });
}

// Gives the containers of one list by mode. VariantTheme leaves the switch to reach the final
// return, so that a reference is returned on every path.
std::map<std::string, QPointer<QWidget>>& RuleListEditors::frames(RuleList list) {
    switch (list) {
        case RuleList::EmptyAttr: return empty_attr_frames;
        case RuleList::Customs: return customs_supervision_frames;
        case RuleList::VariantTheme: break;
    }
    return variant_theme_frames;
}

// Any list but Customs lands in the empty attribute ticks, so callers must not pass VariantTheme,
// whose rows have no ticks. delete_selected() rules it out with rule_list_is_learned(), and
// draw_learned() is not called for it. A mode seen for the first time gets an empty vector.
std::vector<RowCheck>& RuleListEditors::row_checks(RuleList list, const std::string& mode) {
    return list == RuleList::Customs ? _customs_row_checks[mode] : _empty_attr_row_checks[mode];
}

// Nothing is drawn here; the caller follows with refresh(). Registering again for the same list
// and mode replaces the earlier container. The pointer is guarded, so a container destroyed with
// its page reads as null in fresh_view().
void RuleListEditors::register_container(RuleList list, const std::string& mode, QWidget* container) {
    column_of(container);
    frames(list)[mode] = container;
}

QWidget* RuleListEditors::host_list(RuleList list, const std::string& mode, QWidget* page, QHBoxLayout* button_row,
                                    const std::string& button_text) {
    const std::string setting = RuleListStore::setting_name(list, mode);
    QPushButton* add = make_button(button_row->parentWidget(), button_text);
    add->setObjectName(qs(setting + "_add"));
    button_row->addWidget(add);
    // The add button sits in the page's button row, outside the view that redraws delete, so it
    // can act directly without the queued call and drawing number of on_click().
    connect(add, &QPushButton::clicked, this, [this, list, mode] { this->add(list, mode); });
    auto* container = new QWidget(page);
    container->setObjectName(qs(setting));
    column_of(page)->addWidget(container);
    register_container(list, mode, container);
    // The variable is obtained with an empty list as its default before the first refresh() reads
    // the list.
    ctx_.model.get_string_var(setting, "[]");
    refresh(list, mode);
    return container;
}

// Null before the first drawing and also after the view has been destroyed, so callers have to
// check it.
QWidget* RuleListEditors::list_view(RuleList list, const std::string& mode) const {
    auto it = views_.find({static_cast<int>(list), mode});
    return it == views_.end() ? nullptr : it->second.data();
}

// Gives an empty view for the next drawing, or null when no container is registered or it has been
// destroyed. Raising the drawing number is what makes clicks still queued from the old rows lapse.
QWidget* RuleListEditors::fresh_view(RuleList list, const std::string& mode) {
    auto& slot = frames(list)[mode];
    QWidget* container = slot.data();
    if (!container) return nullptr;
    // Whatever the container shows is replaced (buttons act through queued calls, see on_click()).
    ++drawings_[{static_cast<int>(list), mode}];
    // Direct children alone are collected, since deleting one also deletes its descendants; a
    // recursive search would leave pointers to widgets already gone in the list being walked.
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    auto* view = new QWidget(container);
    view->setObjectName(QStringLiteral("rule_list_view"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(scale_px(3));
    column_of(container)->addWidget(view);
    views_[{static_cast<int>(list), mode}] = view;
    return view;
}

// Without a container this does nothing, so the editing methods can call it after a write whether
// or not the list is on a page.
void RuleListEditors::refresh(RuleList list, const std::string& mode) {
    QWidget* view = fresh_view(list, mode);
    if (!view) return;
    if (list == RuleList::VariantTheme) draw_variant_themes(mode, view);
    else draw_learned(list, mode, view);
}

void RuleListEditors::draw_learned(RuleList list, const std::string& mode, QWidget* view) {
    const Json rules = read(list, mode, true);
    auto& checks = row_checks(list, mode);
    // The ticks hold positions in the list as it is drawn now, so those of the previous drawing
    // are dropped before the rows add theirs. A redraw therefore always starts with nothing
    // selected.
    checks.clear();
    QBoxLayout* column = column_of(view);

    // Toolbar: the retention hint at the left; 全选, 清空未锁定 and 删除选中 at the right.
    auto* toolbar = new QWidget(view);
    toolbar->setObjectName(QStringLiteral("rule_toolbar"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(0, 0, 0, scale_px(2));
    bar->addWidget(grey_label(toolbar,
                              "未锁定映射保留 " + std::to_string(ttl::MAPPING_RETENTION_DAYS) + " 天，到期自动清除", 8));
    bar->addStretch(1);
    QCheckBox* all_box = app::ui_checkbutton(toolbar, "全选", nullptr);
    all_box->setObjectName(QStringLiteral("rule_select_all"));
    bar->addWidget(all_box);
    QPushButton* clear = mapping_button(toolbar, "清空未锁定", true);
    QPushButton* remove_ticked = mapping_button(toolbar, "删除选中", true);
    bar->addWidget(clear);
    bar->addWidget(remove_ticked);
    column->addWidget(toolbar);
    on_click(clear, list, mode, [this, list, mode] { clear_unlocked(list, mode); });
    on_click(remove_ticked, list, mode, [this, list, mode] { delete_selected(list, mode); });
    // Connected directly because ticking does not redraw. The ticks are looked up when the box is
    // toggled, not now: the rows that fill them are drawn further down.
    connect(all_box, &QCheckBox::toggled, this, [this, list, mode](bool on) { _mapping_select_all(row_checks(list, mode), on); });

    const std::string empty_text = list == RuleList::EmptyAttr
                                       ? "暂无映射，点击「添加映射」填写标题与选项"
                                       : "暂无映射，运行一轮后将自动学习；也可点击「添加海关监管映射」手动填写";
    draw_rows(view, rules, empty_text, [&](QHBoxLayout* line, const Json& rule, int i) {
        QWidget* row = line->parentWidget();
        // The check box and the RowCheck share this flag, so delete_selected() and 全选 work on the
        // flags without touching the widgets.
        auto flag = app::SettingVar::make_bool(false);
        checks.push_back({i, flag});
        QCheckBox* tick = app::ui_checkbutton(row, "", flag);
        tick->setObjectName(QStringLiteral("rule_tick"));
        line->addWidget(tick, 0, Qt::AlignVCenter);

        auto* middle = new QWidget(row);
        auto* texts = new QVBoxLayout(middle);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(0);
        QLabel* main = plain_label(middle, list == RuleList::EmptyAttr ? empty_attr_main_text(rule) : customs_main_text(rule), 8);
        main->setObjectName(QStringLiteral("rule_main"));
        main->setWordWrap(true);
        main->setMaximumWidth(scale_px(440));
        main->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QLabel* meta = plain_label(middle, mapping_meta_hint(rule), 8);
        meta->setObjectName(QStringLiteral("rule_meta"));
        meta->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(kMetaColour)));
        texts->addWidget(main);
        texts->addWidget(meta);
        line->addWidget(middle, 1);

        // Just the JSON boolean true counts as locked; a missing field, the number 1 or the text
        // "true" does not. clear_unlocked() uses the same test, so a row labelled 已锁 is one that
        // survives clearing.
        const bool locked = rule.value("locked", Json(false)) == Json(true);
        QPushButton* lock = mapping_button(row, locked ? "已锁" : "锁定", false, 4);
        lock->setObjectName(QStringLiteral("rule_lock"));
        line->addWidget(lock);
        // The captures are copies because the action runs long after this drawing function has
        // returned; a reference to the list, mode or index would dangle by then.
        on_click(lock, list, mode, [=, this] { toggle_lock(list, mode, i); });
        add_edit_delete(line, list, mode, i, 4);
    });
}

// Shared by both kinds of rows. index is the record's position in the stored list, and chars is
// passed to mapping_button(), where 0 means the natural width.
void RuleListEditors::add_edit_delete(QHBoxLayout* line, RuleList list, const std::string& mode, int index, int chars) {
    QWidget* row = line->parentWidget();
    QPushButton* edit_button = mapping_button(row, "编辑", false, chars);
    QPushButton* delete_button = mapping_button(row, "删除", false, chars);
    edit_button->setObjectName(QStringLiteral("rule_edit"));
    delete_button->setObjectName(QStringLiteral("rule_delete"));
    line->addWidget(edit_button);
    line->addWidget(delete_button);
    on_click(edit_button, list, mode, [=, this] { edit(list, mode, index); });
    on_click(delete_button, list, mode, [=, this] { remove(list, mode, index); });
}

// These rows carry no tick, lock or toolbar, as those belong to the learned lists. A record with
// an empty theme is still drawn, with a placeholder, so that it can be edited or deleted.
void RuleListEditors::draw_variant_themes(const std::string& mode, QWidget* view) {
    const Json rules = read(RuleList::VariantTheme, mode, false);
    draw_rows(view, rules, "暂无映射，点击「添加变种主题映射」；留空则仅用内置关键词规则",
              [&](QHBoxLayout* line, const Json& rule, int i) {
        QWidget* row = line->parentWidget();
        QLabel* title = plain_label(row, "左列关键词: " + variant_theme_title(rule), 9, true);
        title->setObjectName(QStringLiteral("rule_title"));
        const std::string target = variant_theme_target(rule);
        QLabel* detail = plain_label(row, "  →  " + (target.empty() ? std::string("（未填主题）") : target), 9);
        detail->setObjectName(QStringLiteral("rule_detail"));
        line->addWidget(title);
        line->addWidget(detail);
        line->addStretch(1);
        add_edit_delete(line, RuleList::VariantTheme, mode, i, 0);
    });
}

// ---- Dialog saves ----

namespace {

// The message of a failed check of the dialog's texts, shown by the caller; none when they pass.
struct DialogCheck {
    std::string kind;  // error or warning
    std::string text;
};

// The texts are read by position without a length check, so v must hold one text per label of
// rule_dialog_spec(): four for EmptyAttr, two for the other lists.
std::optional<DialogCheck> check_dialog_texts(RuleList list, const std::vector<std::string>& v) {
    switch (list) {
        case RuleList::EmptyAttr:
            if (v[0].empty()) return DialogCheck{"error", "请填写标题关键词"};
            // One of option, value and unit is enough. A title with the value 40 and the other two
            // blank passes; a title alone is refused, as it would give nothing to fill in.
            if (v[1].empty() && v[2].empty() && v[3].empty()) {
                return DialogCheck{"error", "请至少填写「选项」或「数值」或「单位」之一"};
            }
            return std::nullopt;
        case RuleList::Customs:
            if (v[0].empty()) return DialogCheck{"warning", "请填写属性名关键词"};
            return std::nullopt;
        case RuleList::VariantTheme:
            if (v[0].empty()) return DialogCheck{"warning", "请填写左列关键词"};
            if (v[1].empty()) return DialogCheck{"warning", "请填写速卖通变种主题"};
            return std::nullopt;
    }
    return std::nullopt;
}

// The fields a dialog's texts stand for.
Json dialog_fields(RuleList list, const std::vector<std::string>& v) {
    // The keys here are the stored format. For the learned lists the result is still passed
    // through the ttl functions by add() and edit(), while a variant theme record is stored
    // exactly as built here.
    switch (list) {
        case RuleList::EmptyAttr: return Json{{"title", v[0]}, {"option", v[1]}, {"value", v[2]}, {"unit", v[3]}};
        case RuleList::Customs: return Json{{"title", v[0]}, {"option", v[1]}};
        case RuleList::VariantTheme: return Json{{"title", v[0]}, {"theme", v[1]}};
    }
    return Json::object();
}

}  // namespace

// True means the user agreed and the backup has been written, in that order; the setting itself is
// not touched here. A declined question or a failed backup returns false and the caller must then
// leave the stored text alone, since replacing it would lose the only copy.
bool confirm_replacing_unreadable_text(PagesContext& ctx, const std::string& setting_name, const std::string& mode,
                                       const std::string& what, const std::string& item, const std::string& text_value) {
    const std::filesystem::path backup = rule_backup_path(ctx.data_dir, setting_name);
    const std::string where = backup.string();
    if (!ctx.prompter.ask_yes_no("确认替换", "「" + what + "」（" + app::get_mode_label(mode) + "）现有的内容不是有效的" +
                                                item + "列表，无法显示。\n添加新" + item + "会替换这段内容。\n\n"
                                                "原内容将先备份到：\n" +
                                                where + "\n\n继续添加吗？")) {
        return false;
    }
    std::string error;
    if (!write_rule_backup(backup, text_value, &error)) {
        ctx.prompter.show_error("错误", "无法写入备份文件，未添加" + item + "：\n" + where + "\n" + error);
        ctx.log("⚠️ 备份原" + item + "内容失败，未添加" + item + ": " + where + " (" + error + ")", app::LogLevel::Warning);
        return false;
    }
    ctx.log("已备份原" + item + "内容到: " + where, app::LogLevel::Info);
    return true;
}

bool RuleListEditors::confirm_replacing_unreadable(RuleList list, const std::string& mode) {
    const auto stored = store_.stored_text(list, mode);
    // Nothing stored, or a list that can be read, needs no question and no backup.
    if (!stored || !is_unreadable_list_text(list, *stored)) return true;
    return confirm_replacing_unreadable_text(ctx_, RuleListStore::setting_name(list, mode), mode, list_label(list), "映射",
                                             *stored);
}

void RuleListEditors::add(RuleList list, const std::string& mode) {
    // Settled before the dialog opens, so nobody fills in a rule that then cannot be stored.
    if (!confirm_replacing_unreadable(list, mode)) return;
    run_rule_dialog(ctx_.dialog_parent, rule_dialog_spec(list, nullptr), [&](const std::vector<std::string>& v) {
        if (auto failed = check_dialog_texts(list, v)) {
            if (failed->kind == "error") ctx_.prompter.show_error("错误", failed->text);
            else ctx_.prompter.show_warning("提示", failed->text);
            return false;
        }
        // Read when saving, not when the dialog opens: the dialog runs its own event loop, so the
        // list may have changed meanwhile, and appending to an older copy would undo that change.
        Json items = read(list, mode, false);
        const Json fields = dialog_fields(list, v);
        items.push_back(rule_list_is_learned(list) ? ttl::new_mapping_record(fields) : fields);
        write(list, mode, items);
        refresh(list, mode);
        return true;
    });
}

void RuleListEditors::edit(RuleList list, const std::string& mode, int index) {
    const Json items = read(list, mode, false);
    // An index past the end or an element that is no record opens no dialog. The record is then
    // copied, as it only supplies the initial texts.
    if (index < 0 || index >= static_cast<int>(items.size()) || !items[static_cast<size_t>(index)].is_object()) return;
    const Json record = items[static_cast<size_t>(index)];
    run_rule_dialog(ctx_.dialog_parent, rule_dialog_spec(list, &record), [&](const std::vector<std::string>& v) {
        if (auto failed = check_dialog_texts(list, v)) {
            if (failed->kind == "error") ctx_.prompter.show_error("错误", failed->text);
            else ctx_.prompter.show_warning("提示", failed->text);
            return false;
        }
        Json current = read(list, mode, false);
        // The list is read again at save time and may have become shorter. In that case nothing is
        // written, yet the dialog closes and the redraw shows the current list.
        if (index < static_cast<int>(current.size())) {
            const Json fields = dialog_fields(list, v);
            Json& slot = current[static_cast<size_t>(index)];
            // A learned record is merged with the new fields, whereas a variant theme record is
            // replaced whole and afterwards holds just its title and theme.
            slot = rule_list_is_learned(list) ? ttl::merge_mapping_content(slot, fields) : fields;
            write(list, mode, current);
        }
        refresh(list, mode);
        return true;
    });
}

void RuleListEditors::remove(RuleList list, const std::string& mode, int index) {
    // Just the empty attribute list asks first. The question comes before the read, so the
    // deletion works on the list as it stands after the answer.
    if (list == RuleList::EmptyAttr && !ctx_.prompter.ask_yes_no("确认删除", "确定要删除这条映射吗？")) return;
    Json items = read(list, mode, false);
    // A row drawn before the list changed elsewhere may point past its end: nothing to delete.
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    items.erase(static_cast<size_t>(index));
    write(list, mode, items);
    refresh(list, mode);
}

void RuleListEditors::toggle_lock(RuleList list, const std::string& mode, int index) {
    if (!rule_list_is_learned(list)) return;
    Json items = read(list, mode, false);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    Json& slot = items[static_cast<size_t>(index)];
    if (!slot.is_object()) return;
    // The order matters: get<bool>() throws on anything but a JSON boolean, so the record's
    // metadata is put in place before "locked" is read and inverted.
    slot = ttl::ensure_mapping_meta(slot);
    slot["locked"] = !slot["locked"].get<bool>();
    write(list, mode, items);
    refresh(list, mode);
}

void RuleListEditors::_mapping_select_all(std::vector<RowCheck>& flags, bool state) {
    for (auto& check : flags) {
        // Flags already in the wanted state are left alone, which spares needless change notices;
        // rows without a flag are skipped.
        if (check.flag && check.flag->flag() != state) check.flag->set_flag(state);
    }
}

void RuleListEditors::delete_selected(RuleList list, const std::string& mode) {
    if (!rule_list_is_learned(list)) return;
    std::vector<int> indices;
    for (const auto& check : row_checks(list, mode)) {
        if (check.flag && check.flag->flag()) indices.push_back(check.index);
    }
    if (indices.empty()) {
        ctx_.prompter.show_info("提示", "请先勾选要删除的映射");
        return;
    }
    if (!ctx_.prompter.ask_yes_no("确认删除", "确定删除选中的 " + std::to_string(indices.size()) + " 条映射吗？")) return;
    Json items = read(list, mode, false);
    // Sorting through reverse iterators puts the highest index first, so an erase never shifts an
    // element still to be erased. With 1 and 3 ticked in a, b, c, d, e, this removes d, then b,
    // and leaves a, c, e; in ascending order the second erase would hit e instead of d.
    std::sort(indices.rbegin(), indices.rend());
    bool removed = false;
    for (int index : indices) {
        // The ticks date from the last drawing, so positions beyond the end of a list that has
        // since shrunk are passed over. If none is left, nothing is written or redrawn.
        if (index < 0 || index >= static_cast<int>(items.size())) continue;
        items.erase(static_cast<size_t>(index));
        removed = true;
    }
    if (!removed) return;
    write(list, mode, items);
    refresh(list, mode);
}

void RuleListEditors::clear_unlocked(RuleList list, const std::string& mode) {
    if (!rule_list_is_learned(list)) return;
    const Json items = read(list, mode, false);
    Json locked = Json::array();
    for (const auto& item : items) {
        // Kept records stay in their order. Elements that are no record are not kept, and they
        // count as removed although no row shows them.
        if (item.is_object() && item.value("locked", Json(false)) == Json(true)) locked.push_back(item);
    }
    // For a list of one locked record, one unlocked record and a stray number, one is kept and the
    // question speaks of 2 removed. A result of 0 means every element is locked or the list is
    // empty, so there is nothing to ask.
    const size_t removed = items.size() - locked.size();
    if (removed == 0) {
        ctx_.prompter.show_info("提示", "没有可清空的未锁定映射");
        return;
    }
    if (!ctx_.prompter.ask_yes_no("确认清空", "将删除 " + std::to_string(removed) + " 条未锁定映射，保留 " +
                                                 std::to_string(locked.size()) + " 条已锁定项。继续？")) {
        return;
    }
    write(list, mode, locked);
    refresh(list, mode);
}

}  // namespace quorrel::settings_pages
