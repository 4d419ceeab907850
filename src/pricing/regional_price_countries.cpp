/*
 * Maps regional price countries between their short codes and the Chinese names used in sheet
 * headers, and works out from a header row which columns hold country prices. One constant table
 * feeds both lookups. The column plan finds the first country column, then runs each later
 * non-blank cell through the name lookup, so a name has to be in the table for its column to count
 * as known.
 */
#include "pricing/regional_price_countries.h"

#include "foundation/text_util.h"

namespace quorrel::pricing {

const std::array<RegionalPriceCountry, REGIONAL_PRICE_COUNTRY_COUNT>& REGIONAL_PRICE_COUNTRIES() {
    // Codes are not uniformly two-letter ISO codes: Britain is UK, Serbia SRB and Montenegro MNE,
    // so a lookup of GB finds nothing. The row count must equal the declared constant: extra rows
    // do not compile, while missing ones compile and leave blank entries at the end.
    static constexpr std::array<RegionalPriceCountry, REGIONAL_PRICE_COUNTRY_COUNT> table{{
        {"RU", "俄罗斯"},
        {"ES", "西班牙"},
        {"FR", "法国"},
        {"BR", "巴西"},
        {"US", "美国"},
        {"KR", "韩国"},
        {"SA", "沙特阿拉伯"},
        {"IL", "以色列"},
        {"MX", "墨西哥"},
        {"CL", "智利"},
        {"UA", "乌克兰"},
        {"PL", "波兰"},
        {"BY", "白俄罗斯"},
        {"DE", "德国"},
        {"UK", "英国"},
        {"NL", "荷兰"},
        {"IT", "意大利"},
        {"JP", "日本"},
        {"AU", "澳大利亚"},
        {"CA", "加拿大"},
        {"ID", "印度尼西亚"},
        {"MY", "马来西亚"},
        {"PH", "菲律宾"},
        {"VN", "越南"},
        {"SG", "新加坡"},
        {"TH", "泰国"},
        {"AE", "阿联酋"},
        {"TR", "土耳其"},
        {"PT", "葡萄牙"},
        {"BE", "比利时"},
        {"CO", "哥伦比亚"},
        {"MA", "摩洛哥"},
        {"CH", "瑞士"},
        {"CZ", "捷克共和国"},
        {"NZ", "新西兰"},
        {"LT", "立陶宛"},
        {"LV", "拉脱维亚"},
        {"SK", "斯洛伐克共和国"},
        {"NO", "挪威"},
        {"HU", "匈牙利"},
        {"BG", "保加利亚"},
        {"EE", "爱沙尼亚"},
        {"RO", "罗马尼亚"},
        {"PK", "巴基斯坦"},
        {"HR", "克罗地亚"},
        {"NG", "尼日利亚"},
        {"IE", "爱尔兰"},
        {"AT", "奥地利"},
        {"GR", "希腊"},
        {"SE", "瑞典"},
        {"FI", "芬兰"},
        {"DK", "丹麦"},
        {"SI", "斯洛文尼亚"},
        {"MT", "马耳他"},
        {"LK", "斯里兰卡"},
        {"LU", "卢森堡"},
        {"PE", "秘鲁"},
        {"KW", "科威特"},
        {"QA", "卡塔尔"},
        {"OM", "阿曼"},
        {"BH", "巴林"},
        {"CY", "塞浦路斯"},
        {"ET", "埃塞俄比亚"},
        {"UG", "乌干达"},
        {"ZA", "南非"},
        {"KE", "肯尼亚"},
        {"GH", "加纳"},
        {"DZ", "阿尔及利亚"},
        {"SRB", "塞尔维亚"},
        {"RE", "留尼汪岛"},
        {"AO", "安哥拉"},
        {"IS", "冰岛"},
        {"AL", "阿尔巴尼亚"},
        {"MU", "毛里求斯"},
        {"MZ", "莫桑比克"},
        {"TZ", "坦桑尼亚"},
        {"SV", "萨尔瓦多"},
        {"MV", "马尔代夫"},
        {"CV", "佛得角"},
        {"MK", "马其顿王国"},
        {"AR", "阿根廷"},
        {"MQ", "马提尼克岛（法属）"},
        {"GP", "法属瓜德罗普岛"},
        {"CR", "哥斯达黎加"},
        {"GF", "法属圭亚那"},
        {"EG", "阿拉伯埃及共和国"},
        {"KH", "柬埔寨"},
        {"BD", "孟加拉国"},
        {"SC", "塞舌尔"},
        {"NA", "纳米比亚"},
        {"MNE", "蒙特内哥罗"},
        {"DO", "多米尼加共和国"},
        {"BO", "玻利维亚"},
        {"CI", "科特迪瓦"},
        {"BF", "布基那法索"},
        {"PR", "波多黎各"},
        {"TN", "突尼斯"},
        {"PY", "巴拉圭"},
        {"UY", "乌拉圭"},
        {"NI", "尼加拉瓜"},
        {"ZM", "赞比亚"},
        {"BN", "文莱"},
        {"MG", "马达加斯加"},
        {"BW", "博茨瓦纳"},
        {"RW", "卢旺达"},
        {"SN", "塞内加尔"},
        {"ZW", "津巴布韦"},
        {"MW", "马拉维"},
        {"GN", "几内亚"},
        {"TG", "多哥"},
        {"KI", "基里巴斯"},
        {"GQ", "赤道几内亚"},
        {"CM", "喀麦隆"},
        {"MN", "蒙古"},
        {"HK", "香港"},
    }};
    return table;
}

// Exact comparison without trimming, so callers strip the blanks around a header cell first.
std::optional<std::string> regional_price_code_for_name(std::string_view name) {
    for (const auto& c : REGIONAL_PRICE_COUNTRIES())
        if (c.name == name) return std::string(c.code);
    return std::nullopt;
}

// Case matters here: "RU" gives 俄罗斯, "ru" gives none.
std::optional<std::string> regional_price_name_for_code(std::string_view code) {
    for (const auto& c : REGIONAL_PRICE_COUNTRIES())
        if (c.code == code) return std::string(c.name);
    return std::nullopt;
}

std::size_t regional_price_country_start_index(const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (regional_price_code_for_name(text::trim(header[i]))) return i;
    // The header's size means no country was found, which makes the plan's loop run zero times.
    return header.size();
}

RegionalColumnPlan regional_price_sheet_column_plan(const std::vector<std::string>& header) {
    RegionalColumnPlan plan;
    // Text columns before the first known country are left out of both lists. With SKU, 价格, 俄罗斯, a
    // blank, 火星, 法国 the loop starts at 2 and gives known (2, RU) and (5, FR), unlisted 4.
    // Positions are zero-based in the whole header, and a repeated country is kept once per
    // column.
    for (std::size_t i = regional_price_country_start_index(header); i < header.size(); ++i) {
        const std::string cell = text::trim(header[i]);
        if (cell.empty()) continue;
        if (auto code = regional_price_code_for_name(cell))
            plan.known.emplace_back(i, *code);
        else
            plan.unlisted.push_back(i);
    }
    return plan;
}

}  // namespace quorrel::pricing
