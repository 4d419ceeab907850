// The image processor against a fake HTTPS image host and a fake legacy image bed on
// 127.0.0.1: Referer rotation, retries and their waits, cache files, uploads, and the supplier
// detail HTML stitched in groups.
#include "fakes/fake_server.h"
#include "foundation/diag_log.h"
#include "services/image_bed.h"
#include "services/image_download.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <QBuffer>
#include <QByteArray>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs ImageProcessor's downloads, uploads, grids and detail-HTML merge against a local HTTPS
// server that is both image host and legacy bed. The request path decides how the host behaves,
// and the fixture records each GET with its headers, the size of each uploaded picture and each
// requested pause. Tests set bed_status_ or bed_url_ to make the bed fail, then compare the
// records with the exact number and order of requests. The processor gets a cache folder inside
// the test's temporary directory, so what a download leaves behind can be counted.
std::string png_bytes(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// One GET as it arrived. It is recorded before the answer is chosen, so refused requests are
// included.
struct Hit {
    std::string path;
    std::string referer;  // "<none>" when absent
    std::string user_agent, accept, accept_language;
};

class ImageHost : public ::testing::Test {
protected:
    // One catch-all GET route picks its behaviour by path, from the first branch that matches. The
    // server has to be running before the processor is built, because the bed address in its
    // config contains the server's base URL.
    void SetUp() override {
        auto& s = fake_.server();
        s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The marker separates a request without the header from one with an empty value,
            // which get_header_value alone would report alike.
            const std::string ref = req.has_header("Referer") ? req.get_header_value("Referer") : "<none>";
            {
                // The lock ends with this block, before the answer is prepared. /slow.jpg can
                // sleep for seconds, and holding the lock would block hits() and the other
                // handlers meanwhile.
                std::lock_guard<std::mutex> lock(mu_);
                hits_.push_back({req.path, ref, req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                                 req.get_header_value("Accept-Language")});
            }
            const std::string& p = req.path;
            // Just one Referer is accepted, so a client that starts with another has to move on
            // after the 403.
            if (p.rfind("/ref/", 0) == 0) {
                if (ref == "https://www.1688.com/") res.set_content(picture_, "image/png");
                else res.status = 403;
            } else if (p.rfind("/always403/", 0) == 0) {
                res.status = 403;
            } else if (p == "/missing.jpg") {
                res.status = 404;
            } else if (p == "/busy.jpg") {
                res.status = 503;
            } else if (p == "/empty.jpg") {
                res.status = 200;
            } else if (p.rfind("/file_download/", 0) == 0) {
                // The reverse of /ref/: any Referer is refused, and the picture comes only when
                // the header is left out.
                if (ref == "<none>") res.set_content(picture_, "image/png");
                else res.status = 403;
            } else if (p == "/slow.jpg") {
                // At most 300 naps of 10 ms, about 3 seconds. The flag is looked at between naps
                // so that the handler leaves soon after the test ends.
                for (int i = 0; i < 300 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                res.set_content(picture_, "image/png");
            } else if (p == "/huge.jpg") {
                // Declares 60 MB; sends zeros until the client hangs up.
                res.set_content_provider(60ull << 20, "image/jpeg", [](size_t, size_t length, httplib::DataSink& sink) {
                    // Sends at most 64 KiB per call, so the declared 60 MB is never held in
                    // memory.
                    const std::string zeros(std::min<size_t>(length, 65536), '\0');
                    return sink.write(zeros.data(), zeros.size());
                });
            } else if (p.rfind("/img/", 0) == 0) {
                // /img/<n>.png: 300 wide, 100 + 10 n high.
                const int n = std::atoi(p.substr(5).c_str());
                // For "/img/3.png" atoi reads 3 and stops at the dot, which gives a picture of 300
                // x 130. Each number has its own height, so a strip's height shows which pictures
                // went into it.
                res.set_content(png_bytes(300, 100 + 10 * n, QColor(20 * n, 100, 200)), "image/png");
            } else {
                res.status = 404;
            }
        });
        s.Post("/api/upload.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            const Json body = Json::parse(req.body, nullptr, false);
            // A body that is not a JSON object yields an empty string, and the upload is then
            // recorded with an empty size.
            const std::string image = body.is_object() ? json::get_string(body, "image") : "";
            const auto comma = image.find("base64,");
            QImage decoded;
            if (comma != std::string::npos) {
                // 7 is the length of "base64,", so decoding starts right after the marker.
                const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(image.substr(comma + 7)));
                decoded = QImage::fromData(raw);
            }
            // Recorded before the status is chosen, so uploads that the bed answers with an error
            // count too.
            uploads_.push_back(decoded.size());
            if (bed_status_ != 200) {
                res.status = bed_status_;
                return;
            }
            // The number is taken after the push, so the first upload gets up1.jpg. The address
            // thus tells the order of uploads, unless a test has set a fixed bed_url_.
            const std::string url = bed_url_.empty() ? "https://bed.test/up" + std::to_string(uploads_.size()) + ".jpg" : bed_url_;
            res.set_content(Json{{"success", true}, {"data", {{"image_url", url}}}}.dump(), "application/json");
        });
        fake_.start();
        http::ClientOptions opts;
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Pauses are noted and return at once. Tests check the values without spending the time.
        deps_.sleeper = [this](double s) {
            std::lock_guard<std::mutex> lock(mu_);
            waits_.push_back(s);
        };
        proc_ = std::make_unique<ImageProcessor>((dir_ / "cache").string(), bed_config(), deps_);
    }
    // Releases a /slow.jpg handler that is still napping, before the fixture and its server are
    // destroyed.
    void TearDown() override { stopping_ = true; }

    Json bed_config() const {
        return Json{{"provider", "legacy"}, {"timeout", 10}, {"upload_url", fake_.base_url() + "/api/upload.php"}};
    }
    std::string url(const std::string& path) const { return fake_.base_url() + path; }
    // Returns a copy made under the lock, so a caller can look through it while requests are still
    // arriving. The stop checks further down do that.
    std::vector<Hit> hits() {
        std::lock_guard<std::mutex> lock(mu_);
        return hits_;
    }
    std::vector<double> waits() {
        std::lock_guard<std::mutex> lock(mu_);
        return waits_;
    }
    // Counts every entry in the folder, unfinished ".part" files included, so zero means that
    // nothing at all was left.
    size_t cache_files() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(proc_->cache_dir)) ++n;
        return n;
    }

    TempDir dir_;
    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;
    std::unique_ptr<ImageProcessor> proc_;
    // The same bytes are served and later compared with the saved file, so any change on the way
    // shows.
    const std::string picture_ = png_bytes(40, 30, Qt::red);
    std::mutex mu_;
    std::vector<Hit> hits_;
    std::vector<double> waits_;
    std::vector<QSize> uploads_;
    int bed_status_ = 200;
    std::string bed_url_;
    // Atomic because the test thread sets it while a server thread polls it without the lock.
    std::atomic<bool> stopping_{false};
};

