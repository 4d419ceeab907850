// The image bed against fake HTTPS services on 127.0.0.1: an object-storage endpoint that checks
// every request's signature, the legacy upload service, and an image host for URL sources.
#include "fakes/fake_server.h"
#include "foundation/text_util.h"
#include "services/cos_signer.h"
#include "services/image_bed.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;
using quorrel::test::TempDir;

namespace {

// Drives ImageBedAPI end to end against one local HTTPS server that stands in for the upload
// services and for the web host of URL sources. The handlers record each request under mu_ before
// they answer, so once a client call has returned, the test can read what arrived. A PUT is stored
// only if its signature can be recomputed from the request itself. The config JSON chooses between
// object storage and the legacy bed, while deps_ supplies an HTTP client set up with the fake's CA
// file and a sleeper that notes each wait instead of sleeping.
const char* const kSecretId = "AKIDfake0000000000000000000000000000";
const char* const kSecretKey = "fakeSecretKey000000000000000000";

// QBuffer writes the encoded picture straight into out, and the explicit size keeps zero bytes
// inside it. A format that Qt cannot write fails the expectation here, instead of passing on an
// empty string that would confuse a later check.
std::string encode(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format));
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// The fill is partly transparent (alpha 160 of 255), so turning it into a JPEG, which has no alpha
// channel, is a real conversion.
QImage sample() {
    QImage img(20, 10, QImage::Format_ARGB32);
    img.fill(qRgba(200, 30, 60, 160));
    return img;
}

// With no file name to go by, QImageReader judges by the content alone. It answers in lower case,
// such as "jpeg", and with an empty array when it recognises nothing.
QByteArray format_of(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    return QImageReader(&buf).format();
}

// One accepted PUT. The key is the request path, already percent-decoded by the server, without
// its leading slash.
struct StoredObject {
    std::string key;
    std::string content_type;
    std::string body;
};

// One POST to the legacy bed. The body is a discarded Json value when the request did not parse.
struct LegacyCall {
    Json body;
};

