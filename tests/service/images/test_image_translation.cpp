// Image translation against a fake translation service and the fake image bed (both HTTPS with
// their own test CAs) and a scripted OCR: the OCR pre-check of main images, the request options,
// local files made public, the detail pipeline (banners, grids, keywords, re-hosting) and the
// plain detail translation (repeats, no change, unsafe translations, non-web sources).
#include "fakes/fake_image_bed.h"
#include "fakes/fake_server.h"
#include "foundation/automation_aborted.h"
#include "fakes/fake_translate_service.h"
#include "images/image_module.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace quorrel;
using namespace quorrel::images;
namespace fs = std::filesystem;

namespace {

const std::string kChinese = "纯棉短袖 新款";

class ImageTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        http::ClientOptions opts;
        opts.ca_bundle = bed_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        deps_.sleeper = [](double) {};
        ip_ = std::make_unique<services::ImageProcessor>((cache_.path() / "cache").string(), bed_.config(), deps_);
        tr_.set_rule([](const std::string& u) { return std::optional<std::string>(u + "?lang=en"); });
    }

    Json base_config() const {
        return {{"xiangji_image_translate_enabled", true},
                {"xiangji_translate_main_images", true},
                {"xiangji_translate_detail_images", true},
                {"xiangji_api_base", tr_.base_url()}};
    }

    struct Rig {
        std::unique_ptr<engine::test::TestEngine> t;
        std::unique_ptr<ImageModule> m;
        ImageTranslator& tr() { return m->translator(); }
        bool logged(const std::string& line) { return (*t)->get_run_log_text().find(line) != std::string::npos; }
    };

    // ocr_texts: what the OCR finds per URL; none: OCR unavailable.
    Rig rig(Json config, std::optional<services::UrlTextMap> ocr_texts = std::nullopt) {
        Rig r;
        r.t = std::make_unique<engine::test::TestEngine>(std::move(config));
        (**r.t).is_running = true;  // steps run inside a run; a stop ends their service calls
        (**r.t).image_processor = std::make_shared<test::ProcessorHolder>(ip_.get());
        (**r.t)._main_images_local_root = root_.path();
        r.m = std::make_unique<ImageModule>(**r.t);
        auto& d = r.m->detail();
        d.xiangji_account = tr_.account();
        d.bed_domain = bed_.base_url().substr(std::string("https://").size());
        const bool available = ocr_texts.has_value();
        d.ocr.available = [available] { return available; };
        d.ocr.batch = [this, texts = ocr_texts.value_or(services::UrlTextMap{})](const std::vector<std::string>& urls) {
            ocr_sent_.push_back(urls);
            return texts;
        };
        r.m->translator().xiangji_deps = tr_.deps();
        return r;
    }

    std::string bed_img(const std::string& name) const { return bed_.base_url() + "/img/" + name; }

    test::FakeImageBed bed_;
    test::FakeTranslateService tr_;
    services::ClientDeps deps_;
    test::TempDir cache_, root_;
    std::unique_ptr<services::ImageProcessor> ip_;
    std::vector<std::vector<std::string>> ocr_sent_;
};

