#pragma once
// A fake image bed for tests: one HTTPS server (test CA) that takes object-storage PUTs, serves
// the stored files back under its own address (the bed's public domain), and hosts pictures
// registered by the test under /img/<name>, as a marketplace CDN would.
#include "fakes/fake_server.h"
#include "engine/neighbours.h"
#include "foundation/json_util.h"

#include <QColor>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakeImageBed {
public:
    static constexpr const char* kSecretId = "AKIDfakebed000000000000000000000000";
    static constexpr const char* kSecretKey = "fakeBedSecretKey0000000000000000";

    FakeImageBed();
    // The image bed settings record that points the client here.
    Json config() const;
    std::string base_url() const { return server_.base_url(); }
    std::filesystem::path ca_file() const { return server_.ca_file(); }
    // Serves bytes at base_url() + "/img/" + name; returns that address.
    std::string host(const std::string& name, const std::string& bytes);
    // Every later upload answers 500.
    void fail_uploads(bool fail);
    // Keys stored, in upload order, and their bytes.
    std::vector<std::string> stored_keys() const;
    std::string stored(const std::string& key) const;
    // The Content-Type the client sent with the key's upload.
    std::string stored_type(const std::string& key) const;
    // Requests refused because the client sent something wrong (missing signature, bad digest).
    std::vector<std::string> refused() const;
    // Called with the path of every GET before it is answered (set before the first request).
    std::function<void(const std::string& path)> on_get;

private:
    FakeServer server_{FakeServer::Scheme::Https};
    mutable std::mutex mu_;
    std::vector<std::string> order_;
    std::map<std::string, std::string> objects_;
    std::map<std::string, std::string> types_;
    std::map<std::string, std::string> hosted_;
    std::vector<std::string> refused_;
    bool fail_ = false;
};

// The bytes of a JPEG picture of one colour, for the bed or a fake service to serve.
std::string solid_jpeg(QColor colour, int width = 40, int height = 30);

// Hands a test's own image processor to an engine as its run client.
class ProcessorHolder : public engine::ImageProcessorClient {
public:
    explicit ProcessorHolder(services::ImageProcessor* p) : p_(p) {}
    explicit ProcessorHolder(std::shared_ptr<services::ImageProcessor> owned) : p_(owned.get()), owned_(std::move(owned)) {}
    services::ImageProcessor* processor() override { return p_; }

private:
    services::ImageProcessor* p_;
    std::shared_ptr<services::ImageProcessor> owned_;
};

// Run clients whose image processor stores on this bed (cache under cache_dir); the chat client
// is the given one, else the neutral stand-in of support/neighbour_standins.h.
std::shared_ptr<engine::ServiceClientFactory> bed_clients(const FakeImageBed& bed, const std::filesystem::path& cache_dir,
                                                          std::shared_ptr<engine::ChatClient> chat = nullptr);

}  // namespace quorrel::test
