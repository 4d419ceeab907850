// AI background replacement of one product's main pictures: one task per usable chosen slot,
// the tasks of each channel as one batch, produced images downloaded into the slots.
#include "images/bg_replace.h"

#include "foundation/automation_aborted.h"
#include "images/bg_replace_progress.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/coze_workflow.h"
#include "services/edit_result.h"
#include "services/image_processor.h"
#include "services/toolbox_client.h"

#include <map>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {

// An existing non-empty file as its absolute path.
std::optional<std::string> non_empty_file(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    std::error_code ec;
    const fs::path p = fs::u8path(*path);
    // On an error file_size returns the largest possible value, not 0, so the ec test at the end
    // is what turns that case away.
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) == 0 || ec) return std::nullopt;
    return fs::absolute(p, ec).string();
}

std::string n_text(size_t n) { return std::to_string(n); }

// A string is taken without its JSON quotes and any other value is serialised: "  a " gives a, the
// number 42 gives 42, and null gives an empty string. Callers can therefore test for "not set"
// with empty() alone.
std::string json_text(const Json& v) {
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

}  // namespace

void BgReplace::stop_point() const { engine_._abort_if_stopped(); }

// Sleeps in slices of at most 0.5 seconds with a stop check before each, so a stop is noticed
// within about half a second. A pause of 1.2 sleeps 0.5, 0.5 and about 0.2. The end time is fixed
// at the start, so slices that overrun do not add up. Zero or less only checks for a stop.
void BgReplace::pause(double seconds) {
    engine::Clock& c = clock();
    const double until = c.now() + seconds;
    for (double left = seconds; left > 0; left = until - c.now()) {
        stop_point();
        c.sleep(std::min(0.5, left));
    }
    stop_point();
}

bool BgReplace::success_url(const std::string& result, const std::string& source) {
    return workflow().is_coze_bg_success_url(result, source);
}

// ------------------------------------------------------------------------------ one product

services::CozeStopScope BgReplace::workflow_stop_scope() {
    // The callback answers true once is_running drops, which lets a running workflow call learn of
    // the stop. Callers keep the returned object in a local for the whole of their work.
    return {workflow(), [this] { return !engine_.is_running.load(); }};
}

