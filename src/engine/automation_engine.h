#pragma once
// AutomationEngine: the one object of a run. The main window builds a fresh engine for every
// start from the run's settings and its log function, calls run() on its worker thread, reads a
// few attributes afterwards and drops it.
//
// The engine owns the run state (settings, the browser session, the stage map, the per-product
// record, the log buffers, the pause/stop flags) and the action table. The domain handler
// modules hold an AutomationEngine&, register their action words in the action table and reach
// each other's services through the neighbour interfaces (neighbours.h).
//
// Naming: members keep the names the stage files' world knows them by (a leading underscore
// marks internal ones); the attributes are public because handler modules and the main window
// read and write them directly.
#include "engine/action_table.h"
#include "engine/clock.h"
#include "engine/engine_types.h"
#include "engine/neighbours.h"
#include "engine/run_log.h"
#include "foundation/ant_select.h"
#include "foundation/dom_probes.h"
#include "foundation/json_util.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel {
class BrowserAutomation;
}

namespace quorrel::engine {

// Creates the run's browser session: (profile folder, display mode) -> a session, not yet
// started. Replaced in tests; the default builds a visible BrowserAutomation (launched as the
// settings' test-only launch keys say).
using BrowserFactory =
    std::function<std::shared_ptr<BrowserAutomation>(const std::string& profile_dir, const std::string& display_mode)>;

class AutomationEngine;

struct EngineOptions {
    std::shared_ptr<Clock> clock;                        // default: the real clock
    std::optional<std::vector<std::filesystem::path>> stage_folders;  // default: default_stage_folders()
    // The neighbours; a member left empty here must be plugged in by an installer.
    Neighbours neighbours;
    BrowserFactory browser_factory;                      // default: a visible BrowserAutomation
    std::string erp_base_url;                            // default: the run setting erp_base_url
    // Domain modules that hold the engine itself: each is called once at the end of the
    // construction (typically plugging in a module built on the engine). Once they ran, every
    // neighbour must be set, else the construction throws std::invalid_argument
    // (NEIGHBOURS_MISSING_TEXT).
    std::vector<std::function<void(AutomationEngine&)>> module_installers;
};

// The draft list of a mode: its address, label and the keyword its address contains.
struct ListPageInfo {
    std::string url;
    std::string label;
    std::string keyword;
    // Whether an address is this list: the keyword stands in the address before its query, so a
    // login page whose return address (in its query) names the list does not count.
    bool address_is_list(const std::string& address) const {
        return address.substr(0, address.find('?')).find(keyword) != std::string::npos;
    }
};

class AutomationEngine {
public:
    // Throws std::invalid_argument when the options leave a neighbour unsupplied.
    AutomationEngine(RunConfig config, LogCallback log_callback, EngineOptions options);
    ~AutomationEngine();
    AutomationEngine(const AutomationEngine&) = delete;
    AutomationEngine& operator=(const AutomationEngine&) = delete;

    // ---------------------------------------------------------------- run state
    RunConfig config;             // the run's settings; the run writes start_position and learned values
    LogCallback log_callback;     // receives the user-visible lines
    std::string startup_failure_hint;
    std::string mode_key = "self";
    std::string _config_persist_path;
    std::set<std::string> _learned_fields;

    std::shared_ptr<BrowserAutomation> browser;       // created by initialize_components
    std::shared_ptr<ChatClient> deepseek;             // created when deepseek_enabled
    std::shared_ptr<PriceCalculatorClient> tessaly;
    std::shared_ptr<ImageProcessorClient> image_processor;

    // Written by the main window's thread, polled by the worker.
    std::atomic<bool> is_running{false};
    std::atomic<bool> is_paused{false};

    Json product_data = Json::object();
    std::map<std::string, int> stage_order_map;
    Json steps = Json::object();  // stage key -> ordered step records
    int step_wait_time = 3;
    int _browser_recovery_count = 0;

    std::shared_ptr<ScreenRecorder> _screen_recorder;
    std::atomic<bool> _jilupaicha_discard_current{false};

    bool _mobile_desc_wireless_skip_rest = false;
    bool _mobile_desc_wireless_flow_started = false;
    bool _variant_theme_table_warmed = false;
    Json _link_priority_page_weight_prefill;      // null: no snapshot
    Json _link_priority_page_dimensions_prefill;  // null: no snapshot

