/*
 * Turns the collected prices of a product into retail prices, cargo values and a regional price
 * sheet, and writes them into the page through the automation engine. The steps share state
 * through the engine's product_data: the regional paste needs both a sheet taken from the
 * clipboard and a finished price calculation, while the price fill caches its retail prices for
 * the cargo-value fill to reuse. Settings are read from the engine's configuration on each call.
 * Two remembered clipboard texts let a later copy tell fresh page content from what was there
 * before. Most failures are logged and returned as false.
 */
#include "pricing/pricing_module.h"

#include "engine/product_keys.h"
#include "foundation/config.h"
#include "foundation/automation_aborted.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "pricing/money.h"
#include "pricing/tessaly_api.h"
#include "sku/sku_price_rows.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorrel::pricing {

using engine::LogLevel;
namespace pk = engine::product_keys;

namespace {

// Stands in when no clipboard was supplied. Both calls throw, so a copy ends as refused and a
// regional paste ends as failed, each with this message in the log.
class UnavailableClipboard final : public Clipboard {
public:
    std::string read_text() override { throw std::runtime_error("系统剪贴板不可用"); }
    void write_text(const std::string&) override { throw std::runtime_error("系统剪贴板不可用"); }
};

// A step that is not an object, a missing key and a value that is not a string all give an empty
// text, which the fill steps read as "no locator configured".
std::string step_text(const Json& step, const char* key) {
    return step.is_object() && step.contains(key) && step[key].is_string() ? text::trim(step[key].get<std::string>())
                                                                           : std::string();
}

// Lists only the keys, for the log: an object with a and b gives ['a', 'b'], an empty one gives
// [].
std::string keys_text(const Json& record) {
    std::string out = "[";
    bool first = true;
    for (auto it = record.begin(); it != record.end(); ++it) {
        out += (first ? "'" : ", '") + it.key() + "'";
        first = false;
    }
    return out + "]";
}

// Keeps the order and the length, so text i always belongs to price i; the fill steps cut both
// lists together and rely on that.
std::vector<std::string> price_texts(const std::vector<double>& prices) {
    std::vector<std::string> out;
    for (double p : prices) out.push_back(num_text(p));
    return out;
}

Json to_json_list(const std::vector<double>& v) {
    Json out = Json::array();
    for (double d : v) out.push_back(d);
    return out;
}

}  // namespace

// The constructor puts this in place of a null clipboard, so the methods use clipboard_ without a
// null check and meet an exception instead.
std::shared_ptr<Clipboard> unavailable_clipboard() { return std::make_shared<UnavailableClipboard>(); }

// ---------------------------------------------------------------- sheet helpers

std::string clipboard_preview(const std::string& text) {
    std::string out;
    // The cut is made at 200 characters, but the loop walks bytes. That does not damage Chinese
    // text, because in UTF-8 the bytes of tab and newline do not occur inside a longer character.
    for (char c : text::char_prefix(text, 200)) {
        if (c == '\n')
            out += ' ';
        else if (c == '\t')
            out += " | ";
        else
            out += c;
    }
    return out;
}

// Needs both a tab and a newline, so a single row or a single column does not count. The result
// only decides whether a preview is logged, not whether the copy is accepted.
bool looks_like_sheet(const std::string& text) {
    return text.find('\t') != std::string::npos && text.find('\n') != std::string::npos;
}

// Keeps the header as it is, cuts each data row before the first country column and appends the
// same price list to every row. With header SKU, 价格, 俄罗斯, 西班牙, row A, 10, 1, 2 and prices 5, 6 the
// row becomes A, 10, 5, 6. An empty result means failure.
std::string integrate_regional_prices(const std::string& sheet, const std::string& prices) {
    try {
        // Trimming first matters: a newline at the end of the copied text would otherwise count as
        // one more SKU row and receive prices.
        const std::vector<std::string> lines = text::split(text::trim(sheet), "\n");
        if (lines.size() < 2) {
            diag::error("Excel数据格式错误，行数不足");
            return "";
        }
        const std::vector<std::string> header = text::split(lines[0], "\t");
        // Used when no header cell contains one of the six country names below: the first two
        // columns are then kept as product data and prices start at the third.
        std::size_t start = 2;
        for (std::size_t i = 0; i < header.size(); ++i) {
            bool hit = false;
            for (const char* c : {"俄罗斯", "西班牙", "法国", "巴西", "美国", "韩国"})
                if (header[i].find(c) != std::string::npos) hit = true;
            // The first match from the left wins, because every column from there on is replaced
            // by prices.
            if (hit) {
                start = i;
                break;
            }
        }
        diag::info("📊 表头共 " + std::to_string(header.size()) + " 列，国家列从第 " + std::to_string(start + 1) +
                   " 列开始");
        const std::string trimmed = text::trim(prices);
        // Counted for the log only; the number of prices is not compared with the number of
        // country columns in the header.
        const std::size_t count = text::split(trimmed, "\t").size();
        std::string out = lines[0];
        for (std::size_t l = 1; l < lines.size(); ++l) {
            std::vector<std::string> cells = text::split(lines[l], "\t");
            // Works in both directions: a long row loses its old country values, and a short row
            // is padded with empty cells, so the prices begin in the same column on every row.
            cells.resize(start);
            std::string row;
            for (std::size_t c = 0; c < cells.size(); ++c) row += (c ? "\t" : "") + cells[c];
            out += "\n" + row + "\t" + trimmed;
        }
        diag::info("📊 整合完成: " + std::to_string(lines.size()) + " 行 (表头1行 + SKU" +
                   std::to_string(lines.size() - 1) + "行)");
        diag::info("   每个SKU行: " + std::to_string(start) + " 列非国家数据 + " + std::to_string(count) + " 个价格");
        return out;
    } catch (const std::exception& e) {
        diag::error(std::string("整合数据异常: ") + e.what());
        return "";
    }
}

// ---------------------------------------------------------------- module

PricingModule::PricingModule(AutomationEngine& engine, std::shared_ptr<Clipboard> clipboard)
    : e_(engine),
      clipboard_(clipboard ? std::move(clipboard) : unavailable_clipboard()) {}

void PricingModule::log(const std::string& line, LogLevel level) { e_.log(line, level); }

// A blank locator returns at once with nothing found, without spending the wait. The fill steps
// then go on to their fallback locator just as they do for a locator that matched nothing.
std::vector<engine::Element> PricingModule::wait_all(const std::string& xpath, double wait) {
    if (text::trim(xpath).empty()) return {};
    return e_.find_elements_safe(xpath, wait);
}

