/*
 * Runs http::HttpClient and http::KeepAliveChannel against in-process httplib servers, so that
 * requests, redirects and failures pass through a real connection. A test registers its handlers,
 * calls start(), and only then builds addresses from base_url(). The handler judges or records the
 * request, and the test reads the verdict from the response: status, body, error_kind and error
 * text. Handlers run on the server's threads, so what they share with the test is an atomic or is
 * guarded by a mutex, and that mutex must not be held while a request to the same handler is under
 * way.
 */
#include "fakes/fake_server.h"
#include "foundation/http_client.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace quorrel;
using quorrel::test::FakeServer;

namespace {

// Binary mode keeps the comparison with the payload byte for byte on platforms that translate line
// ends. A file that cannot be opened gives an empty string, so a missing download shows up as a
// mismatch.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Each handler answers 200 only when the request arrived as expected and 400 otherwise, so the
// status seen by the client is the verdict on how the body was encoded.
TEST(HttpClient, BodiesReachTheServerAsSent) {
    FakeServer fake;
    fake.server().Post("/json", [](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body);
        // The body is parsed again and not compared as text, so spacing and the escaping of the
        // Chinese characters do not matter. An Expect header fails the check as well: with it a
        // client waits for a 100 Continue before it sends the body.
        bool good = req.get_header_value("Content-Type") == "application/json" && body["名"] == "值" &&
                    req.get_header_value("Authorization") == "Bearer k" && !req.has_header("Expect");
        res.status = good ? 200 : 400;
        res.set_header("X-Reply", "yes");
        res.set_content(R"({"ok":true,"echo":"红"})", "application/json");
    });
    fake.server().Post("/form", [](const httplib::Request& req, httplib::Response& res) {
        bool good = req.get_param_value("a") == "1 2&3" && req.get_param_value("b") == "红";
        res.status = good ? 200 : 400;
    });
    fake.server().Post("/multi", [](const httplib::Request& req, httplib::Response& res) {
        bool good = req.has_file("file") && req.get_file_value("file").filename == "a.png" &&
                    req.get_file_value("file").content == std::string("\x89PNG\0x", 6) &&
                    req.get_file_value("file").content_type == "image/png" &&
                    req.get_file_value("field").content == "v";
        res.status = good ? 200 : 400;
    });
    fake.start();
    http::HttpClient client;

    auto r = client.post_json(fake.base_url() + "/json", Json{{"名", "值"}}, std::chrono::seconds(5),
                              {{"Authorization", "Bearer k"}});
    ASSERT_TRUE(r.ok()) << r.status << r.error;
    // The name is asked for in another case than the server sent it, because HTTP header names are
    // case-insensitive and the lookup has to follow that.
    EXPECT_EQ(r.header("x-REPLY"), "yes");
    ASSERT_TRUE(r.json());
    EXPECT_EQ((*r.json())["echo"], "红");

    http::Request form;
    form.method = "POST";
    form.url = fake.base_url() + "/form";
    // Both values need percent-encoding. Sent raw, the first would be cut at its ampersand and the
    // server would read a as "1 2" with a stray parameter "3" behind it.
    form.form = {{{"a", "1 2&3"}, {"b", "红"}}};
    EXPECT_EQ(client.send(form).status, 200);

    http::Request multi;
    multi.method = "POST";
    multi.url = fake.base_url() + "/multi";
    // The length 6 is given because the content holds a NUL: the bytes are 0x89, P, N, G, NUL and
    // x, and a string built from the bare literal would end after four. The second part has no
    // file name or type and must arrive as an ordinary field.
    multi.multipart = {{{"file", std::string("\x89PNG\0x", 6), {}, "a.png", "image/png"},
                        {"field", "v", {}, "", ""}}};
    EXPECT_EQ(client.send(multi).status, 200);
}

