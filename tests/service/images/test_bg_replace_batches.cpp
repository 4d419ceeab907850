// AI background replacement batches against the fake workflow service, the fake Pellamo channel
// and the fake image bed (which hosts the source pictures and the services' results): which
// slots go out, in which calls and order, what the services receive, and which slots end up with
// the produced pictures. Virtual time: heartbeats and poll pauses cost nothing.
#include "fakes/fake_image_bed.h"
#include "fakes/fake_pellamo.h"
#include "fakes/fake_workflow_service.h"
#include "foundation/text_util.h"
#include "images/bg_replace.h"
#include "services/coze_workflow.h"
#include "services/image_processor.h"
#include "services/toolbox_client.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::images;
using quorrel::test::FakePellamo;
using quorrel::test::FakeWorkflowService;
namespace fs = std::filesystem;

namespace {


// The path is read as UTF-8, which is how the program's strings hold it. A file that cannot be
// opened gives an empty string, and holds_product relies on being able to tell that from a
// picture.
std::string file_bytes(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The workflows take and return lists of addresses as one string with a line for each. Anything
// other than a string gives an empty list.
std::vector<std::string> lines_of(const Json& v) {
    return v.is_string() ? text::split(v.get<std::string>(), "\n", true) : std::vector<std::string>{};
}

// Wires the real clients to the three fakes. A call made by the code under test reaches answer_run
// or answer_pellamo, which hosts a produced picture on the bed and replies with its address; the
// code downloads it, and holds_product compares the saved file with the remembered bytes. Tests
// change the services' behaviour through the fields at the end, such as ai_error_ or
// whitebg_echo_, and must set them before the call they are meant for.
class BgReplaceBatches : public ::testing::Test {
protected:
    void SetUp() override {
        // One CA bundle trusting all three fakes: the workflow client downloads results from the bed.
        bundle_ = dir_.path() / "ca.pem";
        test::write_ca_bundle(bundle_, {bed_.ca_file(), svc_.ca_file(), pel_.ca_file()});
        http::ClientOptions opts;
        opts.ca_bundle = bundle_;
        // deps_ is completed before the two service clients are built, since both receive it. The
        // image processor gets a client of its own that accepts only the bed's certificate.
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Pauses that the clients take through this function end at once, so repeated calls do not
        // slow the tests down.
        deps_.sleeper = [](double) {};
        workflow_ = std::make_unique<services::CozeWorkflowClient>(svc_.settings(bed_.config()), deps_);
        toolbox_ = std::make_unique<services::ToolboxClientAPI>(pel_.base_url(), FakePellamo::kSecret, std::nullopt,
                                                                deps_, Json::object());
        http::ClientOptions bed_opts;
        bed_opts.ca_bundle = bed_.ca_file();
        services::ClientDeps bed_deps;
        bed_deps.http = std::make_shared<http::HttpClient>(bed_opts);
        bed_deps.sleeper = [](double) {};
        ip_ = std::make_unique<services::ImageProcessor>((dir_.path() / "cache").string(), bed_.config(), bed_deps);

        svc_.on_run = [this](const Json& body, httplib::Response& res) { answer_run(body, res); };
        pel_.on_request = [this](const FakePellamo::Seen& s, httplib::Response& res) { answer_pellamo(s, res); };
    }

    // The engine is marked as running because that flag is what a stop clears. The holder receives
    // a bare pointer: the fixture's ip_ keeps owning the processor and has to outlive the engine.
    std::unique_ptr<engine::test::TestEngine> engine(Json config = Json::object()) {
        auto t = std::make_unique<engine::test::TestEngine>(std::move(config));
        (*t)->image_processor = std::make_shared<test::ProcessorHolder>(ip_.get());
        (*t)->is_running = true;
        return t;
    }

    // The services are passed as functions, so account_ is read when the replacer asks for it and
    // a test can still change the user name afterwards. The clock is the engine's virtual one,
    // which is how the poll pauses can be added up without waiting.
    BgReplace replacer(engine::test::TestEngine& t) {
        BgReplaceServices s;
        s.workflow = [this]() -> services::CozeWorkflowClient& { return *workflow_; };
        s.pellamo = [this]() -> services::ToolboxClientAPI& { return *toolbox_; };
        s.account = [this] { return account_; };
        s.clock = t.clock;
        return BgReplace(*t, s);
    }

    // Source pictures on the bed's picture host.
    std::vector<std::string> sources(int n) {
        std::vector<std::string> urls;
        for (int i = 1; i <= n; ++i) urls.push_back(bed_.host("src" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(10 * i, 50, 90))));
        return urls;
    }

    // A produced picture on the bed; its bytes are remembered by address.
    std::string produce(const std::string& name) {
        // Green rises by 20 with each picture already remembered, so the first has 0 and the
        // second 20. Their bytes differ, and a result put into the wrong slot can be told from the
        // right one.
        const std::string bytes = test::solid_jpeg(QColor(200, static_cast<int>(produced_.size()) * 20, 30));
        const std::string url = bed_.host(name, bytes);
        std::lock_guard lock(mu_);
        produced_[url] = bytes;
        return url;
    }
    bool holds_product(const std::string& path, const std::string& url) {
        std::lock_guard lock(mu_);
        // An address that was never produced has no bytes, and neither has a missing file. Without
        // the first condition those two would compare equal and a failed download would pass as a
        // product.
        return !produced_[url].empty() && file_bytes(path) == produced_[url];
    }

    // The workflow service: every source gets a produced picture, unless the test says otherwise.
    void answer_run(const Json& body, httplib::Response& res) {
        const std::string wid = body.value("workflow_id", "");
        // The stop comes before the answer is made, so the engine is already stopped when the
        // client receives it.
        stop_if(wid);
        const Json& p = body["parameters"];
        auto reply = [&](const Json& data) { FakeWorkflowService::json_reply(test::workflow_ok(data.dump()))(res); };
        if (wid == FakeWorkflowService::kSeedreamId) {
            const std::string name = "seedream" + std::to_string(++seedream_count_) + ".jpg";
            // The broken variant replies normally but with an address the bed never hosted. The
            // workflow call succeeds and only the download of its picture fails.
            reply({{"image_url", seedream_broken_ ? bed_.base_url() + "/img/gone_" + name : produce(name)}});
            return;
        }
        if (wid == FakeWorkflowService::kWhitebgId) {
            std::vector<std::string> out;
            // A source equal to whitebg_echo_ comes back unchanged, which stands for a picture the
            // service did not process. The other sources each get a new picture, in the order they
            // were sent.
            for (const auto& u : lines_of(p["url"])) out.push_back(u == whitebg_echo_ ? u : produce("white_" + std::to_string(++white_count_) + ".jpg"));
            reply({{"output", text::join(out, "\n")}});
            return;
        }
        if (wid == FakeWorkflowService::kGeminiId || wid == FakeWorkflowService::kGptImage2Id) {
            if (ai_error_) {
                // The message contains words that one test looks for in the run log, to make sure
                // the service's own text is not shown there.
                FakeWorkflowService::json_reply({{"code", 4000}, {"msg", "model overloaded: secret detail"}})(res);
                return;
            }
            // The two AI workflows name their list of sources differently, "url" or "images", and
            // this branch serves both.
            auto urls = lines_of(p.contains("url") ? p["url"] : p["images"]);
            // A limit below the number of sources drops the last ones: three sources with a limit
            // of 2 give two results. The default of -1 means no limit.
            if (ai_results_ >= 0 && urls.size() > static_cast<size_t>(ai_results_)) urls.resize(static_cast<size_t>(ai_results_));
            std::string out;
            // The result is one text with numbered lines, "1. address" and "2. address", so the
            // code under test has to find the addresses inside it.
            for (size_t i = 0; i < urls.size(); ++i)
                out += std::to_string(i + 1) + ". " + produce("ai_" + std::to_string(++ai_count_) + ".jpg") + "\n";
            reply({{"output", out}});
            return;
        }
        res.status = 404;
    }

    // The Pellamo channel: a finished job with one produced picture per item.
    void answer_pellamo(const FakePellamo::Seen& s, httplib::Response& res) {
        stop_if("pellamo");
        Json images = Json::array();
        for (size_t i = 0; i < s.body["items"].size(); ++i)
            images.push_back({{"url", produce("pellamo_" + std::to_string(++pellamo_count_) + ".jpg")}});
        FakePellamo::json_reply({{"code", 200},
                                 {"message", "ok"},
                                 {"data", {{"status", "done"}, {"task_id", "t-9"}, {"result_images", images}}}})(res);
    }

    // The user presses stop while the service handles a call of this kind (a workflow id, or
    // "pellamo"); the call itself is answered as usual.
    void stop_if(const std::string& call) {
        // Runs on a server thread, so the lock guards the pointer and the name that the test
        // changes between cases. With no engine set, as in most tests, nothing happens.
        std::lock_guard lock(mu_);
        if (stop_engine_ && call == stop_on_) stop_engine_->is_running = false;
    }

    // Lists the calls as they reached the service, so a call that the client repeated appears more
    // than once.
    std::vector<std::string> run_ids() {
        std::vector<std::string> ids;
        for (const auto& r : svc_.runs_snapshot()) ids.push_back(r.body.value("workflow_id", ""));
        return ids;
    }
    std::vector<std::string> originals(engine::test::TestEngine& t) {
        std::vector<std::string> out;
        for (const auto& v : t->product_data["original_images"]) out.push_back(v.get<std::string>());
        return out;
    }

    // Members are destroyed in reverse order: the processor and the clients go before the fakes
    // they talk to, and the directory with the certificates and the cache goes last.
    test::TempDir dir_;
    test::FakeImageBed bed_;
    FakeWorkflowService svc_;
    FakePellamo pel_;
    fs::path bundle_;
    services::ClientDeps deps_;
    std::unique_ptr<services::CozeWorkflowClient> workflow_;
    std::unique_ptr<services::ToolboxClientAPI> toolbox_;
    std::unique_ptr<services::ImageProcessor> ip_;
    // The user name and the number 42 are what the Pellamo requests are expected to carry.
    config::AuthConfig account_{.token = "", .client_api_secret = "", .toolbox_api_base_url = "", .username = "seller",
                                .gateway_user_id = 42};

    std::mutex mu_;
    std::map<std::string, std::string> produced_;
    int seedream_count_ = 0, white_count_ = 0, ai_count_ = 0, pellamo_count_ = 0;
    bool seedream_broken_ = false, ai_error_ = false;
    int ai_results_ = -1;
    std::string whitebg_echo_;
    std::string stop_on_;
    engine::AutomationEngine* stop_engine_ = nullptr;
};

// The chosen slots count from 1. The channel applies to each slot that has no channel setting of
// its own in the engine's configuration.
Json record(const std::vector<int>& chosen, const std::string& channel = "gemini") {
    return {{"selected_images", chosen}, {"style", "渐变背景"}, {"default_channel", channel}};
}

}  // namespace

