/*
 * Builds an AutomationEngine that runs without a real browser and records what it asks of its
 * surroundings. TestEngine creates one FakeNeighbours object, gives it to the engine under all
 * seven service interfaces and keeps a handle for the test. The fakes, the recorder and the chat
 * client write to one shared CallLog, so order can be checked across them. A test sets results by
 * operation name before the engine makes the call, then reads back names, counts and arguments.
 * Log lines take a separate path: the engine's callback feeds LogCatcher, which the test queries.
 * A few fakes return fixed values or record nothing.
 */
#pragma once
// Test helpers for the engine: a recording fake of every neighbour interface, a fake desktop
// recorder, a log catcher, and an engine built with virtual time and a stage folder of its own.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "support/test_env.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::engine::test {

// Every call the fakes received, in order, with its arguments; results are set per operation
// name (an unset result gives the neutral value).
class CallLog {
public:
    // Arguments are normally a JSON array in the order the fake lists them, so args[0] is the
    // first one. Sessions, elements and absent optionals are reduced to plain JSON values first.
    struct Call {
        std::string name;
        Json args;
    };

    // The call is stored before the result is looked up, so it is counted even when no result was
    // set. The answer is a copy; null means unset, and the as_ helpers turn that into a neutral
    // value.
    Json record(const std::string& name, Json args) {
        std::lock_guard lock(mu_);
        calls_.push_back({name, std::move(args)});
        auto it = results_.find(name);
        return it == results_.end() ? Json() : it->second;
    }
    // A result stays in force for every later call of that name until it is replaced; it is not a
    // queue. Setting true and then false before the first call gives false each time.
    void set_result(const std::string& name, Json value) {
        std::lock_guard lock(mu_);
        results_[name] = std::move(value);
    }
    // Names must match exactly. Recorder and chat calls carry a prefix, as in "recorder.start",
    // while the neighbour methods use their bare method name.
    int count(const std::string& name) const {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const auto& c : calls_) n += c.name == name;
        return n;
    }
    // An empty name selects everything. The list is a copy taken under the lock, so calls recorded
    // afterwards do not appear in it.
    std::vector<Call> calls(const std::string& name = "") const {
        std::lock_guard lock(mu_);
        std::vector<Call> out;
        for (const auto& c : calls_)
            if (name.empty() || c.name == name) out.push_back(c);
        return out;
    }
    // Gives the bare sequence of operations, which is enough to compare one order of steps with
    // another when the arguments do not matter.
    std::vector<std::string> names() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.name);
        return out;
    }

private:
    // Mutable so that the const readers can lock it too. It guards both the calls and the results,
    // because record touches both in one step.
    mutable std::mutex mu_;
    std::vector<Call> calls_;
    std::map<std::string, Json> results_;
};

// The fallback applies only to null, that is, to an unset result. Anything else goes through
// json::truthy, so a set false wins over a fallback of true.
inline bool as_bool(const Json& r, bool fallback = false) { return r.is_null() ? fallback : json::truthy(r); }
// A result of another type counts as no text: the number 5 gives an empty string, not "5".
inline std::string as_text(const Json& r) { return r.is_string() ? r.get<std::string>() : ""; }
// Keeps "no answer" apart from "empty answer": an unset or non-string result gives nullopt, while
// a result set to "" gives a present but empty string.
inline std::optional<std::string> as_opt_text(const Json& r) {
    return r.is_string() ? std::optional<std::string>(r.get<std::string>()) : std::nullopt;
}
// Elements that are not strings are written as JSON text, so [1, "a"] becomes "1" and "a". A
// result that is not an array gives an empty list.
inline std::vector<std::string> as_list(const Json& r) {
    std::vector<std::string> out;
    if (r.is_array())
        for (const auto& v : r) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}
// Booleans go to step_result; the other outcomes are chosen by their enum name as text. An unset
// result becomes empty text and falls through to failed, as does a misspelt name, so a test that
// needs another outcome has to set it.
inline StepResult as_step(const Json& r) {
    if (r.is_boolean()) return step_result(r.get<bool>());
    const std::string w = as_text(r);
    if (w == "step_skipped") return StepResult::step_skipped;
    if (w == "skip_next") return StepResult::skip_next;
    if (w == "skip_remaining") return StepResult::skip_remaining;
    if (w == "save_failed") return StepResult::save_failed;
    if (w == "stopped") return StepResult::stopped;
    return StepResult::failed;
}
// An element is logged by its id, so a test can tell which one was passed without keeping the
// object itself.
inline Json el(const Element& e) { return e.id(); }
// Only the presence of a session is logged: true for a pointer, false for null. Two different
// sessions look the same in the log.
inline Json drv(Session* d) { return d != nullptr; }

// A recorder that notes what it was asked.
class FakeRecorder : public ScreenRecorder {
public:
    // The folder is only stored and handed back by output_dir; nothing in this class creates it or
    // writes to it.
    explicit FakeRecorder(std::shared_ptr<CallLog> log, std::filesystem::path dir = "/tmp/jilupaicha")
        : log_(std::move(log)), dir_(std::move(dir)) {}
    // The throw comes before the record, so a start that fails this way leaves no "recorder.start"
    // entry. Without a set result the start succeeds. To test a refusal rather than an exception,
    // set "recorder.start" to false.
    bool start(const std::string& mode_key) override {
        if (throw_on_start) throw std::runtime_error("ffmpeg 崩溃");
        return as_bool(log_->record("recorder.start", {mode_key}), true);
    }
    void mark(const std::string& label) override { log_->record("recorder.mark", {label}); }
    // Logs both flags in the order wait, save, and gives no path back whatever they are. A test
    // therefore checks args[1] to see whether saving was asked for.
    std::optional<std::filesystem::path> stop(bool wait, bool save) override {
        log_->record("recorder.stop", {wait, save});
        return std::nullopt;
    }
    std::filesystem::path output_dir() const override { return dir_; }
    // The empty braces make a null Json here, not an empty array, so the arguments of this entry
    // cannot be indexed or compared with [].
    void detach_log() override { log_->record("recorder.detach_log", {}); }
    // Can be changed at any moment before start is called. It is separate from
    // recorder_creation_fails, which makes the factory throw before a recorder is returned.
    bool throw_on_start = false;

private:
    std::shared_ptr<CallLog> log_;
    std::filesystem::path dir_;
};