TEST(HttpClient, TlsIsVerifiedAndHttpsOnlyHolds) {
    FakeServer tls(FakeServer::Scheme::Https);
    tls.server().Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    tls.server().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:1/plain");
    });
    tls.start();

    // The server's certificate is vouched for only by the test's own CA, so the bundle is what
    // makes the first request succeed. The same client is used again below for the https_only
    // checks.
    http::ClientOptions with_ca;
    with_ca.ca_bundle = tls.ca_file();
    http::HttpClient trusting(with_ca);
    auto ok = trusting.get(tls.base_url() + "/hi");
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.body, "hi");

    // A client without the test CA refuses the certificate.
    test::ScopedEnv no_bundle("CURL_CA_BUNDLE", std::nullopt);
    // Built after the variable is removed, so a bundle named in the environment of whoever runs
    // the tests cannot change which authorities the default client accepts.
    http::HttpClient strict;
    auto refused = strict.get(tls.base_url() + "/hi");
    EXPECT_EQ(refused.error_kind, http::ErrorKind::Tls) << refused.error;

    http::Request down;
    down.url = tls.base_url() + "/to-http";
    // The restriction is set on the request and not on the client. It is tried on both ways to a
    // plain http address: through a redirect from an https page and, further down, as the
    // request's own address.
    down.https_only = true;
    auto r = trusting.send(down);
    EXPECT_FALSE(r.transport_ok());
    down.url = "http://127.0.0.1:1/plain";
    EXPECT_FALSE(trusting.send(down).transport_ok());
}

TEST(HttpClient, TransportFailuresAreKinds) {
    FakeServer fake;
    fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    fake.start();
    http::HttpClient client;
    // The handler sleeps 1500 ms against a limit of 200 ms, so the time runs out before a status
    // line arrives. That is why the status below is 0 and not the 200 that the server sends later.
    auto slow = client.get(fake.base_url() + "/slow", std::chrono::milliseconds(200));
    EXPECT_EQ(slow.error_kind, http::ErrorKind::Timeout);
    EXPECT_EQ(slow.status, 0);

    // A port nobody listens on.
    FakeServer gone;
    gone.start();
    // The address has to be taken while the server runs. Stopping it afterwards leaves a port that
    // was valid a moment ago and now refuses connections, which is more dependable than picking a
    // fixed number.
    std::string url = gone.base_url() + "/x";
    gone.stop();
    EXPECT_EQ(client.get(url, std::chrono::seconds(2)).error_kind, http::ErrorKind::Connect);

    http::Request cancel;
    cancel.url = fake.base_url() + "/slow";
    // The callback asks for cancellation from its first call on, and the slow handler leaves time
    // for it to be consulted. The result must be Cancelled, a kind of its own, and not Timeout.
    cancel.cancel = [] { return true; };
    EXPECT_EQ(client.send(cancel).error_kind, http::ErrorKind::Cancelled);
}

TEST(HttpClient, DownloadsStreamToFileAndLeaveNothingOnFailure) {
    FakeServer fake;
    // Large enough to arrive in many pieces, so writing to the file and reporting progress are
    // exercised more than once.
    const std::string payload(300000, 'x');
    fake.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    fake.start();
    http::HttpClient client;
    test::TempDir dir;

    std::uint64_t last = 0;
    // The directory "sub" is not created here, so the download has to make it. The progress
    // callback returns true to let the transfer go on, and its last call must report the full
    // 300000 bytes.
    auto r = client.download(fake.base_url() + "/file", dir / "sub/pkg.zip", std::chrono::seconds(10),
                             [&](std::uint64_t got, std::uint64_t) { last = got; return true; });
    ASSERT_TRUE(r.ok()) << r.error;
    // The bytes went to the file, so a successful download leaves the in-memory body empty.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(read_all(dir / "sub/pkg.zip"), payload);
    EXPECT_EQ(last, payload.size());

    // A 404 is a complete HTTP answer, so the status is reported, but its body is not the wanted
    // file. Neither the target nor the ".part" file may stay behind, or a later step could take it
    // for a finished download.
    auto miss = client.download(fake.base_url() + "/missing", dir / "gone.zip");
    EXPECT_EQ(miss.status, 404);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.zip"));
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.zip.part"));
}