// Turns the chosen slots into tasks, runs the white-background batch and then one batch per
// remaining channel. The batches write into slot_list, a copy of collected, and the copy goes into
// product_data at the end. A slot that can't be read or uploaded is skipped with a warning and
// doesn't hold up the others.
void BgReplace::_process_bg_replace_sync(const std::vector<std::string>& collected, const Json& bg_config) {
    const auto stop = workflow_stop_scope();
    auto* ip = processor();
    if (ip == nullptr) {
        log("⚠️ 图片处理模块未初始化，跳过AI换图", LogLevel::Warning);
        return;
    }
    std::vector<int> selected;
    for (const auto& v : json::get_or_null(bg_config, "selected_images"))
        if (v.is_number_integer()) selected.push_back(v.get<int>());
    if (selected.empty()) return;
    // unique removes only neighbouring duplicates, so the sort has to come first: 3, 1, 3 becomes
    // 1, 3. A slot left in twice would be uploaded and submitted twice.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());

    // The key default_channel wins over channel. If both are missing or blank, the empty text goes
    // to normalize_bg_replace_channel, which settles the value.
    std::string default_channel = json_text(json::get_or_null(bg_config, "default_channel"));
    if (default_channel.empty()) default_channel = json_text(json::get_or_null(bg_config, "channel"));
    default_channel = normalize_bg_replace_channel(default_channel);
    std::string style = json_text(json::get_or_null(bg_config, "style"));
    if (style.empty()) style = BG_DEFAULT_STYLE;

    const std::string background = _resolve_whitebg_beijing_pub_url();
    std::vector<std::string> slot_list = collected;
    log("🎨 AI改图：共 " + n_text(selected.size()) + " 个槽位（默认通道 " + default_channel + "）");

    std::vector<BgReplaceSlotTask> whitebg;
    std::vector<std::pair<std::string, std::vector<BgReplaceSlotTask>>> groups;  // in order of first slot
    for (int slot : selected) {
        // Slots count from 1. With five pictures, 0 and 6 are passed over without a log line, and
        // the check keeps every later img_index - 1 inside slot_list.
        if (slot < 1 || slot > static_cast<int>(slot_list.size())) continue;
        stop_point();
        const std::string idx = std::to_string(slot);
        const std::string channel = _resolve_bg_replace_slot_channel(slot, default_channel);
        const std::string source = text::trim(slot_list[static_cast<size_t>(slot - 1)]);
        std::string local;
        if (is_http_url(source)) {
            auto got = ip->download_web_image(source);
            if (!got) {
                log("⚠️ 下载图片" + idx + "失败，跳过", LogLevel::Warning);
                continue;
            }
            // The local path stays in the task next to the uploaded address because the fallback
            // channel edits from a file, while the batches send addresses.
            local = *got;
        } else {
            std::error_code ec;
            if (source.empty() || !fs::is_regular_file(fs::u8path(source), ec)) {
                log("⚠️ 图片" + idx + "路径无效，跳过", LogLevel::Warning);
                continue;
            }
            local = source;
        }
        // A picture that already had a web address is uploaded as well, so what the batches send
        // is the address this upload returned.
        const auto pub = ip->upload_local_image(local);
        if (!pub || !is_http_url(*pub)) {
            log("⚠️ 图片" + idx + "上图床失败，跳过", LogLevel::Warning);
            continue;
        }
        BgReplaceSlotTask task{slot, *pub, local, _bg_replace_prompt_for_image_slot(style, slot), channel};
        // White-background tasks are kept apart because their workflow takes one shared background
        // address and no prompts.
        if (channel == "whitebg") {
            whitebg.push_back(std::move(task));
            continue;
        }
        // A linear search over a vector keeps the channels in the order of their first slot, where
        // a map would sort them by name. Slots 1, 2, 3 on pellamo, gemini, pellamo give pellamo
        // with 1 and 3, then gemini with 2.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == channel; });
        if (it == groups.end()) it = groups.insert(groups.end(), {channel, {}});
        it->second.push_back(std::move(task));
    }
    if (whitebg.empty() && groups.empty()) {
        log("⚠️ 无可用改图任务，保留原图", LogLevel::Warning);
        return;
    }

    if (!whitebg.empty()) _process_whitebg_replace_batch(whitebg, slot_list, background);
    int replaced_total = 0;
    for (const auto& [channel, tasks] : groups) {
        stop_point();
        // The stop check before each group means a stopped run submits no further channel. Both
        // methods return how many slots they replaced.
        replaced_total += channel == "pellamo" ? _process_pellamo_bg_replace_batch(tasks, slot_list)
                                               : _process_ai_bg_replace_batch(tasks, channel, slot_list);
    }
    // Reached even when no slot was replaced, in which case the list equals collected. An abort
    // thrown by a batch skips this line, and then product_data holds only what the
    // white-background batch stored itself.
    engine_.product_data["original_images"] = slot_list;
    if (replaced_total > 0 || !whitebg.empty()) {
        std::string line = "✅ AI改图完成（AI " + std::to_string(replaced_total) + " 张";
        if (!whitebg.empty()) line += "，抠图 " + n_text(whitebg.size()) + " 张";
        log(line + "）", LogLevel::Success);
    }
}

// ------------------------------------------------------------------------------ white background

std::pair<std::vector<std::string>, std::string> BgReplace::_invoke_whitebg_coze_batch(
    const std::vector<std::string>& urls, const std::string& background_url, const std::string& progress_text) {
    // Returns one list of addresses plus an error text that is empty when the call went through.
    // No exception other than the stop is meant to reach the caller, who has to check each address
    // with success_url.
    if (urls.empty()) return {{}, "无有效 URL"};
    stop_point();
    try {
        // The heartbeat lives inside the try, so its thread is joined before a catch block runs
        // and no progress line can follow the failure line.
        BgReplaceProgress beat([this](const std::string& t) { engine_.log(t, LogLevel::Info, true); }, progress_text,
                               clock(), services_.heartbeat_period_sec);
        const std::string wid = bg_workflow_id("whitebg");
        auto result = workflow().run_whitebg_coze_workflow(
            urls, background_url, wid.empty() ? std::nullopt : std::optional<std::string>(wid),
            static_cast<double>(_get_coze_timeout_sec()));
        return {std::move(result), ""};
    } catch (const services::CozeWorkflowStopped&) {
        // A stop is rethrown as AutomationAborted; handled as an ordinary failure it would be
        // logged as one and the run would carry on.
        throw AutomationAborted();
    } catch (const std::exception& e) {
        // The sources come back in place of results, which keeps the two lists equally long. The
        // failure shows only through success_url and the error text.
        return {urls, e.what()};
    }
}