// Only an absent base_url is replaced from the configuration; an empty string passed by the caller
// is kept. Without a usable configured text the client gets an empty base.
std::shared_ptr<engine::PriceCalculatorClient> PricingModule::create_tessaly_client(
    const std::optional<std::string>& base_url) {
    std::string base = base_url.value_or("");
    if (!base_url) {
        const Json& cfg = config::TESSALY_CONFIG();
        if (cfg.is_object() && cfg.contains("base_url") && cfg["base_url"].is_string())
            base = cfg["base_url"].get<std::string>();
    }
    return std::make_shared<TessalyAPI>(base);
}

// Prices the product from one collected SKU price. The inputs are all converted before the service
// is called, and product_data is written only after a successful answer, so a failed run leaves
// earlier results in place. The regional prices stored here are what paste_regional_prices later
// merges into the sheet.
bool PricingModule::calculate_price_with_tessaly(const std::string&) {
    try {
        log("🦀 开始调用TessalyAPI计算价格...");
        log("🔍 检查product_data: " + keys_text(e_.product_data));
        if (!e_.product_data.contains("采集SKU价格")) {
            log("❌ 未找到采集的SKU价格", LogLevel::Error);
            log("   当前product_data键: " + keys_text(e_.product_data), LogLevel::Error);
            return false;
        }
        const Json& collected = e_.product_data["采集SKU价格"];
        const std::string price_text = json::to_text(collected);
        log("📊 采集到的SKU价格: " + price_text);
        TessalyRequest req;
        std::string shipping_text;
        try {
            // Throws with the name of the setting in the message; the catch below turns that into
            // a logged failure before any request is sent.
            auto number = [&](const Json& v, const char* what) {
                const auto d = to_decimal(v);
                if (!d) throw std::runtime_error(std::string(what) + " 不是数字: '" + json::to_text(v) + "'");
                return *d;
            };
            // Only a missing or null setting takes the fallback. A value that is present but not a
            // number is not replaced: it fails in number() and stops the calculation.
            auto setting = [&](const char* key, const char* fallback) {
                auto it = e_.config.find(key);
                return it == e_.config.end() || it->is_null() ? Json(fallback) : *it;
            };
            const double price = number(collected, "采集SKU价格");
            const Json shipping = setting("shipping_fee", "0");
            const double fee = number(shipping, "shipping_fee");
            shipping_text = json::to_text(shipping);
            // The shipping fee is part of the cost the service calculates from: a price of 20 with
            // a fee of 3.5 is sent as 23.5.
            req.purchase_price = price + fee;
            req.exchange_rate = number(setting("exchange_rate", "7.1"), "exchange_rate");
            req.profit_rate = number(setting("profit_rate", "30"), "profit_rate");
            req.discount = number(setting("discount", "50"), "discount");
            req.platform_commission = number(setting("platform_commission", "8"), "platform_commission");
            req.alliance_commission = number(setting("alliance_commission", "8"), "alliance_commission");
            const auto [kg, source] = _resolve_free_shipping_weight_kg_for_formula();
            // The weight is resolved in kilograms but the request carries grams: 0.35 kg becomes
            // 350.
            req.weight = kg * 1000;
            log("✅ TessalyAPI重量: " + num_text(req.weight) + "g = " + num_text(kg) + "kg（来源: " + source + "）");
            req.product_type = map_tessaly_product_type(json::to_text(setting("product_type", "普货")));
            log("💰 采购价: " + num_text(req.purchase_price) + " (SKU价格 " + num_text(price) + " + 运费 " +
                num_text(fee) + ")");
            log("📈 汇率: " + num_text(req.exchange_rate));
            log("💵 利润率: " + num_text(req.profit_rate) + "%");
            log("🎯 折扣: " + num_text(req.discount) + "%");
            log("⚖️ 重量: " + num_text(req.weight) + "g");
            log("📦 产品类型: " + req.product_type);
        } catch (const std::exception& ex) {
            log(std::string("❌ 配置参数转换失败: ") + ex.what(), LogLevel::Error);
            return false;
        }
        // The engine holds its client through a general interface, while this request needs the
        // concrete type. The cast gives null both when there is no client and when it is of
        // another type, and either case ends the step.
        auto* client = dynamic_cast<TessalyAPI*>(e_.tessaly.get());
        if (!client) {
            log("❌ TessalyAPI未初始化", LogLevel::Error);
            return false;
        }
        log("📞 正在调用TessalyAPI...");
        log("   API地址: " + client->api_url());
        const auto result = client->calculate_price(req);
        log("📥 API调用返回结果: " + (result ? json::dump(result->raw_data, -1) : std::string("None")));
        if (!result || !result->success) {
            log("❌ 价格计算失败", LogLevel::Error);
            log("   API返回值为None，请检查API服务是否正常", LogLevel::Error);
            return false;
        }
        // Both results are stored together, so the retail price and the regional prices come from
        // the same answer.
        e_.product_data[std::string(pk::kCalculatedRetailPrice)] = result->retail_price;
        e_.product_data[std::string(pk::kCalculatedRegionalPrices)] = result->regional_prices;
        log("✅ 价格计算成功", LogLevel::Success);
        log("   零售价: " + result->retail_price);
        log("   区域调价: 已生成95个国家的价格");
        log("📦 保存数据: calculated_retail_price = " + result->retail_price);
        log("📦 保存数据: calculated_regional_prices = " + std::to_string(text::char_length(result->regional_prices)) +
            " 字符");
        return true;
    } catch (const std::exception& ex) {
        log(std::string("❌ 价格计算异常: ") + ex.what(), LogLevel::Error);
        diag::error(std::string("价格计算异常: ") + ex.what());
        return false;
    }
}

// Folds the detailed result into yes or no: an empty clipboard and a refused text both give false.
// Call take_regional_copy directly when that difference matters.
bool PricingModule::copy_to_clipboard() { return take_regional_copy(0) == RegionalCopy::taken; }

