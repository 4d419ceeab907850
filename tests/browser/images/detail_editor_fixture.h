#pragma once
// The detail editor of the test ERP's edit page under an engine with the image module: opening
// the draft S1001 with page flags until its editor is ready, page reads and the run log.
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "images/image_module.h"

#include <string>

namespace quorrel::images::test {

inline const char* const kEditorReady = R"JS(
var r = document.querySelector('#detailInfo .detail-editor');
if (!r || !r.firstChild) return false;
var f = document.getElementById('detailFrame');
if (f) { try { var t = f.contentDocument.querySelector('textarea'); return !!(t && t.value); } catch (e) { return false; } }
return true;
)JS";

inline const char* const kDetailData = "return CKEDITOR.instances.ckeditor_detail.getData();";

class DetailEditorFixture : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }
    // The draft S1001's edit page with the given page flags.
    void open(const std::string& flags) {
        ASSERT_TRUE(s().navigate(erp_->url("/web/smt/edit?id=S1001&flow=direct" + flags)));
        ASSERT_TRUE(wait_for([&] {
            auto r = s().execute(kEditorReady);
            return r && r->json() == true;
        })) << flags;
    }
    std::string js_text(const std::string& script) {
        auto r = s().execute(script);
        return r && r->json().is_string() ? r->json().get<std::string>() : "";
    }
    bool logged(const std::string& line) { return engine_->get_run_log_text().find(line) != std::string::npos; }
    std::string pic(int k) { return erp_->base_url() + "/static/pic/S1001_d" + std::to_string(k) + ".png"; }

    images::ImageModule* module_ = nullptr;
};

}  // namespace quorrel::images::test