void BgReplace::_process_whitebg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks,
                                               std::vector<std::string>& slot_list, const std::string& background_url) {
    // sent holds pointers into tasks and runs parallel to urls: results[i] belongs to sent[i],
    // even where a task without a web address was left out.
    std::vector<const BgReplaceSlotTask*> sent;
    std::vector<std::string> urls;
    for (const auto& t : tasks)
        if (is_http_url(t.pub)) {
            sent.push_back(&t);
            urls.push_back(t.pub);
        }
    if (urls.empty()) return;
    const std::string n = n_text(urls.size());
    log("🎨 批量抠图换背景：" + n + " 张（workflow=whitebg，仅 url/beijing）");
    const auto [results, error] =
        _invoke_whitebg_coze_batch(urls, background_url, "正在批量抠图换背景（" + n + " 张）…");
    for (size_t i = 0; i < urls.size(); ++i) {
        // All or nothing: one missing or unsuccessful result leaves the whole batch as it was.
        // With three sent and two returned, i = 2 fails and no slot is touched, since downloads
        // start only after this loop.
        if (i >= results.size() || !success_url(results[i], urls[i])) {
            engine_._log_bg_replace_fail(error, std::nullopt, "，保留原图");
            return;
        }
    }
    int replaced = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const std::string idx = std::to_string(sent[i]->img_index);
        stop_point();
        // From here on failures count per picture: a failed download keeps that slot's original
        // and the loop goes on.
        const auto local = _coze_bg_url_to_local(results[i]);
        if (!local) {
            log("⚠️ 图片" + idx + " COS 成图下载失败，保留原图", LogLevel::Warning);
            continue;
        }
        slot_list[static_cast<size_t>(sent[i]->img_index - 1)] = *local;
        ++replaced;
        log("✅ 图片" + idx + " 抠图换背景完成", LogLevel::Success);
    }
    if (replaced > 0) {
        // Stored here as well as at the end of the whole step, so these pictures are kept if a
        // later channel's batch is stopped.
        engine_.product_data["original_images"] = slot_list;
        log("✅ 抠图换背景共替换 " + std::to_string(replaced) + "/" + n + " 张", LogLevel::Success);
    }
}

// Returns a list as long as its input, in the same order, with the web addresses replaced and
// other entries unchanged. The new entries stay remote addresses; nothing is downloaded here.
std::vector<std::string> BgReplace::_apply_sku_whitebg_urls(const std::vector<std::string>& urls) {
    if (urls.empty()) return {};
    const auto stop = workflow_stop_scope();
    const std::string background = _resolve_sku_whitebg_beijing_pub_url();
    std::vector<size_t> positions;
    std::vector<std::string> sent;
    for (size_t i = 0; i < urls.size(); ++i) {
        const std::string u = text::trim(urls[i]);
        if (!is_http_url(u)) continue;
        // positions remembers where each sent address came from. If entry 1 of three isn't a web
        // address, positions is 0, 2 and results[1] goes back to out[2].
        positions.push_back(i);
        sent.push_back(u);
    }
    if (sent.empty()) return urls;
    const auto [results, error] = _invoke_whitebg_coze_batch(sent, background);
    for (size_t i = 0; i < sent.size(); ++i) {
        // As with the main pictures, one bad result discards the set, so the caller gets either
        // the full replacement or its own list back.
        if (i >= results.size() || !success_url(results[i], sent[i])) {
            engine_._log_bg_replace_fail(error, std::nullopt, "，保留原链接");
            return urls;
        }
    }
    std::vector<std::string> out = urls;
    for (size_t i = 0; i < positions.size(); ++i) out[positions[i]] = results[i];
    log("✅ SKU 抠图换背景：" + n_text(positions.size()) + "/" + n_text(urls.size()) + " 张已替换", LogLevel::Success);
    return out;
}