    // Batch state.
    std::string _session_main_date_part;  // MMDD of the run start
    std::string _session_main_hhmm;       // HHMM of the run start
    std::filesystem::path _main_images_local_root;
    int _session_product_seq = 0;         // 1-based product of the batch; 0 before the first
    int _consecutive_edit_failures = 0;
    int _list_row_cursor = 1;

    // ---------------------------------------------------------------- logging
    // Stores "[HH:MM:SS] message" ("✅ " added for Success lines that lack it) in both buffers;
    // lines other than Info, and Info lines with always_show, also go to the diagnostic log and
    // to log_callback (plain message). Errors of the callback are not caught.
    void log(const std::string& message, LogLevel level = LogLevel::Info, bool always_show = false);
    // "✅ [1.2s] name - 成功" (Success) or "❌ [1.2s] name - 失败" (Error).
    void log_simple(const std::string& step_name, double elapsed_seconds, bool success);
    // The user sees only the fixed failure text; the detail goes to the diagnostic log.
    void _log_bg_replace_fail(const std::string& detail = "", std::optional<int> img_index = std::nullopt,
                              const std::string& suffix = "");
    std::string get_run_log_text() const;
    std::string get_failure_log_text() const;
    RunLogBuffers& log_buffers() { return log_buffers_; }
    const RunLogBuffers& log_buffers() const { return log_buffers_; }

    // ---------------------------------------------------------------- settings
    std::string _resolve_config_value_str(std::string_view name) const;
    bool _config_flag_enabled(std::string_view name) const;
    static bool _config_bool_on(const Json& value);

    // ---------------------------------------------------------------- run flags and waits
    // Waits `seconds`; false as soon as the run is stopped, true when the time is up. Time spent
    // paused counts against the deadline. Zero or negative: true at once.
    bool _sleep_interruptible(double seconds, double slice = 0.1);
    // Throws AutomationAborted("用户停止自动化") when the run is not running.
    void _abort_if_stopped() const;
    // Binds the browser's stop check to this engine's run flag.
    void _bind_browser_abort_check();
    Clock& clock() { return *clock_; }

    // ---------------------------------------------------------------- stages
    // Loads the mode's stage files (also fills stage_order_map). Called by the constructor.
    Json load_steps();
    std::vector<std::pair<std::string, Json>> _iter_stages_in_order() const;
    int _get_stage_sort_key(const std::string& stage_key) const;
    static int _extract_stage_number(std::string_view stage_key);
    const std::vector<std::filesystem::path>& stage_folders() const { return stage_folders_; }

    // ---------------------------------------------------------------- start-up and clean-up
    bool initialize_components();
    void cleanup();
    ListPageInfo _get_mode_list_page_info() const;
    bool _navigate_to_product_list_page(bool wait_for_login = true);
    bool _jilupaicha_enabled() const;
    void _setup_jilupaicha_recorder();
    void _start_jilupaicha_recording();
    void _jilupaicha_mark(const std::string& label);
    void _request_jilupaicha_discard();
    void _stop_jilupaicha_recording();
    // The learned settings written to the settings document (the main window's entry point).
    void flush_learned_fields_to_disk();

    // ---------------------------------------------------------------- start row, failed rows, shop
    int _bump_start_position_after_failed_product(const std::string& reason = "",
                                                  std::optional<int> product_index = std::nullopt);
    void _log_start_position_trace(long long old_pos, long long new_pos, const std::string& trigger,
                                   std::optional<int> product_index = std::nullopt);
    std::string _start_position_product_hint() const;
    void _log_save_fail_start_marker();
    int _count_vxe_visible_edit_rows();
    long long _clamp_start_position_to_visible_rows(const Json& row);
    static std::string _normalize_list_row_key(std::string_view raw);
    std::set<std::string>& _failed_list_row_keys();
    void _remember_failed_list_row();
    std::string _source_url_already_failed();
    std::string _configured_shop_name_for_list() const;
    static bool _shop_name_means_all_shops(std::string_view shop);
    bool _is_configured_shop_selected_on_list_page();
    bool _click_configured_shop_tag_on_list_page();
    bool _ensure_configured_shop_on_list_page(const std::string& context = "列表页");

    // ---------------------------------------------------------------- list page, tabs, windows
    static constexpr double NEW_TAB_READY_MAX_SEC = 3.0;
    bool _recover_product_list_page(const std::string& reason = "", double wait = 14.0);
    bool _is_on_product_list_page(Session* driver = nullptr);
    bool _wait_vxe_edit_links_visible(double max_wait_sec);
    bool _switch_to_new_tab_and_wait_ready(double max_wait_sec = 0);
    int _prune_browser_tabs_keep_list_root();
    bool _ensure_valid_browser_window();
    // The browser's XPath lookup; empty without a browser.
    std::vector<Element> find_elements_safe(const std::string& xpath, double timeout = 5);
    // The live WebDriver session of the browser, or null.
    std::shared_ptr<Session> driver() const;

