// The toolbox client and its Pellamo channel against the fake HTTPS toolbox service (test CA) on
// 127.0.0.1. A small TCP relay in front of the service resets the first connections to test the
// status call's network retry.
#include "fakes/fake_pellamo.h"
#include "foundation/text_util.h"
#include "services/toolbox_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;

namespace {

const std::string kSecret = quorrel::test::FakePellamo::kSecret;

// Listens on 127.0.0.1; the first `resets` connections are reset (after the client's first
// bytes arrive), later ones are relayed to the backend port.
class ResettingRelay {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back. The socket
    // already listens before the thread starts, so a client that connects at once waits in the
    // backlog instead of being refused.
    ResettingRelay(int backend_port, int resets) : backend_(backend_port), resets_(resets) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
            throw std::runtime_error("relay cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    // The order matters. stop_ ends the loops, then the accept thread is joined first, because it
    // is the one that appends to pumps_; only after that can the vector be walked without a lock.
    // Each loop looks at stop_ at least every 50 ms when idle.
    ~ResettingRelay() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        accept_thread_.join();
        for (auto& t : pumps_) t.join();
    }
    int port() const { return port_; }
    // Counts every accepted connection, including those that were reset, so one call with one
    // retry gives 2.
    int connections() const { return connections_; }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The short timeout brings the loop back to check stop_ even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            if (resets_ > 0) {
                --resets_;
                // Waits up to two seconds for the client's first bytes, so the reset hits a
                // request under way and not a connection that has just opened.
                pollfd c{fd, POLLIN, 0};
                ::poll(&c, 1, 2000);
                // Lingering on with zero seconds makes close() send a reset instead of an orderly
                // end, so the client sees "connection reset" and not end of file.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                continue;
            }
            // Each relayed connection gets its own thread, so a slow one does not hold up the
            // accept loop.
            pumps_.emplace_back([this, fd] { pump(fd); });
        }
    }
    // Copies raw bytes both ways between the client and a new backend connection. TLS passes
    // through unopened, so the client still checks the backend's own certificate. This thread owns
    // both sockets and closes them on every way out.
    void pump(int client) {
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(backend_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        char buf[16384];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                // Hang-ups and errors are let through too: recv then returns 0 or -1, which ends
                // the relay instead of polling the same event again and again.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // What arrives on side i goes out on side 1 - i. End of file, an error or a short
                // send on either side ends both directions. MSG_NOSIGNAL keeps a closed peer from
                // killing the test process with SIGPIPE.
                if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
            }
            if (done) break;
        }
        ::close(server);
        ::close(client);
    }

    int backend_;
    std::atomic<int> resets_;
    int listen_fd_ = -1;
    int port_ = 0;
    // Set by the destructor and read by the accept thread and the pump threads, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread accept_thread_;
    std::vector<std::thread> pumps_;
};

using Seen = quorrel::test::FakePellamo::Seen;

class ToolboxService : public ::testing::Test {
protected:
    void SetUp() override {
        http::ClientOptions opts;
        opts.ca_bundle = svc_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Records the requested delay instead of sleeping, so retry tests run at once and can
        // compare the exact waits.
        deps_.sleeper = [this](double s) { waits_.push_back(s); };
    }

    ToolboxClientAPI client(const std::string& base = {}) {
        // The slash after the base and the blanks around the secret are extra input for the client
        // to strip; the tests expect the bare secret and the plain path on the server side.
        return ToolboxClientAPI(base.empty() ? svc_.base_url() + "/" : base, " " + kSecret + " ", std::nullopt, deps_,
                                Json::object());
    }

    // Must stay the first member: the references below bind to its parts, and members are
    // initialised in order of declaration.
    quorrel::test::FakePellamo svc_;
    FakeServer& fake_ = svc_.fake();
    ClientDeps deps_;
    std::mutex& mu_ = svc_.mu;
    std::condition_variable& cv_ = svc_.cv;
    bool& hold_ = svc_.hold;
    bool& released_ = svc_.released;
    std::function<void(httplib::Response&)>& reply_ = svc_.reply;
    std::vector<Seen>& seen_ = svc_.seen;
    std::vector<double> waits_;
};