// Binary mode prevents line-end translation, which would alter picture bytes on Windows.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ImageHost, RefererIsRotatedOn403AndTheFileLandsInTheCache) {
    const std::string u = url("/ref/1688.com/pic.png");
    auto path = proc_->download_image(u);
    ASSERT_TRUE(path.has_value());
    // The name is a function of the address, so the test can predict it.
    EXPECT_EQ(fs::path(*path), proc_->cache_dir / download_cache_file_name(u));
    EXPECT_EQ(read_all(*path), picture_);
    const auto h = hits();
    // Two requests: the first candidate is refused with 403, the second gets the picture.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].referer, "https://detail.1688.com/");
    EXPECT_EQ(h[1].referer, "https://www.1688.com/");
    EXPECT_EQ(h[1].user_agent.rfind("Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 0), 0u);
    EXPECT_EQ(h[1].accept, "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
    EXPECT_EQ(h[1].accept_language, "zh-CN,zh;q=0.9");
    // Moving to the next Referer belongs to the same attempt and costs no pause.
    EXPECT_TRUE(waits().empty());

    // A protocol-relative address is fetched over https; the same URL maps to the same file.
    const std::string relative = u.substr(std::string("https:").size());
    // Cutting off "https:" leaves an address that starts with "//". Getting the same path back
    // shows that it is completed before the file name is derived.
    EXPECT_EQ(proc_->download_image(relative), path);
    // A target path named by the caller is used instead.
    auto named = proc_->download_image(u, dir_ / "sub" / "mine.png");
    // Nothing in the test creates "sub", so the download has to make the folder.
    ASSERT_TRUE(named);
    EXPECT_EQ(read_all(*named), picture_);
}

TEST_F(ImageHost, RetriesFollowTheStatus) {
    // 403 for every candidate: three attempts through the whole list, pauses of 2 s and 4 s.
    EXPECT_FALSE(proc_->download_image(url("/always403/1688.com/x.jpg")));
    // Nine is three attempts times the three Referer candidates for this address.
    EXPECT_EQ(hits().size(), 9u);
    EXPECT_EQ(waits(), (std::vector<double>{2, 4}));

    // 404: one attempt (the first candidate only), no pause.
    hits_.clear(), waits_.clear();
    // The records can be cleared without the lock here, as the previous call has returned and no
    // request is under way.
    EXPECT_FALSE(proc_->download_image(url("/missing.jpg")));
    EXPECT_EQ(hits().size(), 1u);
    EXPECT_TRUE(waits().empty());

    // 503: three attempts.
    hits_.clear(), waits_.clear();
    EXPECT_FALSE(proc_->download_image(url("/busy.jpg")));
    // One request per attempt: a 503 does not lead to another Referer, just to the next attempt.
    EXPECT_EQ(hits().size(), 3u);
    EXPECT_EQ(waits(), (std::vector<double>{2, 4}));

    // An empty body: three attempts without pauses, and no empty file left behind.
    hits_.clear(), waits_.clear();
    EXPECT_FALSE(proc_->download_image(url("/empty.jpg")));
    EXPECT_EQ(hits().size(), 3u);
    EXPECT_TRUE(waits().empty());
    // The count would also reveal a partial file that was never renamed.
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(ImageHost, WorkflowFilesEndWithoutAReferer) {
    auto path = proc_->download_image(url("/file_download/result.png"));
    ASSERT_TRUE(path);
    const auto h = hits();
    // The request without a Referer comes last in the list, after the site's own address has been
    // refused.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].referer, "https://www.coze.cn/");
    EXPECT_EQ(h[1].referer, "<none>");
}

TEST_F(ImageHost, LocalPathsAndDataUris) {
    const auto local = test::write_png(test::solid(10, 10, Qt::blue), dir_ / "local.png");
    // An existing file is used where it lies: the result is its absolute path and not a copy in
    // the cache.
    EXPECT_EQ(proc_->download_image(local.string()), fs::absolute(local).string());
    // Addresses from pages go through download_web_image, which never takes a file path.
    EXPECT_FALSE(proc_->download_web_image(local.string()));
    EXPECT_FALSE(proc_->download_web_image("file://" + local.string()));
    EXPECT_FALSE(proc_->download_image("data:image/png;base64,iVBORw0KGgo="));
    EXPECT_FALSE(proc_->download_image((dir_ / "nope.png").string()));
    EXPECT_FALSE(proc_->download_image(""));
    // None of the calls above reached the server, so each was settled from the address alone.
    EXPECT_TRUE(hits().empty());
    EXPECT_EQ(cache_files(), 0u);  // nothing copied
}

TEST_F(ImageHost, BatchDownloadSkipsFailures) {
    const auto paths = proc_->download_images({url("/img/1.png"), url("/missing.jpg"), url("/img/3.png")});
    // The result is shorter than the input and keeps its order. Position 1 holds picture 3, so
    // callers cannot match results to addresses by index.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(fs::path(paths[0]).filename(), download_cache_file_name(url("/img/1.png")));
    EXPECT_EQ(fs::path(paths[1]).filename(), download_cache_file_name(url("/img/3.png")));
}

TEST_F(ImageHost, NetworkFailuresWaitTwoAndFourSeconds) {
    // Nobody listens: connection errors.
    int closed_port;
    {
        // Started to obtain a port that was free a moment ago, then destroyed at the end of the
        // block so that nothing listens there.
        FakeServer gone;
        gone.start();
        closed_port = gone.port();
    }
    EXPECT_FALSE(proc_->download_image("http://127.0.0.1:" + std::to_string(closed_port) + "/x.jpg"));
    EXPECT_EQ(waits(), (std::vector<double>{2, 4}));

    // A host that stops sending: read time-outs.
    waits_.clear(), hits_.clear();
    // Far below the roughly 3 seconds /slow.jpg takes, so each attempt times out before the
    // picture is sent.
    proc_->download_read_timeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(proc_->download_image(url("/slow.jpg")));
    EXPECT_EQ(waits(), (std::vector<double>{2, 4}));
    EXPECT_EQ(hits().size(), 3u);
    // Three time-outs of 200 ms come to about 0.6 seconds, because the pauses of 2 and 4 seconds
    // are not slept. The limit leaves ample slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(ImageHost, OversizedDownloadsStopAtTheCapWithoutRetries) {
    EXPECT_FALSE(proc_->download_image(url("/huge.jpg")));
    // A download over the cap is final. A second try would fetch the same data again.
    EXPECT_EQ(hits().size(), 1u);
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(cache_files(), 0u);

    // The image bed's URL upload: the same cap, no retry, nothing uploaded.
    EXPECT_FALSE(proc_->imagebed->_upload_from_url(url("/huge.jpg")));
    // The count carries on from the one above, so 2 means a single request by the bed.
    EXPECT_EQ(hits().size(), 2u);
    EXPECT_TRUE(waits().empty());
    EXPECT_TRUE(uploads_.empty());
}

TEST_F(ImageHost, UploadsAcceptOnlyHttpAddresses) {
    const auto a = test::write_png(test::solid(20, 20, Qt::red), dir_ / "a.png");
    // up1 because this is the first upload the fake bed has recorded.
    EXPECT_EQ(proc_->upload_local_image(a.string()), "https://bed.test/up1.jpg");
    EXPECT_FALSE(proc_->upload_local_image((dir_ / "missing.png").string()));
    EXPECT_EQ(uploads_.size(), 1u);  // a missing file is never sent

    // The bed still reports success, but the address it returns is not a web address, so the
    // result has to be dropped.
    bed_url_ = "file:///C:/bed/a.jpg";
    EXPECT_FALSE(proc_->upload_local_image(a.string()));
    bed_url_.clear();
    bed_status_ = 500;
    EXPECT_FALSE(proc_->upload_local_image(a.string()));
    bed_status_ = 200;

    const auto urls = proc_->upload_images_batch({a.string(), (dir_ / "missing.png").string(), a.string()});
    // Failures are left out and hold no place: three inputs, two addresses.
    EXPECT_EQ(urls.size(), 2u);
}

TEST_F(ImageHost, GridUploadFallsBackToTheLocalFile) {
    std::vector<std::string> cells;
    for (int i = 0; i < 4; ++i)
        cells.push_back(test::write_png(test::solid(60, 60, Qt::gray), dir_ / ("g" + std::to_string(i) + ".png")).string());
    auto url_result = proc_->create_grid_image(cells);
    ASSERT_TRUE(url_result);
    EXPECT_EQ(url_result->rfind("https://bed.test/", 0), 0u);
    // The canvas is 1000 x 1000 although the four cells are 60 x 60 each, so the size does not
    // follow from the cells.
    EXPECT_EQ(uploads_.back(), QSize(1000, 1000));
    bed_status_ = 503;
    auto local = proc_->create_grid_image(cells);
    ASSERT_TRUE(local);
    // A web address would not exist as a file, so this shows that the result is a local path.
    EXPECT_TRUE(fs::exists(*local));

    // A "successful" record without a web address is a failed upload for both grids.
    bed_status_ = 200;
    bed_url_ = "file:///C:/bed/grid.jpg";
    auto plain = proc_->create_grid_image(cells);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(fs::exists(*plain)) << *plain;
    // The second grid method has to treat the unusable address the same way as the first.
    auto enhanced = proc_->create_grid_image_enhanced(cells, std::nullopt, true);
    ASSERT_TRUE(enhanced);
    EXPECT_TRUE(fs::exists(*enhanced)) << *enhanced;
}

// ---- detail HTML in groups ----

std::string detail_html(const std::function<std::string(int)>& src) {
    // Each picture follows its own numbered paragraph, so the test can tell from the text which
    // stretches of HTML survived the merge.
    std::string html = "<div>head</div>";
    for (int i = 0; i < 7; ++i) html += "<p>before-" + std::to_string(i) + "</p>\n<img src=\"" + src(i) + "\" alt=\"" + std::to_string(i) + "\">";
    return html + "<div>tail</div>";
}

// The search resumes one character after each hit, so overlapping matches would count as well.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST_F(ImageHost, SevenDetailImagesBecomeThreeStitchedGroups) {
    const std::string html = detail_html([&](int i) { return url("/img/" + std::to_string(i) + ".png"); });
    // Seven pictures in threes make the groups 0-2, 3-5 and 6.
    auto [out, groups] = proc_->merge_1688_detail_html_stitch_groups(html, 3);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(count(*out, "<img"), 3u);
    // Groups are handled from the last: its strip is the first upload.
    const std::string tag = "\" style=\"display: block;width: 100.0%;height: auto;\" />";
    // The text before a group's first picture stays, and the next paragraph left after the strip
    // is before-3. The first group was uploaded last, hence up3.
    EXPECT_NE(out->find("<p>before-0</p>\n<img src=\"https://bed.test/up3.jpg" + tag + "<p>before-3</p>"), std::string::npos)
        << *out;
    EXPECT_NE(out->find("<img src=\"https://bed.test/up2.jpg" + tag + "<p>before-6</p>"), std::string::npos);
    EXPECT_NE(out->find("<img src=\"https://bed.test/up1.jpg" + tag + "<div>tail</div>"), std::string::npos);
    // What stood between a group's pictures went with them.
    for (int gone : {1, 2, 4, 5}) EXPECT_EQ(out->find("before-" + std::to_string(gone)), std::string::npos) << gone;
    EXPECT_EQ(out->rfind("<div>head</div>", 0), 0u);
    // Strips: 300 wide, heights summed (100 + 10 n each).
    ASSERT_EQ(uploads_.size(), 3u);
    // Picture 6 alone: 100 + 60 = 160. The others add up to 420 for pictures 3 to 5 and 330 for
    // pictures 0 to 2.
    EXPECT_EQ(uploads_[0], QSize(300, 160));
    EXPECT_EQ(uploads_[1], QSize(300, 130 + 140 + 150));
    EXPECT_EQ(uploads_[2], QSize(300, 100 + 110 + 120));

    // A group size below 1 means 3.
    uploads_.clear();
    auto [again, n] = proc_->merge_1688_detail_html_stitch_groups(html, 0);
    // Three groups again. A size taken literally as 1 would have given seven.
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(again.has_value());
}

// A stop is heard between requests: in the pause before a retry, and in the detail merge while
// a picture arrives or once it has arrived (before the strip is made and uploaded); nothing more
// is fetched or uploaded, and the diagnostic log tells the stop with no failure line and no
// upload begun. Without a stop the merge goes through.
TEST_F(ImageHost, AStopEndsDownloadsAndTheDetailMergeBetweenRequests) {
    const std::string html = detail_html([&](int i) { return url("/img/" + std::to_string(i) + ".png"); });
    // A picture whole in the cache (a download still under way is a ".part" file).
    auto a_picture_arrived = [this] {
        // Looks at the folder and not at the request log, so it becomes true later than hits()
        // does: once a finished file is there.
        for (const auto& e : fs::directory_iterator(proc_->cache_dir))
            if (e.path().extension() != ".part") return true;
        return false;
    };
    auto merge = [&] { return proc_->merge_1688_detail_html_stitch_groups(html, 3).first.has_value(); };
    // Each case pairs a stop condition with an operation and the traffic it may cause. The
    // conditions read the fixture's live records, so they turn true in the middle of the run.
    struct Case {
        const char* name;
        std::function<bool()> stop;
        std::function<bool()> run;  // whether the operation succeeded
        size_t hits;
        std::vector<double> waits;
        size_t uploads;
        const char* diag_line;
        std::vector<std::string> not_in_diag;
    };
    const Case cases[] = {
        {"the pause after a busy answer", [this] { return !waits().empty(); },
         [&] { return proc_->download_image(url("/busy.jpg")).has_value(); }, 1, {0.5}, 0, "⏹️ 下载图片已停止: ",
         {"❌"}},
        // Groups go from the last: the lone picture 6 is the first fetched.
        {"while the merge's picture arrives", [this] { return !hits().empty(); }, merge, 1, {}, 0,
         "⏹️ 详情图拼接已停止", {"❌", "上传本地图片"}},
        {"once the merge's picture has arrived", a_picture_arrived, merge, 1, {}, 0, "⏹️ 详情图拼接已停止",
         {"❌", "上传本地图片"}},
        {"no stop", [] { return false; }, merge, 7, {}, 3, "✅ 1688 详情图已按每 3 张拼接上传，共 3 组", {"❌"}},
    };
    // The log target is shared by the whole process, so the old one is remembered and put back
    // after each run.
    const fs::path diag_before = diag::log_file();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Stop conditions fire on non-empty records, so entries left from the case before
            // would stop the next run before its first request.
            std::lock_guard<std::mutex> lock(mu_);
            hits_.clear(), waits_.clear(), uploads_.clear();
        }
        // A picture left in the cache would likewise make a_picture_arrived true from the start.
        for (const auto& e : fs::directory_iterator(proc_->cache_dir)) fs::remove(e.path());
        const fs::path diag_file = dir_ / "diag.log";
        fs::remove(diag_file);
        diag::set_log_file(diag_file);
        proc_->set_stop_check(c.stop);
        // The number of uploads doubles as the expected outcome: the stopped cases have 0 and
        // fail, the unstopped one has 3 and succeeds.
        EXPECT_EQ(c.run(), c.uploads > 0);
        diag::set_log_file(diag_before);
        EXPECT_EQ(hits().size(), c.hits);
        // With a stop check set, the first wait is 0.5 seconds instead of the full 2 seen in the
        // other tests, so the check is heard within the pause and not after it.
        EXPECT_EQ(waits(), c.waits);
        {
            std::lock_guard<std::mutex> lock(mu_);
            EXPECT_EQ(uploads_.size(), c.uploads);
        }
        std::ifstream in(diag_file);
        // The extra parentheses keep the compiler from reading this line as a function
        // declaration.
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(c.diag_line), std::string::npos) << log;
        for (const auto& line : c.not_in_diag) EXPECT_EQ(log.find(line), std::string::npos) << line << " in " << log;
    }
}

