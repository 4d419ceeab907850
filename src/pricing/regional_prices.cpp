/*
 * Turns the percentage setting and a copied sheet into the text of a new price sheet, keeping no
 * state between calls. The parsed map of percentages goes into the builder, which asks the column
 * plan which header cells are countries and writes a price into each of those cells, row by row.
 * The builder and both sheet checks split text with the same function, so they agree on what a row
 * is. Unusable input shows as an empty map or empty text, which callers test for.
 */
#include "pricing/regional_prices.h"

#include "foundation/text_util.h"
#include "pricing/money.h"
#include "pricing/regional_price_countries.h"

#include <algorithm>
#include <cmath>

namespace quorrel::pricing {

using engine::LogLevel;

double round_regional_adjustment_pct(const Json& pct) {
    const auto d = to_decimal(pct);
    return d ? round_decimals(*d, 2) : 0.0;
}

namespace {

// Accepts true, 1 and the texts "true", "True" and "1"; anything else, such as 2 or "TRUE", means
// raise.
bool subtract_flag(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() == 1.0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        return s == "true" || s == "True" || s == "1";
    }
    return false;
}

}  // namespace

RegionalAdjustments parse_regional_price_adjustments(const std::string& json_text) {
    RegionalAdjustments out;
    const std::string raw = text::trim(json_text).empty() ? "{}" : json_text;
    // With exceptions switched off, broken text gives a discarded value, which the next line
    // tests.
    const Json doc = Json::parse(raw, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const Json& v = it.value();
        if (!v.is_object() || !v.contains("pct") || v["pct"].is_null()) continue;
        const double pct = round_regional_adjustment_pct(v["pct"]);
        // Written as a negation so that NaN is dropped too. The test follows the rounding, so
        // 0.004 becomes 0 and is dropped.
        if (!(pct > 0)) continue;
        const bool subtract = v.contains("subtract") && subtract_flag(v["subtract"]);
        std::string code = text::trim(it.key());
        std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
        // Keys that differ only in case or outer spaces fall on one code, and the last one read
        // wins.
        out[code] = {pct, subtract};
    }
    return out;
}

double apply_regional_price_adj(double base, double pct, bool subtract) {
    if (!std::isfinite(base)) base = 0;
    if (!std::isfinite(pct)) pct = 0;
    // 19.99 lowered by 10 % is 17.991, so 17.99; raised it is 21.989, so 21.99. Lowering by more
    // than 100 % goes negative and is floored at 0.
    const double v = subtract ? base * (1 - pct / 100) : base * (1 + pct / 100);
    return round_decimals(std::max(0.0, v), 2);
}

std::string regional_pct_text(double pct) {
    // The size limit keeps the cast within the range of long long.
    if (std::isfinite(pct) && pct == std::floor(pct) && std::fabs(pct) < 1e15)
        return std::to_string(static_cast<long long>(pct));
    return num_text(pct);
}

std::vector<std::string> split_excel_clipboard_lines(const std::string& text, bool keep_blank_rows) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    // CR LF goes first; replacing lone CR first would turn each CR LF into two line ends.
    const std::string unified = text::replace_all(text::replace_all(text, "\r\n", "\n"), "\r", "\n");
    for (const std::string& line : text::split(unified, "\n")) {
        if (!text::trim(line).empty() || (keep_blank_rows && line.find('\t') != std::string::npos))
            out.push_back(line);
    }
    return out;
}

std::string build_regional_direct_quote_sheet(const std::string& copied, const std::vector<double>& bases,
                                              const RegionalAdjustments& adjustments, const PriceLog& log) {
    const auto say = [&](const std::string& line, LogLevel level) {
        if (log) log(line, level);
    };
    const std::vector<std::string> lines = split_excel_clipboard_lines(copied, true);
    if (lines.empty()) return "";
    const std::vector<std::string> header = text::split(lines[0], "\t");
    const std::size_t width = header.size();
    std::vector<std::string> rows(lines.begin() + 1, lines.end());
    if (rows.empty()) {
        if (bases.empty()) {
            say("  ⚠️ 复制模板无 SKU 数据行且无基准价", LogLevel::Warning);
            return "";
        }
        say("  ℹ️ 无 SKU 商品：复制模板仅含表头，将合成 1 行区域调价", LogLevel::Info);
        // One tab fewer than columns splits into exactly width empty cells.
        rows.push_back(std::string(width > 0 ? width - 1 : 0, '\t'));
    }
    const RegionalColumnPlan plan = regional_price_sheet_column_plan(header);
    if (!plan.unlisted.empty()) {
        std::vector<std::string> names;
        for (std::size_t i : plan.unlisted) names.push_back(text::trim(header[i]));
        say("  ℹ️ 模板含未收录国家列，将按俄罗斯基准价填充: " + text::join(names, ", "), LogLevel::Info);
    }
    std::string out = lines[0];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> cells = text::split(rows[r], "\t");
        // Pads short rows and cuts long ones, so every index of the plan is valid.
        cells.resize(width);
        if (!bases.empty()) {
            const double base = round_decimals(r < bases.size() ? bases[r] : bases.back(), 2);
            const std::string base_text = format_decimals(base, 2);
            for (const auto& [index, code] : plan.known) {
                auto adj = adjustments.find(code);
                // Russia keeps the base price even when a percentage is set for it. With a base of
                // 10 and US raised by 10 %, RU gets 10.00 and US 11.00.
                if (code == "RU" || adj == adjustments.end())
                    cells[index] = base_text;
                else
                    cells[index] = format_decimals(apply_regional_price_adj(base, adj->second.pct, adj->second.subtract), 2);
            }
            for (std::size_t index : plan.unlisted) cells[index] = base_text;
        }
        out += "\n" + text::join(cells, "\t");
    }
    return out;
}

// Blank rows count in the middle but not at the end; cells are compared exactly.
bool same_regional_sheet(const std::string& a, const std::string& b) {
    const auto rows = [](const std::string& t) {
        std::vector<std::string> out = split_excel_clipboard_lines(t, true);
        while (!out.empty() && text::trim(out.back()).empty()) out.pop_back();
        return out;
    };
    return rows(a) == rows(b);
}

std::string regional_copy_mismatch(const std::string& copied, std::size_t sku_prices) {
    const std::vector<std::string> lines = split_excel_clipboard_lines(copied, true);
    if (lines.empty()) return "无表头";
    if (regional_price_sheet_column_plan(text::split(lines[0], "\t")).known.empty()) return "表头无调价国家列";
    // A product with one price may come without rows, since the builder adds one.
    if (sku_prices > 1 && lines.size() < 2)
        return "无 SKU 数据行（本商品 " + std::to_string(sku_prices) + " 个 SKU 价格）";
    return "";
}

}  // namespace quorrel::pricing