std::vector<std::string> six_urls() {
    std::vector<std::string> out;
    for (int i = 1; i <= 6; ++i) out.push_back("https://cdn.example/m" + std::to_string(i) + ".jpg");
    return out;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// Slots 1 and 3 go to the background replacement; OCR decides about the others.
TEST_F(ImageTranslation, MainImagesSendOnlySlotsWithSourceText) {
    const auto urls = six_urls();
    struct Case {
        const char* name;
        std::optional<services::UrlTextMap> ocr;
        std::vector<int> sent_slots;
        std::string line;
    };
    const services::UrlTextMap two_and_five = {
        {urls[1], kChinese}, {urls[4], "加厚 保暖"}, {urls[3], "SALE 50%"}, {urls[5], ""}};
    const std::vector<Case> cases = {
        {"chinese in 2 and 5", two_and_five, {2, 5}, "🔍 [主图] OCR（源语言 中文）— 匹配 2 张 · 非源语言跳过 2 张 · "},
        {"ocr unavailable", std::nullopt, {2, 4, 5, 6}, "⚠️ [主图] OCR 不可用，全部送象寄"},
        {"no chinese", services::UrlTextMap{{urls[1], "BIG SALE"}}, {}, "⚠️ [主图] OCR 未识别到源语言(中文)文字，4 张不送象寄 · "},
    };
    Json config = base_config();
    config["bg_replace_enabled"] = true;
    config["bg_replace_image_1"] = true;
    config["bg_replace_image_3"] = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = tr_.sent_urls().size();
        ocr_sent_.clear();
        auto r = rig(config, c.ocr);
        const auto skip = r.tr()._bg_replace_selected_slots();
        EXPECT_EQ(skip, (std::set<int>{1, 3}));
        const auto out = r.tr()._apply_xiangji_main_urls(urls, &skip);
        ASSERT_EQ(out.size(), 6u);
        std::vector<std::string> want_sent;
        for (int i = 1; i <= 6; ++i) {
            const bool sent = std::count(c.sent_slots.begin(), c.sent_slots.end(), i) > 0;
            EXPECT_EQ(out[i - 1], sent ? urls[i - 1] + "?lang=en" : urls[i - 1]) << i;
            if (sent) want_sent.push_back(urls[i - 1]);
        }
        const auto all = tr_.sent_urls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), want_sent);
        // The OCR sees the four candidates only, in one batch.
        if (c.ocr) {
            ASSERT_EQ(ocr_sent_.size(), 1u);
            EXPECT_EQ(ocr_sent_[0], (std::vector<std::string>{urls[1], urls[3], urls[4], urls[5]}));
        }
        EXPECT_TRUE(r.logged(c.line)) << (**r.t).get_run_log_text();
    }
    EXPECT_EQ(tr_.refused(), 0);
}

TEST_F(ImageTranslation, ASkipSetOfEverySlotSendsNothing) {
    auto r = rig(base_config(), services::UrlTextMap{});
    const std::set<int> all = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(r.tr()._apply_xiangji_main_urls(six_urls(), &all), six_urls());
    EXPECT_TRUE(r.logged("⏭️ 象寄主图：OCR 预检后无需送象寄（跳过 6 张）"));
    EXPECT_TRUE(tr_.posts().empty());
    EXPECT_TRUE(ocr_sent_.empty());
}

// Without a skip set the whole list is made public: a file of the image cache comes back as its
// image-bed address even when the service leaves it as it is.
TEST_F(ImageTranslation, LocalFilesComeBackAsTheirBedAddress) {
    Json config = base_config();
    config["main_ocr_precheck_enabled"] = false;
    auto r = rig(config);
    tr_.set_rule([](const std::string& u) { return std::optional<std::string>(u); });
    fs::create_directories(ip_->cache_dir);
    const fs::path file = ip_->cache_dir / "local1.jpg";
    std::ofstream(file, std::ios::binary) << test::solid_jpeg(QColor(10, 200, 30));
    const auto out = r.tr()._apply_xiangji_main_urls({"https://cdn.example/a.jpg", file.string()});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "https://cdn.example/a.jpg");
    EXPECT_EQ(out[1].rfind(bed_.base_url() + "/", 0), 0u) << out[1];
    ASSERT_EQ(bed_.stored_keys().size(), 1u);
    ASSERT_EQ(tr_.sent_urls().size(), 2u);
    EXPECT_EQ(tr_.sent_urls()[1], out[1]);
}

TEST_F(ImageTranslation, RequestOptionsFromTheSettings) {
    struct Case {
        Json sync;
        Json source;
        bool best;
        std::string want_sync, want_source, want_qos;
    };
    const std::vector<Case> cases = {
        {"2", "CHT", true, "2", "CHT", "BestQuality"},
        {"3", " ", false, "1", "CHS", "LowLatency"},
        {"", nullptr, false, "1", "CHS", "LowLatency"},
        {"fast", "CHS", false, "1", "CHS", "LowLatency"},
    };
    for (const auto& c : cases) {
        Json config = base_config();
        config["xiangji_sync_mode"] = c.sync;
        if (!c.source.is_null()) config["xiangji_source_language"] = c.source;
        config["xiangji_qos_best_quality"] = c.best;
        auto r = rig(config);
        r.tr()._xiangji_translate_urls_generic({"https://cdn.example/x.jpg"}, "测试");
        const auto p = tr_.posts().back();
        EXPECT_EQ(p.field("Sync"), c.want_sync) << c.sync.dump();
        EXPECT_EQ(p.field("SourceLanguage"), c.want_source);
        EXPECT_EQ(p.field("TargetLanguage"), "ENG");
        EXPECT_EQ(p.field("Qos"), c.want_qos);
        EXPECT_TRUE(r.logged("🌐 测试：1 张，" + c.want_source + "→ENG，Qos=" + c.want_qos + "，Sync=" + c.want_sync));
    }
}