TEST_F(BgReplaceBatches, SlotsBeyondTheListAndFailedDownloadsAreSkipped) {
    const auto src = sources(3);
    auto t = engine();
    (*t)->product_data["original_images"] = src;
    auto bg = replacer(*t);
    // Slot 4 does not exist in a list of three, so of the two chosen slots only slot 2 can go out.
    bg._process_bg_replace_sync(src, record({2, 4}));
    // Slot 4 is skipped without a word; slot 2 went out once, as its image-bed copy.
    const auto runs = svc_.runs_snapshot();
    ASSERT_EQ(runs.size(), 1u) << (*t)->get_run_log_text();
    EXPECT_EQ(runs[0].body["workflow_id"], FakeWorkflowService::kGeminiId);
    const auto sent = lines_of(runs[0].body["parameters"]["url"]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0], src[1]);
    // The service is given the address of a copy under /smt/ on the bed and not the address the
    // picture was collected from.
    EXPECT_EQ(sent[0].rfind(bed_.base_url() + "/smt/", 0), 0u) << sent[0];
    EXPECT_EQ(lines_of(runs[0].body["parameters"]["prompts"]),
              std::vector<std::string>{"将背景替换为渐变背景（蓝紫或橙红渐变），主体完全不变且清晰"});
    const auto after = originals(*t);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], src[0]);
    EXPECT_TRUE(holds_product(after[1], bed_.base_url() + "/img/ai_1.jpg")) << after[1];
    EXPECT_EQ(after[2], src[2]);
    EXPECT_FALSE(t->logs.contains("图片4"));
    EXPECT_TRUE(t->logs.has("✅ 图片2 处理完成", engine::LogLevel::Success));
    EXPECT_TRUE(t->logs.has("✅ AI改图完成（AI 1 张）", engine::LogLevel::Success));

    // Every chosen source fails to download: nothing is sent and the list stays as collected.
    auto u = engine();
    // These addresses lie on the bed but no picture was hosted under them, so both downloads fail.
    const std::vector<std::string> gone = {bed_.base_url() + "/img/none1.jpg", bed_.base_url() + "/img/none2.jpg"};
    (*u)->product_data["original_images"] = gone;
    replacer(*u)._process_bg_replace_sync(gone, record({1, 2}));
    EXPECT_TRUE(u->logs.has("⚠️ 下载图片1失败，跳过", engine::LogLevel::Warning));
    EXPECT_TRUE(u->logs.has("⚠️ 无可用改图任务，保留原图", engine::LogLevel::Warning));
    EXPECT_EQ(originals(*u), gone);
    // Still the single call from the first half: both engines share one fake service, and the
    // second made no call.
    EXPECT_EQ(svc_.runs_snapshot().size(), 1u);
}