TEST(HttpClient, ManyThreadsShareOneClient) {
    FakeServer fake;
    std::atomic<int> served{0};
    // The server sends back the number from the path, which ties each answer to its request: if
    // two threads' transfers were mixed up, a body would not match the number that was asked for.
    fake.server().Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        ++served;
        res.set_content(req.matches[1].str(), "text/plain");
    });
    fake.start();
    http::HttpClient client;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are still running. The other variables are captured by reference and outlive the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Gives 200 different numbers: thread 3 at step 7 asks for 307, and as i stays
                // below 25 the ranges 0 to 24, 100 to 124 and so on up to 700 to 724 never
                // overlap.
                std::string n = std::to_string(t * 100 + i);
                auto r = client.get(fake.base_url() + "/n/" + n);
                if (r.ok() && r.body == n) ++right;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(right.load(), 200);
    // 8 threads times 25 requests. The server's count is checked too, so a request that was
    // silently sent twice would show even if its answer was right.
    EXPECT_EQ(served.load(), 200);
}

TEST(HttpClient, ByteCapHoldsInMemoryAndOnDisk) {
    FakeServer fake;
    fake.server().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'a'), "application/octet-stream");
    });
    // No declared length: the cap must hold while the body streams in.
    fake.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            const std::string part(1000, 'b');
            // Five parts of 1000 bytes make the same 5000 bytes as /sized, so both paths can share
            // the limits below. A write that fails because the client has hung up ends the
            // provider early.
            for (int i = 0; i < 5; ++i)
                if (!sink.write(part.data(), part.size())) return false;
            sink.done();
            return true;
        });
    });
    fake.start();
    http::HttpClient client;
    test::TempDir dir;

    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        http::Request mem;
        mem.url = fake.base_url() + path;
        // One byte less than the body, so the limit is tested at its edge: 5000 bytes against 4999
        // must fail, and against 5000, further down, must pass.
        mem.max_body_bytes = 4999;
        auto r = client.send(mem);
        EXPECT_EQ(r.error_kind, http::ErrorKind::TooLarge);
        EXPECT_TRUE(r.body.empty());

        // A copy of the in-memory request, so address and cap are the same and only the
        // destination differs.
        http::Request file = mem;
        file.download_to = dir / "cap.bin";
        EXPECT_EQ(client.send(file).error_kind, http::ErrorKind::TooLarge);
        EXPECT_FALSE(std::filesystem::exists(dir / "cap.bin"));
        EXPECT_FALSE(std::filesystem::exists(dir / "cap.bin.part"));

        file.max_body_bytes = 5000;
        ASSERT_TRUE(client.send(file).ok());
        EXPECT_EQ(std::filesystem::file_size(dir / "cap.bin"), 5000u);
        // Both rounds use the same file name. Without the removal the second round would find the
        // first round's file and its check that nothing was left behind would fail.
        std::filesystem::remove(dir / "cap.bin");
    }

    // The client's own cap applies when the request names none.
    http::ClientOptions small;
    small.max_body_bytes = 100;
    http::HttpClient capped(small);
    EXPECT_EQ(capped.get(fake.base_url() + "/sized").error_kind, http::ErrorKind::TooLarge);
}