TEST_F(ImageTranslation, AFailedCallKeepsTheInput) {
    auto r = rig(base_config());
    tr_.fail_with("余额不足");
    EXPECT_EQ(r.tr()._xiangji_translate_urls_generic(six_urls(), "象寄批量翻译主图"), six_urls());
    EXPECT_TRUE(r.logged("⚠️ 象寄批量翻译主图失败，使用原链接：象寄错误 Code=4001 Message=余额不足"));
    // Without an account nothing is sent at all.
    auto none = rig(base_config());
    none.m->detail().xiangji_account = Json{{"user_key", ""}, {"img_trans_key", "x"}};
    EXPECT_FALSE(none.tr()._should_use_xiangji_main_translate());
    const size_t posts = tr_.posts().size();
    EXPECT_EQ(none.tr()._xiangji_translate_urls_generic(six_urls(), "x"), six_urls());
    EXPECT_EQ(none.tr()._xiangji_translate_detail_html("<img src=\"https://a/1.jpg\">"),
              (std::pair<std::string, std::string>{"", "未配置象寄 UserKey"}));
    EXPECT_EQ(tr_.posts().size(), posts);
}

// ---------------------------------------------------------------------------------- detail pipeline

namespace {

struct DetailPage {
    std::string html;
    std::vector<std::string> urls;
};

DetailPage page_of(const std::vector<std::string>& urls) {
    DetailPage p{"<div class=\"detail\">", urls};
    for (const auto& u : urls) p.html += "<p><img src=\"" + u + "\" style=\"width:100%\"></p>";
    p.html += "</div>";
    return p;
}

}  // namespace

TEST_F(ImageTranslation, TenDetailImagesWithTwoBannersBecomeOneGridAndFourOriginals) {
    std::vector<std::string> urls;
    for (int i = 1; i <= 10; ++i) {
        const bool banner = i == 3 || i == 8;
        urls.push_back(bed_.host("d" + std::to_string(i) + ".jpg",
                                 banner ? test::solid_jpeg(QColor(200, 0, 0), 800, 150)
                                        : test::solid_jpeg(QColor(20 * i, 90, 160), 300, 400)));
    }
    // After the size filter: group 1 = d1 d2 d4 d5 (Chinese in d2), group 2 = d6 d7 d9 d10.
    services::UrlTextMap texts = {{urls[1], kChinese}, {urls[5], "COTTON"}, {urls[0], ""}};
    tr_.set_rule([this](const std::string& u) { return std::optional<std::string>(bed_img("tr-" + u.substr(u.rfind('/') + 1))); });
    auto r = rig(base_config(), texts);
    ASSERT_TRUE(r.m->detail()._smt_use_detail_ocr_pipeline());
    const auto page = page_of(urls);
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(page.html);
    EXPECT_EQ(err, "");

    // One grid uploaded and sent; nothing else translated.
    const auto sent = tr_.sent_urls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(contains(sent[0], "/smt/")) << sent[0];
    const std::string translated = bed_img("tr-" + sent[0].substr(sent[0].rfind('/') + 1));
    EXPECT_TRUE(contains(html, "src=\"" + translated + "\"")) << html;
    for (int i : {1, 2, 3, 4, 5, 8}) EXPECT_FALSE(contains(html, "\"" + urls[i - 1] + "\"")) << i;  // gone
    for (int i : {6, 7, 9, 10}) EXPECT_TRUE(contains(html, "src=\"" + urls[i - 1] + "\"")) << i;    // kept
    EXPECT_LT(html.find(translated), html.find(urls[5]));
    // OCR once, over the eight that passed the size filter.
    ASSERT_EQ(ocr_sent_.size(), 1u);
    EXPECT_EQ(ocr_sent_[0].size(), 8u);
    for (const char* line : {"📷 详情 OCR 流水线：从 HTML 提取 10 张图片", "🧩 详情四宫格：8 张 → 2 组",
                             "🧩 四宫格 1/2 已生成", "⏭️ 四宫格 2/2 不含源语言(中文)，跳过拼接与象寄（保留原图 4 张）",
                             "⏭️ 象寄：跳过 4 张非源语言(中文)详情图", "🗑️ 详情 OCR 流水线：已剔除 2 张无用/违规图"})
        EXPECT_TRUE(r.logged(line)) << line << "\n" << (**r.t).get_run_log_text();
}