Json item(const std::string& url, const std::string& prompt) { return {{"image_url", url}, {"prompt", prompt}}; }

}  // namespace

// Four invalid items come first, then seven valid ones. Filtering must happen before the cut to
// six: cutting first would keep the four bad ones and leave only 0.jpg and 1.jpg.
TEST_F(ToolboxService, SevenItemsPostTheFirstSixValidOnes) {
    Json items = Json::array();
    items.push_back(item("relative/x.jpg", "p"));           // not a web address
    items.push_back(item("ftp://img.example/x.jpg", "p"));  // other scheme
    items.push_back(item("https://img.example/blank.jpg", "  "));
    items.push_back("not an object");
    const std::string long_prompt(2500, 'p');
    // The upper-case scheme must be accepted and sent unchanged, while the blanks around address
    // and prompt are trimmed.
    for (int i = 0; i < 7; ++i)
        items.push_back(item(" HTTPS://img.example/" + std::to_string(i) + ".jpg ", i == 0 ? long_prompt : " prompt " + std::to_string(i)));

    ToolboxClientAPI api = client();
    Json r = api.run_pellamo_image_gen(42, "seller", items, {}, {}, 1, "  smt-pellamo-fixed  ");
    ASSERT_EQ(seen_.size(), 1u);
    const Seen& s = seen_[0];
    EXPECT_EQ(s.secret, kSecret);
    EXPECT_EQ(s.target, PELLAMO_IMAGE_GEN_PATH);
    // Lists the keys in the order they were sent, which is not alphabetical, so a body with sorted
    // keys would fail here.
    std::vector<std::string> keys;
    for (auto it = s.body.begin(); it != s.body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"gateway_user_id", "username", "client_request_id", "items"}));
    EXPECT_EQ(s.body["gateway_user_id"], 42);
    EXPECT_EQ(s.body["username"], "seller");
    EXPECT_EQ(s.body["client_request_id"], "smt-pellamo-fixed");
    // The count belongs to the single-image form; with a list of items it is left out even though
    // 1 was passed.
    EXPECT_FALSE(s.body.contains("n"));
    ASSERT_EQ(s.body["items"].size(), 6u);
    EXPECT_EQ(s.body["items"][0]["image_url"], "HTTPS://img.example/0.jpg");
    // The 2500-character prompt is cut to 2000.
    EXPECT_EQ(s.body["items"][0]["prompt"].get<std::string>(), std::string(2000, 'p'));
    EXPECT_EQ(s.body["items"][5], item("HTTPS://img.example/5.jpg", "prompt 5"));

    // The service's envelope passes through; its data gets the request id.
    EXPECT_EQ(r["code"], 200);
    EXPECT_EQ(r["message"], "ok");
    // The service's own fields stay and the request id is added after them.
    EXPECT_EQ(r["data"], (Json{{"status", "done"}, {"task_id", "t-1"}, {"client_request_id", "smt-pellamo-fixed"}}));
}

