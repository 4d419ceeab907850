// The primary 确定 button of an open Ant Design dialog.
#include "foundation/ant_select.h"
#include "foundation/text_util.h"

namespace quorrel {

// Ant Design writes a two-character button text with a space between the characters ("确 定"),
// so the text is compared with its spaces removed.
bool PageWidgets::_click_ant_modal_primary_confirm(const std::string& title_hint) {
    if (!driver()) return false;
    auto zero = probes_._dom_probe_zero_implicit_wait();
    const std::string th = text::replace_all(text::replace_all(title_hint, "'", ""), "\"", "");
    const std::string ok_button =
        "//button[contains(@class,'ant-btn-primary')][.//span[translate(normalize-space(.),' ','')='确定']]";
    std::vector<std::string> paths;
    if (!th.empty())
        paths.push_back("//div[contains(@class,'ant-modal-content')][.//div[contains(@class,'ant-modal-title') and "
                        "contains(.,'" + th + "')]]" + ok_button);
    paths.push_back("//div[contains(@class,'ant-modal-content')]" + ok_button);
    paths.push_back("//div[contains(@class,'ant-modal-wrap') and not(contains(@style,'display: none'))]" + ok_button);
    for (const auto& p : paths)
        if (auto el = first_displayed(xpath_all(p))) return script_click(*el);
    return false;
}

}  // namespace quorrel