class FakeChatClient : public ChatClient {
public:
    // Shares the log of the FakeNeighbours that created it, so chat calls appear in sequence with
    // the other calls and can be read after the client is gone.
    explicit FakeChatClient(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    std::optional<std::string> optimize_title(const std::string& title,
                                              const std::optional<std::string>& prompt) override {
        // A missing prompt is logged as null, which keeps the array at two entries and tells it
        // apart from an empty prompt. Unless "chat.optimize_title" is set to a string, the answer
        // is nullopt.
        return as_opt_text(log_->record("chat.optimize_title", {title, prompt ? Json(*prompt) : Json()}));
    }
    // Always empty and not logged, so a failed optimisation carries no error text in these tests.
    std::string last_error() const override { return ""; }

private:
    std::shared_ptr<CallLog> log_;
};

// These two add nothing to their base classes. They let the factories return a non-null client,
// and calls on that client are not logged here.
class FakeImageProcessor : public ImageProcessorClient {};
class FakePriceCalculator : public PriceCalculatorClient {};

// One object implementing every neighbour interface; all calls land in `calls`.
class FakeNeighbours : public AttributeServices,
                       public SkuServices,
                       public ServiceClientFactory,
                       public ListingImageServices,
                       public PricingServices,
                       public ComplianceServices,
                       public DiagnosticsServices {
public:
    // Held by shared pointer because the recorder and the chat client keep their own references to
    // the same log and may outlive this object.
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    // Null until create_recorder makes one. A test may put its own FakeRecorder here first, for
    // example with throw_on_start set, and the factory then returns that one.
    std::shared_ptr<FakeRecorder> recorder;
    // Makes create_recorder throw. The request is still logged, since the check comes after the
    // record.
    bool recorder_creation_fails = false;

    // A Neighbours whose every member is this object (kept alive by the shared pointer).
    static std::pair<std::shared_ptr<FakeNeighbours>, Neighbours> make() {
        auto f = std::make_shared<FakeNeighbours>();
        Neighbours n;
        // Each interface pointer uses the shared_ptr constructor that takes an owner and a
        // pointer: it points at that base of the object but shares ownership with f. No second
        // reference count arises, so the object is deleted once, after the last of these pointers
        // is gone.
        n.attributes = std::shared_ptr<AttributeServices>(f, f.get());
        n.sku = std::shared_ptr<SkuServices>(f, f.get());
        n.clients = std::shared_ptr<ServiceClientFactory>(f, f.get());
        n.images = std::shared_ptr<ListingImageServices>(f, f.get());
        n.pricing = std::shared_ptr<PricingServices>(f, f.get());
        n.compliance = std::shared_ptr<ComplianceServices>(f, f.get());
        n.diagnostics = std::shared_ptr<DiagnosticsServices>(f, f.get());
        // The first half keeps the concrete type, which the test needs to reach calls, recorder
        // and the flags; the interface pointers in the second half do not expose them.
        return {f, n};
    }

    // The default is an empty array, so a call without arguments is logged as [] rather than null.
    // The returned Json must still be converted by the caller, as it is null when no result was
    // set.
    Json rec(const std::string& name, Json args = Json::array()) { return calls->record(name, std::move(args)); }

    // ---- attributes
    void _flush_learned_fields_to_disk() override { rec("_flush_learned_fields_to_disk"); }
    void _persist_learned_profile_fields() override { rec("_persist_learned_profile_fields"); }
    // Finds no rules whatever the text, and ignores a result set under this name. Only the call
    // and its input can be checked.
    std::vector<std::pair<std::string, std::string>> _parse_empty_attr_rules(const std::string& t) override {
        rec("_parse_empty_attr_rules", {t});
        return {};
    }
    // Anything but an array, including an unset result, is replaced by an empty array, so the
    // engine always gets something it can iterate over.
    Json _load_empty_attr_rules_storage() override {
        Json r = rec("_load_empty_attr_rules_storage");
        return r.is_array() ? r : Json::array();
    }
    // Applies no expiry: every record comes back unchanged, and the callback is neither called nor
    // logged.
    Json _mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>&) override {
        rec("_mapping_rules_apply_ttl", {records});
        return records;
    }
    // Echoes the fields as the finished record, so a test sees exactly what was passed in, with
    // nothing added.
    Json _new_auto_learned_mapping_record(const Json& fields) override {
        rec("_new_auto_learned_mapping_record", {fields});
        return fields;
    }
    // Does not normalise. An unset result gives an empty string and not the input, so a test that
    // compares labels through this method has to set the text it expects.
    std::string _normalize_attr_label_match_text(const std::string& t) override {
        return as_text(rec("_normalize_attr_label_match_text", {t}));
    }
    bool _attr_rule_label_matches(const std::string& l, const std::string& t) override {
        return as_bool(rec("_attr_rule_label_matches", {l, t}));
    }
    bool _run_category_pick_if_needed(double w) override { return as_bool(rec("_run_category_pick_if_needed", {w})); }
    bool _run_smart_variant_theme_mapping(double w) override {
        return as_bool(rec("_run_smart_variant_theme_mapping", {w}));
    }
    bool loop_fill_empty_selects(const Json& s) override { return as_bool(rec("loop_fill_empty_selects", {s})); }
    // Neither records the call nor reads a result, so count() stays at zero for this name even
    // when the engine calls it. The fixed answer is 0.
    int _verify_required_empty_product_attrs(const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                                             const Json&, const Json&, double, bool, double, int) override {
        return 0;
    }
    bool _is_modify_category_page_url(Session* d) override {
        return as_bool(rec("_is_modify_category_page_url", {drv(d)}));
    }
    // An empty object replaces an unset or wrongly typed result, so lookups by key find no entry
    // instead of meeting null.
    Json _category_mapping_ui_js(Session* d) override {
        Json r = rec("_category_mapping_ui_js", {drv(d)});
        return r.is_object() ? r : Json::object();
    }
    bool _category_mapping_page_visible(Session* d) override {
        return as_bool(rec("_category_mapping_page_visible", {drv(d)}));
    }
    bool _switch_to_tab_with_category_mapping(bool p) override {
        return as_bool(rec("_switch_to_tab_with_category_mapping", {p}));
    }
    bool _category_mapping_fast_ready(Session* d) override {
        return as_bool(rec("_category_mapping_fast_ready", {drv(d)}));
    }
    bool _category_mapping_page_min_ready(Session* d) override {
        return as_bool(rec("_category_mapping_page_min_ready", {drv(d)}));
    }
    bool _category_is_settled(Session* d) override { return as_bool(rec("_category_is_settled", {drv(d)})); }
    bool _category_already_has_selection_scoped(Session* d) override {
        return as_bool(rec("_category_already_has_selection_scoped", {drv(d)}));
    }
    bool _category_placeholder_unselected_scoped(Session* d) override {
        return as_bool(rec("_category_placeholder_unselected_scoped", {drv(d)}));
    }
    bool _auto_identify_category_link_visible(Session* d) override {
        return as_bool(rec("_auto_identify_category_link_visible", {drv(d)}));
    }
    bool _variant_theme_table_has_rows(Session* d) override {
        return as_bool(rec("_variant_theme_table_has_rows", {drv(d)}));
    }
    bool _variant_theme_table_content_ready(Session* d) override {
        return as_bool(rec("_variant_theme_table_content_ready", {drv(d)}));
    }
    // The timeout is only logged. The fake answers at once, so no time passes while a test goes
    // through this wait.
    bool _wait_variant_theme_table_ready(Session* d, double t, bool p) override {
        return as_bool(rec("_wait_variant_theme_table_ready", {drv(d), t, p}));
    }
    // All three inputs are logged, the option list as a nested array. With no result set there is
    // no fallback label at all, which differs from a label that is empty.
    std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& l, const std::string& w, const std::vector<std::string>& o) override {
        return as_opt_text(rec("_variant_theme_best_semantic_fallback_label", {l, w, o}));
    }
    std::string _read_chosen_from_attr_row(const Element& r) override {
        return as_text(rec("_read_chosen_from_attr_row", {el(r)}));
    }
    bool _row_uses_d_selector(const Element& r) override { return as_bool(rec("_row_uses_d_selector", {el(r)})); }
    void _finalize_d_selector_after_pick(Session* d, const Element& r, const Element& s) override {
        rec("_finalize_d_selector_after_pick", {drv(d), el(r), el(s)});
    }
    std::string _read_attr_form_row_label(const Element& r) override {
        return as_text(rec("_read_attr_form_row_label", {el(r)}));
    }
    // Returns a default-made Element whatever result is set, because a JSON result cannot be
    // turned into one here.
    Element _checkbox_group_form_row(const Element& g) override {
        rec("_checkbox_group_form_row", {el(g)});
        return {};
    }
    bool _is_required_attr_form_row(const Element& r) override {
        return as_bool(rec("_is_required_attr_form_row", {el(r)}));
    }
    // Only null means no matching rule. Any other JSON is returned as it is, even an empty object,
    // which then counts as a rule that was found.
    std::optional<Json> _best_empty_attr_rule_dict(const std::string& l, const Json& rules) override {
        Json r = rec("_best_empty_attr_rule_dict", {l, rules});
        return r.is_null() ? std::nullopt : std::optional<Json>(r);
    }
    // No row is ever found: the answer is a default-made Element, and setting a result does not
    // change it.
    Element _find_high_concern_chemical_attr_row(Session* d) override {
        rec("_find_high_concern_chemical_attr_row", {drv(d)});
        return {};
    }
    std::string _high_concern_row_already_filled(const Element& r) override {
        return as_text(rec("_high_concern_row_already_filled", {el(r)}));
    }
    std::string _answer_high_concern_chemical_attr_row(const Element& r, const std::string& k, bool f) override {
        return as_text(rec("_answer_high_concern_chemical_attr_row", {el(r), k, f}));
    }
    bool _run_apply_product_attr_template_fast(double w) override {
        return as_bool(rec("_run_apply_product_attr_template_fast", {w}));
    }
    // A null step pointer is logged as JSON null, so the log shows whether the caller passed a
    // step.
    bool _ensure_required_sku_variant_attrs_filled(const Json* s) override {
        return as_bool(rec("_ensure_required_sku_variant_attrs_filled", {s ? *s : Json()}));
    }

    // ---- SKU
    void _reset_link_priority_page_prefill_snapshots() override { rec("_reset_link_priority_page_prefill_snapshots"); }
    bool _ensure_product_sku_mode_detected(bool f) override {
        return as_bool(rec("_ensure_product_sku_mode_detected", {f}));
    }
    void _prepare_hosted_price_stage_fast() override { rec("_prepare_hosted_price_stage_fast"); }
    bool smart_input_weight(const Json& s) override { return as_bool(rec("smart_input_weight", {s})); }
    bool smart_input_stock(const Json& s) override { return as_bool(rec("smart_input_stock", {s})); }
    bool smart_input_package_size(const Json& s) override { return as_bool(rec("smart_input_package_size", {s})); }
    void _apply_ai_title_truncate_if_enabled() override { rec("_apply_ai_title_truncate_if_enabled"); }
    bool _execute_collect_packaging_attribute_step(const std::string& n, bool s) override {
        return as_bool(rec("_execute_collect_packaging_attribute_step", {n, s}));
    }
    bool _execute_collect_sku_weights_step(const std::string& l, const std::string& f, double w, const std::string& a,
                                           bool s, bool e) override {
        return as_bool(rec("_execute_collect_sku_weights_step", {l, f, w, a, s, e}));
    }
    void _ensure_sku_mode_for_price_steps(const std::string& p) override { rec("_ensure_sku_mode_for_price_steps", {p}); }
    // An unset result means the column could not be read, while a set empty array means it was
    // read and had no values. A test can thus drive both cases.
    std::optional<std::vector<std::string>> _read_virtual_render_column(const std::string& p,
                                                                        const std::vector<std::string>& c) override {
        Json r = rec("_read_virtual_render_column", {p, c});
        return r.is_array() ? std::optional<std::vector<std::string>>(as_list(r)) : std::nullopt;
    }
    // The fallback has the shape of a finished probe that saw no table and no prices. A set object
    // replaces it whole, so a test must supply every key that its path reads.
    Json _hosted_sku_price_probe_js() override {
        Json r = rec("_hosted_sku_price_probe_js");
        return r.is_object() ? r : Json{{"hasTable", false}, {"prices", Json::array()}};
    }
    std::vector<std::string> _no_sku_retail_price_input_xpaths() override {
        return as_list(rec("_no_sku_retail_price_input_xpaths"));
    }
    std::vector<std::string> _sku_table_retail_price_input_xpaths() override {
        return as_list(rec("_sku_table_retail_price_input_xpaths"));
    }
    bool _page_looks_like_no_sku_price_form() override { return as_bool(rec("_page_looks_like_no_sku_price_form")); }
    bool _page_has_sku_table_retail_inputs() override { return as_bool(rec("_page_has_sku_table_retail_inputs")); }
    bool _apply_no_sku_empty_price_placeholder(const std::string& n) override {
        return as_bool(rec("_apply_no_sku_empty_price_placeholder", {n}));
    }
    bool _link_priority_snapshot_has_weight() override { return as_bool(rec("_link_priority_snapshot_has_weight")); }
    bool _link_priority_snapshot_has_dimensions() override {
        return as_bool(rec("_link_priority_snapshot_has_dimensions"));
    }
    bool _run_haituo_sku_code_length_optimize(int m, double w) override {
        return as_bool(rec("_run_haituo_sku_code_length_optimize", {m, w}));
    }
    bool _run_sku_code_one_key_gen(const Json& s, double w) override {
        return as_bool(rec("_run_sku_code_one_key_gen", {s, w}));
    }
    bool _sku_code_value_platform_valid(const std::string& v) override {
        return as_bool(rec("_sku_code_value_platform_valid", {v}));
    }
    bool _sku_code_original_platform_ok(const std::string& v) override {
        return as_bool(rec("_sku_code_original_platform_ok", {v}));
    }
    std::string _sanitize_original_sku_code(const std::string& r, int m) override {
        return as_text(rec("_sanitize_original_sku_code", {r, m}));
    }
    bool _sku_code_gen_uses_original() override { return as_bool(rec("_sku_code_gen_uses_original")); }
    std::string _sku_fmt_type(const std::string& p) override { return as_text(rec("_sku_fmt_type", {p})); }
    // Returns the fallback argument and ignores any set result: with f = 6 the answer is 6.
    int _sku_fmt_random_digits(const std::string& p, int f) override {
        rec("_sku_fmt_random_digits", {p, f});
        return f;
    }
    bool _sku_format_custom_configured() override { return as_bool(rec("_sku_format_custom_configured")); }
    std::string _assemble_sku_code_string(bool s) override { return as_text(rec("_assemble_sku_code_string", {s})); }
    std::string _build_sku_code_from_format(bool s, int r) override {
        return as_text(rec("_build_sku_code_from_format", {s, r}));
    }
    std::string _sku_default_code_body(bool s) override { return as_text(rec("_sku_default_code_body", {s})); }
    // Hands the codes back untouched. Duplicates stay and the limit m is only logged, so no test
    // can take uniqueness or length from this fake.
    std::vector<std::string> _ensure_unique_sku_codes(const std::vector<std::string>& c, int m) override {
        rec("_ensure_unique_sku_codes", {c, m});
        return c;
    }
    bool _run_fill_packaging_after_size_cm(double w, bool f) override {
        return as_bool(rec("_run_fill_packaging_after_size_cm", {w, f}));
    }
    bool _run_fill_packaging_weight_and_size_fast(double w) override {
        return as_bool(rec("_run_fill_packaging_weight_and_size_fast", {w}));
    }
    // Gives one weight of 0.02 per row and at least one: three rows give three entries, and zero
    // or a negative count gives one. The lower bound is applied before the cast, because a
    // negative number cast to size_t would ask for a huge vector.
    std::vector<double> _resolve_free_shipping_weights_kg_for_formula(int rows) override {
        rec("_resolve_free_shipping_weights_kg_for_formula", {rows});
        return std::vector<double>(static_cast<size_t>(std::max(1, rows)), 0.02);
    }
    // The value matches the per-row version above: 20 g is 0.02 kg. The text tells the caller
    // which source the weight came from.
    std::pair<double, std::string> _resolve_free_shipping_weight_kg_for_formula() override {
        rec("_resolve_free_shipping_weight_kg_for_formula");
        return {0.02, "default=20g→kg"};
    }
    // Every side is "10", here and in the fallback variant below, so only the logged name shows
    // which of the two was used.
    CmTriple _package_dimensions_cm_strings() override {
        rec("_package_dimensions_cm_strings");
        return {"10", "10", "10"};
    }
    CmTriple _package_dimensions_cm_strings_with_collected_fallback() override {
        rec("_package_dimensions_cm_strings_with_collected_fallback");
        return {"10", "10", "10"};
    }
    // Passes the text through without rounding or checking: "12.5" stays "12.5".
    std::string _coerce_packaging_after_size_int_cm_str(const std::string& r) override {
        rec("_coerce_packaging_after_size_int_cm_str", {r});
        return r;
    }
    // A default-made triple stands for a form from which nothing was read.
    OptCmTriple _read_packaging_after_size_strict_cm_triple() override {
        rec("_read_packaging_after_size_strict_cm_triple");
        return {};
    }
    // Reports no validation errors, and a set result cannot change that.
    std::vector<std::string> _packaging_after_size_form_validation_errors() override {
        rec("_packaging_after_size_form_validation_errors");
        return {};
    }
    bool _save_preflight_packaging_after_size_applicable() override {
        return as_bool(rec("_save_preflight_packaging_after_size_applicable"));
    }
    // One of the few checks that pass by default. A test that wants the packaging step to block
    // has to set this name to false.
    bool _ensure_packaging_after_size_before_save() override {
        return as_bool(rec("_ensure_packaging_after_size_before_save"), true);
    }
    // Returns an empty series whatever prices come in, as does the forward-fill method below. Code
    // that expects one number per row gets none from either.
    std::vector<double> _preprocess_collected_sku_prices_for_zero_rows(const Json& v, const std::string& l) override {
        rec("_preprocess_collected_sku_prices_for_zero_rows", {v, l});
        return {};
    }
    std::vector<double> _normalize_sku_numeric_series_forward_fill(const Json& v, const std::string& l) override {
        rec("_normalize_sku_numeric_series_forward_fill", {v, l});
        return {};
    }
    // An unset result becomes "sequential", so the caller never receives an empty mode name. Any
    // non-empty string that is set goes through unchecked.
    std::string _haituo_price_fill_mode_normalized() override {
        const std::string m = as_text(rec("_haituo_price_fill_mode_normalized"));
        return m.empty() ? "sequential" : m;
    }
    // The prices are turned into a nested array first, so args[0] holds the whole list and args[1]
    // and args[2] hold the two plain numbers.
    bool _try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& g, double f, double w) override {
        return as_bool(rec("_try_fill_haituo_goods_and_logistics_prices", {Json(g), f, w}));
    }
    bool _run_haituo_batch_fill_goods_logistics(const Json& s, double w) override {
        return as_bool(rec("_run_haituo_batch_fill_goods_logistics", {s, w}));
    }
    bool _run_pop_sku_variants_step(const Json& s, const std::string& n) override {
        return as_bool(rec("_run_pop_sku_variants_step", {s, n}));
    }
    bool _run_choice_sku_classification_batch(const Json& s, double w) override {
        return as_bool(rec("_run_choice_sku_classification_batch", {s, w}));
    }
    bool _pick_sku_ant_select_by_labels(const Json& s, double w) override {
        return as_bool(rec("_pick_sku_ant_select_by_labels", {s, w}));
    }
    // Returns its input and leaves no trace in the log.
    std::string _sku_classification_unit_display(const std::string& v) override { return v; }
    bool write_sku_classification_row_by_row() override { return as_bool(rec("write_sku_classification_row_by_row")); }
    bool _js_batch_fill_sku_classification_all_rows() override {
        return as_bool(rec("_js_batch_fill_sku_classification_all_rows"));
    }
    bool _click_sku_classification_apply_all(const Json& s, double w) override {
        return as_bool(rec("_click_sku_classification_apply_all", {s, w}));
    }
    bool _run_batch_sku_classification(const Json& s, double w) override {
        return as_bool(rec("_run_batch_sku_classification", {s, w}));
    }
    bool _ensure_sku_attr_material_checkbox_first_if_empty(const Json& s, const std::string& n) override {
        return as_bool(rec("_ensure_sku_attr_material_checkbox_first_if_empty", {s, n}));
    }
    // The step arrives by non-const reference but is not changed here; the log holds its content
    // at the time of the call. An unset result means failed, not skipped.
    StepResult _run_sku_size_legacy_mapping_if_needed(Json& s, const std::string& n) override {
        return as_step(rec("_run_sku_size_legacy_mapping_if_needed", {s, n}));
    }
    void _enforce_single_size_type_on_page(const std::string& n) override { rec("_enforce_single_size_type_on_page", {n}); }
    StepResult edit_sku_names_with_ai(Json& s) override { return as_step(rec("edit_sku_names_with_ai", {s})); }
    bool fill_sku_custom_names(const Json& s) override { return as_bool(rec("fill_sku_custom_names", {s})); }
    bool _detect_product_sku_price_table(bool f) override { return as_bool(rec("_detect_product_sku_price_table", {f})); }
    bool _ensure_product_sku_mode_light(bool f) override { return as_bool(rec("_ensure_product_sku_mode_light", {f})); }
    void _sync_sku_mode_from_visible_table() override { rec("_sync_sku_mode_from_visible_table"); }
    bool _hosted_sku_table_ready() override { return as_bool(rec("_hosted_sku_table_ready")); }
    bool _page_has_sku_table_weight_inputs() override { return as_bool(rec("_page_has_sku_table_weight_inputs")); }
    bool _page_has_sku_table_package_dim_inputs() override {
        return as_bool(rec("_page_has_sku_table_package_dim_inputs"));
    }
    bool _should_fill_no_sku_price_placeholder(const Json& p) override {
        return as_bool(rec("_should_fill_no_sku_price_placeholder", {p}));
    }
    bool _should_use_no_sku_sku_code_fill() override { return as_bool(rec("_should_use_no_sku_sku_code_fill")); }
    void _apply_no_sku_mode_flags() override { rec("_apply_no_sku_mode_flags"); }
    // The expression is logged, but no elements are ever found. Code paths that need a visible
    // element cannot be reached through this method.
    std::vector<Element> _visible_elements_by_xpath(const std::string& x) override {
        rec("_visible_elements_by_xpath", {x});
        return {};
    }
    void _scroll_hosted_sku_price_section_into_view() override { rec("_scroll_hosted_sku_price_section_into_view"); }
    std::vector<std::string> _no_sku_cargo_value_input_xpaths() override {
        return as_list(rec("_no_sku_cargo_value_input_xpaths"));
    }
    std::vector<std::string> _no_sku_stock_input_xpaths() override { return as_list(rec("_no_sku_stock_input_xpaths")); }
    std::vector<std::string> _no_sku_sku_code_input_xpaths() override {
        return as_list(rec("_no_sku_sku_code_input_xpaths"));
    }
    bool _fill_no_sku_visible_input(const std::string& v, const std::vector<std::string>& x, const std::string& l,
                                    double w) override {
        return as_bool(rec("_fill_no_sku_visible_input", {v, x, l, w}));
    }
    // The optional r is logged as null when absent, so the column list c is always args[3]. Only
    // an integer result counts as a filled-row number: an unset one, or a float such as 3.0, gives
    // nullopt.
    std::optional<int> _fill_virtual_render_column(const std::string& p, const std::vector<std::string>& v,
                                                   const std::optional<std::string>& r,
                                                   const std::vector<std::string>& c) override {
        Json out = rec("_fill_virtual_render_column", {p, v, r ? Json(*r) : Json(), c});
        return out.is_number_integer() ? std::optional<int>(out.get<int>()) : std::nullopt;
    }
    // Elements are not stored: args[4] is just how many were passed. Without an integer result the
    // answer is 0 rows filled, where the method above would give nullopt.
    int _fill_sku_table_column_batch_js(const std::string& x, const std::vector<std::string>& v, const std::string& l,
                                        int c, const std::vector<Element>& f, bool s, bool sc) override {
        Json out = rec("_fill_sku_table_column_batch_js", {x, v, l, c, static_cast<int>(f.size()), s, sc});
        return out.is_number_integer() ? out.get<int>() : 0;
    }
    std::vector<std::string> _sku_table_weight_xpaths_ordered() override {
        return as_list(rec("_sku_table_weight_xpaths_ordered"));
    }
    // Gives no inputs, even when the list of expressions above has been set.
    std::vector<Element> _sku_table_weight_inputs_for_per_row_fill() override {
        rec("_sku_table_weight_inputs_for_per_row_fill");
        return {};
    }

    // ---- service clients
    std::shared_ptr<ChatClient> create_chat_client() override {
        // Each request makes a new client, but all of them write to the same log. Counting
        // "create_chat_client" shows how often the caller asked.
        rec("create_chat_client");
        return std::make_shared<FakeChatClient>(calls);
    }
    std::shared_ptr<ImageProcessorClient> create_image_processor() override {
        rec("create_image_processor");
        return std::make_shared<FakeImageProcessor>();
    }

    // ---- images
    bool _should_use_xiangji_detail_translate() override { return as_bool(rec("_should_use_xiangji_detail_translate")); }
    bool _sku_variant_image_flow_active() override { return as_bool(rec("_sku_variant_image_flow_active")); }
    void _prepare_price_stage_after_sku_variant_images() override {
        rec("_prepare_price_stage_after_sku_variant_images");
    }
    // Logs both labels, the wait and the limit but handles no images. The answer is false until
    // set, like most yes-or-no methods in this group.
    bool collect_and_process_main_images(const std::string& l, const std::string& a, double w, int m) override {
        return as_bool(rec("collect_and_process_main_images", {l, a, w, m}));
    }
    bool _run_1688_detail_stitch_upload(const Json& s) override {
        return as_bool(rec("_run_1688_detail_stitch_upload", {s}));
    }
    // The optional text is nullopt when nothing is set, as it also is for the HTML builders below.
    std::optional<std::string> _process_detail_page_optimization(const Json& s) override {
        return as_opt_text(rec("_process_detail_page_optimization", {s}));
    }
    bool _dismiss_main_slide_video_url_modal(bool f) override {
        return as_bool(rec("_dismiss_main_slide_video_url_modal", {f}));
    }
    bool _should_skip_sku_variant_image_step(const Json& s, const std::string& a, const std::string& n) override {
        return as_bool(rec("_should_skip_sku_variant_image_step", {s, a, n}));
    }
    bool _should_skip_main_slide_video_due_to_existing() override {
        return as_bool(rec("_should_skip_main_slide_video_due_to_existing"));
    }
    bool _select_new_mobile_desc_editor(double w) override { return as_bool(rec("_select_new_mobile_desc_editor", {w})); }
    bool _click_mobile_desc_generate_from_pc(double w) override {
        return as_bool(rec("_click_mobile_desc_generate_from_pc", {w}));
    }
    bool _click_mobile_desc_editor_save(double w) override { return as_bool(rec("_click_mobile_desc_editor_save", {w})); }
    bool _ensure_uploaded_image_urls_ready(const std::string& c) override {
        return as_bool(rec("_ensure_uploaded_image_urls_ready", {c}));
    }
    std::optional<std::string> _build_detail_page_simple_html() override {
        return as_opt_text(rec("_build_detail_page_simple_html"));
    }
    std::optional<std::string> _build_detail_page_custom_html() override {
        return as_opt_text(rec("_build_detail_page_custom_html"));
    }
    std::optional<std::string> _build_detail_page_keep_original_html() override {
        return as_opt_text(rec("_build_detail_page_keep_original_html"));
    }
    std::optional<std::string> _build_detail_page_xiangji_from_editor_html() override {
        return as_opt_text(rec("_build_detail_page_xiangji_from_editor_html"));
    }
    bool _write_detail_html_to_ckeditor(const std::string& h, const std::string& l, const std::string& f, double w,
                                        const std::string& s) override {
        return as_bool(rec("_write_detail_html_to_ckeditor", {h, l, f, w, s}));
    }
    bool _run_wait_one_click_market_generate_complete(double w) override {
        return as_bool(rec("_run_wait_one_click_market_generate_complete", {w}));
    }
    bool collect_listing_main_image_links(const Json& s, double w) override {
        return as_bool(rec("collect_listing_main_image_links", {s, w}));
    }
    // True by default, like the deletion and the variant-image step further down. The upload
    // methods between them default to false, so a test of a complete video step has to set those
    // itself.
    bool _generate_main_slide_video_from_uploaded_urls() override {
        return as_bool(rec("_generate_main_slide_video_from_uploaded_urls"), true);
    }
    bool _main_slide_video_upload_file(const std::string& l, double w) override {
        return as_bool(rec("_main_slide_video_upload_file", {l, w}));
    }
    bool _main_slide_video_upload_to_cos() override { return as_bool(rec("_main_slide_video_upload_to_cos")); }
    std::vector<std::string> _collect_main_image_local_paths_for_upload() override {
        return as_list(rec("_collect_main_image_local_paths_for_upload"));
    }
    bool _submit_multifile_via_input(const std::string& l, const std::string& f, const std::string& p, double w,
                                     const std::string& n) override {
        return as_bool(rec("_submit_multifile_via_input", {l, f, p, w, n}));
    }
    // Only logged; no window is looked for or closed.
    void _dismiss_windows_file_open_dialog(const std::string& m) override {
        rec("_dismiss_windows_file_open_dialog", {m});
    }
    // Returns at once whatever limit s gives, so an upload that times out is simulated by leaving
    // the result unset or setting it to false.
    bool _main_slide_video_wait_upload_done(double s, const std::vector<std::string>& x) override {
        return as_bool(rec("_main_slide_video_wait_upload_done", {s, x}));
    }
    // Succeeds by default, and the result does not show whether there was a video to delete.
    bool _main_slide_video_delete_if_exists() override {
        return as_bool(rec("_main_slide_video_delete_if_exists"), true);
    }
    // Passes unless told otherwise. The whole step is logged, so a test can check which settings
    // were handed over.
    bool _run_sku_variant_image_collect_and_process(const Json& s, const std::string& n) override {
        return as_bool(rec("_run_sku_variant_image_collect_and_process", {s, n}), true);
    }

    // ---- pricing
    std::shared_ptr<PriceCalculatorClient> create_tessaly_client(const std::optional<std::string>& b) override {
        // An absent argument is logged as null. The returned client is never null and is new on
        // every call.
        rec("create_tessaly_client", {b ? Json(*b) : Json()});
        return std::make_shared<FakePriceCalculator>();
    }
    bool calculate_price_with_tessaly(const std::string& n) override {
        return as_bool(rec("calculate_price_with_tessaly", {n}));
    }
    bool copy_to_clipboard() override { return as_bool(rec("copy_to_clipboard")); }
    bool paste_regional_prices(const std::string& l, double w) override {
        return as_bool(rec("paste_regional_prices", {l, w}));
    }
    bool batch_compute_and_fill_prices(const Json& s, double w) override {
        return as_bool(rec("batch_compute_and_fill_prices", {s, w}));
    }
    bool batch_compute_and_fill_cargo_values(const Json& s, double w) override {
        return as_bool(rec("batch_compute_and_fill_cargo_values", {s, w}));
    }
    // The only pricing method that answers with a StepResult, so a test may set a word such as
    // "skip_next" here as well as a boolean.
    StepResult _run_regional_direct_quote_step(const Json& s, const std::string& n, double w) override {
        return as_step(rec("_run_regional_direct_quote_step", {s, n, w}));
    }
    bool _run_choice_semi_hosted_step(const Json& s, const std::string& n, double w, bool f) override {
        return as_bool(rec("_run_choice_semi_hosted_step", {s, n, w, f}));
    }
    bool _run_choice_semi_hosted_finish(const Json& s, const std::string& n, double w) override {
        return as_bool(rec("_run_choice_semi_hosted_finish", {s, n, w}));
    }
    bool _select_sku_classification_dropdown(const Json& s, double w) override {
        return as_bool(rec("_select_sku_classification_dropdown", {s, w}));
    }
    bool _run_batch_original_box_modal_select(const Json& s, double w) override {
        return as_bool(rec("_run_batch_original_box_modal_select", {s, w}));
    }

    // ---- compliance
    bool upload_qualifications(double w) override { return as_bool(rec("upload_qualifications", {w})); }
    bool _run_product_spec_pdf_upload() override { return as_bool(rec("_run_product_spec_pdf_upload")); }
    // Empty text by default, so no blockers are described even in a test that makes the save fail.
    std::string _describe_save_blockers(Session* d) override { return as_text(rec("_describe_save_blockers", {drv(d)})); }
    bool _customs_modal_detected(Session* d) override { return as_bool(rec("_customs_modal_detected", {drv(d)})); }
    bool _run_customs_supervision_smart_fill(const Json& s, double w) override {
        return as_bool(rec("_run_customs_supervision_smart_fill", {s, w}));
    }
    std::vector<std::string> _customs_option_match_terms(const std::string& t) override {
        return as_list(rec("_customs_option_match_terms", {t}));
    }
    bool _scroll_compliance_section_into_view(Session* d) override {
        return as_bool(rec("_scroll_compliance_section_into_view", {drv(d)}));
    }
    // Logs only whether a session was given. Tests of the real tariff steps build a TariffOption
    // or plug in the compliance module instead of using this.
    bool _select_tariff_quote_option(Session* d) override {
        return as_bool(rec("_select_tariff_quote_option", {drv(d)}));
    }
    // False unless set, in contrast to the packaging check, which passes by default. A test that
    // should get past this check needs a result of true.
    bool _preflight_compliance_before_save() override { return as_bool(rec("_preflight_compliance_before_save")); }
    bool _run_haituo_ship_from_checkboxes(const Json& s, double w) override {
        return as_bool(rec("_run_haituo_ship_from_checkboxes", {s, w}));
    }
    bool _run_haituo_logistics_settings(double w) override { return as_bool(rec("_run_haituo_logistics_settings", {w})); }
    bool _run_batch_sku_logistics_attrs(const Json& s, double w) override {
        return as_bool(rec("_run_batch_sku_logistics_attrs", {s, w}));
    }

    // ---- diagnostics
    RecorderLog recorder_log;  // the callback the engine handed over
    // The callback is stored before the possible throw, so a test can still use it after a failed
    // creation. The recorder is made once and returned again on later calls, which keeps the flags
    // set on it.
    std::shared_ptr<ScreenRecorder> create_recorder(RecorderLog log_fn) override {
        rec("create_recorder");
        recorder_log = std::move(log_fn);
        if (recorder_creation_fails) throw std::runtime_error("无法创建录屏目录");
        if (!recorder) recorder = std::make_shared<FakeRecorder>(calls);
        return recorder;
    }
    // The session is reduced to a boolean, the JSON and the number are logged as given, and the
    // answer is empty text unless a string was set.
    std::string collect_product_source_url(Session* d, const Json& p, int m) override {
        return as_text(rec("collect_product_source_url", {drv(d), p, m}));
    }
    // Nothing is captured or sent. Together with report_save_success, the log shows which of the
    // two outcomes was reported and how often.
    void capture_and_report_save_failure(const std::string& r) override { rec("capture_and_report_save_failure", {r}); }
    void report_save_success() override { rec("report_save_success"); }
};