// Accepts the clipboard text as the page's regional sheet only if it is not empty, not the text
// known from before the copy, and passes regional_copy_mismatch. On success the text is stored in
// product_data, remembered in clipboard_kept_ and the clipboard is emptied for the next copy.
PricingModule::RegionalCopy PricingModule::take_regional_copy(std::size_t sku_prices) {
    // Every refusal first erases the stored sheet. Without that, a failed copy would leave an
    // earlier sheet in product_data and paste_regional_prices would merge the new prices into it.
    const auto refuse = [&](const std::string& line, RegionalCopy result, LogLevel level = LogLevel::Error) {
        e_.product_data.erase(std::string(pk::kExcelCopiedData));
        log(line, level);
        return result;
    };
    try {
        log("📋 等待复制操作完成...");
        // The page fills the clipboard on its own time after the click, so reading at once could
        // still find the old content.
        e_._sleep_interruptible(0.5);
        const std::string content = clipboard_->read_text();
        // Reported apart from a refused text, and only as a warning, so a caller can tell "nothing
        // was copied" from "something else was copied".
        if (content.empty()) return refuse("⚠️ 剪贴板为空", RegionalCopy::empty, LogLevel::Warning);
        // What the clipboard kept from before the copy (a sheet this module put there, or text
        // an emptying left in place) is still there: the page's copy did not take. Once the
        // clipboard read back empty, the same text can only have come from the page.
        if (clipboard_kept_ && same_regional_sheet(content, *clipboard_kept_))
            return refuse(*clipboard_kept_ == last_regional_sheet_ ? "❌ 剪贴板仍是上一次写入的区域调价表，页面复制未生效"
                                                                    : "❌ 剪贴板未能清空，仍是复制前的内容，页面复制未生效",
                          RegionalCopy::refused);
        // The check returns its reason as text, and an empty reason means the content fits.
        if (const std::string why = regional_copy_mismatch(content, sku_prices); !why.empty())
            return refuse("❌ 剪贴板内容不是页面复制的区域调价表: " + why, RegionalCopy::refused);
        e_.product_data[std::string(pk::kExcelCopiedData)] = content;
        log("✅ 已获取剪贴板内容 (" + std::to_string(text::char_length(content)) + " 字符)", LogLevel::Success);
        if (looks_like_sheet(content)) log("   预览: " + clipboard_preview(content) + "...");
        // Taken: a later copy that puts nothing on the clipboard must not find this sheet there.
        clipboard_kept_ = content;
        // The outcome is not needed here, since the sheet is already stored. clipboard_kept_ is
        // set first because empty_clipboard leaves it unchanged when the clipboard cannot be read,
        // and it then still guards the next copy.
        empty_clipboard();
        return RegionalCopy::taken;
    } catch (const std::exception& ex) {
        return refuse(std::string("❌ 获取剪贴板失败: ") + ex.what(), RegionalCopy::refused);
    }
}

// Success is decided by reading back, not by the write: a write that threw still counts as emptied
// if the clipboard reads empty, and a write without an error fails if text remains. After a true
// result clipboard_kept_ is unset, so the next copy may bring the same sheet again.
bool PricingModule::empty_clipboard() {
    std::string why;
    try {
        clipboard_->write_text("");
    } catch (const std::exception& ex) {
        why = ex.what();
    }
    // A desktop can keep its text without a word: the clipboard counts as emptied only when it
    // reads back empty, and otherwise what it kept is remembered.
    try {
        const std::string held = clipboard_->read_text();
        if (held.empty()) {
            clipboard_kept_.reset();
            return true;
        }
        // The text actually found replaces the remembered one, because this is what the next copy
        // will meet if the page puts nothing there.
        clipboard_kept_ = held;
        // An error from the write is the better explanation, so it is kept in preference to this
        // general one.
        if (why.empty()) why = "剪贴板仍保留原内容";
    } catch (const std::exception& ex) {
        // Nothing is known about the content in this case, so clipboard_kept_ stays as it was.
        if (why.empty()) why = ex.what();
    }
    log("  ⚠️ 清空剪贴板失败: " + why, LogLevel::Warning);
    return false;
}

// Both copies are remembered before the write, so the sheet is recognized later even if write_text
// throws after having changed the clipboard. last_regional_sheet_ only selects the message in
// take_regional_copy; the comparison there is made with clipboard_kept_.
void PricingModule::put_regional_sheet(const std::string& sheet) {
    clipboard_kept_ = sheet;
    last_regional_sheet_ = sheet;
    clipboard_->write_text(sheet);
}

std::optional<std::string> PricingModule::paste_box_mismatch(const engine::Element& box, const std::string& sheet) {
    std::string held;
    for (int i = 0; i < 20; ++i) {
        auto value = box.property("value");
        // A failed read and a value that is not a string both count as an empty box, and the loop
        // tries again.
        held = value && value->is_string() ? value->get<std::string>() : "";
        if (same_regional_sheet(held, sheet)) return std::nullopt;
        // A false result means the wait was interrupted. That is raised as an abort, so it is not
        // mistaken for a box with the wrong content.
        if (!pause(0.1)) throw AutomationAborted();
    }
    return held;
}