    // ---------------------------------------------------------------- dispatcher seam
    // The action table the dispatcher consults; handler modules register their words here.
    ActionTable& action_table() { return action_table_; }
    // One step of a stage (stage loop; turns a stop into StepResult::stopped).
    StepResult execute_step(Json& step_config, const std::string& stage_name);
    // The dispatcher: gates, placeholders, pause wait, then the action's handler.
    StepResult _execute_step_impl(Json& step_config, const std::string& stage_name = "");

    // ---------------------------------------------------------------- batch run and product stage loop
    static constexpr double SKIPPED_STEP_GAP = 0.1;
    static constexpr double FAST_STEP_GAP = 0.15;
    static constexpr double FAST_DROPDOWN_STEP_GAP = 0.0;
    static const std::vector<std::string>& FAST_STEP_GAP_ACTIONS();
    static const std::vector<std::string>& FAST_STEP_GAP_STEP_NAMES();
    static const std::vector<std::string>& STAGE1_ABORT_ON_FAIL_STEP_NAMES();
    // Stage-key part -> the step names whose failure ends the product.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& STAGE_ABORT_ON_FAIL_STEP_NAMES();
    // The one entry point of a run (worker thread): start-up, the batch, learned fields, clean-up.
    RunResult run();
    // The batch loop of run(), after start-up: product_count products from start_position.
    void _run_product_batch();
    // The forced restart after a failed save; false at the restart limit or when it failed.
    bool _restart_browser_session(const std::string& reason = "");
    // Edits one product: every stage of the stage map, step by step.
    ProductResult run_single_product();
    // "prerequisite_failed" or "".
    std::string _stage_step_fail_should_abort(const std::string& stage_key, const std::string& step_name,
                                              StepResult result);
    std::string _abort_single_product_after_prerequisite(const std::string& stage_name, const std::string& step_name,
                                                         const std::string& reason = "");
    bool _ensure_stage1_really_on_edit_flow(double max_wait_sec = 14.0);
    // Action 合并执行步骤: runs the record's sub_steps through the dispatcher.
    bool _run_merged_sub_steps(const Json& step_config, const std::string& stage_name, double wait_time);
    // Per-product attributes the stage loop resets.
    Json _packaging_dom_cm_cache;                  // null: absent
    std::optional<std::filesystem::path> _current_product_image_dir;
    bool _sku_code_gen_completed = false;
    bool _sku_code_gen_attempted = false;
    // The semi-hosted editor is open (set by its edit step, cleared by its finish).
    bool _choice_semi_hosted_panel_open = false;
    // Step 点击一键翻译: opens the language menu of the page's translate button.
    bool _click_one_key_translate_button(const std::string& locator, const std::string& fallback_locator,
                                         double wait_time);
    // Loop and multi-click actions and the image clear menu.
    bool _repeat_click_first_until_gone(const std::string& locator, long long max_rounds, const std::string& step_name);
    bool _js_click_last_match(const std::string& locator, const std::string& fallback_locator,
                              const std::string& step_name);
    bool _click_all_matching_elements(const std::string& locator, const std::string& fallback_locator,
                                      double gap_seconds, const std::string& step_name);
    static const std::vector<std::string>& _EDIT_IMAGE_HOVER_XPATHS();
    static const std::vector<std::string>& _CLEAR_IMAGE_MENU_XPATHS();
    bool _hover_edit_image_trigger(const std::string& locator, const std::string& fallback_locator,
                                   double wait_time = 1);
    bool _clear_image_menu_item_visible();
    bool _click_clear_image_menu_item();
    // The page-widget driver (Ant Design selects, checkbox groups) over this run's probes.
    PageWidgets& page_widgets();
    // The run's zero-wait probes and controlled-input writes over the current browser session.
    DomProbes& dom_probes();
    // The zero-wait context: `auto zero = _dom_probe_zero_implicit_wait();`.
    [[nodiscard]] ZeroWaitScope _dom_probe_zero_implicit_wait(double restore_sec = ZeroWaitScope::DEFAULT_RESTORE_SECONDS) {
        return ZeroWaitScope(dom_probes(), restore_sec);
    }