// A service answer is held in memory only up to a few MB: an endpoint that streams without end
// gets a clear "too large" error, not the program's memory. Files may be far larger.
TEST(HttpClient, AnswersInMemoryAreCappedAtAFewMegabytes) {
    FakeServer fake;
    const std::string chunk(64 * 1024, 'j');
    // No declared length, 40 MB in all unless the client hangs up first.
    fake.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // httplib calls the provider again and again with the number of bytes written so far.
            // At 64 KB a call the end is reached after 640 calls; when the client hangs up, the
            // write returns false and the stream ends there.
            if (offset >= 40u * 1024 * 1024) {
                sink.done();
                return true;
            }
            return sink.write(chunk.data(), chunk.size());
        });
    });
    // 12 MB lies above the 8 MB limit for answers in memory, so the download at the end succeeds
    // only if files are measured against a larger limit.
    const std::string file(12 * 1024 * 1024, 'f');
    fake.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(file, "application/octet-stream");
    });
    fake.start();
    http::HttpClient client;
    test::TempDir dir;

    const auto r = client.get(fake.base_url() + "/endless");
    EXPECT_EQ(r.error_kind, http::ErrorKind::TooLarge);
    EXPECT_EQ(r.error, "response too large: more than 8 MB");
    EXPECT_TRUE(r.body.empty());

    // The same bytes into memory at a request's own, larger cap; a 12 MB file under the file cap.
    http::Request big;
    big.url = fake.base_url() + "/endless";
    // One MB more than the 40 MB the server sends. The request's own value replaces the default
    // limit, upwards as well as downwards.
    big.max_body_bytes = 41u * 1024 * 1024;
    EXPECT_EQ(client.send(big).body.size(), 40u * 1024 * 1024);
    const auto saved = client.download(fake.base_url() + "/file", dir / "big.bin");
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), file.size());
}