// Merges the copied sheet with the calculated regional prices, puts the result on the clipboard,
// pastes it into the first box found and reads the box back. Both inputs must already be in
// product_data, so the copy step and the calculation step have to run first, in either order.
bool PricingModule::paste_regional_prices(const std::string& locator, double wait) {
    try {
        log("🔄 开始整合区域调价数据...");
        log("🔍 检查product_data键: " + keys_text(e_.product_data));
        // A key that is present but holds a falsy value is treated like a missing one, so the
        // message names the step that has to be run.
        const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
            auto it = e_.product_data.find(std::string(key));
            if (it == e_.product_data.end() || !json::truthy(*it)) return std::nullopt;
            return json::to_text(*it);
        };
        const auto sheet = text_of(std::string(pk::kExcelCopiedData));
        if (!sheet) {
            log("❌ 未找到Excel复制数据", LogLevel::Error);
            log("   提示：请确保'获取Excel复制数据'步骤已执行", LogLevel::Warning);
            return false;
        }
        log("✅ 找到Excel数据 (" + std::to_string(text::char_length(*sheet)) + " 字符)");
        const auto prices = text_of(pk::kCalculatedRegionalPrices);
        if (!prices) {
            log("❌ 未找到计算的区域调价", LogLevel::Error);
            log("   提示：请确保'调用TessalyAPI计算价格'步骤已执行", LogLevel::Info);
            return false;
        }
        log("✅ 找到区域调价 (" + std::to_string(text::char_length(*prices)) + " 字符)");
        const std::string merged = integrate_regional_prices(*sheet, *prices);
        if (merged.empty()) {
            log("❌ 数据整合失败", LogLevel::Error);
            return false;
        }
        const std::vector<std::string> lines = text::split(merged, "\n");
        log("✅ 数据整合成功 (" + std::to_string(lines.size()) + " 行)", LogLevel::Success);
        log("📊 整合数据预览:");
        log("   表头: " + text::char_prefix(lines[0], 100) + "...");
        if (lines.size() > 1) log("   第1个SKU: " + text::char_prefix(lines[1], 100) + "...");
        if (lines.size() > 2) log("   第2个SKU: " + text::char_prefix(lines[2], 100) + "...");
        // Has to come before the box is touched, since Ctrl+V below takes whatever the system
        // clipboard holds at that moment.
        put_regional_sheet(merged);
        log("📋 已复制整合数据到剪贴板", LogLevel::Success);
        e_._sleep_interruptible(0.5);
        try {
            const auto found = wait_all(locator, wait);
            if (found.empty()) {
                log("❌ 未找到文本框元素", LogLevel::Error);
                return false;
            }
            log("✅ 找到文本框，准备粘贴");
            const engine::Element& box = found.front();
            // WebDriver calls return a status instead of throwing. Raising it here ends the key
            // sequence at the first failed action, so nothing is pasted into a box that was not
            // focused or cleared.
            auto check = [](const webdriver::Status& st) {
                if (!st) throw std::runtime_error(st.error().message);
            };
            check(box.click());
            e_._sleep_interruptible(0.3);
            // Old content is selected and deleted first; otherwise the paste would be added to it
            // and the read-back would not match the sheet.
            check(box.send_keys(webdriver::keys::select_all()));
            e_._sleep_interruptible(0.2);
            check(box.send_keys(webdriver::keys::Delete));
            e_._sleep_interruptible(0.3);
            log("🔄 使用Ctrl+V粘贴数据...");
            check(box.send_keys(webdriver::keys::chord({webdriver::keys::Control, "v"})));
            e_._sleep_interruptible(1.0);
            // The import takes what the box holds: the box has to read back as the merged sheet.
            if (const auto held = paste_box_mismatch(box, merged)) {
                log("❌ 粘贴框内容与区域调价表不一致（读回 " + std::to_string(text::char_length(*held)) + " 字符）",
                    LogLevel::Error);
                return false;
            }
            // Done only after the read-back has matched. When the paste fails the sheet stays on
            // the clipboard, and clipboard_kept_ still identifies it for the next copy.
            empty_clipboard();
            log("✅ 区域调价粘贴成功（使用Ctrl+V）", LogLevel::Success);
            return true;
        } catch (const AutomationAborted&) {
            // A stop request must leave the method as an exception rather than be logged as a
            // failed paste, so it is passed on ahead of the general handler; the outer block does
            // the same.
            throw;
        } catch (const std::exception& ex) {
            log(std::string("❌ 粘贴操作失败: ") + ex.what(), LogLevel::Error);
            return false;
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        log(std::string("❌ 粘贴区域调价异常: ") + ex.what(), LogLevel::Error);
        diag::error(std::string("粘贴区域调价异常: ") + ex.what());
        return false;
    }
}

// ---------------------------------------------------------------- weights and calculator

bool PricingModule::weight_priority_config() { return e_._weight_package_priority_normalized() == "config"; }

std::pair<double, std::string> PricingModule::_resolve_free_shipping_weight_kg_for_formula() {
    return e_.sku()._resolve_free_shipping_weight_kg_for_formula();
}

// Gives the weights for a whole list, where the method above gives the single weight used in the
// service request. The calculator reaches it through its row_weights_kg callback.
std::vector<double> PricingModule::_resolve_free_shipping_weights_kg_for_formula(int rows) {
    return e_.sku()._resolve_free_shipping_weights_kg_for_formula(rows);
}

// Builds a new calculator for each fill. It holds a pointer to the live configuration and
// callbacks that capture this module, so it must not outlive the module or the engine.
RetailPriceCalculator PricingModule::calculator() {
    RetailPriceCalculator::Inputs in;
    in.config = &e_.config;
    in.mode_key = e_.mode_key;
    in.log = [this](const std::string& line, LogLevel level) { log(line, level); };
    in.lookup = [this](std::string_view key) { return e_._resolve_config_value_str(key); };
    in.row_weights_kg = [this](int rows) { return _resolve_free_shipping_weights_kg_for_formula(rows); };
    in.weight_priority_config = [this] { return weight_priority_config(); };
    return RetailPriceCalculator(std::move(in));
}

std::vector<double> PricingModule::_get_retail_prices_for_cargo_base() {
    // The calculated list comes first because the filled list can be shorter: price_fill cuts it
    // to the rows that were written. A missing, empty or non-array entry moves on to the next key.
    for (std::string_view key : {pk::kCalculatedRetailPrices, pk::kFilledRetailPrices}) {
        auto it = e_.product_data.find(std::string(key));
        if (it == e_.product_data.end() || !it->is_array() || it->empty()) continue;
        std::vector<double> out;
        // An unreadable entry becomes 0 instead of being dropped, so the prices stay matched to
        // their rows.
        for (const Json& v : *it) out.push_back(round_decimals(to_decimal(v).value_or(0.0), 2));
        return out;
    }
    return {};
}

std::pair<PriceCalcTier, int> PricingModule::_resolve_smt_price_tier(const Json& collected_price, std::string_view prefix) {
    return resolve_tier_for_collected_price(e_.config, collected_price, e_.mode_key, prefix);
}

// With several tiers the tier is chosen by the collected price and its adjustment is applied
// afterwards. With tier bounds 10 and 50, a price of 12 falls in tier 2, and a fixed addition of 3
// gives 15 while the tier stays 2. With a single tier the price is returned unadjusted and the
// adjustment fields keep their defaults.
PricingModule::TierAdjustedPrice PricingModule::_resolve_smt_tier_with_adjust(const Json& collected_price,
                                                                             std::string_view prefix) {
    TierAdjustedPrice out;
    if (is_multi_tier_enabled(e_.config, e_.mode_key, prefix)) {
        const TierAdjust t = resolve_tier_adjust_for_collected_price(e_.config, collected_price, e_.mode_key, prefix);
        out.price = apply_collected_price_adjust(collected_price, t.adjust_type, t.adjust_value, t.subtract);
        out.tier = t.tier;
        out.tier_number = t.tier_number;
        out.adjust_type = t.adjust_type;
        out.adjust_value = t.adjust_value;
        out.subtract = t.subtract;
        return out;
    }
    const auto [tier, number] = resolve_tier_for_collected_price(e_.config, collected_price, e_.mode_key, prefix);
    const auto price = to_decimal(collected_price);
    // Text that is not a number, as well as infinity and NaN, gives 0, so the formulas that follow
    // always start from a finite price.
    out.price = price && std::isfinite(*price) ? *price : 0.0;
    out.tier = tier;
    out.tier_number = number;
    return out;
}

