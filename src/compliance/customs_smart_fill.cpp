/*
 * Drives the customs supervision dialog of a web page: finds it, matches configured rules to the
 * labels it shows, fills one field at a time and confirms. The entry settles whether there is a
 * dialog at all, enters a length if one is needed, filters the rules, then runs the fill loop for
 * a bounded number of attempts. The two halves share all_rules_, length_at_entry_ and
 * closed_unfilled_, along with flags held by the dialog object, so the loop relies on the entry
 * having run first. The pre-save check calls that same entry in quick mode as one of several
 * stages, and a separate method words what still blocks saving.
 */
#include "compliance/customs_smart_fill.h"
#include "compliance/page_lookup.h"
#include "engine/settings_lookup.h"

#include "foundation/automation_aborted.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace quorrel::compliance {

using engine::LogLevel;
namespace k = customs_keys;

namespace {

// Reads a switch that may be stored as a boolean, number or string. A string counts as on unless,
// trimmed and lowercased, it is empty, "0", "false", "no" or "off": " No " is off, while "0.0" is
// on. A missing key, null, array or object is off.
bool record_flag(const Json& r, const char* key) {
    auto it = r.find(key);
    if (it == r.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        const std::string s = text::to_lower(text::trim(it->get<std::string>()));
        return !s.empty() && s != "0" && s != "false" && s != "no" && s != "off";
    }
    return false;
}

// Gives 0 both for a stored zero and for a missing or unparsable value, so callers can't tell
// these apart. std::stod stops at the first character it can't use, so "12s" reads as 12, while
// "abc" throws and ends up as 0.
double record_number(const Json& r, const char* key) {
    auto it = r.find(key);
    if (it == r.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        try {
            return std::stod(text::trim(it->get<std::string>()));
        } catch (...) {
        }
    }
    return 0;
}

std::string seconds1(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

// Up to four cleaned labels, each cut before its first "(", joined by "、".
std::string short_names(const std::vector<std::string>& labels) {
    std::vector<std::string> names;
    for (const auto& l : labels) {
        if (names.size() == 4) break;
        names.push_back(customs_short_label(l));
    }
    return text::join(names, "、");
}

}  // namespace

CustomsFillArgs CustomsFillArgs::from_step(const Json& step, double wait) {
    CustomsFillArgs a;
    const Json r = step.is_object() ? step : Json::object();
    // A positive wait passed by the caller wins over the step's own wait_time.
    a.wait = wait > 0 ? wait : record_number(r, "wait_time");
    // Written as a negated test so that NaN, which std::stod accepts as text, falls back to 10
    // just like zero and negative values.
    if (!(a.wait > 0)) a.wait = 10;
    a.skip_if_not_found = record_flag(r, "skip_if_not_found");
    a.preflight = record_flag(r, "preflight");
    return a;
}

// How long to wait for the dialog to appear, by how likely it is. With w = 5 a skippable step
// waits 4 s, a step that has just asked for the dialog 5 s, and a plain step 10 s, because its
// range starts there.
double CustomsSmartFill::dialog_wait_sec(double w, bool skip, bool quick, bool asked) {
    // The quick case has to come before the plain skip case, which would raise the wait to at
    // least 1 s. Here w = 4 gives 2 s and w = 0.3 gives 0.6 s.
    if (skip && quick) return std::max(0.6, std::min(w > 0 ? w : 4.0, 2.0));
    const double v = w > 0 ? w : 10.0;
    if (skip) return std::clamp(v, 1.0, 4.0);
    if (asked) return std::clamp(v, 2.0, 6.0);
    return std::clamp(v, 10.0, 28.0);
}

// Time limit for one run of the fill loop. Outside quick mode the step's wait has no influence on
// it.
double CustomsSmartFill::fill_wall_sec(bool quick, double w) {
    if (!quick) return CUSTOMS_FILL_MAX_SEC;
    // Two and a half times the wait, held between 4 and 14 s: w = 4 gives 10, w = 10 gives 25 cut
    // to 14, and w = 1 gives 2.5 raised to 4.
    return std::max(4.0, std::min(2.5 * (w > 0 ? w : 4.0), 14.0));
}

// ---------------------------------------------------------------------------------------------
// entry

bool CustomsSmartFill::finished_line_once() {
    // The flag is read before it is dropped: when set, the success line has already been logged
    // and is not repeated. Dropping it lets the next dialog log its own line. The result is true
    // throughout, so callers can return it directly.
    const bool logged = dialog_.flag(k::FINISH_LOGGED);
    dialog_.drop(k::FINISH_LOGGED);
    if (!logged) engine_.log("✅ 海关监管填写完成", LogLevel::Success);
    dialog_._customs_clear_post_length_confirm_gate();
    return true;
}

// Returns true when the dialog was handled, when the page showed its tax code without a dialog, or
// when a skippable step found none. Most other endings go through _customs_soft_skip, whose answer
// is passed on unchanged.
bool CustomsSmartFill::_run_customs_supervision_smart_fill(const CustomsFillArgs& args) {
    if (!dialog_.page().has_driver()) {
        engine_.log("❌ 海关监管：浏览器未连接", LogLevel::Error);
        return false;
    }
    // The expectation is used up here: it is read into a local and dropped at once, so it can't
    // lengthen the waits of a later run that did not ask for the dialog.
    const bool asked = dialog_.flag(k::EXPECT_MODAL);
    dialog_.drop(k::EXPECT_MODAL);
    dialog_.forget_confirmed();
    const bool quick_key = dialog_.flag(k::PREFLIGHT_QUICK);
    const bool quick = args.preflight || quick_key;
    const bool skip = args.skip_if_not_found;

    // The logistics dialog is dealt with before looking for the customs one. Its result is not
    // used, so a failure there does not end this step.
    if (dialog_.page().logistics_modal_open()) {
        engine_.log("ℹ️ 检测到物流属性弹窗未关，先尝试补填并关闭…");
        engine_.compliance()._run_batch_sku_logistics_attrs(Json{{"skip_if_not_found", true}, {"wait_time", 12}}, 12);
    }
    const double modal_wait = dialog_wait_sec(args.wait, skip, quick, asked);
    // Whether the last look (nothing done since) saw the dialog: the check after surfacing then
    // has its answer. A wait answers "modal" right after seeing it.
    bool seen = false;
    // The quick, skippable path waits once and makes no attempt to open the dialog. Anything other
    // than a sighting ends the step as a success, since there is nothing to fill.
    if (skip && quick) {
        seen = dialog_._customs_modal_still_visible();
        if (!seen) {
            const std::string got = dialog_._customs_wait_modal_or_page_tax(modal_wait);
            if (got == "page_tax") {
                dialog_._customs_log_page_tax_direct_success();
                return true;
            }
            if (got != "modal") {
                engine_.log("⏭️ 保存前未出现海关监管弹窗，跳过");
                return true;
            }
            seen = true;
        }
    } else {
        seen = dialog_._customs_modal_detected();
        if (!seen) {
            std::string got = dialog_._customs_wait_modal_or_page_tax(modal_wait);
            // Only a timeout leads to an attempt to open the dialog, followed by a second wait of
            // 6 s. If the page already shows its tax code, opening the dialog would be needless.
            if (got == "timeout") {
                dialog_._try_open_customs_supervision_modal();
                got = dialog_._customs_wait_modal_or_page_tax(6.0);
            }
            if (got == "page_tax") {
                dialog_._customs_log_page_tax_direct_success();
                return true;
            }
            seen = got == "modal";
        }
    }
    // Last chance for a dialog that came up after the waits above: one direct look, then a short
    // wait that is longer when the dialog was asked for. The quick path can't get here unseen, as
    // it has either returned or set seen.
    if (!seen && !dialog_._customs_modal_detected()) {
        const std::string got = dialog_._customs_wait_modal_or_page_tax(asked ? 6.0 : 3.0);
        if (got == "page_tax") {
            dialog_._customs_log_page_tax_direct_success();
            return true;
        }
        if (got != "modal") {
            if (skip) {
                engine_.log("⏭️ 未出现海关监管弹窗，跳过");
                return true;
            }
            return dialog_._customs_soft_skip(asked ? "已点「添加海关监管」但未检测到弹窗且页面无税率代码" : "未出现海关监管弹窗");
        }
    }

    // Held as a local until this function returns, so it also spans the fill attempts below.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    // A dialog that opens with only its length row shows its selects once the length is
    // confirmed: outside quick mode the length goes in first, and the labels and rules are
    // read from the form it mounts.
    length_at_entry_ = false;
    if (!quick && dialog_._customs_fill_inline_length_if_needed()) {
        length_at_entry_ = true;
        dialog_._customs_wait_dropdown_after_inline_length(CUSTOMS_AFTER_LENGTH_ENTRY_WAIT_SEC);
    }
    // The settled form's last look serves the questions asked right after it, while nothing
    // has been done on the page since.
    std::vector<std::string> settled;
    // A form that is stable but has no labels does not count as settled. The filter then gets a
    // null pointer and reads the labels itself instead of trusting an empty list.
    bool settled_now = dialog_._wait_customs_modal_form_stable(quick ? 2.0 : 2.5, 0.35, &settled) && !settled.empty();
    const Json all_rules = CustomsRules::_parse_customs_supervision_rules(engine_._resolve_config_value_str(CustomsRules::SETTING));
    all_rules_ = all_rules;
    Json modal_rules = _filter_customs_rules_for_modal(all_rules, settled_now ? &settled : nullptr);
    // Filtering can ask the page about a field's options, after which the settled labels may be
    // out of date. With no rules or no driver the filter returns before doing so, and the labels
    // can be reused for the count.
    const bool page_untouched = all_rules.empty() || !dialog_.page().has_driver();
    auto count_fields = [&] {
        const auto labels = settled_now && page_untouched ? settled : dialog_._customs_modal_field_labels();
        return static_cast<int>(labels.size());
    };
    int field_n = count_fields();
    // A busy page draws the dialog's form after its title, at times later than the settle: the
    // dialog is not taken for one without selects before a first field label or the length row
    // shows (within the step's wait). The length row the first look did not find may be there now.
    if (field_n == 0 && !length_at_entry_) {
        bool look_again = false;
        if (!dialog_.page().modal_state().form_shown()) {
            engine_.log("ℹ️ 海关弹窗表单尚未加载，等待字段出现…");
            look_again = dialog_._customs_wait_form_shown(args.wait);
        }
        if (!quick && dialog_._customs_fill_inline_length_if_needed()) {
            length_at_entry_ = true;
            dialog_._customs_wait_dropdown_after_inline_length(CUSTOMS_AFTER_LENGTH_ENTRY_WAIT_SEC);
            look_again = true;
        }
        // Labels, rules and count are renewed together, because all three described the form
        // before its fields or length row appeared.
        if (look_again) {
            settled_now = dialog_._wait_customs_modal_form_stable(2.5, 0.35, &settled) && !settled.empty();
            modal_rules = _filter_customs_rules_for_modal(all_rules, settled_now ? &settled : nullptr);
            field_n = count_fields();
        }
    }
    _customs_supervision_smart_fill_log_rules(all_rules, modal_rules, field_n);
    // With no labels, no matching rules and no length entered there is nothing for the fill loop
    // to do. A dialog that is still showing may need just its confirm button, so that is tried
    // before giving up.
    if (field_n == 0 && modal_rules.empty() && !length_at_entry_) {
        if (dialog_._customs_modal_still_visible()) {
            if (dialog_._customs_try_finish_no_dropdown_modal()) return finished_line_once();
            return dialog_._customs_soft_skip("弹窗已开但无下拉可填且无法点确定关闭");
        }
        return dialog_._customs_soft_skip("未识别到海关弹窗内可填项（或弹窗未出现）");
    }
    // The dialog object gets its own copy of the rules, which has to be replaced whenever the
    // local list changes, as it is on a retry and for late fields.
    dialog_._customs_active_modal_rules = modal_rules;
    for (int attempt = 1; attempt <= CUSTOMS_FLOW_MAX_ATTEMPTS; ++attempt) {
        if (attempt > 1) {
            // The dialog may have closed between two attempts. That is a success, and running the
            // fill again would only wait for something that has gone.
            if (!dialog_._customs_modal_still_visible()) {
                engine_.log("✅ 海关监管弹窗已关闭", LogLevel::Success);
                return true;
            }
            engine_.log("🔄 海关弹窗未关闭，第 " + std::to_string(attempt) + "/" + std::to_string(CUSTOMS_FLOW_MAX_ATTEMPTS) +
                            " 次重新走海关流程…",
                        LogLevel::Warning);
            dialog_._wait_customs_modal_form_stable(3.0, 0.8);
            // The setting and the labels are read again, since the form may show other fields
            // after the failed attempt.
            modal_rules = _filter_customs_rules_for_modal(
                CustomsRules::_parse_customs_supervision_rules(engine_._resolve_config_value_str(CustomsRules::SETTING)));
            dialog_._customs_active_modal_rules = modal_rules;
        }
        closed_unfilled_ = false;
        // A false result ends the step without another attempt. A retry happens only when the fill
        // reports success and the dialog is still visible afterwards.
        if (!_run_customs_supervision_smart_fill_impl(args.wait, modal_rules))
            return dialog_._customs_soft_skip("自动填写未完成或超时");
        // std::exchange reads the mark and clears it in one go, so it can't carry over to a later
        // run.
        if (std::exchange(closed_unfilled_, false)) {
            // Closed on the page before anything was filled: nothing to report as filled.
            dialog_.drop(k::FINISH_LOGGED);
            dialog_._customs_clear_post_length_confirm_gate();
            return true;
        }
        if (!dialog_._customs_modal_still_visible()) return finished_line_once();
    }
    return dialog_._customs_soft_skip("弹窗多次填写后仍无法点确定关闭");
}

// Keeps the rules whose title matches a label in the dialog, in their configured order. Without a
// driver the rules come back unfiltered; if the dialog shows no labels, none are kept. Two rules
// matching the same label are both kept.
Json CustomsSmartFill::_filter_customs_rules_for_modal(const Json& rules, const std::vector<std::string>* labels_now) {
    if (!rules.is_array() || rules.empty()) return rules.is_array() ? rules : Json::array();
    if (!dialog_.page().has_driver()) return rules;
    auto labels = labels_now ? *labels_now : dialog_._customs_modal_field_labels();
    // Labels may be missing for a moment while the form is redrawn, so an empty list, passed in or
    // just read, gets one second look after 0.25 s.
    if (labels.empty()) {
        dialog_.pause(0.25);
        labels = dialog_._customs_modal_field_labels();
    }
    Json kept = Json::array();
    if (labels.empty()) return kept;
    auto& attrs = engine_.attributes();
    for (const auto& rule : rules) {
        const std::string title = CustomsRules::rule_title(rule);
        if (title.empty()) continue;
        const std::string* matched = nullptr;
        for (const auto& l : labels)
            if (attrs._attr_rule_label_matches(l, title)) {
                matched = &l;
                break;
            }
        if (!matched) continue;
        kept.push_back(keep_rule(rule, *matched));
    }
    return kept;
}

// Returns a copy of the rule fit for this dialog. A configured option that the field does not
// offer is blanked rather than the rule being dropped, so the field is still filled by the
// fallback choice. The original rule keeps its option for other dialogs.
Json CustomsSmartFill::keep_rule(const Json& rule, const std::string& label) {
    Json copy = rule;
    const std::string opt = CustomsRules::rule_option(rule);
    if (!opt.empty() && !dialog_.page().config_option_in_modal(label, opt)) {
        engine_.log("  ⚠️ 海关「" + customs_short_label(label) + "」配置「" + opt + "」不在本弹窗选项，改走其他/首项",
                    LogLevel::Warning);
        copy["option"] = "";
    }
    return copy;
}

// A select that mounts after the rules were filtered had its rule discarded, because its label was
// not there to match. This looks the label up among all the rules and appends what fits to the
// caller's list, then hands the list to the dialog. If a kept rule already covers the label,
// nothing changes.
void CustomsSmartFill::keep_rules_for_late_field(const std::string& label, Json& modal_rules) {
    auto& attrs = engine_.attributes();
    for (const auto& r : modal_rules)
        if (attrs._attr_rule_label_matches(label, CustomsRules::rule_title(r))) return;
    for (const auto& rule : all_rules_) {
        const std::string title = CustomsRules::rule_title(rule);
        if (title.empty() || !attrs._attr_rule_label_matches(label, title)) continue;
        bool kept = false;
        // Titles are compared exactly here, unlike the looser label match, so that the same
        // configured title is not appended twice.
        for (const auto& r : modal_rules) kept = kept || CustomsRules::rule_title(r) == title;
        if (kept) continue;
        modal_rules.push_back(keep_rule(rule, label));
    }
    dialog_._customs_active_modal_rules = modal_rules;
}

void CustomsSmartFill::_customs_supervision_smart_fill_log_rules(const Json& all_rules, const Json& modal_rules,
                                                                 int field_n) {
    if (all_rules.empty()) {
        engine_.log("📋 未配置海关监管映射，将按「其他(Other)」或首项自动选择");
        return;
    }
    engine_.log("📋 配置库 " + std::to_string(all_rules.size()) + " 条海关映射，本弹窗 " +
                (field_n > 0 ? std::to_string(field_n) : std::string("?")) + " 项，命中 " +
                std::to_string(modal_rules.size()) + " 条");
    size_t i = 0;
    for (const auto& r : modal_rules) {
        // At most six rules are listed and the rest are counted: with 8 matches there are six
        // lines and then one saying 2 more.
        if (i++ == 6) break;
        const std::string ro = CustomsRules::rule_option(r);
        engine_.log("    · " + CustomsRules::rule_title(r) + " → " + (ro.empty() ? "（留空→其他/首项）" : ro));
    }
    if (modal_rules.size() > 6) engine_.log("    … 另有 " + std::to_string(modal_rules.size() - 6) + " 条");
    if (all_rules.size() > modal_rules.size())
        engine_.log("ℹ️ 其余 " + std::to_string(all_rules.size() - modal_rules.size()) + " 条为其他类目字段，本弹窗不会使用");
}

// ---------------------------------------------------------------------------------------------
// fill loop

void CustomsSmartFill::record_fill() {
    dialog_._customs_mark_customs_field_just_filled();
    // While the length flow is active, the fill must also be noted as coming after the length, in
    // addition to the general mark.
    if (dialog_.flag(k::INLINE_LENGTH_FLOW)) dialog_._customs_mark_dropdown_filled_after_length();
}

// Counts failures in a row per label, starting at 1, in the engine's product data. A value there
// that is not an object is replaced by an empty one first, because looking up a label in it would
// throw.
int CustomsSmartFill::bump_streak(const std::string& label) {
    Json& m = engine_.product_data[k::FIELD_FAIL_STREAK];
    if (!m.is_object()) m = Json::object();
    const int n = m.value(label, 0) + 1;
    m[label] = n;
    return n;
}

void CustomsSmartFill::drop_streak(const std::string& label) {
    auto it = engine_.product_data.find(k::FIELD_FAIL_STREAK);
    if (it != engine_.product_data.end() && it->is_object()) it->erase(label);
}

// A fill counts only if the page, read again afterwards, shows the field as filled; the fill's own
// answer is not enough. The time for one field is capped, so a stubborn one can't use up the whole
// wall time.
bool CustomsSmartFill::fill_and_check(const std::string& label, const Json& rules, double wall_deadline) {
    const double op_deadline = std::min(wall_deadline, dialog_.now() + CUSTOMS_FIELD_OP_MAX_SEC);
    return dialog_.page().fill_one_field(label, rules, op_deadline) && dialog_.page().field_state(label).filled;
}

// Repeats look, fill and confirm until the dialog is gone or the wall time is over. True means
// closed or confirmed, false means time ran out. It works on a copy of the rules because late
// fields can add to them.
bool CustomsSmartFill::_run_customs_supervision_smart_fill_impl(double wait, const Json& kept_rules) {
    Json modal_rules = kept_rules;
    const bool quick = dialog_.flag(k::PREFLIGHT_QUICK);
    const double wall = dialog_.now() + fill_wall_sec(quick, wait);
    // The confirm's wait for a closing dialog counts within the wall time.
    struct Deadline {
        CustomsDialog& d;
        Deadline(CustomsDialog& dd, double at) : d(dd) { d.fill_deadline = at; }
        // Runs on every way out, exceptions included, so that a later confirm does not measure
        // itself against an old deadline.
        ~Deadline() { d.fill_deadline.reset(); }
    } deadline{dialog_, wall};
    auto& page = dialog_.page();
    // A length confirmed by the entry keeps its gate: the selects it mounts may come late.
    bool filled_any = std::exchange(length_at_entry_, false);
    // The gate of an earlier dialog would hold back the confirm in this one, so it is cleared
    // unless the entry has just confirmed a length. Failure counts and remembered sightings also
    // start afresh.
    if (!filled_any) dialog_._customs_clear_post_length_confirm_gate();
    dialog_.drop(k::FIELD_FAIL_STREAK);
    dialog_.forget_seen_shown();

    // Saves learned mappings on every exit, including timeouts and exceptions, provided the engine
    // holds some for this setting. Standard exceptions are caught because one that leaves a
    // destructor would end the program.
    struct Flush {
        AutomationEngine& e;
        ~Flush() {
            if (!e._learned_fields.count(CustomsRules::SETTING)) return;
            try {
                e.attributes()._flush_learned_fields_to_disk();
            } catch (const std::exception& ex) {
                e.log(std::string("⚠️ 保存海关监管学习映射失败: ") + ex.what(), LogLevel::Warning);
            }
        }
    } flush{engine_};
    auto zero = engine_._dom_probe_zero_implicit_wait();

    // Covers a length row that was not filled at the entry. If a select then appears it is filled
    // right away, and marked as following the length whether or not the flow flag is set.
    if (!quick && dialog_._customs_fill_inline_length_if_needed()) {
        filled_any = true;
        if (dialog_._customs_wait_dropdown_after_inline_length(1.2)) {
            const std::string next = dialog_._customs_resolve_next_field_label();
            if (!next.empty()) keep_rules_for_late_field(next, modal_rules);
            if (!next.empty() && fill_and_check(next, modal_rules, wall)) {
                record_fill();
                dialog_._customs_mark_dropdown_filled_after_length();
            }
        }
    }

    // Since when the dialog has not been seen (none while it shows).
    std::optional<double> gone_since;
    // Each pass takes one step and then looks at the page again, because a fill can mount new
    // fields or close the dialog. The stop check comes first, so a stop request is noticed between
    // steps.
    while (dialog_.now() < wall) {
        engine_._abort_if_stopped();
        // A fill that has just ended saw the dialog with its closing look.
        if (!dialog_.take_seen_shown() && !dialog_._customs_modal_still_visible()) {
            if (!gone_since) gone_since = dialog_.now();
            // Before any fill the dialog may be between two renderings: it counts as closed
            // once it has stayed away for a moment.
            if (filled_any || dialog_.now() - *gone_since >= CUSTOMS_GONE_GRACE_SEC) return closed_line(filled_any);
            dialog_.pause(0.12);
            continue;
        }
        // A sighting restarts the grace period, so several short absences don't add up to a closed
        // dialog.
        gone_since.reset();
        // Comes before the reading, so that whatever the key changes on the page is already part
        // of it.
        page.press_escape();
        // One reading serves the next-field question and, when nothing is left, the ready test.
        CustomsReading r(page);
        const std::string next = dialog_.next_field_label(r);
        if (!next.empty()) {
            keep_rules_for_late_field(next, modal_rules);
            if (fill_and_check(next, modal_rules, wall)) {
                drop_streak(next);
                record_fill();
                filled_any = true;
                continue;
            }
            const int streak = bump_streak(next);
            const std::string short_label = customs_short_label(next);
            // The second failure in a row sets the rules aside: the search text is cleared and the
            // first option taken. This happens once per streak, so failure 1 leads to a normal
            // retry, failure 2 to the first option, and from failure 3 on the rules are tried
            // again until time runs out.
            if (streak == 2) {
                engine_.log("  🔹 海关「" + short_label + "」再试首项兜底…", LogLevel::Warning);
                page.clear_select_search(next);
                dialog_.pause(0.08);
                const auto picked = page.pick_first_option(next);
                if (picked.ok && page.field_state(next).filled) {
                    engine_.log("  ✅ 海关「" + short_label + "」→「" + picked.value + "」（首项兜底）", LogLevel::Success);
                    drop_streak(next);
                    record_fill();
                    filled_any = true;
                    continue;
                }
            }
            if (streak_warns(streak))
                engine_.log("  ⚠️ 海关「" + short_label + "」暂未选上（第" + std::to_string(streak) + "次），0.12s 后重试…",
                            LogLevel::Warning);
            dialog_.pause(0.12);
            continue;
        }
        // After a length is confirmed, no unfilled field may just mean that the selects are not
        // mounted yet. Until the gate time passes or a select has been filled, confirming is held
        // back, as it could submit an incomplete form.
        if (dialog_.flag(k::INLINE_LENGTH_FLOW) && dialog_.number(k::AFTER_LENGTH_GATE_UNTIL) > dialog_.now() &&
            !dialog_.flag(k::SELECT_FILLED_AFTER_LENGTH)) {
            dialog_._customs_wait_dropdown_after_inline_length(0.2);
            dialog_.pause(0.1);
            continue;
        }
        // The wait is cut into slices of at most 0.15 s, so the stop check and the look for a
        // closed dialog still run during the cooldown.
        const double cooldown = dialog_.number(k::CONFIRM_COOLDOWN_UNTIL) - dialog_.now();
        if (cooldown > 0) {
            dialog_.pause(std::min(0.15, cooldown));
            continue;
        }
        if (dialog_.ready_to_confirm(r)) {
            if (dialog_.try_finish(r)) return true;
            // The failed confirm may have changed the page, so the pause below is chosen from a
            // new reading.
            r = CustomsReading(page);
        }
        dialog_.pause(r.state().hasTaxCodeField && !dialog_.tax_code_ready(r) ? 0.12 : 0.08);
    }

    // Time is up, but the dialog may have closed since the last pass. Both the state and the
    // element must say it is gone before this counts as closed.
    const auto state = page.modal_state();
    if (!state.modalVisible && !page.modal_element_visible()) return closed_line(filled_any);
    // Still closing after its 确定: not pressed again, and not confirmed either.
    if (page.modal_closing()) {
        engine_.log("⚠️ 海关监管确定已点，到时弹窗仍未关闭", LogLevel::Warning);
        return false;
    }
    const auto pending = CustomsDialog::_customs_pending_labels_from_state(state);
    if (!pending.empty()) {
        engine_.log("⚠️ 海关监管填写超时，仍有未填：" + short_names(pending), LogLevel::Warning);
        return false;
    }
    // Built on the state just taken, so this last ready test judges the same form as the check for
    // unfilled labels above.
    CustomsReading r(page, &state);
    if (dialog_.ready_to_confirm(r) && dialog_.try_finish(r)) return true;
    // With no tax code field and no select left open there is nothing more to wait for, so one
    // last confirm is tried. Otherwise the missing tax code is reported as the reason.
    if (!state.hasTaxCodeField && !dialog_._customs_has_pending_selects()) {
        if (dialog_._try_finish_customs_modal()) return true;
        engine_.log("⚠️ 海关项已填但无法点确定关闭弹窗", LogLevel::Warning);
        return false;
    }
    engine_.log("⚠️ 海关监管填写超时，税率代码未出现", LogLevel::Warning);
    return false;
}

// Returns true even when nothing was filled, because the dialog is gone either way. The mark tells
// the entry to leave out the line that reports a completed fill.
bool CustomsSmartFill::closed_line(bool filled_any) {
    engine_.log("✅ 海关监管弹窗已关闭", LogLevel::Success);
    closed_unfilled_ = !filled_any;
    return true;
}

// Waits for the first select to appear after a length was confirmed and fills just that one,
// returning the fill's own answer. The time ends at the caller's deadline or the post-length
// limit, whichever is earlier, and false also covers no select appearing.
bool CustomsSmartFill::_customs_fill_after_inline_length(const Json& rules, double wall_deadline) {
    const double until = std::min(wall_deadline, dialog_.now() + CustomsDialog::CUSTOMS_POST_LENGTH_WAIT_SEC);
    double next_note = dialog_.now() + 5.0;
    while (dialog_.now() < until) {
        const std::string next = dialog_._customs_resolve_next_field_label();
        if (!next.empty()) {
            engine_.log("  🔹 海关填「" + customs_short_label(next) + "」（长度确定后）", LogLevel::Warning);
            auto zero = engine_._dom_probe_zero_implicit_wait();
            return dialog_.page().fill_one_field(next, rules, std::min(until, dialog_.now() + CUSTOMS_FIELD_OP_MAX_SEC));
        }
        // Keeps the waiting message to about one every 5 s, although the loop looks every 0.12 s.
        if (dialog_.now() >= next_note) {
            engine_.log("  ⏳ 长度已确定，等待海关下拉出现…", LogLevel::Warning);
            next_note = dialog_.now() + 5.0;
        }
        dialog_.pause(0.12);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// pre-save check

bool SaveCheck::_preflight_compliance_before_save() {
    // The stages run in a fixed order and the first failure of a required one returns false:
    // tariff option, variant attributes, customs dialog or packaging size. The logistics fill and
    // the product attribute check do not affect the result.
    if (!dialog_.page().has_driver()) return false;
    const double t0 = dialog_.now();
    // Times are counted from the start of the whole check, not per stage: lines showing 1.0s and
    // then 3.5s mean that the second stage took 2.5 s. Apart from the opening line, a label is
    // logged once its stage is over.
    auto phase = [&](const std::string& label) {
        engine_.log("⚡ 保存前快检·" + label + " (" + seconds1(dialog_.now() - t0) + "s)");
    };
    phase("开始");
    engine_.images()._dismiss_main_slide_video_url_modal(false);
    // In the modes "full" and "haituo" the tariff question is passed over; in any other mode,
    // failing to select an answer stops the save.
    const bool tariff_page = engine_.mode_key != "full" && engine_.mode_key != "haituo";
    if (tariff_page && !engine_.compliance()._select_tariff_quote_option(engine_.driver().get())) {
        engine_.log("❌ 保存前未能选择「报价是否含关税」", LogLevel::Error);
        return false;
    }
    phase("关税/合规选项");
    if (dialog_.page().logistics_modal_open()) {
        engine_.log("ℹ️ 保存前仍见物流属性弹窗，尝试补填并关闭…");
        engine_.compliance()._run_batch_sku_logistics_attrs(Json{{"skip_if_not_found", true}, {"wait_time", 5}}, 5);
    }
    phase("物流属性");
    const Json variant_step{{"skip_if_not_found", true}, {"preflight", true}};
    if (!engine_.attributes()._ensure_required_sku_variant_attrs_filled(&variant_step)) return false;
    phase("变种参数");
    if (dialog_.flag("_save_preflight_skip_attrs_reverify")) {
        engine_.log("⏭️ 阶段2已填属性，保存前跳过全量必填补漏");
    } else {
        // A quick, bounded re-check of the required product attributes; its answer is not used.
        try {
            auto& attrs = engine_.attributes();
            const auto pairs = attrs._parse_empty_attr_rules(
                engine::resolve_config_value_str(engine_.config, engine_.mode_key, "empty_attr_select_rules"));
            Json stored = attrs._load_empty_attr_rules_storage();
            // Stored rules take precedence. When there are none, the pairs parsed from the setting
            // are turned into records of the same title and option form.
            if (!stored.is_array() || stored.empty()) {
                stored = Json::array();
                for (const auto& [title, option] : pairs) stored.push_back({{"title", title}, {"option", option}});
            }
            auto zero = engine_._dom_probe_zero_implicit_wait();
            attrs._verify_required_empty_product_attrs("//div[contains(@class,'product-attrs')]", pairs, stored,
                                                       Json{{"wait_time", 1}}, 0.8, true, 4.0, 3);
        } catch (const AutomationAborted&) {
            // A stop request has to end the run, so it is passed on before the general handler
            // below can swallow it. Other standard exceptions are dropped, as this stage must not
            // block saving.
            throw;
        } catch (const std::exception&) {
        }
    }
    phase("产品属性");
    if (dialog_._customs_modal_detected()) {
        engine_.log("ℹ️ 保存前仍见海关监管弹窗，尝试填写并关闭…");
        // The fill loop learns about quick mode from this flag and not from args.preflight, so
        // both are set. The destructor drops it even if the fill throws, which keeps later fills
        // out of quick mode.
        struct QuickKey {
            CustomsDialog& d;
            explicit QuickKey(CustomsDialog& dd) : d(dd) { d.set(k::PREFLIGHT_QUICK, true); }
            ~QuickKey() { d.drop(k::PREFLIGHT_QUICK); }
        } quick{dialog_};
        // A wait of 4 gives the fill loop 2.5 * 4 = 10 s. Because skipping is allowed, a dialog
        // that vanishes before the fill begins counts as success.
        CustomsFillArgs args;
        args.wait = 4;
        args.skip_if_not_found = true;
        args.preflight = true;
        if (!fill_._run_customs_supervision_smart_fill(args)) {
            engine_.log("❌ 保存前无法关闭海关监管弹窗", LogLevel::Error);
            return false;
        }
    }
    phase("海关弹窗");
    auto& sku = engine_.sku();
    if (sku._save_preflight_packaging_after_size_applicable()) {
        if (!sku._ensure_packaging_after_size_before_save()) {
            engine_.log("❌ 保存前「包装后尺寸」未填齐或仍有校验错误", LogLevel::Error);
            return false;
        }
        phase("包装后尺寸");
    } else {
        engine_.log("⏭️ 保存前快检：非自营模式，跳过「包装后尺寸」校验");
        phase("包装后尺寸(跳过)");
    }
    engine_.log("✅ 保存前快检完成 (" + seconds1(dialog_.now() - t0) + "s)", LogLevel::Success);
    return true;
}

// Looks for reasons why saving is held up and joins them into one text, without filling or closing
// anything itself. Empty text means that no reason was found or that there is no driver.
std::string SaveCheck::_describe_save_blockers() {
    if (!dialog_.page().has_driver()) return "";
    std::vector<std::string> parts;
    if (dialog_._customs_modal_detected()) {
        // Names at most four unfilled fields. Labels that are empty after cleaning don't use up a
        // place, and if no name is left the text just says that the dialog is open.
        std::vector<std::string> names;
        for (const auto& l : dialog_.page().modal_state().unfilledLabels) {
            if (names.size() == 4) break;
            std::string c = CustomsFields::_customs_clean_field_label(l);
            if (!c.empty()) names.push_back(c);
        }
        parts.push_back(names.empty() ? "海关监管弹窗仍打开" : "海关监管弹窗未填完（" + text::join(names, "、") + "）");
    }
    if (dialog_.page().logistics_modal_open()) parts.push_back("物流属性弹窗仍打开");
    if (engine_.mode_key == "self") {
        auto& sku = engine_.sku();
        // The first form error that mentions packaging, size or whole numbers is taken as the
        // reason; other errors are passed over as unrelated to this check.
        std::string found;
        for (const auto& t : sku._packaging_after_size_form_validation_errors())
            if (text::contains(t, "包装") || text::contains(t, "尺寸") || text::contains(t, "整数")) {
                found = t;
                break;
            }
        // The form may show no error although a dimension is still blank, so the values themselves
        // are checked next. One missing or blank value is enough for the general message.
        if (found.empty()) {
            for (const auto& v : sku._read_packaging_after_size_strict_cm_triple())
                if (!v || text::trim(*v).empty()) {
                    found = "包装后尺寸请填写整数！";
                    break;
                }
        }
        if (!found.empty()) parts.push_back(found);
    }
    return text::join(parts, "；");
}

}  // namespace quorrel::compliance
