/*
 * Plugs failure diagnostics into the automation engine: recorders, the product's source address,
 * and what happens after a save fails or succeeds. On a failure the page is read first, then the
 * local bundle is written, and the gateway report comes last and only with a token. Callbacks in
 * the options stand in for the engine's driver and clock and for the stored settings and token.
 * Exceptions in the two reporting methods are swallowed, so diagnostics do not change the outcome
 * of a save.
 */
#include "tools/diagnostics_module.h"

#include "foundation/config.h"
#include "foundation/text_util.h"
#include "tools/bug_report.h"
#include "tools/config_archive.h"
#include "tools/source_link.h"

#include <limits>

namespace quorrel::tools {

namespace {

std::string setting_text(const Json& config, const char* key) {
    const Json& v = json::get_or_null(config, key);
    // A null or missing setting becomes an empty text here, so later checks for blank values catch
    // it.
    return v.is_null() ? "" : json::to_text(v);
}

}  // namespace

DiagnosticsModule::DiagnosticsModule(AutomationEngine& engine, DiagnosticsOptions options)
    : engine_(engine), options_(std::move(options)) {}

std::shared_ptr<engine::ScreenRecorder> DiagnosticsModule::create_recorder(engine::RecorderLog log_fn) {
    // Works on a copy, so that moving the log function in leaves the stored options fit for the
    // next recorder.
    RecorderOptions o = options_.recorder;
    o.log = std::move(log_fn);
    return JiluPaiChaRecorder::create(std::move(o));
}

std::string DiagnosticsModule::collect_product_source_url(webdriver::Session* driver, const Json& product,
                                                          int max_len) {
    // The tools:: prefix picks the free function; without it the method would call itself.
    return tools::collect_product_source_url(driver, product, max_len);
}

void DiagnosticsModule::capture_and_report_save_failure(const std::string& reason) {
    try {
        const auto settings = BugReportSettings::from_record(
            options_.report_settings ? options_.report_settings() : config::BUG_REPORT_CONFIG());
        const auto dir = failure_reports_dir(options_.data_dir);

        std::vector<std::string> errors;
        std::string url;
        std::optional<std::filesystem::path> shot;
        // With no driver the page steps are skipped, but the bundle and the report still go ahead.
        if (auto d = options_.driver ? options_.driver() : engine_.driver()) {
            // The wait comes before the page is read, giving messages time to appear.
            if (options_.sleep) options_.sleep(settings.screenshot_wait_sec);
            else engine_.clock().sleep(settings.screenshot_wait_sec);
            // A named object, so it lives until the end of this block and spans the browser calls
            // below.
            const webdriver::AnswerLimit limit(options_.browser_read_limit);
            errors = collect_page_validation_errors(d.get());
            url = tools::collect_product_source_url(d.get(), engine_.product_data, 400);
            // The claim leaves an empty .png in place; when the screenshot fails, the branch below
            // removes it again.
            const auto png = dir / (claim_failure_name(dir, ".png") + ".png");
            if (save_viewport_screenshot(d.get(), png)) {
                shot = png;
            } else {
                std::error_code ec;
                std::filesystem::remove(png, ec);
            }
        }
        const std::string log_text = engine_.get_failure_log_text();
        // Second try without a browser, from the product data alone, for when there was no driver
        // or the page gave no address.
        if (url.empty()) url = tools::collect_product_source_url(nullptr, engine_.product_data, 400);

        const Json record = extract_engine_config_dict(&engine_, options_.config_dir);
        const std::string shop = text::trim(setting_text(engine_.config, "shop_name"));
        // This copy for the bundle is cut at the default cap of 500000; the report below gets its
        // own uncut texts.
        const std::string archive = config_archive_text_of(record, shop);

        std::string title = setting_text(engine_.product_data, "采集产品标题");
        if (title.empty()) title = setting_text(engine_.product_data, "产品标题");
        Json info = Json::object();
        info["app_version"] = std::string(config::APP_VERSION);
        info["shop_name"] = setting_text(engine_.config, "shop_name");
        info["product_title"] = text::char_prefix(title, 500);
        info["product_url"] = url;
        // A sequence number of 0 or less gives a blank text, which build_report_log_text leaves
        // out.
        info["product_index"] = engine_._session_product_seq > 0 ? std::to_string(engine_._session_product_seq) : "";
        info["start_position"] = setting_text(engine_.config, "start_position");
        info["page_errors"] = errors;
        info["screenshot_local"] = shot ? shot->string() : "";

        // Comes before the token check, so a run without a token still leaves its files on disk.
        save_failure_bundle_local(reason, log_text, shot, errors, info, archive, options_.data_dir);

        const std::string token = options_.token ? options_.token() : config::read_auth_config().token;
        if (text::trim(token).empty()) return;

        // The joined messages go into the report only; the bundle above got the plain reason and
        // the messages as a separate list.
        const std::string why = report_reason(reason, errors);
        BugReport report;
        report.token = token;
        report.tool_id = config::UPDATE_TOOL_ID;
        report.log_text = build_report_log_text(why, errors, info, log_text, settings.log_max_chars);
        report.screenshot = shot;
        report.tool_name = report_tool_name();
        report.product_url = url;
        // The gateway frees the texts of secrets and only then cuts them to its limit: a text cut
        // here could no longer be read, and would not be sent at all.
        constexpr int kWhole = std::numeric_limits<int>::max();
        report.config_text = config_archive_text_of(record, shop, kWhole);
        report.config_json = config_archive_json_text_of(record, kWhole);
        (void)report_bug_to_gateway(report, settings, options_.deps);
    } catch (const std::exception&) {
        // Silent: the engine keeps the result it decided.
    }
}

void DiagnosticsModule::report_save_success() {
    try {
        // Settings and token are fetched anew for each call, so changes take effect without a
        // restart.
        const auto settings = BugReportSettings::from_record(
            options_.report_settings ? options_.report_settings() : config::BUG_REPORT_CONFIG());
        const std::string token = options_.token ? options_.token() : config::read_auth_config().token;
        if (text::trim(token).empty()) return;
        (void)send_success_count(token, config::UPDATE_TOOL_ID, settings, options_.deps);
    } catch (const std::exception&) {
    }
}

std::function<void(AutomationEngine&)> diagnostics_module_installer(DiagnosticsOptions options) {
    // Captures the options by value, so the installer outlives its caller's copy and can serve
    // several engines, giving each its own module.
    return [options](AutomationEngine& engine) {
        engine::Neighbours modules;
        modules.diagnostics = std::make_shared<DiagnosticsModule>(engine, options);
        engine.plug_in(modules);
    };
}

void plug_in_diagnostics_module(AutomationEngine& engine) { diagnostics_module_installer({})(engine); }

}  // namespace quorrel::tools
