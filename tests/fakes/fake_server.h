#pragma once
// A local fake HTTP or HTTPS service for tests: cpp-httplib on 127.0.0.1 at an ephemeral port,
// served from its own thread. Register handlers on server() before start().
#include "fakes/test_tls.h"
#include "support/test_env.h"

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorrel::test {

class FakeServer {
public:
    enum class Scheme { Http, Https };
    explicit FakeServer(Scheme scheme = Scheme::Http);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();  // binds and waits until the server accepts connections
    void stop();

    int port() const { return port_; }
    std::string base_url() const;  // e.g. "https://127.0.0.1:41234"
    // The CA that signed an HTTPS server's certificate (empty path for HTTP).
    std::filesystem::path ca_file() const { return ca_ ? ca_->ca_cert : std::filesystem::path{}; }

    // Every request any fake server of this process received, in arrival order: method, path,
    // query parameters, headers and body as text (for tests that search all outgoing traffic).
    struct SeenRequest {
        std::string server;  // base_url() of the server that received it
        std::string text;
    };
    static std::vector<SeenRequest> all_requests();

private:
    Scheme scheme_;
    std::unique_ptr<TempDir> dir_;
    std::optional<TestCa> ca_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quorrel::test
