#pragma once
// A fake price calculator over HTTPS on 127.0.0.1 (test CA): records every request (path,
// headers, JSON body) and answers /api/calculate with the scripted status and body (by default a
// success with a retail price and 95 regional prices) and /api/health with success.
#include "fakes/fake_server.h"
#include "foundation/json_util.h"

#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakeTessaly {
public:
    struct Received {
        std::string path;
        std::string content_type;
        std::string user_agent;
        Json body;
    };

    FakeTessaly();
    void start() { server_.start(); }
    std::string base_url() const { return server_.base_url(); }
    std::filesystem::path ca_file() const { return server_.ca_file(); }

    // The next answers of /api/calculate.
    void reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    std::vector<Received> requests() const;

    // The default answer's regional prices: 95 prices separated by tabs.
    static std::string regional_prices();

private:
    FakeServer server_{FakeServer::Scheme::Https};
    mutable std::mutex mu_;
    std::vector<Received> received_;
    int status_ = 200;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace quorrel::test
