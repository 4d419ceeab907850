#include "compliance/page_lookup.h"

namespace quorrel::compliance {

std::optional<Element> first_shown_by_xpath(Session* driver, const std::string& xpath, bool else_first) {
    if (!driver) return std::nullopt;
    auto els = driver->find_all(webdriver::By::xpath(xpath));
    if (!els || els->empty()) return std::nullopt;
    for (const Element& el : *els) {
        auto shown = el.displayed();
        if (!shown || *shown) return el;
    }
    if (else_first) return els->front();
    return std::nullopt;
}

std::optional<Element> first_shown_of(Session* driver, const std::vector<std::string>& xpaths, bool else_first) {
    for (const std::string& xp : xpaths)
        if (auto el = first_shown_by_xpath(driver, xp, else_first)) return el;
    return std::nullopt;
}

bool script_flag(Session* driver, const std::string& script, const std::vector<webdriver::Arg>& args) {
    if (!driver) return false;
    auto r = driver->execute(script, args);
    return r && r->truthy();
}

bool scroll_to_centre(Session* driver, const Element& el) {
    return script_flag(driver, "arguments[0].scrollIntoView({block: 'center', inline: 'nearest', behavior: 'instant'});"
                               "return true;",
                       {el});
}

}  // namespace quorrel::compliance