// One HTTPS server playing the storage service (PUT /<key>), the legacy bed
// (POST /api/upload.php) and an image host (GET /img/...).
class ImageBedServices : public ::testing::Test {
protected:
    // The routes are registered before the server starts, and the client is built afterwards
    // because it needs the fake's CA file. The handlers run on the server's threads, which is why
    // they touch the fixture's records under mu_.
    void SetUp() override {
        fake_.server().Put(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The check reads just the request and the constants, so it runs before the lock is
            // taken.
            std::string why = check_signature(req);
            std::lock_guard<std::mutex> lock(mu_);
            if (!why.empty()) {
                // The reason is kept as well as sent back, so a test can both assert on it and
                // print it when an upload fails unexpectedly.
                rejected_.push_back(why);
                res.status = 403;
                res.set_content("<?xml version='1.0' encoding='utf-8' ?><Error><Code>SignatureDoesNotMatch</Code>"
                                "<Message>" + why + "</Message></Error>",
                                "application/xml");
                return;
            }
            // "/smt/x.png" is stored as "smt/x.png", the form in which the tests compare keys.
            stored_.push_back({req.path.substr(1), req.get_header_value("Content-Type"), req.body});
            res.status = 200;
            res.set_header("ETag", "\"abc\"");
        });
        fake_.server().Post("/api/upload.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            // With exceptions turned off, a malformed body comes back as a discarded value and can
            // be answered with 400 below.
            auto body = Json::parse(req.body, nullptr, false);
            // Recorded before the body is judged, so a request answered with 400 still counts as a
            // call and shifts the indexes the tests use.
            legacy_.push_back({body});
            if (req.get_header_value("Content-Type") != "application/json" || body.is_discarded()) {
                res.status = 400;
                return;
            }
            // Queued replies are used up from the front, one per request. Once the queue is empty,
            // the default success below applies again.
            if (!legacy_replies_.empty()) {
                auto [status, reply] = legacy_replies_.front();
                legacy_replies_.erase(legacy_replies_.begin());
                res.status = status;
                res.set_content(reply, "application/json");
                return;
            }
            res.status = 200;
            res.set_content(Json{{"success", true},
                                 {"data", {{"image_url", "https://bed.test/i/1.jpg"}, {"file_size", 12}, {"border", true}}}}
                                .dump(),
                            "application/json");
        });
        fake_.server().Get(R"(/img/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            // Counted before the header check, so the number is of requests made and not of
            // pictures served. The path excludes the query string.
            ++host_hits_[req.path];
            // A client that sends no Referer, or an Accept header that does not begin with
            // image/webp, gets 400. A test expecting a picture would then fail.
            if (req.get_header_value("Referer").empty() || req.get_header_value("Accept").rfind("image/webp", 0) != 0) {
                res.status = 400;
                return;
            }
            if (req.path == "/img/missing.jpg") {
                res.status = 404;
            } else if (req.path == "/img/busy.jpg") {
                res.status = 503;
            } else if (req.path == "/img/empty.jpg") {
                // The status is success but no body is set, which lets a test tell "answered" from
                // "delivered a picture".
                res.status = 200;
            } else {
                res.status = 200;
                // The type sent says nothing about the picture, so the format the client reports
                // has to come from the bytes.
                res.set_content(host_image_, "application/octet-stream");
            }
        });
        fake_.start();
        http::ClientOptions opts;
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Retry pauses are noted rather than slept: the waits of 2 and 4 seconds take no real
        // time, and their exact values can be asserted.
        deps_.sleeper = [this](double s) {
            std::lock_guard<std::mutex> lock(mu_);
            waits_.push_back(s);
        };
    }

    // Recomputes the signature from what arrived and compares; empty when it holds.
    std::string check_signature(const httplib::Request& req) {
        auto fields = cos::parse_authorization(req.get_header_value("Authorization"));
        if (fields["q-sign-algorithm"] != "sha1") return "algorithm";
        if (fields["q-ak"] != kSecretId) return "access key";
        auto times = text::split(fields["q-key-time"], ";");
        // Demands exactly a start and an end, as in "100;200". The size is tested first, and the
        // lines below index times[0] and times[1] on the strength of it.
        if (times.size() != 2 || fields["q-sign-time"] != fields["q-key-time"]) return "key time";
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Both ends are inclusive: a window that starts or ends in the current second still holds.
        if (std::stoll(times[0]) > now || std::stoll(times[1]) < now) return "expired";
        cos::SignInput in;
        in.method = req.method;
        in.path = req.path;
        // The client's own list decides which headers enter the signature, but their values are
        // read from the request as received. A header altered after signing therefore gives a
        // different result.
        for (const auto& name : text::split(fields["q-header-list"], ";", true))
            in.headers.emplace_back(name, req.get_header_value(name.c_str()));
        // Because the client chooses the list, these three are required separately. The semicolons
        // around the list and the name make it a whole-name match: "host" is found in
        // ";content-type;host;" but not in ";x-host;".
        for (const char* must : {"host", "content-type", "content-md5"})
            if (!text::contains(";" + fields["q-header-list"] + ";", std::string(";") + must + ";"))
                return std::string("unsigned ") + must;
        // The signature input holds headers and no body. Comparing the signed digest header with
        // the body that arrived is what ties the two together.
        if (req.get_header_value("Content-MD5") != cos::md5_base64(req.body)) return "body digest";
        in.secret_id = kSecretId;
        in.secret_key = kSecretKey;
        // The window is taken from the request and not from the clock, since the signature depends
        // on it and a fresh window would never match.
        in.start_time = std::stoll(times[0]);
        in.end_time = std::stoll(times[1]);
        if (cos::sign(in).signature != fields["q-signature"]) return "signature";
        return {};
    }

    // The public domain differs from the endpoint, so a test can see that returned addresses are
    // built from the former while uploads go to the latter.
    Json storage_config(const std::string& folder = "smt") const {
        return Json{{"provider", "tencent_cos"},
                    {"timeout", 60},
                    {"tencent_cos",
                     {{"secret_id", kSecretId},
                      {"secret_key", kSecretKey},
                      {"region", "ap-guangzhou"},
                      {"bucket", "shop-1250000000"},
                      {"folder", folder},
                      {"name_prefix", "smt"},
                      {"public_domain", "https://img.shop.test"},
                      {"scheme", "https"},
                      {"endpoint", fake_.base_url()}}}};
    }
    // There is no tencent_cos section here. The tests confirm that this config leaves object
    // storage unused.
    Json legacy_config() const {
        return Json{{"provider", "legacy"}, {"timeout", 60}, {"upload_url", fake_.base_url() + "/api/upload.php"}};
    }

    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;
    std::mutex mu_;
    std::vector<StoredObject> stored_;
    std::vector<std::string> rejected_;
    std::vector<LegacyCall> legacy_;
    // Status and body pairs that a test queues for the next POST requests, in order.
    std::vector<std::pair<int, std::string>> legacy_replies_;
    std::map<std::string, int> host_hits_;
    std::vector<double> waits_;
    std::string host_image_;
    TempDir dir_;
};

}  // namespace

