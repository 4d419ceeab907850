#pragma once
// The browser's own clipboard as a page sees it, for the pricing module in headless tests: the
// ERP's copy is read from what the test ERP's copy handler recorded (window.__erpClipboard), and
// text is placed there and by a copy command in the page, so the browser's own paste takes it (headless
// Chromium shares no clipboard with the desktop).
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "pricing/clipboard.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace quorrel::test {

class PageClipboard final : public pricing::Clipboard {
public:
    explicit PageClipboard(std::shared_ptr<BrowserAutomation> b) : b_(std::move(b)) {}
    std::string read_text() override {
        auto r = b_->driver()->execute("return window.__erpClipboard || '';");
        if (!r) throw std::runtime_error("read failed");
        return r->text();
    }
    // What is written is what the clipboard then holds (window.__erpClipboard too); empty text
    // only empties the record, as a page cannot copy an empty selection.
    void write_text(const std::string& text) override {
        auto r = b_->driver()->execute(
            "window.__erpClipboard = arguments[0]; if (!arguments[0]) return true;"
            "const keep = document.activeElement;"
            "const a = document.createElement('textarea'); a.value = arguments[0];"
            "document.body.appendChild(a); a.select(); const ok = document.execCommand('copy');"
            "document.body.removeChild(a); if (keep && keep.focus) keep.focus(); return ok;",
            {text});
        if (!r || !r->truthy()) throw std::runtime_error("copy failed");
    }

private:
    std::shared_ptr<BrowserAutomation> b_;
};

// The page clipboard of whatever browser an engine holds at the moment of the call (a batch
// restarts its browser after a failure).
class EnginePageClipboard final : public pricing::Clipboard {
public:
    explicit EnginePageClipboard(engine::AutomationEngine& e) : e_(e) {}
    std::string read_text() override { return PageClipboard(live()).read_text(); }
    void write_text(const std::string& text) override { PageClipboard(live()).write_text(text); }

private:
    std::shared_ptr<BrowserAutomation> live() const {
        if (!e_.browser) throw std::runtime_error("no browser");
        return e_.browser;
    }
    engine::AutomationEngine& e_;
};

}  // namespace quorrel::test