TEST_F(ImageTranslation, SixDetailImagesMakeOneGridAndTwoSingles) {
    std::vector<std::string> urls;
    services::UrlTextMap texts;
    for (int i = 1; i <= 6; ++i) {
        urls.push_back(bed_.host("s" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(30 * i, 60, 90), 300, 300)));
        texts[urls.back()] = kChinese;
    }
    tr_.set_rule([this](const std::string& u) { return std::optional<std::string>(bed_img("en-" + u.substr(u.rfind('/') + 1))); });
    auto r = rig(base_config(), texts);
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(page_of(urls).html);
    EXPECT_EQ(err, "");
    const auto sent = tr_.sent_urls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(contains(sent[0], "/smt/"));
    EXPECT_EQ(sent[1], urls[4]);
    EXPECT_EQ(sent[2], urls[5]);
    EXPECT_TRUE(contains(html, bed_img("en-s5.jpg")));
    EXPECT_TRUE(contains(html, bed_img("en-s6.jpg")));
    EXPECT_TRUE(r.logged("✅ 详情 OCR 流水线：已更新 3 处 img URL"));
}

// A stop pressed while a detail picture downloads ends that download and the pipeline with it:
// no further download, no OCR, no upload, no translation.
TEST_F(ImageTranslation, AStopDuringTheDetailDownloadsEndsThePipeline) {
    test::FakeServer pics;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::vector<std::string> asked;
    engine::AutomationEngine* running = nullptr;
    pics.server().Get(R"(/p(\d)\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mu);
        asked.push_back(req.path);
        if (req.matches[1] == "2") {
            running->is_running = false;  // the user presses stop while this picture arrives
            cv.wait(lock, [&] { return released; });
        }
        res.set_content(test::solid_jpeg(QColor(60, 90, 120), 300, 300), "image/jpeg");
    });
    pics.start();
    std::vector<std::string> urls;
    services::UrlTextMap texts;
    for (int i = 1; i <= 6; ++i) {
        urls.push_back(pics.base_url() + "/p" + std::to_string(i) + ".jpg");
        texts[urls.back()] = kChinese;
    }
    auto r = rig(base_config(), texts);
    running = &**r.t;
    ASSERT_TRUE(r.m->detail()._smt_use_detail_ocr_pipeline());
    EXPECT_THROW(r.tr()._xiangji_translate_detail_html(page_of(urls).html), AutomationAborted);
    {
        std::lock_guard lock(mu);
        released = true;
        EXPECT_EQ(asked, (std::vector<std::string>{"/p1.jpg", "/p2.jpg"}));
    }
    cv.notify_all();
    EXPECT_TRUE(ocr_sent_.empty());
    EXPECT_TRUE(tr_.sent_urls().empty());
    EXPECT_TRUE(bed_.stored_keys().empty());
}

