#pragma once
// A fake shipping-price lookup on 127.0.0.1 over HTTPS (test CA). It records every request and
// answers each from `reply` (weight in grams, channel) -> body text; by default with the prices
// of the built-in general table in a row of "无忧物流-标准" (and of "无忧物流-特货标准").
#include "fakes/fake_server.h"
#include "foundation/json_util.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakeWuyouLookup {
public:
    struct Seen {
        std::vector<std::pair<std::string, std::string>> fields;  // the form's parts in order
        httplib::Headers headers;
        int weight_g = 0;
        std::string channel;
    };

    FakeWuyouLookup();
    ~FakeWuyouLookup();

    // Set before the requests arrive (guarded, so a test may change it between calibrations).
    void set_reply(std::function<std::string(int weight_g, const std::string& channel)> reply);
    // Called with the number of the request (from 1) before it is answered.
    void set_on_request(std::function<void(int)> hook);
    std::vector<Seen> requests() const;
    void clear();

    std::string base_url() const { return server_.base_url(); }
    std::string api_url() const;
    std::filesystem::path ca_file() const { return server_.ca_file(); }

    // The built-in general table's fee at a weight, as the service quotes it.
    static double standard_price(int weight_g);
    // {"errmsg": "", "data": {"dataList": [["其他渠道", 9.9, "x"], [], [product, price, "7-15"]]}}
    static std::string price_reply(const std::string& product, const Json& price);

private:
    FakeServer server_{FakeServer::Scheme::Https};
    mutable std::mutex lock_;
    std::function<std::string(int, const std::string&)> reply_;
    std::function<void(int)> on_request_;
    std::vector<Seen> seen_;
};

}  // namespace quorrel::test