    // ---------------------------------------------------------------- edit flow: list click, navigation, save result
    // (list_edit_click.cpp, navigation.cpp, mapping_wait.cpp, edit_page_ready.cpp, save_result.cpp)
    // Step 点击产品编辑按钮: the edit link of the start row; sets _product_list_edit_ok.
    bool _execute_click_product_list_edit(const Json& step_config);
    // One vxe row click at start_pos passing over failed rows; moves the start row when a later
    // row was clicked.
    bool _click_product_edit_row(long long start_pos, double wait_time);
    // Step 识别是否成功跳转: true, false or skip_remaining.
    StepResult _run_self_recognize_edit_navigation(const Json& step_config, const std::string& locator = "",
                                                   const std::string& fallback_locator = "", double wait_time = 3);
    StepResult _run_full_haituo_recognize_edit_navigation(const Json& step_config, const std::string& locator = "",
                                                          const std::string& fallback_locator = "",
                                                          double wait_time = 3);
    bool _tip_modal_edit_category_visible(Session* driver);
    bool _edit_category_button_visible(Session* driver);
    bool _click_edit_category_button(Session* driver, const std::string& locator,
                                     const std::string& fallback_locator = "");
    void _mark_category_mapping_ready_from_driver(Session* driver);
    // Action 等待编辑分类页加载 (and the haituo navigation after its 编辑分类 click).
    bool _wait_category_mapping_page(Session* driver, double max_wait_sec);
    bool _ensure_edit_category_page_ready(double max_wait_sec, bool switch_tab_if_multi = true);
    bool _category_mapping_page_loading(Session* driver);
    // A displayed, enabled 保存，下一步 button (lookups under the current implicit wait).
    bool _save_next_step_button_visible(Session* driver);
    // One immediate answer whether the edit page's title area shows (empty xpaths: the title
    // locators).
    bool _probe_product_edit_page_ready(Session* driver, const std::vector<std::string>& xpaths = {});
    // The same probe for a caller that has just found the mapping flow inactive (its address
    // test included): those two reads are not made again.
    bool _probe_product_edit_page_ready_past_mapping(Session* driver, const std::vector<std::string>& xpaths = {});
    bool _is_product_edit_page_ready_quick();
    bool _ensure_self_product_edit_page_ready(double max_wait_sec = 30);
    bool _wait_self_product_edit_page_after_mapping(double max_wait_sec = 30);
    bool _is_category_mapping_flow_active(Session* driver);
    std::vector<std::string> _get_title_ready_locators();
    // The first visible, non-empty title input value ("" when none; null: the browser's driver).
    std::string _read_title_input_value_js(Session* driver = nullptr);
    // Action 检测保存结果: ok (saved), save_failed, or stopped when the run was stopped.
    StepResult detect_save_result(const std::optional<std::string>& action_value = std::nullopt,
                                  const Json* step_config = nullptr);
    bool _scan_save_success_signals(Session* driver);
    void _mark_product_save_success();
    // What the reloaded draft list shows of the draft this product's 编辑 click opened: gone
    // (its rows drawn without it, or its empty state), still listed, not seen among the first rows
    // of a list too long to read to its end, or nothing to judge by (the list did not load, its
    // fetch failed, no rows drawn).
    enum class DraftOnList { left, listed, not_seen, unjudged };
    // One look: reloads the mode's draft list and looks for the opened draft from the top to a
    // little below where it stood (to the list's end when the list's shop is not confirmed).
    DraftOnList _look_for_opened_draft_on_list();
    // Looks again, a reload each time, until the draft has left or `deadline` (engine clock)
    // passes: a list may still show a saved draft for a moment. The answer is left as soon as a
    // look shows it gone, else listed when any look showed it, else not_seen or unjudged.
    DraftOnList _wait_opened_draft_left_list(double deadline);
    // How long the stage-9 tab closing looks for the opened draft on the list: the save
    // detection's least poll budget.
    static constexpr double kClosedTabDraftCheckSeconds = 24.0;

    // ---------------------------------------------------------------- step gates, placeholders, dispatcher, notice dismissal
    // (step_gates.cpp, placeholders.cpp, dispatcher.cpp, notice_dismissal.cpp)
    // Step name -> the switch of the advanced settings' optional step group that governs it.
    static const std::vector<std::pair<std::string, std::string>>& ADV_OPT_STEP_FLAG_BY_NAME();
    // The steps of the wireless (mobile) description flow and its entry step.
    static const std::vector<std::string>& _SELF_MOBILE_DESC_WIRELESS_SKIP_STEP_NAMES();
    static constexpr const char* _SELF_MOBILE_DESC_WIRELESS_ENTRY_STEP = "点击使用新版编辑器";
    // Set by the entry step's check when the description was already on the page.
    bool _mobile_desc_wireless_entry_precheck = false;

