/*
 * Runs the widget drivers against a live page while recording what they log and what they ask of
 * their neighbours. The server and browser start once per suite, and each test then resets the
 * server and builds new probes, hooks and widgets over the shared browser. A test opens the page,
 * fetches elements by row id and hands them to widgets_, whose log lines land in lines_ and whose
 * questions go to the fake hooks. Some hooks answer by fixed text rules, others by a script in the
 * same browser session. A start-up error is kept in a static string and dealt with in SetUp(),
 * before anything touches the server or browser.
 */
#pragma once
// Shared fixture of the select-driver suites: the test ERP server, one headless browser session
// per suite (BrowserAutomation), DomProbes and PageWidgets over it, captured log lines, and a
// fake of the neighbour layers.
#include "foundation/ant_select.h"
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"
#include "support/browser_harness.h"
#include "support/short_pauses.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorrel::test {

// The neighbour layers as these tests need them: plain renderings of the rules the widget
// drivers rely on.
class FakeWidgetHooks : public PageWidgetHooks {
public:
    // Must be set before a hook that runs a script is called; the fixture's SetUp() does so right
    // after creating the hooks.
    std::shared_ptr<webdriver::Session> session;
    int compliance_scrolls = 0;
    // The answer a test wants from the semantic fallback; left unset, the fallback finds no label.
    // The options list below holds those of the latest call only.
    std::optional<std::string> semantic_answer;
    std::vector<std::string> semantic_options_seen;
    int finalize_calls = 0;

    std::string substitute_placeholders(const std::string& v) override {
        return text::replace_all(v, "{product_material}", "棉(Cotton)");
    }
    bool _scroll_compliance_section_into_view() override {
        ++compliance_scrolls;
        return true;
    }
    // 发货 counts only as the whole text, 发货地 anywhere in it: "Ships From" and "发货地" match, "发货时间"
    // does not.
    bool _variant_theme_option_is_ships_from(const std::string& t) override {
        const std::string l = text::to_lower(text::trim(t));
        if (l.empty()) return false;
        return text::contains(l, "ships from") || text::contains(l, "ship from") || text::contains(t, "发货地") ||
               text::trim(t) == "发货";
    }
    std::optional<std::string> _variant_theme_best_semantic_fallback_label(const std::string&, const std::string&,
                                                                           const std::vector<std::string>& opts) override {
        semantic_options_seen = opts;
        return semantic_answer;
    }
    // A failed script gives the same answer as one that found no text, so the yes/no hooks built
    // on this read a failure as no.
    std::string script_text(const std::string& body, const webdriver::Element& el) {
        auto r = session->execute(body, {el});
        return r ? text::trim(r->text()) : "";
    }
    std::string _read_attr_form_row_label(const webdriver::Element& row) override {
        // The string pattern in replace() removes the first asterisk only, which is the required
        // mark: "* 材质" becomes "材质" after the trim.
        return script_text("const l = arguments[0].querySelector('.attr-label, .ant-form-item-label label'); "
                           "return l ? (l.innerText || l.textContent || '').replace('*', '') : '';",
                           row);
    }
    bool _is_high_concern_chemical_label(const std::string& label) override {
        return text::contains(text::trim(label), "高关注化学品");
    }
    // The caller's keyword comes first, then the fixed ones in order, without repeats. For " 无 "
    // the result is 无, 无(None), 无(none), NONE(NONE), None, none: six entries, with 无 moved to the
    // front. The comparison is case-sensitive, so None and none both stay.
    std::vector<std::string> _high_concern_option_keywords(const std::optional<std::string>& kw) override {
        std::vector<std::string> out;
        if (kw && !text::trim(*kw).empty()) out.push_back(text::trim(*kw));
        for (const char* k : {"无(None)", "无(none)", "NONE(NONE)", "无", "None", "none"})
            if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
        return out;
    }
    // Items showing the 请选择 prompt are passed over, and the first real value wins, so a
    // multi-select yields its first chip.
    std::string _read_chosen_from_attr_row(const webdriver::Element& row) override {
        return script_text(
            "for (const it of arguments[0].querySelectorAll('.ant-select-selection-item')) {"
            "  const t = (it.innerText || it.getAttribute('title') || '').trim(); if (t && t !== '请选择') return t; }"
            "return '';",
            row);
    }
    bool _row_uses_d_selector(const webdriver::Element& row) override {
        return script_text("return arguments[0].querySelector('div.d-selector, .in-selector') ? 'y' : '';", row) == "y";
    }
    void _finalize_d_selector_after_pick(const webdriver::Element&, const webdriver::Element&) override { ++finalize_calls; }
    std::optional<webdriver::Element> _checkbox_group_form_row(const webdriver::Element& group) override {
        // Climbs at most 18 parents, beginning above the group, so the group is never its own row.
        // String() guards indexOf against a className that is no string, as on SVG elements.
        auto r = session->execute(
            "let n = arguments[0]; for (let i = 0; i < 18 && n; i++) { n = n.parentElement;"
            " if (n && String(n.className || '').indexOf('ant-form-item-row') >= 0) return n; } return null;",
            {group});
        if (!r) return std::nullopt;
        return r->element();
    }
    bool _is_required_attr_form_row(const webdriver::Element& row) override {
        return script_text("return arguments[0].querySelector('label.ant-form-item-required') ? 'y' : '';", row) == "y";
    }
    // The title must equal the label exactly, and the first match wins; entries that are not
    // objects are skipped.
    std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& rules) override {
        if (!rules.is_array()) return std::nullopt;
        for (const auto& r : rules)
            if (r.is_object() && r.value("title", "") == label) return r;
        return std::nullopt;
    }
};

class PageWidgetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_wait::set_pause_span(PauseShortening{});
        std::string error;
        // release() passes ownership to the static raw pointer, which TearDownTestSuite() deletes.
        erp_ = ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            // Leaves dir_ and browser_ null; the tear-down copes, as it tests browser_ and
            // deleting null does nothing.
            return;
        }
        dir_ = new TempDir();
        Json cfg{{"chrome_profile_dir", (dir_->path() / "chrome_profile").string()},
                 {"_test_browser_headless", true},
                 {"_test_browser_quiet_network", true}};
        browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
        if (!browser_->start_browser()) setup_error_ = quorrel::test::browser_start_failure(browser_->last_startup_hint);
    }
    // The browser closes before the server and profile directory objects it uses are deleted. The
    // pointers go back to null because every suite derived from this class shares them.
    static void TearDownTestSuite() {
        browser_wait::set_pause_span({});
        if (browser_) browser_->close_browser();
        browser_.reset();
        delete erp_;
        erp_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        // A browser lost in one test is started again here, so the tests after it can still run.
        if (!browser_->is_browser_connected()) ASSERT_TRUE(browser_->start_browser()) << browser_->last_startup_hint;
        probes_ = std::make_unique<DomProbes>(browser_);
        hooks_ = std::make_unique<FakeWidgetHooks>();
        // Taken after the possible restart above, so the hooks talk to the current session.
        hooks_->session = browser_->driver();
        widgets_ = std::make_unique<PageWidgets>(
            *probes_,
            [this](const std::string& m, const std::string& l) {
                std::lock_guard lock(mu_);
                lines_.emplace_back(m, l);
            },
            hooks_.get());
    }

    // Opens the selects page (flags as a query) and waits for it to render.
    void open_page(const std::string& query = "") {
        // The query goes into the address as given, so callers percent-encode non-ASCII values
        // themselves.
        auto d = browser_->driver();
        ASSERT_TRUE(d->navigate(erp_->url("/widgets/selects" + (query.empty() ? "" : "?" + query))));
        ASSERT_TRUE(wait_for([&] { return page_ready(); }, 10000)) << "selects page did not render";
    }
    bool page_ready() {
        auto r = browser_->driver()->execute("return !!document.querySelector('#sel-erp-checks');");
        // A script that fails counts as not ready, so open_page() keeps polling.
        return r && r->truthy();
    }
    static bool wait_for(const std::function<bool()>& cond, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // With ms = 0 the loop is skipped and the condition is still tested once, here.
        return cond();
    }
    // The select root of a row (the first element with class ant-select in it).
    webdriver::Element root_in(const std::string& row_id) {
        auto r = browser_->driver()->execute(
            "const row = document.getElementById(arguments[0]); return row ? row.querySelector('.ant-select') : null;",
            {row_id});
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The test goes
        // on with an empty Element.
        EXPECT_TRUE(r && r->element()) << "no select in #" << row_id;
        return r && r->element() ? *r->element() : webdriver::Element();
    }
    // The listbox id a row's select names (aria-controls of its combobox).
    std::string listbox_of(const std::string& row_id) {
        // The id is pasted into a CSS selector, so it must be a plain identifier.
        return script("const i = document.querySelector('#' + arguments[0] + ' input[role=combobox]');"
                      " return i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : '';",
                      {row_id});
    }
    std::optional<webdriver::Element> css(const std::string& selector) {
        auto r = browser_->driver()->execute("return document.querySelector(arguments[0]);", {selector});
        if (!r) return std::nullopt;
        return r->element();
    }
    std::string script(const std::string& body, const std::vector<webdriver::Arg>& args = {}) {
        auto r = browser_->driver()->execute(body, args);
        // The marker keeps a failed script from passing for a real answer in a comparison.
        return r ? r->text() : "<script failed>";
    }
    // The label a single select shows (title of its selection item).
    std::string shown(const std::string& row_id) {
        return script("const it = document.querySelector('#' + arguments[0] + ' .ant-select-selection-item');"
                      " return it ? (it.getAttribute('title') || it.textContent) : '';",
                      {row_id});
    }
    bool logged(const std::string& message, const std::string& level) {
        std::lock_guard lock(mu_);
        for (auto& [m, l] : lines_)
            if (m == message && l == level) return true;
        return false;
    }
    std::string all_lines() {
        std::lock_guard lock(mu_);
        std::string s;
        for (auto& [m, l] : lines_) s += l + ": " + m + "\n";
        return s;
    }
    // Escape, with no pause: the dropdown is still closing (its leave motion runs) when the next
    // step of a test starts, as when a driver moves on at once.
    void close_dropdowns() {
        auto d = browser_->driver();
        // The result of the key press is dropped on purpose: this is a best effort, and tests
        // check the state they need.
        if (auto body = d->find(webdriver::By::tag_name("body"))) (void)body->send_keys(webdriver::keys::Escape);
    }

    static inline ErpServer* erp_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline std::shared_ptr<BrowserAutomation> browser_;
    static inline std::string setup_error_;

    // Members are destroyed in reverse order, so widgets_ goes before the hooks and probes it was
    // handed by pointer and reference.
    std::unique_ptr<DomProbes> probes_;
    std::unique_ptr<FakeWidgetHooks> hooks_;
    std::unique_ptr<PageWidgets> widgets_;
    // Guards lines_ and is not recursive, so code holding it must not call logged() or
    // all_lines().
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace quorrel::test