// Lines that reached the window's callback.
struct LogCatcher {
    struct Line {
        std::string message;
        LogLevel level;
    };
    // The lines and the mutex sit behind shared pointers, so copies of a catcher see the same
    // lines. The callback can also go on writing after the catcher itself is gone.
    std::shared_ptr<std::vector<Line>> lines = std::make_shared<std::vector<Line>>();
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

    // Captures copies of the two pointers rather than this, which is what frees the callback from
    // the catcher's lifetime. It locks on every line, so lines may come from more than one thread.
    LogCallback callback() const {
        auto l = lines;
        auto m = mu;
        return [l, m](const std::string& msg, LogLevel level) {
            std::lock_guard lock(*m);
            l->push_back({msg, level});
        };
    }
    // Copies under the lock, so the searches below run over a fixed list and do not hold up a
    // thread that is logging.
    std::vector<Line> snapshot() const {
        std::lock_guard lock(*mu);
        return *lines;
    }
    // The whole message must be equal, emoji and punctuation included, and the level is ignored.
    bool has(const std::string& message) const {
        for (const auto& l : snapshot())
            if (l.message == message) return true;
        return false;
    }
    // Message and level must match on the same line: the right text logged at another level does
    // not count.
    bool has(const std::string& message, LogLevel level) const {
        for (const auto& l : snapshot())
            if (l.message == message && l.level == level) return true;
        return false;
    }
    // Looks for a part of a message at any level. An empty part matches as soon as one line has
    // been caught.
    bool contains(const std::string& part) const {
        for (const auto& l : snapshot())
            if (l.message.find(part) != std::string::npos) return true;
        return false;
    }
    // Const, because it changes the shared list and not the catcher. It empties the list for every
    // copy and for the callback too, so later checks see only new lines.
    void clear() const {
        std::lock_guard lock(*mu);
        lines->clear();
    }
};