// Returns the stored retail prices if there are any and otherwise computes them from the collected
// prices and stores them, so later calls reuse the same list. An empty list means there was
// nothing to compute from or the formula failed.
std::vector<double> PricingModule::_ensure_calculated_retail_prices() {
    std::vector<double> cached = _get_retail_prices_for_cargo_base();
    if (!cached.empty()) return cached;
    auto it = e_.product_data.find(std::string(pk::kCollectedPrices));
    if (it == e_.product_data.end() || !it->is_array() || it->empty()) return {};
    const auto computed = calculator().compute_retail_prices_from_collected(*it);
    if (!computed || computed->empty()) return {};
    e_.product_data[std::string(pk::kCalculatedRetailPrices)] = to_json_list(*computed);
    log("💾 补算并缓存零售价 " + std::to_string(computed->size()) + " 个: " + num_list_text(*computed));
    return *computed;
}

// ---------------------------------------------------------------- price fill

bool PricingModule::_try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& prices, double wait) {
    auto it = e_.config.find("haituo_sku_logistics_fee_cny");
    // A missing, unreadable or negative fee counts as 0, and the rest is rounded to cents: -3
    // gives 0 and 2.346 gives 2.35.
    const double fee = it == e_.config.end() ? 0.0 : std::max(0.0, to_decimal(*it).value_or(0.0));
    return e_.sku()._try_fill_haituo_goods_and_logistics_prices(prices, round_decimals(fee, 2), wait);
}

// Returns a copy, so the fill steps can add keys to product_data while they still work with the
// collected list. Missing data and an empty or non-array value are logged differently but both
// give nothing.
std::optional<Json> PricingModule::collected_prices() {
    auto it = e_.product_data.find(std::string(pk::kCollectedPrices));
    if (it == e_.product_data.end()) {
        log("❌ 未找到之前采集的价格数据（键: 获取价格）", LogLevel::Error);
        return std::nullopt;
    }
    if (!it->is_array() || it->empty()) {
        log("❌ 价格数据无效或为空: " + json::to_text(*it), LogLevel::Error);
        return std::nullopt;
    }
    return *it;
}

// The outer guard of the step: a standard exception raised anywhere in price_fill is logged and
// becomes false.
bool PricingModule::batch_compute_and_fill_prices(const Json& step, double wait) {
    try {
        return price_fill(step, wait);
    } catch (const std::exception& ex) {
        log(std::string("❌ 批量计算并填入价格失败: ") + ex.what(), LogLevel::Error);
        diag::error(std::string("批量计算并填入价格失败: ") + ex.what());
        return false;
    }
}

