/*
 * Plays the receiving end of bug reports: a POST is unpacked into a Seen record, stored, and
 * answered according to the current reply mode. Tests choose the mode and read the records from
 * their own thread while the server handles requests, so one mutex guards both.
 */
#include "fakes/fake_bug_gateway.h"

namespace quorrel::test {

FakeBugGateway::FakeBugGateway() {
    server_.server().Post("/api/bug_report.php", [this](const httplib::Request& req, httplib::Response& res) {
        Seen s;
        s.user_agent = req.get_header_value("User-Agent");
        s.content_type = req.get_header_value("Content-Type");
        s.multipart = req.is_multipart_form_data();
        if (s.multipart) {
            for (const auto& [name, f] : req.files) s.parts[name] = Part{f.content, f.filename, f.content_type};
        } else {
            // With exceptions turned off, a malformed body gives a discarded Json value and the
            // request is still recorded.
            s.json = Json::parse(req.body, nullptr, false);
        }
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(std::move(s));
        switch (reply_) {
            case Reply::Code200: res.set_content(R"({"code":200,"message":"ok","data":{}})", "application/json"); break;
            case Reply::Code500: res.set_content(R"({"code":500,"message":"busy"})", "application/json"); break;
            case Reply::NotJson: res.set_content("<html>thanks</html>", "text/html"); break;
            case Reply::NotFound:
                res.status = 404;
                res.set_content("no such page", "text/plain");
                break;
        }
    });
    // The route is registered before the server starts, so no request can arrive without a
    // handler.
    server_.start();
}

void FakeBugGateway::set_reply(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = reply;
}

std::vector<FakeBugGateway::Seen> FakeBugGateway::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

}  // namespace quorrel::test
