/*
 * Runs an httplib server on its own thread and logs what it receives in one list for the whole
 * process. The constructor builds the server and installs the logger; start() binds, launches the
 * thread and polls until it runs; stop() ends the loop and joins. All instances append to the same
 * list behind one mutex, so a test can search traffic across servers.
 */
#include "fakes/fake_server.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace quorrel::test {

namespace {

std::mutex& seen_mutex() {
    static std::mutex mu;
    return mu;
}
std::vector<FakeServer::SeenRequest>& seen_requests() {
    static std::vector<FakeServer::SeenRequest> seen;
    return seen;
}

}  // namespace

std::vector<FakeServer::SeenRequest> FakeServer::all_requests() {
    std::lock_guard lock(seen_mutex());
    return seen_requests();
}

FakeServer::FakeServer(Scheme scheme) : scheme_(scheme) {
    if (scheme_ == Scheme::Https) {
        dir_ = std::make_unique<TempDir>();
        ca_ = make_test_ca(dir_->path());
        server_ = std::make_unique<httplib::SSLServer>(ca_->server_cert.c_str(), ca_->server_key.c_str());
        if (!server_->is_valid()) throw std::runtime_error("test HTTPS server could not load its certificate");
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // httplib calls the logger after the handler has answered, so a request still held is not
    // listed yet. Multipart parts are added from req.files because httplib does not leave them in
    // req.body.
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::string text = req.method + " " + req.path;
        for (const auto& [k, v] : req.params) text += "\n? " + k + "=" + v;
        for (const auto& [k, v] : req.headers) text += "\n" + k + ": " + v;
        for (const auto& [name, file] : req.files) text += "\n[" + name + " " + file.filename + "] " + file.content;
        text += "\n\n" + req.body;
        std::lock_guard lock(seen_mutex());
        seen_requests().push_back({base_url(), std::move(text)});
    });
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
    // Binding before the thread starts gives port_, and so base_url(), its final value before a
    // handler can run.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void FakeServer::stop() {
    // joinable() is false before start() and after a first stop(), so the destructor can call this
    // again without harm.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string FakeServer::base_url() const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace quorrel::test