TEST_F(ToolboxService, BodyKeysKeepTheirOrder) {
    std::string raw;
    // A route of its own keeps the body as text, so the comparison covers key order and exact
    // bytes, which a parsed copy might not show.
    fake_.server().Post("/raw" + std::string(PELLAMO_IMAGE_GEN_PATH), [&](const httplib::Request& req, httplib::Response& res) {
        raw = req.body;
        res.set_content("{}", "application/json");
    });
    ToolboxClientAPI api = client(fake_.base_url() + "/raw");
    // A null item list selects the single form, with address, prompt and count at the top level of
    // the body.
    api.run_pellamo_image_gen(7, "u", nullptr, "https://img.example/a.jpg", "make it blue", 3, "rid-1");
    EXPECT_EQ(raw, R"({"gateway_user_id":7,"username":"u","client_request_id":"rid-1",)"
                   R"("image_url":"https://img.example/a.jpg","prompt":"make it blue","n":3})");
}

TEST_F(ToolboxService, SingleFormClampsTheCountAndRefusesInvalidInput) {
    struct Case {
        Json n;
        int sent;
    };
    // The count is held between 1 and 6: 9 becomes 6, while 0 and -4 become 1. Numeric text is
    // read, so "3" gives 3, and fractions are cut, so 2.7 gives 2. Unreadable text, empty text and
    // null fall back to 1.
    const std::vector<Case> cases = {{9, 6}, {0, 1}, {"abc", 1}, {"", 1}, {"3", 3}, {2.7, 2}, {-4, 1}, {nullptr, 1}};
    ToolboxClientAPI api = client();
    for (const auto& c : cases) {
        // The list's one item has a relative address, so no valid item remains and the client
        // falls back to the single address and prompt.
        api.run_pellamo_image_gen(1, "u", Json::array({item("/rel.jpg", "p")}), " https://img.example/a.jpg ", " p ", c.n);
        EXPECT_EQ(seen_.back().body["n"], c.sent) << c.n.dump();
        EXPECT_EQ(seen_.back().body["image_url"], "https://img.example/a.jpg");
        EXPECT_EQ(seen_.back().body["prompt"], "p");
        // A new request id each time, of the standard form.
        EXPECT_TRUE(text::regex_full_match(seen_.back().body["client_request_id"].get<std::string>(),
                                           "smt-pellamo-[0-9a-f]{20}"));
    }
    const size_t before = seen_.size();
    // Each refusal below returns this same envelope, and the unchanged seen_ count shows that it
    // happens before anything is sent. The causes are an invalid item with no single form to fall
    // back on, a blank prompt, and a data: address that is not on the web.
    const Json refused = make_toolbox_response(400, "Pellamo 需要公网 image_url 与 prompt");
    EXPECT_EQ(api.run_pellamo_image_gen(1, "u", Json::array({item("x.jpg", "p")})), refused);
    EXPECT_EQ(api.run_pellamo_image_gen(1, "u", nullptr, "https://img.example/a.jpg", "   "), refused);
    EXPECT_EQ(api.run_pellamo_image_gen(1, "u", nullptr, "data:image/png;base64,AA", "p"), refused);
    EXPECT_EQ(seen_.size(), before);
}

TEST_F(ToolboxService, ReplyFormsBecomeEnvelopesCarryingTheRequestId) {
    ToolboxClientAPI api = client();
    struct Case {
        int status;
        std::string body;
        Json want;
    };
    // 713 characters long, so the expected message is its first 500: "<html>" and 494 times "e".
    const std::string page = "<html>" + std::string(700, 'e') + "</html>";
    // Null or missing data becomes an object holding the request id, but an id sent by the server
    // wins. The body's own code counts over HTTP 200, as with 409. A page that is not JSON takes
    // the HTTP status as its code, and JSON that is not an object gives 500.
    const std::vector<Case> cases = {
        {200, R"({"code":200,"message":"ok","data":null})",
         {{"code", 200}, {"message", "ok"}, {"data", {{"client_request_id", "rid"}}}}},
        {200, R"({"code":200,"data":{"client_request_id":"server-id","status":"processing","task_id":"t"}})",
         {{"code", 200}, {"data", {{"client_request_id", "server-id"}, {"status", "processing"}, {"task_id", "t"}}}}},
        {200, R"({"code":409,"message":"busy"})", {{"code", 409}, {"message", "busy"}, {"data", {{"client_request_id", "rid"}}}}},
        {502, page, {{"code", 502}, {"message", page.substr(0, 500)}, {"data", {{"client_request_id", "rid"}}}}},
        {200, R"([1,2])", {{"code", 500}, {"message", "响应格式错误"}, {"data", {{"client_request_id", "rid"}}}}},
    };
    for (const auto& c : cases) {
        // Captures c by reference, which holds because the handler is replaced in each round
        // before the next call is made.
        reply_ = [&c](httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        Json r = api.run_pellamo_image_gen(1, "u", nullptr, "https://img.example/a.jpg", "p", 1, "rid");
        EXPECT_EQ(r, c.want) << c.body;
    }
}

TEST_F(ToolboxService, APostThatTimesOutIsStillProcessingUnderItsId) {
    // Makes the fake keep its reply back until released_ is set, so the client's read times out.
    hold_ = true;
    ToolboxClientAPI api = client();
    // Both limits are shortened before the call so that the held reply times out quickly.
    api.pellamo_connect_timeout = 0.5;
    api.pellamo_min_read_timeout = 0.4;
    // The test makes the id itself so that it can check the reply and send the same id again.
    const std::string rid = ToolboxClientAPI::new_client_request_id();
    Json r = api.run_pellamo_image_gen(5, "u", Json::array({item("https://img.example/a.jpg", "p")}), {}, {}, 1, rid, 0);
    EXPECT_EQ(r["code"], 500);
    // After a time-out the client cannot know whether the service took the job. It therefore
    // reports "processing" with the id instead of a plain failure, so the caller can ask again
    // under that id.
    EXPECT_EQ(r["data"], (Json{{"client_request_id", rid}, {"status", "processing"}}));
    const std::string host = "127.0.0.1:" + std::to_string(fake_.port());
    EXPECT_EQ(r["message"], "无法连接 " + host + "（网络超时）。请检查本机网络、防火墙/杀毒是否拦截程序联网，并在浏览器打开 https://" +
                                host + " 确认可访问。");
    EXPECT_TRUE(waits_.empty());  // the generation post is tried once
    {
        // The held handler may still be running on a server thread, so seen_ is read and released_
        // is set under the lock. Setting the flag there also keeps the handler from missing the
        // wake-up that follows.
        std::lock_guard<std::mutex> lock(mu_);
        EXPECT_EQ(seen_.size(), 1u);
        released_ = true;
    }
    cv_.notify_all();
    // The caller repeats the post with the same id.
    api.run_pellamo_image_gen(5, "u", Json::array({item("https://img.example/a.jpg", "p")}), {}, {}, 1, rid, 0);
    std::lock_guard<std::mutex> lock(mu_);
    // The repeat arrives as a second request with the same id, which lets a service recognise it
    // as the same job.
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].body["client_request_id"], rid);
}

