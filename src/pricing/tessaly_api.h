#pragma once
// Client of the Tessaly price calculator: one retail price and a row of regional (per-country)
// prices for a purchase price, rates, a product type and a weight. Keeps no state between calls;
// every line it writes goes to the diagnostic log.
#include "engine/neighbours.h"
#include "foundation/http_client.h"
#include "foundation/json_util.h"

#include <chrono>
#include <optional>
#include <string>

namespace quorrel::pricing {

struct TessalyResult {
    bool success = false;
    std::string retail_price;     // copy_retail_price
    std::string regional_prices;  // copy_regional_price: tab-separated, calculator's country order
    double total_countries = 0;
    Json raw_data;
};

struct TessalyRequest {
    double purchase_price = 0;
    double exchange_rate = 7.1;
    double profit_rate = 30;
    double discount = 50;
    double platform_commission = 8;
    double alliance_commission = 8;
    std::string product_type = "55以上";
    double weight = 20;  // grams
};

class TessalyAPI final : public engine::PriceCalculatorClient {
public:
    explicit TessalyAPI(std::string base_url, http::ClientOptions options = {});

    const std::string& api_url() const { return api_url_; }
    std::chrono::seconds timeout{30};

    std::optional<TessalyResult> calculate_price(const TessalyRequest& request);
    bool health_check();

private:
    std::string api_url_;
    http::HttpClient http_;
};

// Response headers for a log line, with cookie and authorization values left out.
std::string loggable_headers(const http::Headers& headers);
// Setting value of product_type -> the calculator's type.
std::string map_tessaly_product_type(const std::string& setting);

}  // namespace quorrel::pricing