TEST_F(BgReplaceBatches, ChannelGroupsRunWhiteBackgroundFirstThenInSlotOrder) {
    const auto src = sources(5);
    // Slots 1 and 3 name the same channel, once by its Chinese label and once by its key, and must
    // go out together. Slot 2 has no setting and takes the record's default, gemini. "Pellamo" is
    // written with a capital here and in lower case elsewhere, and both have to work.
    auto t = engine({{"bg_replace_slot_channel_1", "抠图换背景"},
                     {"bg_replace_slot_channel_3", "whitebg"},
                     {"bg_replace_slot_channel_5", "Pellamo"},
                     {"bg_replace_custom_prompt_5", "放在木桌上"},
                     {"bg_replace_whitebg_url", "https://cdn.example/bg.jpg"}});
    auto bg = replacer(*t);
    bg._process_bg_replace_sync(src, record({1, 2, 3, 5}));

    // Slot 2 comes before slot 3, yet the white background call is first: that group goes ahead of
    // the others. Pellamo is a separate service, so slot 5 is looked for in its own list below.
    EXPECT_EQ(run_ids(), (std::vector<std::string>{FakeWorkflowService::kWhitebgId, FakeWorkflowService::kGeminiId}));
    const auto runs = svc_.runs_snapshot();
    EXPECT_EQ(lines_of(runs[0].body["parameters"]["url"]).size(), 2u);
    EXPECT_EQ(runs[0].body["parameters"]["beijing"], "https://cdn.example/bg.jpg");
    EXPECT_EQ(lines_of(runs[1].body["parameters"]["url"]).size(), 1u);
    const auto posts = pel_.seen_snapshot();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].secret, FakePellamo::kSecret);
    EXPECT_EQ(posts[0].body["gateway_user_id"], 42);
    EXPECT_EQ(posts[0].body["username"], "seller");
    ASSERT_EQ(posts[0].body["items"].size(), 1u);
    EXPECT_EQ(posts[0].body["items"][0]["prompt"], "放在木桌上");
    EXPECT_TRUE(text::regex_full_match(posts[0].body["client_request_id"].get<std::string>(), "smt-pellamo-[0-9a-f]{20}"));

    // Slots 1, 2, 3 and 5 hold the produced pictures; slot 4 its source.
    const auto after = originals(*t);
    ASSERT_EQ(after.size(), 5u);
    for (int slot : {1, 2, 3, 5}) {
        EXPECT_FALSE(is_http_url(after[static_cast<size_t>(slot - 1)])) << slot;
        // Source 5, the reddest picked here, has a red of 50 and a produced picture has 200. A
        // threshold of 150 tells them apart even though JPEG shifts the colours slightly.
        EXPECT_EQ(QImage(QString::fromStdString(after[static_cast<size_t>(slot - 1)])).pixelColor(5, 5).red() > 150, true)
            << slot;
    }
    EXPECT_EQ(after[3], src[3]);
    EXPECT_TRUE(t->logs.has("✅ 抠图换背景共替换 2/2 张", engine::LogLevel::Success));
    EXPECT_TRUE(t->logs.has("图片5 Pellamo 改图完成", engine::LogLevel::Success));
    // The AI count covers slot 2 from gemini and slot 5 from Pellamo; the two cut-outs are slots 1
    // and 3.
    EXPECT_TRUE(t->logs.has("✅ AI改图完成（AI 2 张，抠图 2 张）", engine::LogLevel::Success));
}

