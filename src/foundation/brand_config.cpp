/*
 * Derives the program's display name and file name from the build's constants: the texts are
 * trimmed, given a fallback and joined, and the file name is then cleaned from the finished
 * display name.
 */
#include "foundation/brand_config.h"

#include "foundation/text_util.h"

namespace quorrel::brand_config {

std::string build_app_display_name(const std::optional<std::string>& brand_name,
                                   const std::optional<std::string>& product_suffix) {
    std::string brand = text::trim(brand_name.value_or(""));
    std::string suffix = text::trim(product_suffix.value_or(""));
    // The fallback goes in before the brand is tested, so a blank brand with a blank suffix still
    // gives "Quorrel".
    if (suffix.empty()) suffix = std::string(APP_PRODUCT_SUFFIX);
    if (brand.empty()) return suffix;
    return brand + "-" + suffix;
}

std::string sanitize_exe_name(const std::optional<std::string>& name) {
    std::string out = text::trim(name.value_or(""));
    // Going byte by byte is enough for UTF-8, whose multi-byte characters contain no ASCII bytes:
    // "A:B?" becomes "A_B_".
    for (char& c : out) {
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?':
            case '"': case '<': case '>': case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    if (out.empty()) return std::string(APP_PRODUCT_SUFFIX);
    return out;
}

const std::string& APP_DISPLAY_NAME() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string value =
        build_app_display_name(std::string(OEM_BRAND_NAME), std::string(APP_PRODUCT_SUFFIX));
    return value;
}

const std::string& APP_EXE_NAME() {
    static const std::string value = sanitize_exe_name(APP_DISPLAY_NAME());
    return value;
}

}  // namespace quorrel::brand_config