// ------------------------------------------------------------------------------ Pellamo

int BgReplace::_process_pellamo_bg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks,
                                                 std::vector<std::string>& slot_list) {
    // Works through the tasks in chunks, each going through submit, at most one retry, polling if
    // the service is still busy, and a download per picture. A chunk that fails is left with
    // continue, so the later chunks still run and the count covers all of them.
    if (tasks.empty()) return 0;
    const config::AuthConfig who = account();
    const std::string username = text::trim(who.username);
    // The calls below need both the numeric user id and the name; with either missing nothing is
    // sent and every slot keeps its picture.
    if (!who.gateway_user_id || username.empty()) {
        log("⚠️ Pellamo：未找到登录账号，保留原图", LogLevel::Warning);
        return 0;
    }
    const std::int64_t uid = *who.gateway_user_id;
    auto& client = pellamo();
    auto beat = [this](const std::string& t) {
        return std::make_unique<BgReplaceProgress>([this](const std::string& l) { engine_.log(l, LogLevel::Info, true); },
                                                   t, clock(), services_.heartbeat_period_sec);
    };

    int replaced = 0;
    for (size_t start = 0; start < tasks.size(); start += BG_PELLAMO_CHUNK) {
        stop_point();
        // min caps the last chunk. With a chunk size of 4, ten tasks would give 0 to 4, 4 to 8 and
        // 8 to 10.
        const std::vector<BgReplaceSlotTask> chunk(tasks.begin() + static_cast<long>(start),
                                                   tasks.begin() + static_cast<long>(std::min(tasks.size(), start + BG_PELLAMO_CHUNK)));
        // items keeps the order of chunk, because the answers are matched to the slots by position
        // alone.
        Json items = Json::array();
        for (const auto& t : chunk)
            items.push_back({{"image_url", t.pub}, {"prompt", text::char_prefix(t.prompt, BG_PROMPT_MAX_CHARS)}});
        // Made once per chunk and outside call, so the retry below repeats the submit under the
        // same id instead of starting a second request with a new one.
        const std::string req_id = services::ToolboxClientAPI::new_client_request_id("smt-pellamo");
        const std::string n = n_text(chunk.size());
        log("🎨 Pellamo 提交改图：" + n + " 张（client_request_id=" + req_id + "）");

        // The stop check sits inside call and can throw AutomationAborted, which is why both
        // callers rethrow that type before catching std::exception. The heartbeat ends when call
        // returns or throws.
        auto call = [&](const std::string& progress) {
            stop_point();
            auto scope = beat(progress);
            return client.run_pellamo_image_gen(uid, username, items, "", "", 1, req_id, BG_PELLAMO_TIMEOUT_SEC);
        };
        Json reply;
        try {
            reply = call("Pellamo 改图中（" + n + " 张，可能需数分钟）…");
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& e) {
            log(std::string("⚠️ Pellamo 请求异常：") + e.what(), LogLevel::Warning);
            // An exception is turned into a reply with code 500, so it takes the same path to the
            // retry as a failure the service reported.
            reply = services::make_toolbox_response(500, e.what());
        }
        // A reply that isn't an object counts as 500 and so as failed.
        auto code_of = [](const Json& r) { return r.is_object() ? services::toolbox_response_code(r) : 500; };
        int code = code_of(reply);
        Json data = reply.is_object() ? json::get_or_null(reply, "data") : Json();
        std::string message = reply.is_object() ? json_text(json::get_or_null(reply, "message")) : std::string();
        auto ok = [](int c) { return c == 200 || c == 0; };

        if (!ok(code)) {
            log("⏳ Pellamo 超时或未完成，用同一 request_id 重试…");
            try {
                const Json again = call("Pellamo 重试中…");
                code = code_of(again);
                data = again.is_object() ? json::get_or_null(again, "data") : Json();
                const std::string m = again.is_object() ? json_text(json::get_or_null(again, "message")) : std::string();
                // The first message survives when the retry brings none, so the failure line still
                // has a reason to show. If call itself throws, code also keeps its failing value
                // and the chunk is given up below.
                if (!m.empty()) message = m;
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception& e) {
                log(std::string("⚠️ Pellamo 重试失败：") + e.what(), LogLevel::Warning);
            }
            if (!ok(code)) {
                log("⚠️ Pellamo 失败：" + (message.empty() ? std::to_string(code) : message) + "，本批保留原图",
                    LogLevel::Warning);
                continue;
            }
        }

        std::string status = json_text(json::get_or_null(data, "status"));
        const std::string task_id = json_text(json::get_or_null(data, "task_id"));
        // Only "processing" with a task id leads to polling. Any other status goes straight on,
        // and its pictures are judged one by one from result_images.
        if (status == "processing" && !task_id.empty()) {
            log("⏳ Pellamo 任务处理中 task_id=" + task_id + "，轮询状态…");
            bool finished = false;
            for (int poll = 0; poll < BG_PELLAMO_MAX_POLLS && !finished; ++poll) {
                // The pause comes before each query and checks for a stop as it waits, so a stop
                // doesn't have to sit out the polling. The waits together last about
                // BG_PELLAMO_MAX_POLLS times the pause.
                pause(BG_PELLAMO_POLL_PAUSE_SEC);
                const Json st = client.get_image_gen_status(uid, username, task_id);
                const Json& st_data = json::get_or_null(st, "data");
                const std::string s = json_text(json::get_or_null(st_data, "status"));
                // Any other status, an empty one included, counts as still running and uses up one
                // poll.
                if (s == "done" || s == "failed") {
                    // A copy is needed because st ends with this pass while data is read after the
                    // loop.
                    data = st_data;
                    status = s;
                    finished = true;
                }
            }
            if (!finished) {
                log("⚠️ Pellamo 轮询超时，本批保留原图", LogLevel::Warning);
                continue;
            }
        }
        // Reached both from a submit that failed at once and from polling. The reason falls back
        // from error_message to the reply's message and then to a fixed word.
        if (status == "failed") {
            std::string why = json_text(json::get_or_null(data, "error_message"));
            if (why.empty()) why = message;
            if (why.empty()) why = "未知";
            log("⚠️ Pellamo 全部失败：" + why, LogLevel::Warning);
            continue;
        }

        const Json& results = json::get_or_null(data, "result_images");
        for (size_t i = 0; i < chunk.size(); ++i) {
            const std::string idx = std::to_string(chunk[i].img_index);
            // A missing result becomes null and is handled as not produced. With four sent and
            // three returned, the fourth slot keeps its picture and the other three are still
            // used.
            const Json entry = results.is_array() && i < results.size() ? results[i] : Json();
            if (!entry.is_object() || json::truthy(json::get_or_null(entry, "failed"))) {
                const std::string err = entry.is_object() ? json_text(json::get_or_null(entry, "error")) : std::string();
                log("图片" + idx + " Pellamo 未出图" + (err.empty() ? std::string() : "：" + err) + "，保留原图",
                    LogLevel::Warning);
                continue;
            }
            const std::string url = json_text(json::get_or_null(entry, "url"));
            if (!is_http_url(url)) {
                log("图片" + idx + " Pellamo 成图地址无效，保留原图", LogLevel::Warning);
                continue;
            }
            stop_point();
            const auto local = _coze_bg_url_to_local(url);
            if (!local) {
                log("图片" + idx + " Pellamo 成图下载失败，保留原图", LogLevel::Warning);
                continue;
            }
            slot_list[static_cast<size_t>(chunk[i].img_index - 1)] = *local;
            ++replaced;
            log("图片" + idx + " Pellamo 改图完成", LogLevel::Success);
        }
    }
    return replaced;
}