TEST_F(BgReplaceBatches, WhiteBackgroundIsAllOrNothing) {
    const auto src = sources(3);
    auto t = engine({{"bg_replace_channel", "whitebg"}});
    auto bg = replacer(*t);
    // The service answers the second picture with its own source, in the batch and alone.
    std::vector<BgReplaceSlotTask> tasks;
    for (int i = 1; i <= 3; ++i) tasks.push_back({i, src[static_cast<size_t>(i - 1)], "", "p", "whitebg"});
    whitebg_echo_ = src[1];
    // The batch works on a copy, so src stays as the list to compare with. Slots 1 and 3 do get
    // new pictures from the service, but since slot 2 came back unchanged, none of the three may
    // be replaced.
    std::vector<std::string> slot_list = src;
    bg._process_whitebg_replace_batch(tasks, slot_list, "");
    EXPECT_EQ(slot_list, src);
    EXPECT_FALSE(svc_.runs_snapshot()[0].body["parameters"].contains("beijing"));
    EXPECT_TRUE(t->logs.has("⚠️ 改图失败，请稍候重试，保留原图", engine::LogLevel::Warning));
    // Called directly, the batch changes only the list it was given. Writing the result into the
    // product data is left to the caller.
    EXPECT_FALSE((*t)->product_data.contains("original_images"));

    // The SKU pictures: only web addresses go out and come back in place.
    whitebg_echo_.clear();
    // The local file stands in the middle on purpose. Two addresses go out and two come back, and
    // the second result has to land at index 2, not at index 1.
    const std::vector<std::string> sku = {src[0], "C:/pictures/local.jpg", src[2]};
    const auto got = bg._apply_sku_cutout_urls(sku);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(lines_of(svc_.runs_snapshot().back().body["parameters"]["url"]), (std::vector<std::string>{src[0], src[2]}));
    EXPECT_NE(got[0], src[0]);
    // Here the service's addresses are returned as they are, while the slots of the main pictures
    // end up with downloaded files.
    EXPECT_EQ(got[0].rfind(bed_.base_url() + "/img/white_", 0), 0u);
    EXPECT_EQ(got[1], "C:/pictures/local.jpg");
    EXPECT_NE(got[2], src[2]);
    EXPECT_TRUE(t->logs.has("✅ SKU 抠图换背景：2/3 张已替换", engine::LogLevel::Success));
}