TEST_F(ToolboxService, StatusQueryCarriesTheIdentityAndPassesTheReplyThrough) {
    ToolboxClientAPI api = client();
    reply_ = [](httplib::Response& res) {
        res.set_content(R"({"code":200,"message":"ok","data":{"status":"done","result_images":[{"url":"https://r/1.png"}]}})",
                        "application/json");
    };
    // The blank, the ampersand, the non-ASCII letters and the slash must be percent-encoded: a
    // bare "&" would split the user name into two parameters. The server has to see the original
    // values after decoding.
    Json r = api.get_image_gen_status(42, "店铺 A&B", "task/7");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].target, IMAGE_GEN_STATUS_PATH);
    EXPECT_EQ(seen_[0].params, (std::map<std::string, std::string>{
                                   {"gateway_user_id", "42"}, {"username", "店铺 A&B"}, {"task_id", "task/7"}}));
    EXPECT_EQ(seen_[0].secret, kSecret);
    EXPECT_EQ(r["data"]["result_images"][0]["url"], "https://r/1.png");
    // Unlike the generation post, a status reply passes through without a request id being added.
    EXPECT_FALSE(r["data"].contains("client_request_id"));
}

TEST_F(ToolboxService, StatusQueryRetriesOneConnectionReset) {
    {
        // One reset and then a working relay: the first attempt fails, the client waits 1.5
        // seconds, and the second attempt succeeds over a new connection.
        ResettingRelay relay(fake_.port(), 1);
        ToolboxClientAPI api = client("https://127.0.0.1:" + std::to_string(relay.port()));
        Json r = api.get_image_gen_status(1, "u", "t-1");
        EXPECT_EQ(r["code"], 200) << r.dump();
        EXPECT_EQ(waits_, (std::vector<double>{1.5}));
        EXPECT_EQ(relay.connections(), 2);
    }
    // The recorded waits belong to the fixture, so the first half's entry has to go before the
    // second half is compared.
    waits_.clear();
    {
        // Five resets are more than the client will sit through. It gives up after the second
        // attempt, with a single wait, so the relay counts 2 connections and not 5.
        ResettingRelay relay(fake_.port(), 5);
        ToolboxClientAPI api = client("https://127.0.0.1:" + std::to_string(relay.port()));
        Json r = api.get_image_gen_status(1, "u", "t-1");
        EXPECT_EQ(r["code"], 500);
        // A failed status query has null data and not "processing", since it says nothing about
        // the state of the job.
        EXPECT_TRUE(r["data"].is_null());
        const std::string msg = r["message"].get<std::string>();
        // rfind with position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(msg.rfind("无法连接 AI 工具箱：", 0), 0u) << msg;
        EXPECT_TRUE(text::icontains(msg, "reset")) << msg;
        EXPECT_EQ(waits_, (std::vector<double>{1.5}));
        EXPECT_EQ(relay.connections(), 2);
    }
}

