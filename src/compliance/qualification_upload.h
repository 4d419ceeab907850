#pragma once
// The step 上传资质: every configured qualification is located on its country tab and either an
// image is put into its slot (uploaded to the image bed first, then given to the page's 网络图片
// dialog by address) or its text typed. On the self-operated page the switch 是否提交欧盟资质 is
// turned on first when EU qualifications are configured. The EU GPSR label can be drawn from the
// template settings instead of a file. Item failures never stop the step.
#include "compliance/qualification_page.h"
#include "engine/automation_engine.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance {

class QualificationUpload {
public:
    // scroll_section brings the compliance section into view.
    QualificationUpload(AutomationEngine& engine, QualificationPage& page, std::function<void()> scroll_section)
        : engine_(engine), page_(page), scroll_section_(std::move(scroll_section)) {}

    // `wait`: the step's wait, which the page gets to show a picture given to a slot and the EU
    // switch its new state (at least 3 s).
    bool upload_qualifications(double wait);
    bool _should_enable_eu_qualification_switch(const ConfiguredQualifications& configured) const;
    bool _ensure_eu_qualification_switch(bool want_on);
    // The drawn label's path, or "" (logged).
    std::string _render_gpsr_label_png();
    bool _upload_qualification_image_in_tab(const std::string& label, const std::string& file_path);
    bool _fill_qualification_text_in_tab(const std::string& label, const std::string& text_content);
    bool _click_qualification_add_image(const std::string& label);
    bool _click_qualification_network_image();
    bool _qualification_net_image_menu_visible(double max_wait = 0.5);
    static std::vector<std::string> _qualification_net_image_menu_xpaths();
    static std::vector<std::string> _qualification_add_image_click_xpaths(const std::string& item_xpath);
    static std::string _qualification_url_textarea_xpath();
    // Single-item entry points (switch to the label's tab first).
    bool upload_qualification_image(const std::string& label, const std::string& file_path);
    bool fill_qualification_text(const std::string& label, const std::string& text_content);

    // Where drawn labels go (default: smt_gpsr in the process's private temporary folder).
    std::function<std::optional<std::filesystem::path>(std::string* error)> label_dir;

private:
    std::string matched_or_given(const std::string& label);
    // A hover-and-click over ends displayed now (one script finds and scrolls both, one pointer
    // motion with `pause` at each); none when either end is not displayed, else whether the
    // motion went through.
    // The address written into the URL box of the 网络图片 dialog by the native value setter with
    // input and change events (the box keeps its text in the page's state and reacts to no key);
    // true when the box then holds it.
    bool write_url_box(const webdriver::Element& box, const std::string& url);
    // The pictures the label's slot on the open tab shows, one address a line ("" for none);
    // none when the item is not displayed.
    std::optional<std::string> slot_pictures(const std::string& label);
    // Whether the slot comes to show a picture other than `before` (or the address itself)
    // within the read-back wait after the dialog's 添加; a stop ends the wait (AutomationAborted).
    bool slot_took_picture(const std::string& label, const std::string& before, const std::string& url);
    std::optional<bool> hover_click_shown(const std::string& hover_xpath, const std::string& click_xpath, double pause);

    // How long the page may take to show what it was given (the step's wait, at least 3 s).
    double read_back_wait_ = 3.0;

    AutomationEngine& engine_;
    QualificationPage& page_;
    std::function<void()> scroll_section_;
};

// The first displayed match of the XPath as a positional locator, else the XPath itself: a
// dialog closed earlier may stay in the page, hidden, ahead of the open one.
std::string first_visible_match_xpath(AutomationEngine& engine, const std::string& xpath, double wait);
// The same, waiting up to `wait` engine seconds, and none when nothing is displayed.
std::optional<std::string> displayed_match_xpath(AutomationEngine& engine, const std::string& xpath, double wait);

}  // namespace quorrel::compliance