TEST_F(ImageHost, DetailGroupsFailWholeOnAnyBadPicture) {
    // A src naming a file on this computer is never read: the whole operation fails.
    const auto local = test::write_png(test::solid(300, 100, Qt::red), dir_ / "secret.png");
    // Picture 5 sits in the middle group, so the good pictures around it must not lead to a partly
    // merged result.
    const std::string with_file =
        detail_html([&](int i) { return i == 5 ? local.string() : url("/img/" + std::to_string(i) + ".png"); });
    auto [out, n] = proc_->merge_1688_detail_html_stitch_groups(with_file, 3);
    EXPECT_FALSE(out.has_value());
    // -1 marks a failure, as distinct from 0 for HTML without pictures.
    EXPECT_EQ(n, -1);
    const std::string with_uri = detail_html([&](int i) {
        return i == 0 ? std::string("data:image/png;base64,iVBORw0KGgo=") : url("/img/" + std::to_string(i) + ".png");
    });
    // This time the bad source is picture 0, which belongs to the group handled last.
    EXPECT_EQ(proc_->merge_1688_detail_html_stitch_groups(with_uri, 3).second, -1);
    // Covers both merges: whatever was requested was one of the ordinary pictures.
    for (const auto& h : hits()) EXPECT_EQ(h.path.rfind("/img/", 0), 0u);

    // A failing upload fails it too; no picture at all leaves the HTML as it was.
    bed_status_ = 500;
    const std::string good = detail_html([&](int i) { return url("/img/" + std::to_string(i) + ".png"); });
    EXPECT_EQ(proc_->merge_1688_detail_html_stitch_groups(good, 3).second, -1);
    auto [same, zero] = proc_->merge_1688_detail_html_stitch_groups("<p>text only</p>", 3);
    // With nothing to merge, the HTML comes back unchanged along with a count of 0, so callers can
    // treat it as a success.
    EXPECT_EQ(same, std::optional<std::string>("<p>text only</p>"));
    EXPECT_EQ(zero, 0);
}

}  // namespace