// Options for an engine under test: virtual time, an empty stage folder (or the one given) and
// the recording fakes.
struct TestEngine {
    // Shared with the engine through the options, so a test that moves this clock changes the time
    // the engine reads.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeNeighbours> fakes;
    LogCatcher logs;
    // Stays null when the caller supplies a stage folder. It is declared before the engine, and
    // members are destroyed in reverse order, so the engine is gone before the temporary folder
    // object is.
    std::unique_ptr<quorrel::test::TempDir> stage_dir;
    std::unique_ptr<AutomationEngine> engine;

    // The config is taken by value and moved into the engine, so later changes to the caller's
    // copy have no effect. The tweak hook can alter the options only before the engine is built.
    explicit TestEngine(Json config = Json::object(), std::optional<std::filesystem::path> stages = std::nullopt,
                        const std::function<void(EngineOptions&)>& tweak = {}) {
        // Kept before the engine is constructed, so calls made during construction are already in
        // the log when the test first looks.
        auto [f, n] = FakeNeighbours::make();
        fakes = f;
        EngineOptions o;
        o.clock = clock;
        o.neighbours = n;
        // No real browser from unit tests.
        o.browser_factory = [](const std::string&, const std::string&) { return nullptr; };
        // Runs after the clock, neighbours and browser factory are filled in, so it can replace
        // any of them. If it replaces the neighbours, fakes still points at the original object
        // and logs nothing for the new ones. Stage folders set here are overwritten below.
        if (tweak) tweak(o);
        // A new temporary folder per engine keeps tests from seeing each other's stage files, or
        // any in a real folder.
        if (!stages) {
            stage_dir = std::make_unique<quorrel::test::TempDir>();
            stages = stage_dir->path();
        }
        // Exactly one folder is set, whichever branch supplied it. The optional always holds a
        // value by this point.
        o.stage_folders = std::vector<std::filesystem::path>{*stages};
        // Built last, because config and options are moved from here and must not be read
        // afterwards.
        engine = std::make_unique<AutomationEngine>(std::move(config), logs.callback(), std::move(o));
    }
    // Lets a test write t->method() for the engine and t.logs or t.fakes for the helpers around
    // it.
    AutomationEngine* operator->() { return engine.get(); }
    AutomationEngine& operator*() { return *engine; }
};

}  // namespace quorrel::engine::test
