/*
 * Two handlers record each request under mu_; one answers from the stored status, headers and
 * body, the other with a fixed success. The constructor only registers them, so the test must call
 * start() before base_url() has a real port. reply() swaps the stored answer and requests() copies
 * the records.
 */
#include "fakes/fake_tessaly.h"

namespace quorrel::test {

std::string FakeTessaly::regional_prices() {
    std::string out;
    // Runs from 10.5 (i = 0) to 104.5 (i = 94), with no tab before the first price or after the
    // last.
    for (int i = 0; i < 95; ++i) out += (i ? "\t" : "") + std::to_string(10 + i) + ".5";
    return out;
}

FakeTessaly::FakeTessaly() {
    body_ = Json{{"success", true},
                 {"data", {{"copy_retail_price", "25.80"}, {"copy_regional_price", regional_prices()}, {"total_countries", 95}}}}
                .dump();
    server_.server().Post("/api/calculate", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        received_.push_back({req.path, req.get_header_value("Content-Type"), req.get_header_value("User-Agent"),
                             Json::parse(req.body, nullptr, false)});
        // The stored answer is not used up: it serves each request until reply() is called again.
        res.status = status_;
        for (const auto& [k, v] : headers_) res.set_header(k, v);
        res.set_content(body_, "application/json");
    });
    server_.server().Get("/api/health", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        received_.push_back({req.path, "", req.get_header_value("User-Agent"), nullptr});
        res.set_content(R"({"success": true})", "application/json");
    });
}

void FakeTessaly::reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    // All three parts change under one lock, so no request gets a mix; leaving out headers clears
    // the earlier ones.
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    headers_ = std::move(headers);
}

std::vector<FakeTessaly::Received> FakeTessaly::requests() const {
    std::lock_guard lock(mu_);
    return received_;
}

}  // namespace quorrel::test