TEST_F(BgReplaceBatches, PellamoChunksRetriesAndPolls) {
    auto t = engine();
    auto bg = replacer(*t);
    const auto src = sources(7);
    std::vector<BgReplaceSlotTask> tasks;
    for (int i = 1; i <= 7; ++i) tasks.push_back({i, src[static_cast<size_t>(i - 1)], "", "提示" + std::to_string(i), "pellamo"});
    std::vector<std::string> slot_list = src;
    // The return value counts the slots that were replaced. Seven tasks go out as one call of six
    // and one of one.
    EXPECT_EQ(bg._process_pellamo_bg_replace_batch(tasks, slot_list), 7);
    auto posts = pel_.seen_snapshot();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body["items"].size(), 6u);
    EXPECT_EQ(posts[1].body["items"].size(), 1u);
    // The second call holds only slot 7, with that slot's own address and prompt, so the split
    // must not shift the pairs.
    EXPECT_EQ(posts[1].body["items"][0], (Json{{"image_url", src[6]}, {"prompt", "提示7"}}));
    EXPECT_NE(posts[0].body["client_request_id"], posts[1].body["client_request_id"]);
    for (const auto& p : slot_list) EXPECT_FALSE(is_http_url(p)) << p;

    // A failed call is repeated once with the same request id.
    {
        std::lock_guard lock(pel_.mu);
        pel_.seen.clear();
        // The queued reply answers the first call with a failure. The queue is then empty, and the
        // repeated call gets the normal answer.
        pel_.gen_replies.push_back(FakePellamo::json_reply({{"code", 500}, {"message", "gateway timeout"}}));
    }
    // The slots hold local files after the first part, so the list is set back to web addresses
    // before each further run.
    slot_list = src;
    tasks.resize(2);
    EXPECT_EQ(bg._process_pellamo_bg_replace_batch(tasks, slot_list), 2);
    posts = pel_.seen_snapshot();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body["client_request_id"], posts[1].body["client_request_id"]);
    EXPECT_NE((*t)->get_run_log_text().find("⏳ Pellamo 超时或未完成，用同一 request_id 重试…"), std::string::npos);

    // A job still processing is polled every 8 seconds until it is done (third poll).
    const Json processing = {{"code", 200}, {"message", "ok"}, {"data", {{"status", "processing"}, {"task_id", "t-42"}}}};
    // Hosted before the job starts, so the test knows the address that the third poll will
    // announce and can compare the bytes afterwards.
    const std::string done_url = produce("pellamo_polled.jpg");
    {
        std::lock_guard lock(pel_.mu);
        pel_.seen.clear();
        pel_.gen_replies.push_back(FakePellamo::json_reply(processing));
        pel_.status_replies = {FakePellamo::json_reply(processing), FakePellamo::json_reply(processing),
                               FakePellamo::json_reply({{"code", 200},
                                                        {"data",
                                                         {{"status", "done"},
                                                          {"result_images", Json::array({{{"url", done_url}},
                                                                                         {{"failed", true}, {"error", "nsfw"}}})}}}})};
    }
    // The clock already carries earlier pauses, so only the difference is measured: three polls of
    // 8 seconds make 24.
    const double before = t->clock->total_slept();
    slot_list = src;
    // The job finishes with one picture and one failed item. The items are matched by position, so
    // slot 1 is replaced while slot 2 keeps its source and the reason "nsfw" appears in the log.
    EXPECT_EQ(bg._process_pellamo_bg_replace_batch(tasks, slot_list), 1);
    posts = pel_.seen_snapshot();
    ASSERT_EQ(posts.size(), 4u);
    // Entry 0 is the call that started the job; the three after it are the polls, which must name
    // the same task and the same user.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(posts[i].target, services::IMAGE_GEN_STATUS_PATH);
        EXPECT_EQ(posts[i].params["task_id"], "t-42");
        EXPECT_EQ(posts[i].params["username"], "seller");
    }
    EXPECT_DOUBLE_EQ(t->clock->total_slept() - before, 24.0);
    EXPECT_TRUE(holds_product(slot_list[0], done_url));
    EXPECT_EQ(slot_list[1], src[1]);
    EXPECT_TRUE(t->logs.has("图片2 Pellamo 未出图：nsfw，保留原图", engine::LogLevel::Warning));

    // Without the account's identity nothing is sent.
    account_.username = " ";
    {
        std::lock_guard lock(pel_.mu);
        pel_.seen.clear();
    }
    EXPECT_EQ(bg._process_pellamo_bg_replace_batch(tasks, slot_list), 0);
    EXPECT_TRUE(pel_.seen_snapshot().empty());
    EXPECT_TRUE(t->logs.has("⚠️ Pellamo：未找到登录账号，保留原图", engine::LogLevel::Warning));
}