// One bed serves the whole sequence, so stored_ keeps growing. Early checks index it, later ones
// look at back(), and an upload added in between shifts the fixed indexes.
TEST_F(ImageBedServices, StorageUploadsAreSignedAndNamedByTheirRealFormat) {
    ImageBedAPI bed(std::nullopt, false, storage_config(), deps_);
    ASSERT_TRUE(bed.uses_object_storage());

    // A PNG saved under .jpg: same bytes, ".png" key, image/png.
    const std::string png = encode(sample(), "PNG");
    const auto png_file = dir_ / "main_1.jpg";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before the upload reads it.
    std::ofstream(png_file, std::ios::binary) << png;
    auto r = bed.upload_image(png_file.string());
    ASSERT_TRUE(r) << (rejected_.empty() ? "" : rejected_.back());
    ASSERT_EQ(stored_.size(), 1u);
    // The shape is folder, slash, name prefix, digits, eight lower-case hex digits and the real
    // extension, such as smt/smt_1700000000_0a1b2c3d.png.
    EXPECT_TRUE(text::regex_full_match(stored_[0].key, R"(smt/smt_\d+_[0-9a-f]{8}\.png)")) << stored_[0].key;
    EXPECT_EQ(stored_[0].content_type, "image/png");
    EXPECT_EQ(stored_[0].body, png);
    EXPECT_EQ((*r)["success"], true);
    EXPECT_EQ((*r)["image_url"], "https://img.shop.test/" + stored_[0].key);
    EXPECT_EQ((*r)["object_key"], stored_[0].key);
    // The reported name keeps the stem of the source file and takes the extension of the real
    // format, like the key.
    EXPECT_EQ((*r)["filename"], "main_1.png");
    EXPECT_EQ((*r)["file_size"], png.size());
    // On a non-const Json object, operator[] yields null for an absent key too, so these two lines
    // accept either a null value or no key.
    EXPECT_TRUE((*r)["expire_time"].is_null());
    EXPECT_TRUE((*r)["border"].is_null());

    // WebP becomes a JPEG with a .jpg key.
    const auto webp_file = dir_ / "pic.webp";
    std::ofstream(webp_file, std::ios::binary) << encode(sample(), "WEBP");
    ASSERT_TRUE(bed.upload_image(webp_file.string()));
    ASSERT_EQ(stored_.size(), 2u);
    EXPECT_TRUE(text::regex_full_match(stored_[1].key, R"(smt/smt_\d+_[0-9a-f]{8}\.jpg)")) << stored_[1].key;
    EXPECT_EQ(stored_[1].content_type, "image/jpeg");
    // Looks into the stored bytes, because a key and a type that say JPEG would not prove that the
    // picture was converted.
    EXPECT_EQ(format_of(stored_[1].body), "jpeg");

    // Videos keep their bytes and get their video type, whatever the case of the extension.
    const std::string video("\x00\x00\x00\x18" "ftypmp42 not really a movie", 31);
    const std::vector<std::pair<std::string, std::string>> videos = {
        {"slide.mp4", "video/mp4"}, {"CLIP.MOV", "video/quicktime"}, {"a.webm", "video/webm"}};
    for (const auto& [name, type] : videos) {
        std::ofstream(dir_ / name, std::ios::binary) << video;
        ASSERT_TRUE(bed.upload_image((dir_ / name).string())) << name;
        EXPECT_EQ(stored_.back().content_type, type) << name;
        // The comparison runs over the full length, including the zero bytes at the front, which a
        // C string would have cut off.
        EXPECT_EQ(stored_.back().body, video) << name;
    }
    // Holds for the last entry of the list, a.webm, so the order of the videos matters here.
    EXPECT_TRUE(text::regex_full_match(stored_.back().key, R"(smt/smt_\d+_[0-9a-f]{8}\.webm)"));

    // Bytes no decoder accepts: stored unchanged under their own name's type; no extension: .jpg.
    const std::string junk = "just some text, not an image";
    // Goes straight to the storage client with bytes and a name, without a file on disk.
    auto j = bed.cos()->upload_bytes(junk, "notes.txt");
    ASSERT_TRUE(j);
    EXPECT_EQ(stored_.back().content_type, "text/plain");
    EXPECT_EQ(stored_.back().body, junk);
    ASSERT_TRUE(bed.cos()->upload_bytes(junk, "README"));
    EXPECT_TRUE(text::regex_full_match(stored_.back().key, R"(smt/smt_\d+_[0-9a-f]{8}\.jpg)"));
    // Extension and type part ways here: the key falls back to .jpg, while the type stays generic
    // instead of claiming a JPEG.
    EXPECT_EQ(stored_.back().content_type, "application/octet-stream");

    // A PDF given as a data URI keeps its bytes and type.
    const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n%%EOF";
    // The bytes above 0x7F in the PDF would show up any text conversion between decoding and
    // uploading.
    auto p = bed._upload_base64("data:application/pdf;base64," + base64_encode(pdf), "Product_Specification.pdf");
    ASSERT_TRUE(p);
    EXPECT_EQ(stored_.back().content_type, "application/pdf");
    EXPECT_EQ(stored_.back().body, pdf);
    EXPECT_TRUE(text::regex_full_match(stored_.back().key, R"(smt/smt_\d+_[0-9a-f]{8}\.pdf)"));

    // Every upload gets a new key, so the same file twice gives two URLs.
    auto again = bed.upload_image(png_file.string());
    ASSERT_TRUE(again);
    // The bytes and the file name are the same, so the difference has to come from the generated
    // part of the key.
    EXPECT_NE((*again)["image_url"], (*r)["image_url"]);

    // A folder with blanks and non-ASCII characters: the request path and the public URL are
    // percent-encoded, the signature covers the key as stored.
    ImageBedAPI odd(std::nullopt, false, storage_config("店铺 a+b"), deps_);
    // A second client on the same deps_ and server, so its upload lands in the same stored_ list.
    auto o = odd.cos()->upload_bytes(png, "x.png");
    ASSERT_TRUE(o) << (rejected_.empty() ? "" : rejected_.back());
    EXPECT_TRUE(text::regex_full_match(stored_.back().key, R"(店铺 a\+b/smt_\d+_[0-9a-f]{8}\.png)")) << stored_.back().key;
    // Each UTF-8 byte is escaped, so 店 becomes %E5%BA%97. The blank becomes %20 and the plus %2B,
    // while the slash between folder and name stays as it is.
    EXPECT_TRUE(text::regex_full_match((*o)["image_url"].get<std::string>(),
                                       R"(https://img\.shop\.test/%E5%BA%97%E9%93%BA%20a%2Bb/smt_\d+_[0-9a-f]{8}\.png)"))
        << (*o)["image_url"];
    // Covers the whole test: no upload above was refused, not even one that a later attempt might
    // have made good.
    EXPECT_TRUE(rejected_.empty());
}