// Computes in a fixed order: adjusted base prices, retail formula, hosted supply formula, then the
// forward fill. The results are cached before the page is touched. After that the fill routes are
// tried from the most specific to the general one, and the first that succeeds ends the step.
bool PricingModule::price_fill(const Json& step, double wait) {
    const std::string locator = step_text(step, "locator");
    const std::string fallback = step_text(step, "fallback_locator");
    const bool hosted = e_.mode_key == "full" || e_.mode_key == "haituo";
    auto& sku = e_.sku();
    // Batch mode is handed over completely and returns before the collected prices are looked up,
    // so it does not need them here and this method caches no retail prices for it.
    if (e_.mode_key == "haituo" && sku._haituo_price_fill_mode_normalized() == "batch")
        return sku._run_haituo_batch_fill_goods_logistics(step, wait);

    const auto found = collected_prices();
    if (!found) return false;
    const Json& collected = *found;
    // Brings the page and the SKU detection up to date. It runs before the prices are computed and
    // again before the inputs are filled, because the no-SKU result decides which locators are
    // used.
    const auto settle = [&] {
        if (hosted) {
            sku._scroll_hosted_sku_price_section_into_view();
            sku._ensure_product_sku_mode_detected(false);
        } else if (!e_._is_no_sku_product()) {
            sku._ensure_product_sku_mode_detected(true);
        }
    };
    settle();

    // Both conditions are needed: a page that does show a SKU table with retail inputs goes
    // through the normal calculation even if the collected price looks like a placeholder.
    if (sku._should_fill_no_sku_price_placeholder(collected) && !sku._page_has_sku_table_retail_inputs()) {
        log("📦 无SKU空价占位：零售价直接填入 0.1 元（跳过售价公式，请后续手工修改）", LogLevel::Warning);
        // Stored before the input is written, so it remains available to later steps if the fill
        // fails; the filled price and the flags below are set only after success.
        e_.product_data[std::string(pk::kCalculatedRetailPrices)] = Json::array({0.1});
        if (sku._fill_no_sku_visible_input("0.1", sku._no_sku_retail_price_input_xpaths(), "零售价(无SKU占位)")) {
            e_.product_data[std::string(pk::kFilledRetailPrices)] = Json::array({0.1});
            e_.product_data[std::string(pk::kNoSkuEmptyPricePlaceholder)] = true;
            e_.product_data[std::string(pk::kUsedFallbackLocator)] = true;
            return true;
        }
        log("❌ 无SKU占位零售价填入失败", LogLevel::Error);
        return false;
    }

    RetailPriceCalculator calc = calculator();
    const bool tmpl = calc.is_self_template_shipping();
    const bool free = calc.is_self_free_shipping();
    std::string shipping = e_._resolve_config_value_str("shipping_mode");
    log("💰 零售价计算: mode=" + e_.mode_key + ", shipping='" + shipping + "', 模板公式=" +
        (tmpl ? "启用" : "未启用") + ", 包邮公式=" + (free ? "启用" : "未启用"));

    // Custom fixed prices cover the inputs the locator finds, and every row the collected prices
    // came from (a list that draws only part of its rows has more rows than inputs).
    std::optional<int> fixed_rows;
    {
        // Template shipping has its own setting, template_price_adjust_type; the other modes read
        // price_adjust_type. Free shipping does not take part in fixed prices and is excluded
        // below.
        const std::string p = tmpl ? "template_" : "";
        auto t = e_.config.find(p + "price_adjust_type");
        if (!free && t != e_.config.end() && t->is_string() &&
            text::to_lower(text::trim(t->get<std::string>())) == "fixed_price") {
            const auto inputs = wait_all(locator, 5);
            if (inputs.empty()) {
                log("❌ 未找到价格输入框，无法填写固定价格", LogLevel::Error);
                return false;
            }
            // The larger count wins: 5 inputs drawn for 12 collected prices give 12 rows, so the
            // rows not yet drawn get a price too.
            fixed_rows = static_cast<int>(std::max(inputs.size(), collected.size()));
        }
    }
    bool fixed_price = false;
    // Also reports through fixed_price whether fixed prices were used, and the retail formula
    // below needs that flag. No result at any of the three stages ends the step before anything is
    // written.
    const auto bases = calc.adjusted_bases(collected, true, fixed_rows, &fixed_price);
    if (!bases) return false;
    auto retail = calc.apply_retail_price_formulas(*bases, tmpl, free, fixed_price);
    if (!retail) return false;
    auto supplied = calc.apply_hosted_supply_formula(*retail);
    if (!supplied) return false;
    const std::vector<double> prices = sku::forward_fill_sku_series(Json(*supplied), "零售价", [this](auto& l, auto lv) { log(l, lv); });
    // Cached ahead of every fill route, so _ensure_calculated_retail_prices can still return the
    // full list when writing to the page fails.
    e_.product_data[std::string(pk::kCalculatedRetailPrices)] = to_json_list(prices);
    log("💾 已缓存算出的零售价 " + std::to_string(prices.size()) + " 个: " + num_list_text(prices));
    const std::vector<std::string> texts = price_texts(prices);

    // The sea-hosted page takes the prices as every row's goods value with the logistics fee,
    // whatever shape its list has; its 零售价 column keeps the collected prices. A goods column
    // that could not be written fails the step (the fill has logged what it missed); only a page
    // without one, an older sea-hosted table, takes the prices into its price column below.
    if (e_.mode_key == "haituo") {
        if (_try_fill_haituo_goods_and_logistics_prices(prices, wait)) return true;
        if (!e_.find_elements_safe(sku::kHaituoGoodsInputsXpath, 0).empty()) return false;
        log("ℹ️ 未找到新版货值/物流费列，改用单输入框路径（兼容 supplyPrice）");
    }

    // A list that draws only part of its rows takes its 零售价 column here, over every row (a
    // row's cell found by the step's locator, else by the name price or the placeholder).
    if (const auto written = sku._fill_virtual_render_column("零售价", texts, std::nullopt, {locator})) {
        // An empty optional lets the run go on to the ordinary inputs. A count of zero or less
        // ends the step as failed, without trying them.
        if (*written <= 0) {
            log("❌ 虚拟列表零售价未写入", LogLevel::Error);
            return false;
        }
        e_.product_data[std::string(pk::kFilledRetailPrices)] = to_json_list(prices);
        return true;
    }

    try {
        settle();
        if (hosted) sku._prepare_hosted_price_stage_fast();
        const bool no_sku = e_._is_no_sku_product();
        if (hosted && !locator.empty() && !no_sku) {
            const auto visible = sku._visible_elements_by_xpath(locator);
            // This quick route is taken only if every price has a visible input: with 8 prices and
            // 6 inputs it is skipped. If fewer than all prices are written, the run goes on to the
            // waiting route below, which writes the column again from the first row.
            if (visible.size() >= prices.size()) {
                const int n = sku._fill_sku_table_column_batch_js(locator, texts, "零售价", 0, visible);
                if (n >= static_cast<int>(prices.size())) {
                    e_.product_data[std::string(pk::kFilledRetailPrices)] = to_json_list(prices);
                    return true;
                }
            }
        }
        // One price on a page without SKUs needs no table handling. If this direct fill fails, the
        // locators below are still tried.
        if (no_sku && prices.size() == 1) {
            log("📦 无 SKU：JS/可见框直填零售价（跳过 WebDriverWait 长链）");
            if (sku._fill_no_sku_visible_input(texts[0], sku._no_sku_retail_price_input_xpaths(), "零售价(无SKU)")) {
                e_.product_data[std::string(pk::kFilledRetailPrices)] = to_json_list(prices);
                e_.product_data[std::string(pk::kUsedFallbackLocator)] = true;
                return true;
            }
        }
        const double w = no_sku ? AutomationEngine::_no_sku_fast_wait(Json(wait)) : wait;
        std::vector<engine::Element> inputs;
        std::string used = locator;
        bool via_fallback = false;
        // The SKU locator is not expected to match here, so its wait is saved. Without a fallback
        // locator the main one is used even on a page without SKUs.
        if (no_sku && !fallback.empty()) {
            log("📦 已判定无 SKU，直接使用无 SKU 价格定位填入（跳过重试主定位器）");
            inputs = wait_all(fallback, w);
            used = fallback;
            via_fallback = true;
            e_.product_data[std::string(pk::kUsedFallbackLocator)] = true;
        } else {
            inputs = wait_all(locator, w);
        }
        if (inputs.empty()) {
            if (fallback.empty()) {
                log("❌ 未找到价格输入框元素", LogLevel::Error);
                return false;
            }
            if (no_sku) {
                log("⚠️ 无 SKU 价格定位失败，尝试拆分备用定位器…", LogLevel::Warning);
                // The combined locator has already been tried as a whole. Its parts are now tried
                // one by one and the first with a match wins, so "//a | //b" is searched as //a
                // and then //b. The winning part is kept in used, since the batch writer gets the
                // locator together with the inputs.
                for (const std::string& alt : text::split(fallback, "|")) {
                    const std::string a = text::trim(alt);
                    if (a.empty()) continue;
                    inputs = wait_all(a, w);
                    if (!inputs.empty()) {
                        used = a;
                        break;
                    }
                }
            } else {
                log("⚠️ 主定位器未找到价格元素，尝试使用备用定位器（可能无SKU）...", LogLevel::Warning);
                inputs = wait_all(fallback, w);
                used = fallback;
            }
            if (inputs.empty()) {
                log("❌ 备用定位器也失败，无法找到价格输入框", LogLevel::Error);
                return false;
            }
            log("✅ 使用备用定位器成功找到价格元素（无SKU模式）", LogLevel::Success);
            e_.product_data[std::string(pk::kUsedFallbackLocator)] = true;
            via_fallback = true;
        }
        // The flag may come from an earlier fill of the same product data, so it is removed when
        // the main locator worked.
        if (!via_fallback) e_.product_data.erase(std::string(pk::kUsedFallbackLocator));
        std::vector<double> rows = prices;
        std::vector<std::string> values = texts;
        if (inputs.size() != prices.size()) {
            log("⚠️ 价格元素数量 (" + std::to_string(inputs.size()) + ") 与价格数量 (" + std::to_string(prices.size()) +
                    ") 不匹配",
                LogLevel::Warning);
            // Only the common leading rows are filled: with 5 inputs and 8 prices the first 5
            // prices are written, and writing those 5 then counts as complete. The three lists are
            // cut together to stay matched.
            const std::size_t m = std::min(inputs.size(), prices.size());
            inputs.resize(m);
            rows.resize(m);
            values.resize(m);
        }
        const int written = sku._fill_sku_table_column_batch_js(used, values, "零售价", 0, inputs);
        const int n = static_cast<int>(rows.size());
        if (written >= n) {
            e_.product_data[std::string(pk::kFilledRetailPrices)] = to_json_list(rows);
            return true;
        }
        log("⚠️ 部分成功: " + std::to_string(std::max(0, written)) + "/" + std::to_string(n) + " 个价格已填入",
            LogLevel::Warning);
        // Only a fill that wrote nothing fails the step. A partial fill returns true after
        // recording what was written.
        if (written <= 0) return false;
        // Keeps the leading prices by count: 3 written out of 5 records the first three. The full
        // list stays under the calculated key.
        rows.resize(written);
        e_.product_data[std::string(pk::kFilledRetailPrices)] = to_json_list(rows);
        return true;
    } catch (const std::exception& ex) {
        log(std::string("❌ 获取价格元素失败: ") + ex.what(), LogLevel::Error);
        diag::error(std::string("获取价格元素失败: ") + ex.what());
        return false;
    }
}

