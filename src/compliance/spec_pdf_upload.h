#pragma once
// The step 产品说明书PDF上传: the user's own PDF, or one generated from the page's filled
// attributes (with the chat model's English specification, else the raw attributes), goes to
// the image bed and its address into the page's 上传文件 → 上传URL链接 dialog. The dropdown and
// dialog render late and sometimes ignore a first click, so every element is waited for and
// clicked through a chain of click methods.
#include "engine/automation_engine.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;

inline constexpr const char* PRODUCT_SPEC_PDF_URL_KEY = "product_spec_pdf_url";
inline constexpr const char* PRODUCT_SPEC_PDF_NAME = "Product_Specification.pdf";

class SpecPdfUpload {
public:
    static constexpr double PRODUCT_SPEC_UI_MAX_WAIT = 4.0;
    static constexpr double PRODUCT_SPEC_UI_POLL = 0.08;
    static constexpr const char* _PRODUCT_SPEC_XPATH_UPLOAD_FILE =
        "//button[contains(@class,'ant-btn')][.//span[normalize-space()='上传文件']]";
    static constexpr const char* _PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU =
        "//li[contains(@class,'ant-dropdown-menu-item')][@title='上传URL链接']";
    static const std::vector<std::string>& _PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU_ALT();
    static constexpr const char* _PRODUCT_SPEC_XPATH_URL_TEXTAREA =
        "//textarea[contains(@class,'ant-input')][contains(@placeholder,'请输入文件链接地址')]";
    static constexpr const char* _PRODUCT_SPEC_XPATH_ADD_BTN =
        "//button[contains(@class,'ant-btn-primary')][.//span[normalize-space()='添加']]";

    explicit SpecPdfUpload(AutomationEngine& engine) : engine_(engine) {}

    bool _run_product_spec_pdf_upload();
    // (valid absolute path or none, a path is configured but unusable)
    std::pair<std::optional<std::filesystem::path>, bool> _resolve_manual_product_spec_pdf_path() const;
    bool _fill_product_spec_pdf_url_on_page(const std::string& pdf_url);
    bool _product_spec_click_upload_file(double wait_time = 2.0);
    bool _product_spec_click_upload_url_menu(double ui_wait, double ui_poll);
    bool _product_spec_wait_visible(const std::string& locator, const std::string& fallback = "", double max_sec = 10,
                                    const std::string& label = "", double poll_sec = 0.1);
    bool _product_spec_native_click(const std::string& locator, const std::string& fallback = "",
                                    const std::vector<std::string>& extra = {}, double wait_time = 2,
                                    const std::string& label = "");
    bool _product_spec_click_with_fallbacks(const std::string& locator, const std::string& fallback = "",
                                            const std::vector<std::string>& extra = {}, double wait_time = 2,
                                            const std::string& label = "",
                                            std::optional<double> find_max_wait = std::nullopt);

    // Where the generated PDF goes (default: the process's private temporary folder).
    std::function<std::optional<std::filesystem::path>(std::string* error)> output_dir;

private:
    std::optional<std::filesystem::path> generate_pdf();
    // The first visible match of the locator within the wait: the element a visibility wait has
    // just seen for this locator (taken once), else a fresh look.
    std::optional<webdriver::Element> first_visible(const std::string& locator, double wait);
    // The upload's own file list beside 上传文件 (the Upload component's list around the button,
    // else the nearest list within its form item; no menu, no list the page hides): whether
    // there is one, how many finished entries it holds, how many of them show the link (or the
    // name its path ends with) and how many the PDF's own name; this upload's error notices
    // (those that came after the last look that marked the notices showing then); whether the
    // link dialog is still open. None without the button.
    struct ListedFiles {
        bool list = false;
        int entries = 0;
        int linked = 0;
        int named = 0;
        int errors = 0;
        std::string error;
        bool dialog_open = false;
        // One more entry than before (a list not there before held none), or one more that shows
        // the link or the file's name.
        bool grew_from(const ListedFiles& before) const {
            return linked > before.linked || named > before.named || entries > before.entries;
        }
    };
    std::optional<ListedFiles> listed_files(const std::string& link, bool mark_notices = false);

    // The PDF's own file name, also looked for in the file list (empty: only the link's).
    std::string pdf_name_;

    AutomationEngine& engine_;
    // The element the last visibility wait saw, with its locator; the click that follows the
    // wait takes it instead of looking again.
    std::optional<std::pair<std::string, webdriver::Element>> just_seen_;
};

}  // namespace quorrel::compliance