// A stop pressed while the translation service or the last re-host works ends the detail
// translation as stopped: neither a failure nor a success is reported, and nothing follows. The
// service or the picture host holds its answer until the client has hung up, so the stop is
// what ends the call.
TEST_F(ImageTranslation, AStopDuringTheDetailTranslationEndsItAsStopped) {
    test::FakeServer results;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    engine::AutomationEngine* running = nullptr;
    std::string stop_at;  // the translated picture whose fetch meets the stop
    std::vector<std::string> fetched;
    // Stops the run and holds the answer until the test lets go (after the call has returned);
    // the give-up only keeps a broken build from hanging.
    auto stop_and_hold = [&](std::unique_lock<std::mutex>& lock) {
        running->is_running = false;
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    };
    results.server().Get(R"(/(en-.*))", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mu);
        fetched.push_back(req.matches[1]);
        if (req.matches[1] == stop_at) stop_and_hold(lock);
        res.set_content(test::solid_jpeg(QColor(90, 30, 60), 300, 300), "image/jpeg");
    });
    results.start();
    std::vector<std::string> urls;
    services::UrlTextMap texts;
    for (int i = 1; i <= 6; ++i) {
        urls.push_back(bed_.host("x" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(30 * i, 60, 90), 300, 300)));
        texts[urls.back()] = kChinese;
    }
    struct Case {
        const char* name;
        bool ocr;             // the OCR pipeline, else the plain translation
        const char* stop_at;  // "": stopped while the service translates
        const char* not_logged;
    };
    const Case cases[] = {
        {"plain, during the service call", false, "", "象寄详情图翻译"},
        {"pipeline, during the service call", true, "", "详情 OCR 流水线：已更新"},
        {"pipeline, during the last re-host", true, "en-x6.jpg", "详情 OCR 流水线：已更新"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.ocr ? rig(base_config(), texts) : rig(base_config());
        {
            std::lock_guard lock(mu);
            running = &**r.t;
            stop_at = c.stop_at;
            fetched.clear();
            released = false;
        }
        tr_.set_rule([&](const std::string& u) {
            if (!*c.stop_at) {
                std::unique_lock lock(mu);
                stop_and_hold(lock);
            }
            return std::optional<std::string>(results.base_url() + "/en-" + u.substr(u.rfind('/') + 1));
        });
        (**r.t).log_buffers().clear_run();  // the engine's start-up lines
        EXPECT_THROW(r.tr()._xiangji_translate_detail_html(page_of(urls).html), AutomationAborted);
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
        const std::string log = (**r.t).get_run_log_text();
        EXPECT_FALSE(contains(log, c.not_logged)) << log;
        EXPECT_FALSE(contains(log, "⚠️")) << log;
        EXPECT_FALSE(contains(log, "❌")) << log;
        std::lock_guard lock(mu);
        if (*c.stop_at) EXPECT_EQ(fetched.back(), c.stop_at);  // the last re-host was the one stopped
        else EXPECT_TRUE(fetched.empty());
    }
}

// The translation fails: the grid still stands for its four images, untranslated.
TEST_F(ImageTranslation, AFailedGridTranslationKeepsTheGrid) {
    std::vector<std::string> urls;
    services::UrlTextMap texts;
    for (int i = 1; i <= 4; ++i) {
        urls.push_back(bed_.host("g" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(40 * i, 60, 90), 300, 300)));
        texts[urls.back()] = kChinese;
    }
    tr_.fail_with("超时");
    auto r = rig(base_config(), texts);
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(page_of(urls).html);
    EXPECT_EQ(err, "");
    ASSERT_EQ(bed_.stored_keys().size(), 1u);  // the grid
    EXPECT_TRUE(contains(html, "/" + bed_.stored_keys()[0] + "\"")) << html;
    for (const auto& u : urls) EXPECT_FALSE(contains(html, u));
    EXPECT_TRUE(r.logged("⚠️ 象寄批量翻译详情图失败，使用原链接："));
}

TEST_F(ImageTranslation, KeywordsMatchingEveryImageRemoveNone) {
    std::vector<std::string> urls;
    services::UrlTextMap texts;
    for (int i = 1; i <= 3; ++i) {
        urls.push_back(bed_.host("k" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(40 * i, 60, 90), 300, 300)));
        texts[urls.back()] = "加微信 " + kChinese;
    }
    auto r = rig(base_config(), texts);
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(page_of(urls).html);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(r.logged("⚠️ 详情 OCR：关键词会剔光全部 3 张图，已跳过关键词剔除以保留图片"));
    EXPECT_EQ(tr_.sent_urls(), urls);  // all three translated one by one (a group of three)
    for (const auto& u : urls) EXPECT_TRUE(contains(html, u + "?lang=en")) << html;
}

