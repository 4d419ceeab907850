#pragma once
// The page scripts' label score and "filled" tests, as one table that checks both the C++ twins
// (unit test) and the scripts themselves (browser test).
#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance::test {

struct PageScoreCase {
    const char* row;   // the row label as the script prepared it
    const char* hint;
    int score;
};

inline const std::vector<PageScoreCase>& page_score_cases() {
    static const std::vector<PageScoreCase> cases{
        {"材质(Material)", "材质(Material)", 100},
        {"材质", "材质(Material)", 95},          // the row shows only the part before the bracket
        {"材质（Material）", "材质(Material)", 100},  // full-width brackets
        {"材质(material)", "材质", 50},           // the row adds a bracket: any other match
        {"Material(材质)", "材质", 90},
        {"头的种类", "种类", -1},                  // a short hint never matches a longer ending
        {"种类", "头的种类", 50},
        {"是否含电池", "是否含电池吗", 50},
        {"颜色x", "颜色", 50},                    // hint inside the row, at most 2 more characters
        {"颜色名称全称", "颜色", -1},
        {"色", "颜色", -1},                        // a one-character row never sits inside the hint
        {"头的种类", "", 50},                      // an empty hint matches every labelled row
        {"", "材质", -1},
        {"Kid's Use", "Kid's Use", 100},
    };
    return cases;
}

struct FilledCase {
    const char* shown;
    std::optional<std::string> placeholder;  // none: the select shows no placeholder
    bool finder, opener, state;
};

inline const std::vector<FilledCase>& filled_cases() {
    static const std::vector<FilledCase> cases{
        {"圆头", std::nullopt, true, true, true},
        {"", std::string("请选择"), false, false, false},
        {"请选择", std::nullopt, false, false, false},
        {"Please select", std::nullopt, false, true, false},        // only the finder and state know English
        {"", std::string("选择属性后自动生成"), false, true, true},   // a placeholder without 请
        {"", std::string("Select one"), false, true, false},         // the state reader refuses "select"
        {"", std::nullopt, false, false, false},
        {"", std::string(""), false, false, false},
    };
    return cases;
}

}  // namespace quorrel::compliance::test