TEST_F(BgReplaceBatches, FailedAiResultsFallBackToSeedreamPerSlot) {
    const auto src = sources(3);
    // The whole gemini batch fails: one line without a slot, then every slot tries Seedream.
    {
        auto t = engine();
        // Only the two AI workflows fail. Seedream still answers, so the slots can be rescued one
        // at a time.
        ai_error_ = true;
        replacer(*t)._process_bg_replace_sync(src, record({1, 3}));
        EXPECT_TRUE(t->logs.has("⚠️ 改图失败，请稍候重试", engine::LogLevel::Warning));
        EXPECT_TRUE(t->logs.has("⚠️ 图片1 改图未成功，尝试备用通道…", engine::LogLevel::Warning));
        EXPECT_TRUE(t->logs.has("✅ 图片3 备用通道改图成功", engine::LogLevel::Success));
        EXPECT_FALSE(t->logs.contains("secret detail"));  // service details stay in the diagnostic log
        {
            std::lock_guard lock(svc_.mu);
            ASSERT_EQ(svc_.uploads.size(), 2u);  // each slot's own file goes to the workflow's upload
        }
        const auto runs = svc_.runs_snapshot();
        // At least three calls, not exactly three, because the client may repeat the failing one.
        // Only the last call has a fixed place, and it is a Seedream call.
        ASSERT_GE(runs.size(), 3u);
        EXPECT_EQ(runs.back().body["workflow_id"], FakeWorkflowService::kSeedreamId);
        EXPECT_EQ(runs.back().body["parameters"]["size"], "2K");
        EXPECT_EQ(runs.back().body["parameters"]["images"], "[{\"file_id\":\"file-77\"}]");
        const auto after = originals(*t);
        // Seedream numbers its pictures in the order of the calls, so picture 1 in slot 1 and
        // picture 2 in slot 3 show that the slots were tried in order.
        EXPECT_TRUE(holds_product(after[0], bed_.base_url() + "/img/seedream1.jpg"));
        EXPECT_TRUE(holds_product(after[2], bed_.base_url() + "/img/seedream2.jpg"));
        EXPECT_TRUE(t->logs.has("✅ AI改图完成（AI 2 张）", engine::LogLevel::Success));
        ai_error_ = false;
    }
    // Two results for three slots: the third goes to Seedream, whose picture cannot be fetched.
    {
        auto t = engine();
        // Results are assigned from the front, so with two pictures for three sources it is slot 3
        // that is left without one.
        ai_results_ = 2;
        seedream_broken_ = true;
        auto bg = replacer(*t);
        bg._process_bg_replace_sync(src, record({1, 2, 3}, "gpt-image-2"));
        // The last call is Seedream's for slot 3, so the batch is the one before it.
        EXPECT_EQ(run_ids().at(run_ids().size() - 2), FakeWorkflowService::kGptImage2Id);
        const auto after = originals(*t);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_FALSE(is_http_url(after[0]));
        EXPECT_FALSE(is_http_url(after[1]));
        EXPECT_EQ(after[2], src[2]);
        EXPECT_TRUE(t->logs.has("⚠️ 图片3 改图失败，请稍候重试，保留原图", engine::LogLevel::Warning));
        EXPECT_TRUE(t->logs.has("⚠️ 图片3 改图未成功，尝试备用通道…", engine::LogLevel::Warning));
        EXPECT_FALSE(t->logs.contains("备用通道改图成功"));
        EXPECT_TRUE(t->logs.has("✅ AI改图完成（AI 2 张）", engine::LogLevel::Success));
    }
}

