/*
 * Keeps uploaded and test-registered pictures in memory and serves them over local HTTPS, so an
 * image processor can run its full upload and download path. A PUT is checked and stored under its
 * path, and a GET reads from one of two maps chosen by the path's prefix. Server handlers and test
 * calls share this state under one mutex. The factory at the end gives an engine clients
 * configured for such a bed.
 */
#include "fakes/fake_image_bed.h"

#include "services/cos_signer.h"
#include "services/image_processor.h"
#include "support/neighbour_standins.h"

#include <QBuffer>
#include <QImage>

namespace quorrel::test {

FakeImageBed::FakeImageBed() {
    server_.server().Put(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        const std::string auth = req.get_header_value("Authorization");
        // The checks run in a fixed order: access key (403), body digest (400), then the
        // switched-on failure (500). Only the first two are noted in refused_, so a test can tell
        // a wrong request from a failure it asked for.
        if (auth.find(std::string("q-ak=") + kSecretId) == std::string::npos) {
            refused_.push_back("access key");
            res.status = 403;
            return;
        }
        if (req.get_header_value("Content-MD5") != services::cos::md5_base64(req.body)) {
            refused_.push_back("body digest");
            res.status = 400;
            return;
        }
        if (fail_) {
            res.status = 500;
            return;
        }
        const std::string key = req.path.substr(1);
        // A repeated upload adds its key to order_ again, while the maps keep only the latest
        // bytes and type.
        order_.push_back(key);
        objects_[key] = req.body;
        types_[key] = req.get_header_value("Content-Type");
        res.status = 200;
        res.set_header("ETag", "\"fake\"");
    });
    server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        // The hook runs before the lock is taken; mu_ is not recursive, so a hook that calls
        // host() or fail_uploads() would otherwise deadlock.
        if (on_get) on_get(req.path);
        std::lock_guard lock(mu_);
        const std::string path = req.path.substr(1);
        // Paths under img/ are looked up only among hosted pictures. An object uploaded with such
        // a key can be read through stored() but not by GET.
        if (path.rfind("img/", 0) == 0) {
            auto it = hosted_.find(path.substr(4));
            if (it == hosted_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
            return;
        }
        auto it = objects_.find(path);
        if (it == objects_.end()) {
            res.status = 404;
            return;
        }
        // The PUT handler fills both maps together, so a stored object has a type entry; it is
        // empty when the client sent no Content-Type.
        const std::string& type = types_[path];
        res.set_content(it->second, type.empty() ? "image/jpeg" : type);
    });
    server_.start();
}

Json FakeImageBed::config() const {
    return Json{{"provider", "tencent_cos"},
                {"timeout", 60},
                {"tencent_cos",
                 {{"secret_id", kSecretId},
                  {"secret_key", kSecretKey},
                  {"region", "ap-guangzhou"},
                  {"bucket", "shop-1250000000"},
                  {"folder", "smt"},
                  {"name_prefix", "smt"},
                  {"public_domain", server_.base_url()},
                  {"scheme", "https"},
                  {"endpoint", server_.base_url()}}}};
}

std::string FakeImageBed::host(const std::string& name, const std::string& bytes) {
    std::lock_guard lock(mu_);
    // Registering a name again replaces its bytes, and the address stays the same.
    hosted_[name] = bytes;
    return server_.base_url() + "/img/" + name;
}

void FakeImageBed::fail_uploads(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
}

std::vector<std::string> FakeImageBed::stored_keys() const {
    std::lock_guard lock(mu_);
    return order_;
}

// An unknown key and an object with no bytes both give ""; stored_keys() tells them apart.
std::string FakeImageBed::stored(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(key);
    return it == objects_.end() ? std::string() : it->second;
}

std::string FakeImageBed::stored_type(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = types_.find(key);
    return it == types_.end() ? std::string() : it->second;
}

std::vector<std::string> FakeImageBed::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

// JPEG is lossy even at quality 95, so decoded pixels may differ slightly from the colour given
// and are better compared with a tolerance.
std::string solid_jpeg(QColor colour, int width, int height) {
    QImage img(width, height, QImage::Format_RGB888);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 95);
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

namespace {

class BedClients : public engine::ServiceClientFactory {
public:
    BedClients(Json config, std::filesystem::path ca, std::filesystem::path cache,
               std::shared_ptr<engine::ChatClient> chat)
        : config_(std::move(config)), ca_(std::move(ca)), cache_(std::move(cache)), chat_(std::move(chat)) {}
    std::shared_ptr<engine::ChatClient> create_chat_client() override {
        if (chat_) return chat_;
        return standin_neighbours().clients->create_chat_client();
    }
    std::shared_ptr<engine::ImageProcessorClient> create_image_processor() override {
        http::ClientOptions opts;
        opts.ca_bundle = ca_;
        services::ClientDeps deps;
        deps.http = std::make_shared<http::HttpClient>(opts);
        deps.sleeper = [](double) {};
        // The holder shares ownership of the new processor, which keeps the raw pointer from
        // processor() valid for as long as the holder lives. Each call makes a fresh processor,
        // and all of them use the same cache directory.
        return std::make_shared<ProcessorHolder>(
            std::make_shared<services::ImageProcessor>(cache_.string(), config_, deps));
    }

private:
    Json config_;
    std::filesystem::path ca_, cache_;
    std::shared_ptr<engine::ChatClient> chat_;
};

}  // namespace

std::shared_ptr<engine::ServiceClientFactory> bed_clients(const FakeImageBed& bed, const std::filesystem::path& cache_dir,
                                                          std::shared_ptr<engine::ChatClient> chat) {
    // The factory takes copies of the bed's settings and CA path, not the bed itself, so the bed
    // must outlive the requests its clients make.
    return std::make_shared<BedClients>(bed.config(), bed.ca_file(), cache_dir, std::move(chat));
}

}  // namespace quorrel::test