TEST_F(ImageBedServices, StorageFailuresGiveNothing) {
    ImageBedAPI bed(std::nullopt, false, storage_config("/"), deps_);
    EXPECT_FALSE(bed.cos()->upload_bytes("", "a.jpg"));
    EXPECT_FALSE(bed._upload_base64("data:image/png,AAAA", "a.png"));  // no "base64," marker
    EXPECT_FALSE(bed._upload_base64("AAAAA", "a.png"));                // not Base64
    EXPECT_FALSE(bed.upload_image("ftp://example.test/a.png"));       // neither a file nor a URL
    EXPECT_FALSE(bed.upload_image(dir_.path().string()));             // a folder
    // One check for all five calls above: each gave up without storing anything.
    EXPECT_TRUE(stored_.empty());

    // A folder setting of "/" means keys without a folder.
    ASSERT_TRUE(bed.cos()->upload_bytes("abc", "x.bin"));
    // The match is on the full key, so a leftover leading slash or an empty folder segment would
    // fail it.
    EXPECT_TRUE(text::regex_full_match(stored_.back().key, R"(smt_\d+_[0-9a-f]{8}\.bin)")) << stored_.back().key;

    // A wrong key pair: the service refuses the signature, the upload gives nothing.
    Json wrong = storage_config();
    // Just the key changes. The secret id still matches, so the request passes the earlier checks
    // and fails at the final comparison, which is the reason expected below.
    wrong["tencent_cos"]["secret_key"] = "not-the-key";
    ImageBedAPI bad(std::nullopt, false, wrong, deps_);
    EXPECT_FALSE(bad.cos()->upload_bytes("abc", "x.bin"));
    // Exactly one refusal, so a 403 from the store is not retried.
    ASSERT_EQ(rejected_.size(), 1u);
    EXPECT_EQ(rejected_[0], "signature");
}