// A source that is no web address is neither downloaded, sent nor touched.
TEST_F(ImageTranslation, DetailPipelineLeavesLocalSourcesAlone) {
    const std::string web = bed_.host("w1.jpg", test::solid_jpeg(QColor(1, 2, 3), 300, 300));
    const std::string html_in = "<img src=\"" + web + "\"><img src=\"/etc/hostname\"><img src=\"file:///etc/passwd\">";
    auto r = rig(base_config(), services::UrlTextMap{{web, kChinese}});
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(html_in);
    EXPECT_EQ(err, "");
    EXPECT_EQ(tr_.sent_urls(), std::vector<std::string>{web});
    ASSERT_EQ(ocr_sent_.size(), 1u);
    EXPECT_EQ(ocr_sent_[0], std::vector<std::string>{web});
    EXPECT_TRUE(contains(html, "src=\"/etc/hostname\""));
    EXPECT_TRUE(contains(html, "src=\"file:///etc/passwd\""));
}

// ---------------------------------------------------------------------------------- plain detail translation

TEST_F(ImageTranslation, PlainDetailTranslation) {
    const std::string a = "https://cdn.example/a.jpg";
    const std::string b = "//cdn.example/b.jpg";
    const std::string html_in = "<p><img src=\"" + a + "\"></p><p><img src='" + b + "'></p><p><img src=\"" + a +
                                "\"></p><p><img src=\"C:/Users/x/secret.jpg\"></p>";
    auto r = rig(base_config());  // OCR unavailable: the plain translation
    tr_.set_rule([&](const std::string& u) -> std::optional<std::string> {
        if (u == a) return "https://out.example/a en.jpg";
        if (u == b) return "https://out.example/b\"onerror=\"alert(1)<x>.jpg";
        return std::nullopt;
    });
    const auto [html, err] = r.tr()._xiangji_translate_detail_html(html_in);
    EXPECT_EQ(err, "");
    // Every occurrence sent as written (repeats included); the local path never.
    EXPECT_EQ(tr_.sent_urls(), (std::vector<std::string>{a, b, a}));
    EXPECT_FALSE(contains(html, a));
    size_t count = 0;
    for (size_t p = html.find("https://out.example/a%20en.jpg"); p != std::string::npos;
         p = html.find("https://out.example/a%20en.jpg", p + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(contains(html, "https://out.example/b%22onerror=%22alert(1)%3Cx%3E.jpg")) << html;
    EXPECT_FALSE(contains(html, "onerror=\""));
    EXPECT_TRUE(contains(html, "C:/Users/x/secret.jpg"));
    EXPECT_TRUE(r.logged("🌐 象寄翻译详情图：4 个 img，CHS→ENG，Qos=LowLatency，Sync=1"));
    EXPECT_TRUE(r.logged("✅ 象寄详情图翻译：3/4 张已替换"));

    // The service changes nothing: the HTML unchanged, with the error.
    tr_.set_rule([](const std::string& u) { return std::optional<std::string>(u); });
    const auto same = r.tr()._xiangji_translate_detail_html(html_in);
    EXPECT_EQ(same, (std::pair<std::string, std::string>{html_in, "象寄未返回有效译图"}));
    // Answers that cannot be written (no web address, or the source itself once made safe) are
    // not counted: with only those, the same error; with one written, it alone counts.
    const std::string spaced = "https://cdn.example/c%20d.jpg";
    tr_.set_rule([&](const std::string& u) -> std::optional<std::string> {
        return u == a ? "javascript:alert(1)" : "https://cdn.example/c d.jpg";
    });
    const std::string unwritable = "<p><img src=\"" + a + "\"><img src=\"" + spaced + "\"></p>";
    EXPECT_EQ(r.tr()._xiangji_translate_detail_html(unwritable),
              (std::pair<std::string, std::string>{unwritable, "象寄未返回有效译图"}));
    tr_.set_rule([&](const std::string& u) -> std::optional<std::string> {
        if (u == a) return "ftp://out.example/a.jpg";
        return "https://out.example/b en.jpg";
    });
    const auto one = r.tr()._xiangji_translate_detail_html(html_in);
    EXPECT_EQ(one.second, "");
    EXPECT_TRUE(contains(one.first, "https://out.example/b%20en.jpg"));
    EXPECT_TRUE(contains(one.first, a));
    EXPECT_TRUE(r.logged("✅ 象寄详情图翻译：1/4 张已替换"));
    // A failed call: no HTML and the error.
    tr_.fail_with("维护中");
    EXPECT_EQ(r.tr()._xiangji_translate_detail_html(html_in).first, "");
}
