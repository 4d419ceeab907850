// The engine's page-widget driver (Ant Design selects and checkbox groups) and what it needs of
// the engine and its neighbours; and the action 快速选择可搜索下拉 that calls into it.
#include "engine/automation_engine.h"
#include "foundation/ant_select.h"
#include "foundation/browser_automation.h"

namespace quorrel::engine {

namespace {

// The driver's view of the engine: placeholder substitution and the attribute and compliance
// services of the neighbours.
class EngineWidgetHooks final : public PageWidgetHooks {
public:
    explicit EngineWidgetHooks(AutomationEngine& e) : e_(e) {}

    // Text without "{" comes back unchanged, and a name that nothing resolves keeps its braces.
    // With a weight setting of 500, "{package_weight_kg}" becomes "0.5"; a weight that is not a
    // number throws std::invalid_argument, which this hook lets through.
    std::string substitute_placeholders(const std::string& value) override { return e_.replace_config_variables(value); }
    bool _scroll_compliance_section_into_view() override {
        // The driver is asked for at each call instead of being kept here, so the hook works with
        // the one the engine holds at that moment.
        return e_.compliance()._scroll_compliance_section_into_view(e_.driver().get());
    }
    bool _variant_theme_option_is_ships_from(const std::string& option_text) override {
        return AutomationEngine::_variant_theme_option_is_ships_from(option_text);
    }
    std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& step_label, const std::string& wanted, const std::vector<std::string>& option_texts) override {
        return e_.attributes()._variant_theme_best_semantic_fallback_label(step_label, wanted, option_texts);
    }
    std::string _read_attr_form_row_label(const webdriver::Element& row) override {
        return e_.attributes()._read_attr_form_row_label(row);
    }
    bool _is_high_concern_chemical_label(const std::string& label) override {
        return AutomationEngine::_is_high_concern_chemical_label(label);
    }
    std::vector<std::string> _high_concern_option_keywords(const std::optional<std::string>& keyword) override {
        return AutomationEngine::_high_concern_option_keywords(keyword);
    }
    std::string _read_chosen_from_attr_row(const webdriver::Element& row) override {
        return e_.attributes()._read_chosen_from_attr_row(row);
    }
    bool _row_uses_d_selector(const webdriver::Element& row) override { return e_.attributes()._row_uses_d_selector(row); }
    void _finalize_d_selector_after_pick(const webdriver::Element& row, const webdriver::Element& root) override {
        e_.attributes()._finalize_d_selector_after_pick(e_.driver().get(), row, root);
    }
    std::optional<webdriver::Element> _checkbox_group_form_row(const webdriver::Element& group) override {
        Element row = e_.attributes()._checkbox_group_form_row(group);
        // An empty Element stands for "no row" on the attribute side, while this interface uses
        // nullopt. Without the conversion the caller would get a filled optional with no element
        // behind it.
        if (row.empty()) return std::nullopt;
        return row;
    }
    bool _is_required_attr_form_row(const webdriver::Element& row) override {
        return e_.attributes()._is_required_attr_form_row(row);
    }
    std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& rules) override {
        return e_.attributes()._best_empty_attr_rule_dict(label, rules);
    }

private:
    // Not owned. The engine holds this object in page_widget_hooks_, and the reference must stay
    // valid for as long as the hooks are called.
    AutomationEngine& e_;
};

}  // namespace

// Built on the first call and reused afterwards, so the returned reference points to the engine's
// own instance.
PageWidgets& AutomationEngine::page_widgets() {
    if (!page_widgets_) {
        // The hooks come first because PageWidgets receives a plain pointer to them; they have to
        // exist before it and stay alive while it uses them.
        page_widget_hooks_ = std::make_unique<EngineWidgetHooks>(*this);
        page_widgets_ = std::make_unique<PageWidgets>(
            dom_probes(), [this](const std::string& message, const std::string& level) { log(message, log_level_from_word(level)); },
            page_widget_hooks_.get());
    }
    return *page_widgets_;
}

void register_searchable_select_action(AutomationEngine& engine) {
    // The action keeps this pointer and uses it each time the step runs, so the engine must
    // outlive its registered actions.
    AutomationEngine* e = &engine;
    engine.action_table().add(
        "快速选择可搜索下拉",
        [e](const StepCall& c) {
            if (!e->driver()) {
                e->log("❌ 浏览器未连接", LogLevel::Error);
                return StepResult::failed;
            }
            // The dispatcher substituted the value and the locators; the other text fields are
            // substituted here, each once: a brace in an inserted product value stays as it is.
            Json step = c.record();
            // The assignments below use text keys and need an object. A record of any other kind
            // is replaced by an empty one, and the step then carries just the values set from the
            // call.
            if (!step.is_object()) step = Json::object();
            for (const char* key : {"select_input_id", "select_form_label"}) {
                const Json& raw = json::get_or_null(step, key);
                // Only fields that hold a value are rewritten; an absent one is not created as
                // empty text.
                if (!raw.is_null()) step[key] = e->replace_config_variables(json::to_text(raw));
            }
            // The call's value and locators replace the record's entries of the same name, so the
            // widget driver works with the substituted texts.
            step["action_value"] = c.action_value;
            step["locator"] = c.locator;
            step["fallback_locator"] = c.fallback_locator;
            // The record's own name wins, even an empty one; the call's name is used only when the
            // key is absent.
            if (!step.contains("name")) step["name"] = c.step_name;
            switch (e->page_widgets().run_fast_searchable_select_step(step, false)) {
                case PageWidgets::StepOutcome::success: return StepResult::ok;
                case PageWidgets::StepOutcome::skipped: return StepResult::step_skipped;
                case PageWidgets::StepOutcome::failure: break;
            }
            // Reached by a failure outcome, and by any value the switch does not list.
            return StepResult::failed;
        },
        true);
}

}  // namespace quorrel::engine