// A stop pressed while a service call runs is honoured before the next call: the step ends as
// stopped, and none of the calls that would have followed is made.
TEST_F(BgReplaceBatches, AStopBetweenServiceCallsEndsTheStepAsStopped) {
    struct Case {
        const char* name;
        Json config;
        Json record;
        // When set, the AI workflow answers with an error, which would normally lead to the
        // Seedream fallback.
        bool ai_fails;
        std::string stop_on;
        std::vector<std::string> runs;  // the workflow calls made, in order
        size_t pellamo_posts;
    };
    // In each case the stop arrives during a call that would normally be followed by another: the
    // next channel, the fallback, the next slot or the next chunk. The lists hold what may have
    // been sent by then.
    const std::vector<Case> cases = {
        {"white background, then gemini",
         {{"bg_replace_slot_channel_1", "抠图换背景"}},
         record({1, 2}),
         false,
         FakeWorkflowService::kWhitebgId,
         {FakeWorkflowService::kWhitebgId},
         0},
        {"gemini batch, then Seedream per slot", Json::object(), record({1, 3}), true, FakeWorkflowService::kGeminiId,
         {FakeWorkflowService::kGeminiId}, 0},
        {"Seedream for one slot, then the next", Json::object(), record({1, 3}), true, FakeWorkflowService::kSeedreamId,
         {FakeWorkflowService::kGeminiId, FakeWorkflowService::kSeedreamId}, 0},
        {"Pellamo chunk of six, then the seventh", Json::object(), record({1, 2, 3, 4, 5, 6, 7}, "pellamo"), false,
         "pellamo", {}, 1},
    };
    const auto src = sources(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The fakes live as long as the test, so the calls of the case before are removed, or
            // they would count for this one.
            std::lock_guard lock(svc_.mu);
            svc_.runs.clear();
        }
        {
            std::lock_guard lock(pel_.mu);
            pel_.seen.clear();
        }
        auto t = engine(c.config);
        ai_error_ = c.ai_fails;
        {
            std::lock_guard lock(mu_);
            stop_on_ = c.stop_on;
            // The first star reaches the test engine, the second the engine inside it, whose
            // address is_running is later cleared through.
            stop_engine_ = &**t;
        }
        (*t)->product_data["original_images"] = src;
        bool returned = false;
        (*t)->action_table().add("测试改图", [&](const engine::StepCall&) {
            replacer(*t)._process_bg_replace_sync(src, c.record);
            // Reached only if the replacement returns normally. That it stays false shows that the
            // stop leaves the action from within and does not merely make the replacement finish
            // early.
            returned = true;
            return engine::StepResult::ok;
        });
        Json step = {{"name", "AI改图"}, {"action", "测试改图"}};
        EXPECT_EQ((*t)->execute_step(step, "图片"), engine::StepResult::stopped) << (*t)->get_run_log_text();
        EXPECT_FALSE(returned);
        EXPECT_TRUE(t->logs.contains("AI改图 - 已停止"));
        // A call and the client's own retries of it count once.
        auto ids = run_ids();
        // std::unique removes neighbouring equal entries, so two gemini calls in a row, a call and
        // its repetition, become one.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        EXPECT_EQ(ids, c.runs);
        EXPECT_EQ(pel_.seen_snapshot().size(), c.pellamo_posts);
        EXPECT_EQ(originals(*t), src);  // nothing was replaced
        {
            // The engine is destroyed at the end of this round. Without the reset the fake would
            // keep a pointer to it.
            std::lock_guard lock(mu_);
            stop_engine_ = nullptr;
        }
    }
    ai_error_ = false;
}