// ---------------------------------------------------------------- cargo-value fill

bool PricingModule::batch_compute_and_fill_cargo_values(const Json& step, double wait) {
    try {
        return cargo_fill(step, wait);
    } catch (const std::exception& ex) {
        log(std::string("❌ 批量计算并填入货值失败: ") + ex.what(), LogLevel::Error);
        diag::error(std::string("批量计算并填入货值失败: ") + ex.what());
        return false;
    }
}

// Fills the declared value of each row as a percentage of a base price. It applies to the two
// self-operated shipping modes only, and unlike price_fill it writes no filled values to
// product_data itself.
bool PricingModule::cargo_fill(const Json& step, double wait) {
    const std::string locator = step_text(step, "locator");
    const std::string fallback = step_text(step, "fallback_locator");
    auto& sku = e_.sku();
    const auto found = collected_prices();
    if (!found) return false;
    const Json& collected = *found;
    if (sku._should_fill_no_sku_price_placeholder(collected)) {
        log("📦 无SKU空价占位：货值直接填入 0.1 元（请后续手工修改）", LogLevel::Warning);
        return sku._fill_no_sku_visible_input("0.1", sku._no_sku_cargo_value_input_xpaths(), "货值(无SKU占位)");
    }
    RetailPriceCalculator calc = calculator();
    const bool tmpl = calc.is_self_template_shipping();
    const bool free = calc.is_self_free_shipping();
    if (!tmpl && !free) {
        // Reported as success, because there is nothing to fill in the other modes and the run
        // should go on.
        log("⏭️ 非自营模式，跳过货值填写");
        return true;
    }
    const std::string key = tmpl ? "template_value_percentage" : "free_value_percentage";
    std::string pct;
    // The plain key is tried first, then the one with the current mode's prefix, then self, full
    // and haituo in that order, for example self__free_value_percentage. Null and blank values are
    // passed over, so an empty field does not hide a value stored under a later key.
    for (const std::string& k : {key, e_.mode_key + "__" + key, "self__" + key, "full__" + key, "haituo__" + key}) {
        auto v = e_.config.find(k);
        if (v != e_.config.end() && !v->is_null()) {
            pct = text::trim(json::to_text(*v));
            if (!pct.empty()) break;
        }
    }
    if (pct.empty()) {
        log("⚠️ 未找到货值百分比配置（" + key + "），使用默认值 100%", LogLevel::Warning);
        pct = "100";
    }
    // Stays at 1, which is 100 percent, if the text cannot be read as a number. A setting of 80
    // gives 0.8, so a base price of 25.5 becomes a cargo value of 20.4.
    double factor = 1.0;
    if (const auto d = to_decimal(Json(pct))) {
        factor = *d / 100.0;
    } else {
        log("⚠️ 货值百分比无效: " + pct + "，使用默认值 100%", LogLevel::Warning);
    }
    log("💰 货值计算参数: 百分比=" + pct + "% (系数=" + num_text(factor) + ")");
    // The retail prices are passed as a callback, so the calculator asks for them only if it needs
    // them, and they are then computed and cached at that point.
    const auto found_bases = calc.cargo_value_base_prices(collected, [this] { return _ensure_calculated_retail_prices(); });
    if (!found_bases) return false;
    const std::vector<double>& bases = *found_bases;
    log("💰 货值计算基准价: " + num_list_text(bases));
    std::vector<double> values;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (!std::isfinite(bases[i])) {
            log("⚠️ 基准价解析失败（索引" + std::to_string(i) + "）: " + num_text(bases[i]) + "，使用0",
                LogLevel::Warning);
            // A zero is added rather than the row skipped; otherwise every later value would move
            // up into the wrong row.
            values.push_back(0);
            continue;
        }
        values.push_back(round_decimals(bases[i] * factor, 2));
        log("   货值 " + std::to_string(i + 1) + ": " + num_text(bases[i]) + " × " + num_text(factor) + " = " +
            num_text(values.back()));
    }
    std::vector<std::string> texts = price_texts(values);

    if (!e_._is_no_sku_product()) sku._ensure_product_sku_mode_detected(true);
    // Read again after the detection above, which can change the answer; the result decides
    // between the direct input and the column routes.
    const bool no_sku = e_._is_no_sku_product();
    if (no_sku && values.size() == 1)
        return sku._fill_no_sku_visible_input(texts[0], sku._no_sku_cargo_value_input_xpaths(), "货值(无SKU)");
    if (const auto written = sku._fill_virtual_render_column("货值", texts, std::nullopt, {locator})) {
        // As in price_fill, an engaged result is final: any positive count is a success, and zero
        // or less fails without trying the ordinary inputs.
        if (*written > 0) {
            log("✅ 成功填入 " + std::to_string(*written) + " 个货值（虚拟列表）", LogLevel::Success);
            return true;
        }
        log("❌ 虚拟列表货值未写入", LogLevel::Error);
        return false;
    }
    try {
        std::vector<engine::Element> inputs;
        std::string used = locator;
        if (no_sku) {
            if (fallback.empty()) {
                log("❌ 无SKU模式但未配置备用定位器", LogLevel::Error);
                return false;
            }
            log("📝 已判定无 SKU，直接使用无 SKU 货值定位（跳过重试主定位器）");
            // The wait is capped at 5 seconds on a page without SKUs: a configured 20 becomes 5,
            // while 3 stays 3.
            inputs = wait_all(fallback, std::min(wait, 5.0));
            used = fallback;
            if (inputs.empty()) {
                log("❌ 备用定位器也失败，无法找到货值输入框", LogLevel::Error);
                return false;
            }
            log("✅ 使用备用定位器成功找到货值元素（无SKU模式）", LogLevel::Success);
        } else {
            inputs = wait_all(locator, wait);
            if (inputs.empty()) {
                if (fallback.empty()) {
                    log("❌ 未找到货值输入框元素", LogLevel::Error);
                    return false;
                }
                log("⚠️ 主定位器未找到货值元素，尝试使用备用定位器...", LogLevel::Warning);
                inputs = wait_all(fallback, wait);
                // The locator passed to the batch writer has to be the one that found these
                // inputs, so it changes together with them.
                used = fallback;
                if (inputs.empty()) {
                    log("❌ 备用定位器也失败，无法找到货值输入框", LogLevel::Error);
                    return false;
                }
                log("✅ 使用备用定位器成功找到货值元素", LogLevel::Success);
            }
        }
        if (inputs.size() != texts.size()) {
            log("⚠️ 货值元素数量 (" + std::to_string(inputs.size()) + ") 与货值数量 (" + std::to_string(texts.size()) +
                    ") 不匹配",
                LogLevel::Warning);
            // Extra inputs stay untouched and extra values are dropped: 4 inputs and 6 values fill
            // the first 4 rows, and n below is then 4.
            const std::size_t m = std::min(inputs.size(), texts.size());
            inputs.resize(m);
            texts.resize(m);
        }
        const int written = sku._fill_sku_table_column_batch_js(used, texts, "货值", 0, inputs);
        const int n = static_cast<int>(texts.size());
        if (written >= n) {
            log("✅ 成功填入所有 " + std::to_string(n) + " 个货值", LogLevel::Success);
            return true;
        }
        // One written value is enough for the step to succeed; the shortfall appears only in the
        // log.
        if (written > 0) {
            log("⚠️ 部分成功: " + std::to_string(written) + "/" + std::to_string(n) + " 个货值已填入",
                LogLevel::Warning);
            return true;
        }
        log("❌ 货值批量填入失败", LogLevel::Error);
        return false;
    } catch (const std::exception& ex) {
        log(std::string("❌ 获取货值元素失败: ") + ex.what(), LogLevel::Error);
        return false;
    }
}