// ------------------------------------------------------------------------------ AI workflows

int BgReplace::_process_ai_bg_replace_batch(const std::vector<BgReplaceSlotTask>& tasks, const std::string& channel,
                                            std::vector<std::string>& slot_list) {
    // Submits all tasks of one channel in a single call, then settles them one by one. Each
    // picture without a usable result gets one try on the fallback channel, and the returned count
    // includes the slots the fallback filled.
    if (tasks.empty()) return 0;
    std::string ch = normalize_bg_replace_channel(channel);
    // These two channels have batch methods of their own; a call that reaches this point with one
    // of them replaces nothing.
    if (ch == "whitebg" || ch == "pellamo") return 0;
    // Switched before the workflow id is looked up, so the id belongs to the channel that really
    // runs.
    if (ch == "gemini" && !config::GEMINI_IMAGE_ENABLED) ch = "gpt_image2";

    const std::string wid = bg_workflow_id(ch);
    const std::string ratio = _get_bg_replace_aspect_ratio();
    const double timeout = _get_coze_timeout_sec();
    // Both lists follow the order of tasks, and results[i] is later read as the answer to
    // tasks[i].
    std::vector<std::string> urls, prompts;
    for (const auto& t : tasks) {
        urls.push_back(t.pub);
        prompts.push_back(t.prompt);
    }
    const std::string n = n_text(tasks.size());
    log("🎨 批量提交AI改图：" + n + " 张（通道 " + ch + "，图床 URL 已就绪）");

    std::vector<std::string> results;
    std::string batch_error;
    stop_point();
    try {
        BgReplaceProgress beat([this](const std::string& t) { engine_.log(t, LogLevel::Info, true); },
                               "正在批量改图（" + n + " 张）…", clock(), services_.heartbeat_period_sec);
        const auto id = wid.empty() ? std::nullopt : std::optional<std::string>(wid);
        // Every channel other than gemini runs through the gpt_image2 call and differs only in its
        // workflow id.
        results = ch == "gemini" ? workflow().run_gemini_bg_workflow(urls, prompts, ratio, id, timeout)
                                 : workflow().run_gpt_image2_bg_workflow(urls, prompts, ratio, id, timeout);
    } catch (const services::CozeWorkflowStopped&) {
        // The user stopped the run during the call: no failure line, the step ends as stopped.
        throw AutomationAborted();
    } catch (const std::exception& e) {
        // results is still empty when the call throws, so the block below sends each task to the
        // fallback. The error itself is logged once for the batch.
        batch_error = e.what();
        engine_._log_bg_replace_fail(batch_error);
    }

    int replaced = 0;
    // Covers a call that threw and one that answered with an empty list.
    if (results.empty()) {
        for (const auto& t : tasks)
            if (_seedream_fallback_bg_slot(t, slot_list, BG_FAIL_TEXT)) ++replaced;
        return replaced;
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        const auto& t = tasks[i];
        // A list shorter than tasks gives an empty text for the rest, which then goes through the
        // same check as a bad address.
        const std::string r = i < results.size() ? text::trim(results[i]) : std::string();
        const std::string reason = batch_error.empty() ? std::string(BG_FAIL_TEXT) : batch_error;
        if (!success_url(r, t.pub)) {
            engine_._log_bg_replace_fail(reason, t.img_index, "，保留原图");
            if (_seedream_fallback_bg_slot(t, slot_list, reason)) ++replaced;
            continue;
        }
        stop_point();
        const auto local = _coze_bg_url_to_local(r);
        if (!local) {
            engine_._log_bg_replace_fail("成图下载失败", t.img_index, "，保留原图");
            if (_seedream_fallback_bg_slot(t, slot_list, "成图下载失败")) ++replaced;
            continue;
        }
        slot_list[static_cast<size_t>(t.img_index - 1)] = *local;
        ++replaced;
        log("✅ 图片" + std::to_string(t.img_index) + " 处理完成", LogLevel::Success);
    }
    return replaced;
}