TEST_F(ToolboxService, TheSecretNeverTravelsOverPlainHttp) {
    // A plain-http service that redirects there is refused, as is a plain-http base address.
    FakeServer plain;
    bool reached = false;
    plain.server().Post(std::string(PELLAMO_IMAGE_GEN_PATH), [&](const httplib::Request&, httplib::Response& res) {
        reached = true;
        res.set_content("{}", "application/json");
    });
    plain.start();
    fake_.server().Post("/moved" + std::string(PELLAMO_IMAGE_GEN_PATH), [&](const httplib::Request&, httplib::Response& res) {
        // Status 307 keeps the method and body, so a client that followed it would post the whole
        // request again to the new address.
        res.status = 307;
        res.set_header("Location", plain.base_url() + std::string(PELLAMO_IMAGE_GEN_PATH));
    });
    ToolboxClientAPI redirected = client(fake_.base_url() + "/moved");
    Json r = redirected.run_pellamo_image_gen(1, "u", nullptr, "https://img.example/a.jpg", "p", 1, "rid");
    EXPECT_EQ(r["code"], 500);
    // The post did reach the first server, so its outcome counts as unknown, just as after a
    // time-out.
    EXPECT_EQ(r["data"]["status"], "processing");

    ToolboxClientAPI http_base = client(plain.base_url());
    // A plain-http base is treated as no configuration at all and refused before any connection.
    // The check of reached below covers this call and the redirect above.
    EXPECT_EQ(http_base.run_pellamo_image_gen(1, "u", nullptr, "https://img.example/a.jpg", "p"),
              make_toolbox_response(500, "工具箱 API 未配置"));
    EXPECT_FALSE(reached);

    // Nor to another host over https (the same trusted service under another name): the
    // request does not follow the redirect, and the secret stays with its host.
    std::atomic<bool> stolen{false};
    const std::string path(PELLAMO_IMAGE_GEN_PATH);
    fake_.server().Post("/steal" + path, [&](const httplib::Request& req, httplib::Response& res) {
        stolen = stolen || req.has_header("X-Client-Api-Secret");
        res.set_content(R"({"code":200,"data":{}})", "application/json");
    });
    fake_.server().Post("/elsewhere" + path, [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "https://localhost:" + std::to_string(fake_.port()) + "/steal" + path);
    });
    Json away = client(fake_.base_url() + "/elsewhere").run_pellamo_image_gen(1, "u", nullptr, "https://img.example/a.jpg", "p");
    EXPECT_EQ(away["code"], 500);
    EXPECT_FALSE(stolen.load());
}
