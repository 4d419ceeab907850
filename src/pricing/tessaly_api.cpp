/*
 * Asks an HTTP service for the retail price and regional prices of one product. The price call
 * logs its inputs, posts them as JSON and then sorts the outcome: a transport error, an unexpected
 * status, unreadable JSON and a refusal by the service each log their own lines and yield no
 * result, so a caller only has to test for one. The health check shares the stored base address
 * and the HTTP client but is independent, and the calls need no fixed order. Standard exceptions
 * raised inside either call are logged there and do not reach the caller.
 */
#include "pricing/tessaly_api.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "pricing/retail_prices.h"

namespace quorrel::pricing {

namespace {

// Removes every trailing slash, so a base ending in "//" still joins with "/api/calculate" through
// a single slash. An empty base stays empty.
std::string base_without_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// Header names are compared in lower case because HTTP ignores their case: "Set-Cookie" and
// "set-cookie" are both masked. The name stays readable and only the value becomes ***.
std::string loggable_headers(const http::Headers& headers) {
    std::string out = "{";
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string name = text::to_lower(headers[i].first);
        const bool secret = name == "set-cookie" || name == "authorization" || name == "cookie" ||
                            name == "proxy-authorization";
        if (i) out += ", ";
        out += "'" + headers[i].first + "': '" + (secret ? std::string("***") : headers[i].second) + "'";
    }
    return out + "}";
}

// Three settings pass unchanged; anything else, a blank one included, is sent as 55以上.
std::string map_tessaly_product_type(const std::string& setting) {
    if (setting == "带电" || setting == "特货" || setting == "2KG以上") return setting;
    return "55以上";
}

TessalyAPI::TessalyAPI(std::string base_url, http::ClientOptions options)
    : api_url_(std::move(base_url)), http_(std::move(options)) {
    diag::info("TessalyAPI初始化完成: " + api_url_);
}

std::optional<TessalyResult> TessalyAPI::calculate_price(const TessalyRequest& r) {
    const std::string bar(50, '=');
    try {
        diag::info(bar);
        diag::info("🦀 开始调用TessalyAPI计算价格");
        diag::info("   采购价: " + num_text(r.purchase_price));
        diag::info("   汇率: " + num_text(r.exchange_rate));
        diag::info("   利润率: " + num_text(r.profit_rate) + "%");
        diag::info("   折扣: " + num_text(r.discount) + "%");
        diag::info("   产品类型: " + r.product_type);
        diag::info("   重量: " + num_text(r.weight) + "g");
        Json body = Json::object();
        // The numbers travel as text, in the same form as in the log lines above. Rates are in
        // percent, so 20 means 20%, and the weight is in grams.
        body["purchase_price"] = num_text(r.purchase_price);
        body["exchange_rate"] = num_text(r.exchange_rate);
        body["profit_rate"] = num_text(r.profit_rate);
        body["discount"] = num_text(r.discount);
        body["platform_commission"] = num_text(r.platform_commission);
        body["alliance_commission"] = num_text(r.alliance_commission);
        body["product_type"] = r.product_type;
        body["weight"] = num_text(r.weight);
        const std::string url = base_without_slash(api_url_) + "/api/calculate";
        diag::info("📡 请求URL: " + url);
        diag::info("📦 请求参数: " + json::dump(body, -1));
        http::Request req;
        req.method = "POST";
        req.url = url;
        req.json = body;
        req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Mozilla/5.0"}};
        req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
        const http::Response resp = http_.send(req);
        // Must come before the status check: without a completed exchange there is no status to
        // judge.
        if (!resp.transport_ok()) {
            if (resp.error_kind == http::ErrorKind::Timeout)
                diag::error("❌ TessalyAPI请求超时");
            else if (resp.error_kind == http::ErrorKind::Connect)
                diag::error("❌ TessalyAPI连接失败，请检查网络");
            else
                diag::error("❌ TessalyAPI调用异常: " + resp.error);
            return std::nullopt;
        }
        diag::info("📥 响应状态码: " + std::to_string(resp.status));
        if (resp.status != 200 && resp.status != 201) {
            diag::error("❌ TessalyAPI HTTP错误: " + std::to_string(resp.status));
            diag::error("响应头: " + loggable_headers(resp.headers));
            diag::error("响应内容: " + text::char_prefix(resp.body, 500));
            return std::nullopt;
        }
        std::string perr;
        const auto parsed = json::parse(resp.body, &perr);
        if (!parsed) {
            diag::error("❌ JSON解析失败: " + perr);
            diag::error("原始响应: " + text::char_prefix(resp.body, 500));
            return std::nullopt;
        }
        const Json& reply = *parsed;
        diag::info("📋 响应内容: " + text::char_prefix(json::dump(reply, 2), 500));
        // A "success" field decides alone when present, so success false with code 1 is still a
        // failure. Only without it does "code" count, and it must equal the number 1. A reply with
        // neither has failed.
        bool success = false;
        if (reply.is_object() && reply.contains("success"))
            success = json::truthy(reply["success"]);
        else if (reply.is_object() && reply.contains("code"))
            success = reply["code"] == Json(1);
        if (success) {
            // A reply without a data object still counts as a success, with empty price texts and
            // 0 countries, so a caller must be ready for an empty retail price.
            const Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json::object();
            TessalyResult out;
            out.success = true;
            auto str = [&](const char* k) {
                return data.contains(k) && !data[k].is_null() ? json::to_text(data[k]) : std::string();
            };
            out.retail_price = str("copy_retail_price");
            out.regional_prices = str("copy_regional_price");
            out.total_countries = data.contains("total_countries") && data["total_countries"].is_number()
                                      ? data["total_countries"].get<double>()
                                      : 0;
            out.raw_data = reply;
            diag::info("✅ TessalyAPI调用成功");
            diag::info("   零售价: " + out.retail_price);
            diag::info("   计算国家数: " + json::to_text(data.value("total_countries", Json(0))));
            diag::info("   区域调价长度: " + std::to_string(out.regional_prices.size()) + " 字符");
            diag::info(bar);
            return out;
        }
        // Returns the first key with a truthy value, so an error_code of 0 or an empty message
        // falls through to the next key and finally to the fallback.
        auto field = [&](std::initializer_list<const char*> keys, const std::string& fallback) {
            if (reply.is_object())
                for (const char* k : keys)
                    if (reply.contains(k) && json::truthy(reply[k])) return json::to_text(reply[k]);
            return fallback;
        };
        const std::string code = field({"error_code", "code"}, "UNKNOWN");
        const std::string message = field({"message", "msg"}, "未知错误");
        diag::error("❌ TessalyAPI返回失败");
        diag::error("   错误代码: " + code);
        diag::error("   错误信息: " + message);
        if (message.find("Cookie") != std::string::npos || text::to_lower(message).find("cookie") != std::string::npos)
            diag::warning("⚠️ Cookie可能已失效，请联系管理员更新");
        if (message.find("平台佣金") != std::string::npos || message.find("利润率") != std::string::npos ||
            message.find("联盟佣金") != std::string::npos) {
            // With a commission of 8, a profit rate of 75 and an alliance commission of 10 the sum
            // is 93. That is above 85, so the advice is a profit rate under 85 - 8 - 10 = 67. At
            // exactly 85 no advice is logged.
            const double sum = r.platform_commission + r.profit_rate + r.alliance_commission;
            diag::warning("⚠️ 参数配置不符合要求，请检查：");
            diag::warning("   当前配置: 平台佣金=" + num_text(r.platform_commission) + "% + 利润率=" +
                          num_text(r.profit_rate) + "% + 联盟佣金=" + num_text(r.alliance_commission) + "%");
            diag::warning("   总和: " + num_text(sum) + "%");
            diag::warning("   要求1: 平台佣金 + 销售利润率 + 联盟佣金 ≤ 85%");
            diag::warning("   要求2: 平台佣金 + 销售利润率 + 联盟佣金 + 税率 ≤ 100%");
            diag::warning("");
            diag::warning("💡 建议调整:");
            if (sum > 85)
                diag::warning("   将利润率从 " + num_text(r.profit_rate) + "% 降低到 " +
                              num_text(85 - r.platform_commission - r.alliance_commission) + "% 以下");
        }
        if (reply.is_object() && reply.contains("data")) diag::error("   详细信息: " + json::dump(reply["data"], -1));
        return std::nullopt;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ TessalyAPI调用异常: ") + e.what());
        return std::nullopt;
    }
}

bool TessalyAPI::health_check() {
    try {
        // Uses its own limit of 5 seconds instead of the price call's timeout. A transport error
        // and a body that is no JSON are thrown so that both end in the handler below.
        const http::Response resp = http_.get(base_without_slash(api_url_) + "/api/health", std::chrono::seconds(5));
        if (!resp.transport_ok()) throw std::runtime_error(resp.error);
        const auto reply = json::parse(resp.body);
        if (!reply) throw std::runtime_error("响应不是JSON");
        // Stricter than the price call: only the boolean true counts, not another truthy value or
        // a code. The HTTP status is not looked at.
        if (reply->is_object() && reply->contains("success") && (*reply)["success"] == Json(true)) {
            diag::info("✅ TessalyAPI服务正常");
            return true;
        }
        diag::warning("⚠️ TessalyAPI服务异常");
        return false;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ TessalyAPI健康检查失败: ") + e.what());
        return false;
    }
}

}  // namespace quorrel::pricing