// Edits one picture from its local file. Returns true only after slot_list has been written; on
// false the slot is unchanged and the failure has been logged, so callers just count.
bool BgReplace::_seedream_fallback_bg_slot(const BgReplaceSlotTask& task, std::vector<std::string>& slot_list,
                                           const std::string& reason) {
    stop_point();
    const std::string idx = std::to_string(task.img_index);
    log("⚠️ 图片" + idx + " 改图未成功，尝试备用通道…", LogLevel::Warning);
    std::optional<Json> result;
    try {
        BgReplaceProgress beat([this](const std::string& t) { engine_.log(t, LogLevel::Info, true); },
                               "图片" + idx + " 备用通道改图中…", clock(), services_.heartbeat_period_sec);
        result = _seedream_coze_edit_from_local(task.local_path, sanitize_prompt_for_api(task.prompt));
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        diag::warning(std::string("Seedream bg replace error: ") + e.what());
        result.reset();
    }
    if (result && json::truthy(json::get_or_null(*result, "success"))) {
        // The success flag alone isn't enough: the file must exist and hold data, or the slot
        // would point at a picture that can't be used.
        if (auto path = non_empty_file(services::edit_result_local_path(*result))) {
            slot_list[static_cast<size_t>(task.img_index - 1)] = *path;
            log("✅ 图片" + idx + " 备用通道改图成功", LogLevel::Success);
            return true;
        }
    }
    engine_._log_bg_replace_fail(reason.empty() ? std::string(BG_FAIL_TEXT) : reason, task.img_index, "，保留原图");
    return false;
}