TEST_F(ImageBedServices, LegacyBedSendsPdfBareAndImagesAsDataUris) {
    ImageBedAPI bed(std::nullopt, false, legacy_config(), deps_);
    ASSERT_FALSE(bed.uses_object_storage());

    const std::string pdf_b64 = base64_encode("%PDF-1.4 product sheet");
    // The line break after eight characters has to be gone from what is sent, since the body is
    // compared with the unbroken text.
    auto p = bed._upload_base64(pdf_b64.substr(0, 8) + "\n" + pdf_b64.substr(8), "sheet.pdf");
    ASSERT_TRUE(p);
    ASSERT_EQ(legacy_.size(), 1u);
    // Comparing the whole object also fails on an extra key, which is how the absence of "border"
    // is proved.
    EXPECT_EQ(legacy_[0].body, (Json{{"image", pdf_b64}}));  // no data URI, no border
    EXPECT_EQ((*p)["image_url"], "https://bed.test/i/1.jpg");
    EXPECT_EQ((*p)["filename"], "sheet.pdf");
    // The default reply carries no expire_time, so the client fills in this placeholder. The
    // border value is the one from the reply.
    EXPECT_EQ((*p)["expire_time"], "未知");
    EXPECT_EQ((*p)["border"], true);
    EXPECT_FALSE(p->contains("object_key"));

    // An image: aligned, then a data URI with border true ...
    const std::string png = encode(sample(), "PNG");
    // The name says .jpg but the bytes are a PNG. The data URI has to name the real format, and
    // the bytes have to arrive unchanged.
    ASSERT_TRUE(bed._upload_base64(base64_encode(png), "shot.jpg"));
    EXPECT_EQ(legacy_[1].body["image"], "data:image/png;base64," + base64_encode(png));
    EXPECT_EQ(legacy_[1].body["border"], true);
    // ... or false when borders are turned off.
    bed.border_disabled = true;
    ASSERT_TRUE(bed._upload_base64(base64_encode(png), "shot.png"));
    EXPECT_EQ(legacy_[2].body["border"], false);

    // Replies: success false, a server error and a body that is not JSON give nothing.
    legacy_replies_ = {{200, R"({"success":false,"message":"too large"})"},
                       {500, "boom"},
                       {200, "<html>"},
                       {201, R"({"success":true,"data":{"image_url":"https://bed.test/i/2.png","expire_time":"2099-01-01"}})"}};
    // The three calls take one queued reply each. A retry inside any of them would use up the next
    // one, so the success at the end also shows that failed uploads are not repeated.
    EXPECT_FALSE(bed._upload_base64(base64_encode(png), "a.png"));
    EXPECT_FALSE(bed._upload_base64(base64_encode(png), "a.png"));
    EXPECT_FALSE(bed._upload_base64(base64_encode(png), "a.png"));
    // This reply has status 201, so success is not tied to 200 alone.
    auto ok = bed._upload_base64(base64_encode(png), "a.png");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["expire_time"], "2099-01-01");
    EXPECT_TRUE((*ok)["border"].is_null());
}

TEST_F(ImageBedServices, LegacyBedIsOnlySpokenToOverHttps) {
    Json cfg = legacy_config();
    // Port and path are those of the working config, and the scheme is plain http.
    cfg["upload_url"] = "http://127.0.0.1:" + std::to_string(fake_.port()) + "/api/upload.php";
    ImageBedAPI bed(std::nullopt, false, cfg, deps_);
    EXPECT_FALSE(bed._upload_base64(base64_encode("%PDF"), "a.pdf"));
    EXPECT_TRUE(legacy_.empty());
}

TEST_F(ImageBedServices, UrlSourcesAreRetriedOnServerErrorsOnly) {
    ImageBedAPI bed(std::nullopt, false, legacy_config(), deps_);

    // 404: one try, no wait.
    EXPECT_FALSE(bed.upload_image(fake_.base_url() + "/img/missing.jpg"));
    EXPECT_EQ(host_hits_["/img/missing.jpg"], 1);
    EXPECT_TRUE(waits_.empty());

    // 503 three times: waits of 2 and 4 seconds, then nothing.
    EXPECT_FALSE(bed.upload_image(fake_.base_url() + "/img/busy.jpg"));
    // Three attempts but two waits: there is no pause after the last failure.
    EXPECT_EQ(host_hits_["/img/busy.jpg"], 3);
    EXPECT_EQ(waits_, (std::vector<double>{2, 4}));

    // An empty body counts as a failed attempt too.
    waits_.clear();
    // The second argument is the number of attempts. Two attempts leave room for a single wait of
    // 2 seconds.
    EXPECT_FALSE(bed._upload_from_url(fake_.base_url() + "/img/empty.jpg", 2));
    EXPECT_EQ(host_hits_["/img/empty.jpg"], 2);
    EXPECT_EQ(waits_, (std::vector<double>{2}));

    // A last segment without a dot is named image.jpg, then aligned to the real format.
    waits_.clear();
    host_image_ = encode(sample(), "PNG");
    auto r = bed.upload_image(fake_.base_url() + "/img/photo?size=big");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["filename"], "image.png");
    // The picture is passed on byte for byte, under the type found in its content.
    EXPECT_EQ(legacy_.back().body["image"], "data:image/png;base64," + base64_encode(host_image_));
    EXPECT_TRUE(waits_.empty());

    // Nobody listening: connection errors, retried with the same waits.
    waits_.clear();
    EXPECT_FALSE(bed.upload_image("https://127.0.0.1:1/img/a.jpg"));
    EXPECT_EQ(waits_, (std::vector<double>{2, 4}));
}