    // Switch of an optional step group, bare name only: absent/null on, a boolean itself, the
    // words 0/false/no/off off, anything else on.
    bool _adv_optional_feature_on(std::string_view name) const;
    // A logical setting has a non-blank value (bare, choice_, mode and self/full/haituo forms).
    bool _config_value_is_non_empty(std::string_view key) const;
    // skip_if_config_empty: none of the named settings has a value (throws when the field is not
    // text).
    bool _should_skip_for_empty_config(const Json& step_config) const;
    // (skip, the offending switch names joined by "、").
    std::pair<bool, std::string> _should_skip_if_not_all_enabled(const Json& step_config) const;
    std::pair<bool, std::string> _should_skip_if_any_enabled(const Json& step_config) const;
    bool _smart_category_should_delete_custom_attrs() const;
    bool _smart_category_auto_enabled() const;
    // "smart" when product_attr_fill_mode is smart, 智能, 智能填写 or auto (trimmed, any case);
    // "template" for every other value, a blank or missing one included.
    std::string _product_attr_fill_mode() const;
    bool _should_run_product_attr_template() const;
    bool _should_run_product_attr_smart() const;
    bool _is_adv_mobile_desc_wireless_stage(std::string_view stage_name) const;
    // Gate 3 and gate 4; both log their own skip line.
    bool _should_skip_adv_optional_step(const std::string& step_name, const std::string& stage_name);
    bool _should_skip_mobile_desc_wireless_step(const std::string& step_name, const std::string& stage_name);
    // Whether the page already shows a generated wireless description (false on any error).
    bool _mobile_desc_wireless_already_generated(Session* driver);
    // Every skip gate in order; true when one fired (the step ends as step_skipped).
    bool _apply_step_skip_gates(Json& step_config, const std::string& stage_name, const std::string& step_name,
                                const std::string& action);

    // Replaces every resolvable {name} placeholder (computed variables, product_data, settings);
    // unresolved ones stay. Values of credential-like names are masked in the log lines.
    std::string replace_config_variables(const std::string& text);
    // Placeholder names whose values are logged masked (key, secret, token, password).
    static bool _placeholder_name_is_secret(std::string_view name);
    // A text that, trimmed, starts with "{" and ends with "}".
    static bool _is_unresolved_placeholder(std::string_view text);

    // The step's effective wait: wait_time (default 10), raised to step_wait_time when it lies
    // in 1..5 unless the action is 延迟等待 or the record sets exact_wait_time or
    // click_single_attempt_before_fallback. A wait_time that is not a number throws
    // std::invalid_argument, except under 延迟等待 (then NaN; the handler reads the record).
    double _effective_step_wait(const Json& step_config, const std::string& action) const;
    // Every action word the dispatcher knows, in table order.
    static const std::vector<std::string>& DISPATCH_ACTION_WORDS();
    // The pointer operations of the element toolkit used by the action 悬停并点击 (hover by XPath
    // within a wait; click by XPath with a wait and a number of attempts, ending in a script
    // click). The engine's click actions set both when it is built.
    struct PointerOps {
        std::function<bool(const std::string& xpath, double wait)> hover;
        std::function<bool(const std::string& xpath, double wait, int attempts)> click;
    };
    PointerOps pointer_ops;

    // Closes the ERP's visible notice dialogs (never a workflow dialog) with one page script;
    // true when at least one was closed. Never throws, never waits.
    bool _dismiss_blocking_notice_modals();

    // ---------------------------------------------------------------- neighbours
    // The construction fails with this text ({names}: the empty members, e.g. "sku, pricing").
    static constexpr const char* NEIGHBOURS_MISSING_TEXT = "引擎模块未接入: {names}";
    Neighbours& neighbours() { return neighbours_; }
    // Plugs in the modules given; empty members keep what is there.
    void plug_in(const Neighbours& modules);
    AttributeServices& attributes() { return *neighbours_.attributes; }
    SkuServices& sku() { return *neighbours_.sku; }
    ServiceClientFactory& service_clients() { return *neighbours_.clients; }
    ListingImageServices& images() { return *neighbours_.images; }
    PricingServices& pricing() { return *neighbours_.pricing; }
    ComplianceServices& compliance() { return *neighbours_.compliance; }
    DiagnosticsServices& diagnostics() { return *neighbours_.diagnostics; }