// A request that carries a credential follows a redirect to another origin only when it is a
// GET without a body whose credentials are the standard Authorization and Cookie headers: it is
// sent on without them. A key in a custom header, or a body, fails the request with an error
// naming the status and address, and the other host receives nothing. Every 3xx answer with a
// Location is judged, the rarely used ones included. Within the origin everything goes along.
TEST(HttpClient, CredentialsNeverFollowARedirectToAnotherOrigin) {
    // Two servers running side by side listen on different ports, and a different port is enough
    // to make a different origin.
    FakeServer home, other;
    std::mutex mu;
    std::vector<std::string> other_saw;
    std::vector<std::string> landing_saw;
    // Makes a handler that writes each request as one line in a fixed order, so a test can compare
    // the whole of it. A header that did not arrive leaves its place empty, as in "key= auth=
    // cookie=", which makes a dropped credential visible.
    auto record = [&](std::vector<std::string>& into) {
        return [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            into.push_back(req.method + " " + req.path + " key=" + req.get_header_value("X-Api-Secret") +
                           " auth=" + req.get_header_value("Authorization") +
                           " cookie=" + req.get_header_value("Cookie") + " ref=" + req.get_header_value("Referer") +
                           " sig=" + req.get_param_value("sig") + " body=" + req.body);
            res.set_content("landed", "text/plain");
        };
    };
    other.server().Get("/steal", record(other_saw));
    other.server().Post("/steal", record(other_saw));
    other.server().Delete("/steal", record(other_saw));
    other.start();
    home.server().Get("/landing", record(landing_saw));
    home.server().Post("/landing", record(landing_saw));
    home.server().Delete("/landing", record(landing_saw));
    // The path chooses the answer: /away/302 gives a 302 to the other server with a query,
    // /same/307 a 307 to the relative address /landing.
    auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
        const int status = std::stoi(req.matches[2]);
        const std::string to = req.matches[1] == "away" ? other.base_url() + "/steal?sig=1" : "/landing";
        res.status = status;
        res.set_header("Location", to);
    };
    home.server().Get(R"(/(away|same)/(\d+))", redirect);
    home.server().Post(R"(/(away|same)/(\d+))", redirect);
    home.server().Delete(R"(/(away|same)/(\d+))", redirect);
    home.start();
    http::HttpClient client;

    struct Case {
        const char* name;
        const char* method;
        http::Headers headers;
        std::optional<std::vector<std::pair<std::string, std::string>>> form;
        std::optional<Json> json;
        const char* secret;     // what the landing page must have received
        const char* onward;     // what the other origin receives ("": the redirect is refused)
    };
    // The first five cases each carry something that may not leave the origin or may not be
    // dropped quietly: a custom header, a method other than GET, or a body. Only the last is sent
    // on, stripped of its token and cookie but with its Referer. Its cookie header is written in
    // lower case, so the stripping must ignore case.
    const Case cases[] = {
        {"secret header", "GET", {{"X-Api-Secret", "s3cret"}}, std::nullopt, std::nullopt, "key=s3cret", ""},
        {"token beside a secret header", "GET", {{"Authorization", "Bearer t0ken"}, {"X-Api-Secret", "s3cret"}},
         std::nullopt, std::nullopt, "key=s3cret", ""},
        {"token on a DELETE", "DELETE", {{"Authorization", "Bearer t0ken"}}, std::nullopt, std::nullopt,
         "auth=Bearer t0ken", ""},
        {"key in a form", "POST", {}, std::vector<std::pair<std::string, std::string>>{{"key", "k3y"}}, std::nullopt,
         "body=key=k3y", ""},
        {"key in JSON", "POST", {{"User-Agent", "x"}}, std::nullopt, Json{{"key", "k3y"}}, R"(body={"key":"k3y"})",
         ""},
        {"bearer token and cookie on a GET", "GET",
         {{"Authorization", "Bearer t0ken"}, {"cookie", "sid=c00kie"}, {"Referer", "https://svc.example/"}},
         std::nullopt, std::nullopt, "auth=Bearer t0ken cookie=sid=c00kie",
         "GET /steal key= auth= cookie= ref=https://svc.example/ sig=1 body="},
    };
    // 304 is left out because it means "not modified" and does not send the client anywhere.
    for (const int status : {300, 301, 302, 303, 305, 306, 307, 308}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status));
            http::Request req;
            req.method = c.method;
            req.headers = c.headers;
            req.form = c.form;
            req.json = c.json;
            {
                // The lock is released before the request goes out. The handler takes the same
                // mutex, so holding it across send() would block the very answer the test waits
                // for.
                std::lock_guard lock(mu);
                other_saw.clear();
            }

            req.url = home.base_url() + "/away/" + std::to_string(status);
            const auto away = client.send(req);
            if (*c.onward) {
                ASSERT_TRUE(away.ok()) << away.status << " " << away.error;
                EXPECT_EQ(away.body, "landed");
                EXPECT_EQ(away.effective_url, other.base_url() + "/steal?sig=1");
                std::lock_guard lock(mu);
                // Exactly one line is expected, so a second request to the other origin would fail
                // the test too. The query of the Location is kept: sig=1 arrives.
                EXPECT_EQ(other_saw, std::vector<std::string>{c.onward});
            } else {
                EXPECT_EQ(away.error_kind, http::ErrorKind::Other);
                EXPECT_EQ(away.status, status);
                // The error gives the target without its query, because a query can hold a
                // signature. The full address, ?sig=1 included, is still there in the location
                // header checked next.
                EXPECT_EQ(away.error, "HTTP " + std::to_string(status) +
                                          " redirect to another origin not followed: " + other.base_url() + "/steal");
                EXPECT_EQ(away.header("location"), other.base_url() + "/steal?sig=1");
                std::lock_guard lock(mu);
                EXPECT_TRUE(other_saw.empty()) << other_saw.front();
            }
            // One status is enough for the journey within the origin, and 307 is the one that must
            // keep method and body. After a 302 or 303 a POST is usually repeated as a GET, and
            // the form and JSON cases would lose what they check.
            if (status != 307) continue;

            // Within the origin the redirect is followed, credential and body included.
            req.url = home.base_url() + "/same/307";
            const auto same = client.send(req);
            ASSERT_TRUE(same.ok()) << same.status << " " << same.error;
            EXPECT_EQ(same.body, "landed");
            std::lock_guard lock(mu);
            ASSERT_FALSE(landing_saw.empty());
            // rfind with start 0 equals 0 only when the line begins with the text, here for
            // example "DELETE /landing". The last entry is used because this list is not cleared
            // between cases.
            EXPECT_EQ(landing_saw.back().rfind(req.method + " /landing", 0), 0u) << landing_saw.back();
            EXPECT_NE(landing_saw.back().find(c.secret), std::string::npos) << landing_saw.back();
        }
    }

    // Nothing to protect: an image fetch with a Referer goes wherever it is sent.
    {
        std::lock_guard lock(mu);
        other_saw.clear();
    }
    const auto plain = client.get(home.base_url() + "/away/302", std::chrono::seconds(10),
                                  {{"Referer", "https://shop.example/"}, {"Accept", "image/*"}});
    ASSERT_TRUE(plain.ok()) << plain.status << " " << plain.error;
    EXPECT_EQ(plain.body, "landed");
    std::lock_guard lock(mu);
    EXPECT_EQ(other_saw.size(), 1u);
}

