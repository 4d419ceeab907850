#pragma once
// A fake toolbox service with its Pellamo channel over HTTPS on 127.0.0.1 (test CA): records every
// generation post and status query (body, secret header, path, query) and answers from a script:
// queued answers per endpoint, else a handler of the request, else one answer for all, else a
// finished job. A held request waits until the test releases it.
#include "fakes/fake_server.h"
#include "foundation/json_util.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakePellamo {
public:
    static constexpr const char* kSecret = "cs_fake_0000000000000000000000000000000000000000000000";

    struct Seen {
        Json body;
        std::string secret;
        std::string target;
        std::map<std::string, std::string> params;
    };
    using Reply = std::function<void(httplib::Response&)>;
    using Handler = std::function<void(const Seen&, httplib::Response&)>;

    FakePellamo();  // serving when constructed
    ~FakePellamo();

    std::string base_url() const { return server_.base_url(); }
    int port() const { return server_.port(); }
    std::filesystem::path ca_file() const { return server_.ca_file(); }
    FakeServer& fake() { return server_; }
    // The installation settings record TOOLBOX_CLIENT_API pointing here.
    Json install_settings() const;
    static Reply json_reply(const Json& body, int status = 200);

    // ---- guard with mu ----
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;      // requests wait (at most 5 s) until released
    bool released = false;
    std::deque<Reply> gen_replies;     // next generation answers
    std::deque<Reply> status_replies;  // next status answers
    Handler on_request;                // when no queued answer
    Reply reply;                       // when neither
    std::vector<Seen> seen;

    std::vector<Seen> seen_snapshot();

private:
    void handle(const httplib::Request& req, httplib::Response& res, bool status);
    FakeServer server_{FakeServer::Scheme::Https};
};

}  // namespace quorrel::test