// A workflow that never answers: a stop pressed meanwhile ends the call itself (not only the
// calls after it), and the step ends as stopped.
TEST_F(BgReplaceBatches, AStopEndsAWorkflowCallThatNeverAnswers) {
    const auto src = sources(2);
    auto t = engine();
    std::mutex hold_mu;
    std::condition_variable hold_cv;
    bool released = false;
    // Replaces the handler installed by SetUp, so none of the usual answers are given in this
    // test.
    svc_.on_run = [&](const Json&, httplib::Response& res) {
        (*t)->is_running = false;  // the user presses stop while the service works
        std::unique_lock lock(hold_mu);
        // The handler stays here until the test lets it go, and that happens only after
        // execute_step has returned. The step must therefore end without an answer from the
        // service. The condition also covers a release that comes before the wait begins.
        hold_cv.wait(lock, [&] { return released; });
        res.status = 500;
    };
    (*t)->product_data["original_images"] = src;
    bool returned = false;
    (*t)->action_table().add("测试改图", [&](const engine::StepCall&) {
        replacer(*t)._process_bg_replace_sync(src, record({1, 2}));
        returned = true;
        return engine::StepResult::ok;
    });
    Json step = {{"name", "AI改图"}, {"action", "测试改图"}};
    const auto result = (*t)->execute_step(step, "图片");
    {
        std::lock_guard lock(hold_mu);
        // Without the release the handler's thread would wait for ever. The flag is set under the
        // lock so that the waiting thread cannot miss the change.
        released = true;
    }
    hold_cv.notify_all();
    EXPECT_EQ(result, engine::StepResult::stopped) << (*t)->get_run_log_text();
    EXPECT_FALSE(returned);
    EXPECT_EQ(run_ids(), std::vector<std::string>{FakeWorkflowService::kGeminiId});  // no retry, no fallback
    EXPECT_EQ(originals(*t), src);
    // A stop is not a failure of the service: no failure line for it.
    EXPECT_FALSE(t->logs.contains("改图失败")) << (*t)->get_run_log_text();
}

// The user stops the run while a produced picture downloads: the download ends, no other way
// of fetching it is tried, and the step ends as stopped without a failure or success line.
TEST_F(BgReplaceBatches, AStopDuringAResultDownloadEndsTheStepAsStopped) {
    const auto src = sources(2);
    auto t = engine();
    std::mutex hold_mu;
    std::condition_variable hold_cv;
    bool released = false;
    int result_gets = 0;
    bed_.on_get = [&](const std::string& path) {
        // Sources and other pictures are also fetched from the bed. Only the produced AI pictures
        // are held back, so the run gets as far as its first result.
        if (path.rfind("/img/ai_", 0) != 0) return;
        std::unique_lock lock(hold_mu);
        // A second fetch is counted but not held, so an unwanted further attempt shows up as a
        // wrong count below.
        if (++result_gets > 1) return;
        (*t)->is_running = false;  // the user presses stop while the first result arrives
        hold_cv.wait(lock, [&] { return released; });
    };
    (*t)->product_data["original_images"] = src;
    bool returned = false;
    (*t)->action_table().add("测试改图", [&](const engine::StepCall&) {
        replacer(*t)._process_bg_replace_sync(src, record({1, 2}));
        returned = true;
        return engine::StepResult::ok;
    });
    Json step = {{"name", "AI改图"}, {"action", "测试改图"}};
    const auto result = (*t)->execute_step(step, "图片");
    {
        std::lock_guard lock(hold_mu);
        released = true;
        // The count is written on the server's thread, so it is read under the same lock.
        EXPECT_EQ(result_gets, 1);  // the picture was not fetched once more
    }
    hold_cv.notify_all();
    EXPECT_EQ(result, engine::StepResult::stopped) << (*t)->get_run_log_text();
    EXPECT_FALSE(returned);
    // The three texts are the failed replacement, the failed download of a result and the finished
    // slot. None of them may appear, because a stop is neither a failure nor a success.
    for (const char* line : {"改图失败", "成图下载失败", "处理完成"})
        EXPECT_FALSE(t->logs.contains(line)) << line << "\n" << (*t)->get_run_log_text();
}