    // ---------------------------------------------------------------- shared rules of the handlers
    // Category and attributes.
    static constexpr const char* VARIANT_THEME_TABLE_XPATH =
        "//table[contains(@class,'bg-white')][.//th//div[contains(.,'速卖通') and contains(.,'变种主题')]]";
    static bool _variant_theme_option_is_ships_from(std::string_view option_text);
    static bool _is_high_concern_chemical_label(std::string_view label);
    static std::vector<std::string> _high_concern_option_keywords(const std::optional<std::string>& keyword = std::nullopt);
    bool _category_mapping_uses_self_flow() const;
    // SKU, codes and packaging.
    static constexpr double LINK_PRIORITY_MIN_TRUST_PACKAGE_CM = 1.0;
    void _invalidate_product_sku_mode_cache();
    void _apply_has_sku_mode_flags();
    static int _no_sku_fast_wait(const Json& wait);
    int _hosted_mode_price_collect_wait(const Json& wait) const;
    bool _is_no_sku_product() const;
    // What an input shows against what was written, by what the value means (`shown_value::same_value`).
    static bool _input_value_matches_expected(std::string_view actual, std::string_view expected);
    bool _should_skip_sku_only_step(std::string_view step_name, std::string_view action) const;
    std::string _weight_package_priority_normalized() const;
    std::string _stock_priority_normalized() const;
    static bool _link_priority_trust_collected_package_cm(const Json& value);
    std::string _resolve_sku_classification_config(std::string_view name, const std::string& default_value = "",
                                                   const Json& unused = nullptr) const;
    // "1" 单品单件, "2" 同款多件, "3" 混合套装; a label stays; anything else gives 单品单件.
    static std::string _sku_classification_type_label(const std::string& value);
    static bool _step_uses_ant_controlled_input(const Json& step, std::string_view step_name);
    // Images, video and detail page.
    std::filesystem::path _resolve_main_images_local_root() const;
    std::string _get_detail_optimize_mode() const;
    static std::vector<std::string> _expand_step_locators(std::string_view locator, std::string_view fallback_locator);
    bool _is_four_grid_enabled() const;
    bool _generate_image_video_config_enabled() const;
    bool _main_slide_video_cos_url_ready() const;
    // Pricing.
    bool _choice_semi_hosted_enabled() const;
    // POP SKU variants: the switch pop_sku_variants_enabled (1, true, yes or on, trimmed, any
    // case, through the setting lookup) and a value as text with whitespace runs made one blank
    // and trimmed (null gives "").
    bool _pop_sku_variants_enabled() const;
    static std::string _pop_norm_whitespace(const Json& value);

private:
    void log_startup_summary();
    void read_step_wait_time();
    // The ERP's address (scheme and host), without a trailing "/".
    std::string erp_base_url() const;
    // Plain wait of the engine's clock.
    void pause_plain(double seconds) { clock_->sleep(seconds); }
    // Page-script helper: the script's result as JSON, or nothing on any error.
    std::optional<Json> run_page_script(const std::string& script, const std::vector<webdriver::Arg>& args = {});
    // Browser glue (browser_glue.cpp).
    bool browser_start(const std::string& browser_path);
    void browser_close();
    std::string browser_last_startup_hint() const;
    std::string browser_build_startup_failure_hint(const std::string& browser_path) const;
    bool browser_navigate(const std::string& url);
    std::shared_ptr<BrowserAutomation> create_browser(const std::string& profile_dir, const std::string& display_mode);

    std::shared_ptr<Clock> clock_;
    std::vector<std::filesystem::path> stage_folders_;
    Neighbours neighbours_;
    BrowserFactory browser_factory_;
    std::string erp_base_url_override_;
    RunLogBuffers log_buffers_;
    ActionTable action_table_;
    std::optional<std::set<std::string>> failed_row_keys_;
    std::unique_ptr<DomProbes> dom_probes_;
    std::unique_ptr<PageWidgetHooks> page_widget_hooks_;
    std::unique_ptr<PageWidgets> page_widgets_;
};

// Registers 快速选择可搜索下拉 (the searchable select pick of the page-widget driver).
void register_searchable_select_action(AutomationEngine& engine);

}  // namespace quorrel::engine
