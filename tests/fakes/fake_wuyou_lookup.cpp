/*
 * Answers a multipart price query with a table computed from its weight and channel. The handler
 * collects the fields in order, records them under lock_, copies the current reply and hook there,
 * then runs the hook and the reply with the lock released. Either may thus be slow or call back
 * into this object. The constructor installs a default reply before it starts the server, so a
 * request finds one from the beginning.
 */
#include "fakes/fake_wuyou_lookup.h"

#include "foundation/json_util.h"

#include <cmath>

namespace quorrel::test {

// Each limit belongs to the lower band: 150 g costs 17 + 0.15 * 81 = 29.15, and 1000 g costs 20 +
// 83 = 103. Above 2000 g at least 2.5 kg is charged, so 2001 g costs 23 + 370 = 393. The result is
// rounded to two decimals.
double FakeWuyouLookup::standard_price(int weight_g) {
    const double kg = weight_g / 1000.0;
    double fee = 0;
    if (weight_g <= 150) fee = 17.0 + kg * 81.0;
    else if (weight_g <= 300) fee = 19.0 + kg * 81.0;
    else if (weight_g <= 2000) fee = 20.0 + kg * 83.0;
    else fee = 23.0 + std::max(kg, 2.5) * 148.0;
    return std::round(fee * 100.0) / 100.0;
}

std::string FakeWuyouLookup::price_reply(const std::string& product, const Json& price) {
    // The wanted row comes last, after another channel and an empty row, so a client must search
    // by product name and cope with short rows.
    Json rows = Json::array({Json::array({"其他渠道", 9.9, "x"}), Json::array(), Json::array({product, price, "7-15"})});
    return json::dump(Json{{"errmsg", ""}, {"data", {{"dataList", rows}}}}, -1);
}

FakeWuyouLookup::FakeWuyouLookup() {
    reply_ = [](int weight_g, const std::string& channel) {
        // The channel text changes only the product name in the row; the price formula is the same
        // for both.
        const bool liquid = channel.find("液体粉末膏状") != std::string::npos;
        return price_reply(liquid ? "无忧物流-特货标准" : "无忧物流-标准", standard_price(weight_g));
    };
    // The form is read part by part, so that the order of the fields is seen.
    server_.server().Post("/API/AEMsg.asmx/ViewChannelPrice", [this](const httplib::Request& req,
                                                                     httplib::Response& res,
                                                                     const httplib::ContentReader& reader) {
        Seen s;
        s.headers = req.headers;
        if (req.is_multipart_form_data()) {
            reader(
                [&s](const httplib::MultipartFormData& part) {
                    // Called once at the start of each part; its content then arrives in one or
                    // more chunks, which are appended to this newest field.
                    s.fields.emplace_back(part.name, "");
                    return true;
                },
                [&s](const char* data, std::size_t n) {
                    if (!s.fields.empty()) s.fields.back().second.append(data, n);
                    return true;
                });
        }
        for (const auto& [name, value] : s.fields) {
            // atoi gives 0 for text that does not start with a number; if a field is repeated, the
            // last value counts.
            if (name == "txtWeight") s.weight_g = std::atoi(value.c_str());
            if (name == "txtOnlineChannel") s.channel = value;
        }
        std::function<std::string(int, const std::string&)> reply;
        std::function<void(int)> hook;
        int number = 0;
        {
            std::lock_guard g(lock_);
            seen_.push_back(s);
            // Counts from 1, and starts at 1 again after clear().
            number = static_cast<int>(seen_.size());
            reply = reply_;
            hook = on_request_;
        }
        // reply was copied before the hook runs, so a set_reply() call inside the hook takes
        // effect from the next request.
        if (hook) hook(number);
        res.set_content(reply(s.weight_g, s.channel), "application/json; charset=utf-8");
    });
    server_.start();
}

// Joins the server thread before the members its handler uses are destroyed.
FakeWuyouLookup::~FakeWuyouLookup() { server_.stop(); }

void FakeWuyouLookup::set_reply(std::function<std::string(int, const std::string&)> reply) {
    std::lock_guard g(lock_);
    reply_ = std::move(reply);
}

void FakeWuyouLookup::set_on_request(std::function<void(int)> hook) {
    std::lock_guard g(lock_);
    on_request_ = std::move(hook);
}

std::vector<FakeWuyouLookup::Seen> FakeWuyouLookup::requests() const {
    std::lock_guard g(lock_);
    return seen_;
}

void FakeWuyouLookup::clear() {
    std::lock_guard g(lock_);
    seen_.clear();
}

std::string FakeWuyouLookup::api_url() const { return base_url() + "/API/AEMsg.asmx/ViewChannelPrice"; }

}  // namespace quorrel::test
