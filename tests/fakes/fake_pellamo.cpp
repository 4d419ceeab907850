/*
 * Both endpoints feed one handler, which turns the request into a record, files it under mu and
 * picks the answer there, then writes that answer with the lock released. Tests set the script and
 * read the records through the public members while holding mu. The constructor already starts the
 * server, so the script is set while it runs.
 */
#include "fakes/fake_pellamo.h"

#include "services/toolbox_client.h"

namespace quorrel::test {

FakePellamo::FakePellamo() {
    server_.server().Post(std::string(services::PELLAMO_IMAGE_GEN_PATH),
                          [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, false); });
    server_.server().Get(std::string(services::IMAGE_GEN_STATUS_PATH),
                         [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, true); });
    server_.start();
}

FakePellamo::~FakePellamo() {
    {
        // Setting released before stopping lets a held handler return at once; otherwise stop()
        // could wait out its 5 s limit.
        std::lock_guard<std::mutex> lock(mu);
        released = true;
    }
    cv.notify_all();
    server_.stop();
}

FakePellamo::Reply FakePellamo::json_reply(const Json& body, int status) {
    return [body, status](httplib::Response& res) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    };
}

Json FakePellamo::install_settings() const {
    return {{"TOOLBOX_CLIENT_API", {{"base_url", base_url()}, {"secret", kSecret}}}};
}

std::vector<FakePellamo::Seen> FakePellamo::seen_snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
}

void FakePellamo::handle(const httplib::Request& req, httplib::Response& res, bool status) {
    Seen s;
    // An empty body is recorded as JSON null, a malformed one as a discarded value instead of an
    // exception.
    s.body = Json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    s.secret = req.get_header_value("X-Client-Api-Secret");
    s.target = req.path;
    for (const auto& [k, v] : req.params) s.params[k] = v;
    Reply queued, all;
    Handler handler;
    {
        std::unique_lock<std::mutex> lock(mu);
        seen.push_back(s);
        auto& queue = status ? status_replies : gen_replies;
        if (!queue.empty()) {
            queued = queue.front();
            queue.pop_front();
        }
        handler = on_request;
        all = reply;
        // The wait gives up mu, so the test can lock it to set released. The answer was picked
        // before the wait, so script changes made meanwhile reach later requests only.
        if (hold) cv.wait_for(lock, std::chrono::seconds(5), [this] { return released; });
    }
    if (queued)
        queued(res);
    else if (handler)
        handler(s, res);
    else if (all)
        all(res);
    else
        res.set_content(R"({"code":200,"message":"ok","data":{"status":"done","task_id":"t-1"}})", "application/json");
}

}  // namespace quorrel::test