std::optional<Json> BgReplace::_seedream_coze_edit_from_local(const std::string& local_path, const std::string& prompt,
                                                              const std::string& size, std::optional<int> timeout_sec,
                                                              const std::string& workflow_id) {
    // Gives nullopt for a failed edit and throws only for a stop. An empty size and a missing
    // timeout are filled from the settings, and a blank workflow id is passed as no id.
    try {
        const std::string wid = text::trim(workflow_id);
        const std::string url = workflow().run_seedream_coze_workflow(
            local_path, sanitize_prompt_for_api(prompt), size.empty() ? _get_seedream_coze_size() : size,
            wid.empty() ? std::nullopt : std::optional<std::string>(wid),
            static_cast<double>(timeout_sec.value_or(_get_coze_timeout_sec())));
        auto result = _coze_bg_url_to_edit_result(url);
        // The remote address is kept beside the local file, so a caller can use either.
        if (result && !url.empty()) (*result)["result_url"] = url;
        return result;
    } catch (const services::CozeWorkflowStopped&) {
        throw AutomationAborted();
    } catch (const AutomationAborted&) {
        // Thrown by the stop check inside the download; without this clause the std::exception
        // handler could take a stop for a failed edit.
        throw;
    } catch (const services::CozeWorkflowError& e) {
        diag::warning(std::string("Seedream bg replace failed: ") + e.what());
    } catch (const std::exception& e) {
        diag::warning(std::string("Seedream bg replace error: ") + e.what());
    }
    return std::nullopt;
}

std::optional<Json> BgReplace::_coze_bg_url_to_edit_result(const std::string& url) {
    const auto local = _coze_bg_url_to_local(url);
    if (!local) return std::nullopt;
    return services::make_edit_result({{url, *local}}, nullptr);
}

// Tries up to three ways in turn: the image processor into dest, the workflow client, then the
// image processor without a target. Exceptions are logged and lead to the next way, and a path is
// returned only for an existing, non-empty file.
std::optional<std::string> BgReplace::_coze_bg_url_to_local(const std::string& raw,
                                                            const std::optional<std::string>& dest) {
    const std::string url = text::trim(raw);
    if (!is_http_url(url)) return std::nullopt;
    auto* ip = processor();
    // This way is skipped without a processor and may also fail, and the later ones don't write to
    // dest. Callers must use the returned path and not assume that dest exists.
    if (dest && ip != nullptr) {
        try {
            const fs::path target = fs::u8path(*dest);
            // A bare file name has no parent folder, and the test skips the creation for it.
            if (target.has_parent_path()) fs::create_directories(target.parent_path());
            if (auto got = non_empty_file(ip->download_web_image(url, target))) return got;
        } catch (const std::exception& e) {
            diag::warning(std::string("bg replace result download: ") + e.what());
        }
    }
    try {
        std::optional<fs::path> cache;
        if (ip != nullptr) cache = ip->cache_dir;
        if (auto got = non_empty_file(workflow().download_workflow_image(url, cache).first)) return got;
    } catch (const std::exception& e) {
        diag::warning(std::string("bg replace workflow download: ") + e.what());
    }
    stop_point();  // a download the stop ended is no failed download: no other way is tried
    if (ip != nullptr) {
        try {
            if (auto got = non_empty_file(ip->download_web_image(url))) return got;
        } catch (const std::exception& e) {
            diag::warning(std::string("bg replace result download: ") + e.what());
        }
    }
    return std::nullopt;
}

}  // namespace quorrel::images
