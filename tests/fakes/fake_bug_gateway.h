#pragma once
// A fake bug-report gateway on 127.0.0.1 over HTTPS (test CA). It records every request (headers,
// multipart parts or JSON body) and answers each with the current reply mode.
#include "fakes/fake_server.h"
#include "foundation/json_util.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakeBugGateway {
public:
    enum class Reply { Code200, Code500, NotJson, NotFound };
    struct Part {
        std::string content, filename, content_type;
    };
    struct Seen {
        std::string user_agent, content_type;
        bool multipart = false;
        std::map<std::string, Part> parts;  // multipart parts by name
        Json json;                          // JSON body (null for multipart)
    };

    FakeBugGateway();
    void set_reply(Reply reply);
    std::vector<Seen> requests() const;
    std::string api_url() const { return server_.base_url() + "/api/bug_report.php"; }
    std::filesystem::path ca_file() const { return server_.ca_file(); }

private:
    FakeServer server_{FakeServer::Scheme::Https};
    mutable std::mutex mu_;
    Reply reply_ = Reply::Code200;
    std::vector<Seen> seen_;
};

}  // namespace quorrel::test