// ---------------------------------------------------------------- page helpers

bool PricingModule::pause(double seconds) { return e_._sleep_interruptible(seconds); }

// Looks once and does not wait; use wait_clickable for an element that may still be appearing.
std::optional<engine::Element> PricingModule::first_visible(const std::string& xpath) {
    auto found = e_.sku()._visible_elements_by_xpath(xpath);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Polls every 0.2 seconds for an element that is both visible and enabled. The page is checked
// before the time is, so a timeout of 0 still gives one look. Nothing is returned both on a
// timeout and when the pause is interrupted, so the caller cannot tell these apart from the
// result.
std::optional<engine::Element> PricingModule::wait_clickable(const std::string& xpath, double timeout) {
    const double end = e_.clock().now() + timeout;
    while (true) {
        for (const auto& el : e_.sku()._visible_elements_by_xpath(xpath)) {
            // An enabled state that cannot be read counts as not enabled, and the search moves on
            // to the next element.
            auto enabled = el.enabled();
            if (enabled && *enabled) return el;
        }
        if (e_.clock().now() >= end || !pause(0.2)) return std::nullopt;
    }
}

// No driver and a failed script both give an empty result, so a caller that needs the script's
// answer must check the optional first.
std::optional<Json> PricingModule::page_script(const std::string& script, const std::vector<webdriver::Arg>& args) {
    auto d = e_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(script, args);
    if (!r) return std::nullopt;
    return r->json();
}

// Clicks through the page's own script, which does not need the element to be in view or uncovered
// as a WebDriver click does. True means the script ran without an error, not that the page
// reacted.
bool PricingModule::js_click(const engine::Element& el) {
    auto d = e_.driver();
    if (!d) return false;
    return static_cast<bool>(d->execute("arguments[0].click();", {el}));
}

// Best effort: without a driver nothing happens, and a failed scroll is ignored.
void PricingModule::scroll_center(const engine::Element& el) {
    if (auto d = e_.driver()) (void)d->execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {el});
}

// Scrolls to the first element in document order whose visible text contains the words. An outer
// div includes the text of its children, so it is found before the label inside it. The result is
// dropped, so words that do not occur leave the page where it was.
void PricingModule::scroll_text_into_view(const std::string& words) {
    page_script(
        "const want = arguments[0];"
        "for (const el of document.querySelectorAll('div, h3, h4, span, label')) {"
        "  const t = (el.innerText || '').trim();"
        "  if (t && t.indexOf(want) >= 0) { el.scrollIntoView({block: 'center'}); return true; }"
        "}"
        "return false;",
        {words});
}

// Creates the module and registers it as the engine's pricing part. The module works on this same
// engine throughout, so the engine has to outlive it; a null clipboard is accepted and replaced by
// the one that throws.
void plug_in_pricing_module(AutomationEngine& engine, std::shared_ptr<Clipboard> clipboard) {
    engine::Neighbours modules;
    modules.pricing = std::make_shared<PricingModule>(engine, std::move(clipboard));
    engine.plug_in(modules);
}

}  // namespace quorrel::pricing