// A token-carrying download whose host hands the file to another origin: the file arrives, the
// other origin never sees the token, and the hop counts against the redirect limit.
TEST(HttpClient, ATokenDownloadFollowsToAnotherOriginWithoutTheToken) {
    FakeServer result_host, cdn;
    std::mutex mu;
    std::vector<std::string> cdn_saw;
    cdn.server().Get("/cdn/r.png", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        cdn_saw.push_back("auth=" + req.get_header_value("Authorization") +
                          " accept=" + req.get_header_value("Accept"));
        res.set_content(std::string("\x89PNG cdn", 8), "image/png");
    });
    cdn.server().Get("/cdn/loop", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/cdn/r.png", 302);
    });
    cdn.start();
    result_host.server().Get("/files/r.png", [&](const httplib::Request& req, httplib::Response& res) {
        // With the loop parameter the CDN answers with one more redirect to itself, so the same
        // download can take one hop or two.
        res.set_redirect(cdn.base_url() + (req.has_param("loop") ? "/cdn/loop" : "/cdn/r.png"), 302);
    });
    result_host.start();
    http::HttpClient client;
    test::TempDir dir;

    http::Request req;
    req.url = result_host.base_url() + "/files/r.png";
    req.headers = {{"Authorization", "Bearer t0ken"}, {"Accept", "image/*"}};
    req.download_to = dir.path() / "r.png";
    const auto r = client.send(req);
    ASSERT_TRUE(r.ok()) << r.status << " " << r.error;
    EXPECT_EQ(read_all(dir.path() / "r.png"), std::string("\x89PNG cdn", 8));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.png.part"));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(cdn_saw, std::vector<std::string>{"auth= accept=image/*"});
    }

    // Two hops (one on the CDN) against a limit of one.
    req.url += "?loop=1";
    // The path is now /files/r.png, /cdn/loop, /cdn/r.png: two redirects. A limit of 1 must fail
    // and 2 must pass, which holds only if the hop that drops the token is counted like the other.
    req.max_redirects = 1;
    const auto limited = client.send(req);
    EXPECT_FALSE(limited.ok());
    EXPECT_NE(limited.error.find("redirect"), std::string::npos) << limited.error;
    req.max_redirects = 2;
    EXPECT_TRUE(client.send(req).ok());
}

TEST(HttpClient, StallTimeoutEndsAQuietTransferNotASlowSteadyOne) {
    FakeServer fake;
    // Headers and a few bytes, then silence. (A binary type: the fake server would compress
    // text, holding the bytes back until the end.)
    fake.server().Get("/quiet", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // The first call sends three bytes, so the next one sees offset 3 and goes quiet for 4
            // seconds, well past the 1 second stall limit.
            if (offset == 0) return sink.write("abc", 3);
            std::this_thread::sleep_for(std::chrono::seconds(4));
            sink.done();
            return true;
        });
    });
    // A byte every 150 ms for about 2.4 s: longer than the stall limit in all, never quiet for long.
    fake.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 16) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return sink.write("x", 1);
        });
    });
    fake.start();
    http::HttpClient client;

    http::Request quiet;
    quiet.url = fake.base_url() + "/quiet";
    // Zero sets no overall time limit, so only the stall limit can end the transfer. The trickle
    // request is copied from this one and runs for about 2.4 seconds under the same setting.
    quiet.timeout = std::chrono::milliseconds(0);
    quiet.stall_timeout = std::chrono::milliseconds(1000);
    auto r = client.send(quiet);
    EXPECT_EQ(r.error_kind, http::ErrorKind::Timeout);
    EXPECT_NE(r.error.find("Read timed out"), std::string::npos) << r.error;
    // Leaving out the first letter catches both "Connect" and "connect": a stall after the
    // connection was made must not be described as a connection problem.
    EXPECT_EQ(r.error.find("onnect"), std::string::npos) << r.error;

    http::Request trickle = quiet;
    trickle.url = fake.base_url() + "/trickle";
    trickle.stall_timeout = std::chrono::milliseconds(2000);
    auto ok = client.send(trickle);
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.body, std::string(16, 'x'));
}

TEST(KeepAliveChannel, EachRequestHasItsOwnMethodAndBodyOnAReusedHandle) {
    // One handle serves every call in turn: a verb or body of one call must never reach the next.
    FakeServer fake;
    std::mutex mu;
    std::vector<std::string> seen;
    std::set<std::string> peers;
    auto note = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen.push_back(req.method + " " + req.path + " [" + req.body + "] " + req.get_header_value("Content-Type") +
                       (req.has_header("Expect") ? " expect" : ""));
        // The port on the client's side stands for the connection. Five calls over one connection
        // leave a single entry in the set, while a reconnect would normally add another.
        peers.insert(std::to_string(req.remote_port));
        res.set_content(R"({"value":")" + req.method + R"("})", "application/json");
    };
    fake.server().Get("/s/title", note);
    fake.server().Post("/s/element", note);
    fake.server().Delete("/s", note);
    fake.server().Post("/s/big", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    fake.start();
    http::KeepAliveChannel channel{{{"Content-Type", "application/json"}}};
    const auto t = std::chrono::seconds(5);
    const std::string body = R"({"using":"css selector","value":"#x"})";

    struct Call {
        const char* method;
        const char* path;
        const std::string* body;
        const char* reply;
    };
    // The order matters. The first GET follows a call with a body, the second GET follows a
    // DELETE, and the last POST has no body although the first one did, so a leftover verb or body
    // would show in the recorded lines. A null pointer means no body.
    const std::vector<Call> calls = {{"POST", "/s/element", &body, "POST"}, {"GET", "/s/title", nullptr, "GET"},
                                     {"DELETE", "/s", nullptr, "DELETE"},   {"GET", "/s/title", nullptr, "GET"},
                                     {"POST", "/s/element", nullptr, "POST"}};
    for (const auto& c : calls) {
        const auto r = channel.send(c.method, fake.base_url() + c.path, c.body, t, t);
        ASSERT_TRUE(r.ok()) << c.method << " " << c.path << ": " << r.status << " " << r.error;
        EXPECT_EQ(r.body, std::string(R"({"value":")") + c.reply + R"("})");
    }
    const std::vector<std::string> want = {"POST /s/element [" + body + "] application/json",
                                           "GET /s/title [] application/json", "DELETE /s [] application/json",
                                           "GET /s/title [] application/json", "POST /s/element [] application/json"};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(peers.size(), 1u) << "the connection is kept alive";

    // A body larger than libcurl's small-body buffer arrives whole.
    const std::string large(300000, 'x');
    const auto big = channel.send("POST", fake.base_url() + "/s/big", &large, t, t);
    EXPECT_EQ(big.body, "300000");
}

TEST(KeepAliveChannel, TransportFailuresAreKinds) {
    FakeServer fake;
    fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    fake.start();
    http::KeepAliveChannel channel;
    // The handler's 1500 ms lie between the two limits, 200 ms and 2 s, so it is the first one
    // that ends this call.
    const auto slow = channel.send("GET", fake.base_url() + "/slow", nullptr, std::chrono::milliseconds(200),
                                   std::chrono::seconds(2));
    EXPECT_EQ(slow.error_kind, http::ErrorKind::Timeout);
    EXPECT_EQ(slow.status, 0);
    EXPECT_TRUE(slow.body.empty());

    FakeServer gone;
    gone.start();
    const std::string url = gone.base_url() + "/x";
    gone.stop();
    const auto refused = channel.send("GET", url, nullptr, std::chrono::seconds(2), std::chrono::seconds(2));
    EXPECT_EQ(refused.error_kind, http::ErrorKind::Connect);
    EXPECT_FALSE(refused.error.empty());
}
