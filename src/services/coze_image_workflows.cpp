// The image-editing workflows: Gemini and gpt-image batches, Seedream from an uploaded file, and
// white background / cut-out with its fallback from one batch call to single calls.
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/coze_workflow.h"
#include "services/image_model_common.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

using text::begins_http;

// Dropped entries close up, so positions in the result, and in what the workflows return for it,
// refer to the kept addresses and not to the caller's list.
std::vector<std::string> http_urls(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) {
        std::string s = text::trim(u);
        if (begins_http(s)) out.push_back(std::move(s));
    }
    return out;
}

// Gives the start of the reply's data for error messages: text as it stands, other JSON as a dump,
// cut to n characters.
std::string data_head(const Json& reply, size_t n) {
    const Json& data = json::get_or_null(reply, "data");
    return text::char_prefix(data.is_string() ? data.get<std::string>() : json::dump(data, -1), n);
}

// Brings the spellings of a channel to one form: " GPT-Image2 " becomes "gpt_image2". The helpers
// that compare or look up channels expect this form.
std::string normal_channel(std::string_view channel) {
    return text::replace_all(text::to_lower(text::trim(channel)), "-", "_");
}

bool is_gpt_channel(const std::string& low) { return low == "gpt_image2" || low == "gptimage2" || low == "gpt_image_2"; }

// A missing or null entry gives an empty string, which callers take as not configured. An ID
// stored as a number is turned into text.
std::string id_entry(const Json& ids, const std::string& key) {
    const Json& v = json::get_or_null(ids, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

}  // namespace

// A caller's timeout counts only when it is above zero. Otherwise a batch gets 90 s per address
// within the limits: 2 addresses give 180 s, and 7 would give 630 s but are held to 600 s. A
// single address gives nothing, which leaves the choice to the workflow call.
std::optional<double> cutout_call_timeout(size_t address_count, std::optional<double> caller_timeout) {
    if (caller_timeout && *caller_timeout > 0) return caller_timeout;
    if (address_count > 1) return std::clamp(90.0 * static_cast<double>(address_count), 120.0, 600.0);
    return std::nullopt;
}

std::string CozeWorkflowClient::_bg_workflow_id(std::string_view channel) const {
    const std::string key = normal_channel(channel);
    std::string id = id_entry(settings_.bg_workflow_ids, key);
    // The other two gpt-image spellings fall back to the entry under "gpt_image2", so one
    // configured ID serves all three.
    if (id.empty() && (key == "gptimage2" || key == "gpt_image_2")) id = id_entry(settings_.bg_workflow_ids, "gpt_image2");
    if (id.empty()) throw CozeWorkflowError("未配置 AI 改图工作流 ID: " + std::string(channel));
    return id;
}

bool CozeWorkflowClient::is_coze_bg_success_url(std::string_view result, std::string_view source) const {
    return services::is_coze_bg_success_url(result, source, settings_.imagebed_config);
}

std::vector<std::string> CozeWorkflowClient::run_gemini_bg_workflow(const std::vector<std::string>& image_urls,
                                                                    const std::vector<std::string>& prompts,
                                                                    const std::string& aspect_ratio,
                                                                    const std::optional<std::string>& workflow_id,
                                                                    std::optional<double> timeout_sec) {
    return run_batch_edit("gemini", image_urls, prompts, aspect_ratio, workflow_id, timeout_sec);
}

std::vector<std::string> CozeWorkflowClient::run_gpt_image2_bg_workflow(const std::vector<std::string>& image_urls,
                                                                        const std::vector<std::string>& prompts,
                                                                        const std::string& aspect_ratio,
                                                                        const std::optional<std::string>& workflow_id,
                                                                        std::optional<double> timeout_sec) {
    return run_batch_edit("gpt_image2", image_urls, prompts, aspect_ratio, workflow_id, timeout_sec);
}

// Shared path of the Gemini and gpt-image batches: picks the workflow ID, pairs addresses with
// prompts, names the parameters as the channel's workflow expects them, and reads the result
// addresses from the reply. Missing input, an unknown channel and a reply without addresses all
// end in CozeWorkflowError.
std::vector<std::string> CozeWorkflowClient::run_batch_edit(std::string_view channel,
                                                            const std::vector<std::string>& image_urls,
                                                            const std::vector<std::string>& prompts,
                                                            const std::string& aspect_ratio,
                                                            const std::optional<std::string>& workflow_id,
                                                            std::optional<double> timeout_sec) {
    // The ID is looked for in order: the caller's, the settings entry under the channel as
    // written, then _bg_workflow_id, which normalizes the channel and throws when nothing is
    // configured.
    std::string wid = workflow_id ? text::trim(*workflow_id) : std::string();
    if (wid.empty()) wid = id_entry(settings_.bg_workflow_ids, std::string(channel));
    if (wid.empty()) wid = _bg_workflow_id(channel);

    const std::vector<std::string> urls = http_urls(image_urls);
    std::vector<std::string> lines;
    // Blank prompts are dropped before pairing, so pairs are formed by position among what is
    // left: with addresses a and b and the prompts "" and "x", address a gets "x" and b is not
    // sent.
    for (const auto& p : prompts) {
        std::string s = text::trim(p);
        if (!s.empty()) lines.push_back(std::move(s));
    }
    // The shorter list decides, with at most 6 pairs per call: 3 addresses with 2 prompts send 2
    // pairs, and 8 with 7 send 6. What lies beyond that is left out of the call without an error.
    const size_t n = std::min({urls.size(), lines.size(), size_t{6}});
    if (n < 1) throw CozeWorkflowError("批处理改图需至少 1 张 URL 与 1 条提示词");
    const std::vector<std::string> sent_urls(urls.begin(), urls.begin() + static_cast<long>(n));
    const std::vector<std::string> sent_lines(lines.begin(), lines.begin() + static_cast<long>(n));
    std::string ratio = text::trim(aspect_ratio);
    if (ratio.empty()) ratio = "1:1";

    const std::string low = normal_channel(channel);
    Json params;
    // Kept apart from ratio because the gpt-image branch may send another value; the log line
    // below shows what was really sent.
    std::string ratio_sent = ratio;
    std::string channel_key;
    if (low == "gemini") {
        channel_key = "gemini";
        params = {{"url", text::join(sent_urls, "\n")},
                  {"prompts", text::join(sent_lines, "\n")},
                  {"aspect_ratio", ratio}};
    } else if (is_gpt_channel(low)) {
        channel_key = "gpt_image2";
        // For this channel the default square ratio is sent as an empty string; other ratios go
        // out unchanged.
        ratio_sent = ratio == "1:1" ? std::string() : ratio;
        params = {{"images", text::join(sent_urls, "\n")},
                  {"prompt", text::join(sent_lines, "\n")},
                  {"aspect_ratio", ratio_sent}};
    } else {
        throw CozeWorkflowError("不支持的批处理改图通道: " + std::string(channel));
    }
    diag::info("调用 " + std::string(channel) + " 改图 batch=" + std::to_string(n) + " workflow=" + wid +
               " aspect_ratio='" + ratio_sent + "'");
    const Json reply = call_coze_workflow(params, wid, timeout_sec);
    // The extraction is told the channel and the number of pairs sent. Only an empty result counts
    // as a failure here.
    std::vector<std::string> out = extract_bg_workflow_urls(reply, channel_key, static_cast<int>(n));
    if (out.empty())
        throw CozeWorkflowError(std::string(channel) + " 改图未返回图片 URL，原始 data: " + data_head(reply, 500));
    return out;
}

// Uploads one local file as multipart form data and returns the file ID the service gives it.
// Failures are thrown as CozeWorkflowError, a stop by the user as CozeWorkflowStopped.
std::string CozeWorkflowClient::upload_coze_file(const fs::path& path) {
    // With an error code the check does not throw, so a path that cannot be examined is reported
    // like a missing file.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw CozeWorkflowError("文件不存在: " + path.string());
    const std::string upload_url = https_endpoint("file_upload_url");
    const std::string token = get_access_token(false);
    http::Request req;
    req.method = "POST";
    req.url = upload_url;
    // The request carries the access token in a header, so it is restricted to https.
    req.https_only = true;
    // Lets a stop request break off a running upload, which then comes back as Cancelled.
    req.cancel = [this] { return stop_requested(); };
    req.headers = {{"Authorization", "Bearer " + token}};
    http::MultipartPart part;
    part.name = "file";
    part.file = path;
    part.filename = path.filename().string();
    req.multipart = std::vector<http::MultipartPart>{part};
    apply_timeout(req, {120, 120});
    const http::Response resp = http_->send(req);
    // This test has to come before the general transport check; otherwise a stop by the user would
    // be reported as a failed upload.
    if (resp.error_kind == http::ErrorKind::Cancelled) throw CozeWorkflowStopped();
    if (!resp.transport_ok()) throw CozeWorkflowError("Coze 文件上传请求异常: " + transport_error_text(resp));
    if (resp.status != 200)
        throw CozeWorkflowError("Coze 文件上传 HTTP " + std::to_string(resp.status) + ": " + head_chars(resp.body, 500));
    const auto reply = resp.json();
    if (!reply) throw CozeWorkflowError("Coze 文件上传响应不是 JSON: " + head_chars(resp.body, 500));
    const Json& code = json::get_or_null(*reply, "code");
    // A missing or null code and the number 0 mean success. Anything else fails, the text "0"
    // included, since it is not a number.
    if (!(code.is_null() || (code.is_number() && !code.is_boolean() && code.get<double>() == 0))) {
        std::string msg = json::get_string(*reply, "msg");
        if (msg.empty()) msg = json::dump(*reply, -1);
        throw CozeWorkflowError("Coze 文件上传失败 code=" + json::to_text(code) + ": " + msg);
    }
    const Json& data = json::get_or_null(*reply, "data");
    // Reads an ID from data as trimmed text; missing or falsy values give an empty string, and
    // numbers are converted.
    auto member = [&](const char* key) {
        const Json& v = json::get_or_null(data, key);
        if (!json::truthy(v)) return std::string();
        return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
    };
    // The ID may come under either name; "id" is preferred and "file_id" is the fallback.
    std::string id = member("id");
    if (id.empty()) id = member("file_id");
    if (id.empty()) throw CozeWorkflowError("Coze 文件上传无 file_id: " + json::dump(*reply, -1));
    return id;
}

std::string CozeWorkflowClient::run_seedream_coze_workflow(const std::string& image_path, const std::string& prompt,
                                                           const std::string& size,
                                                           const std::optional<std::string>& workflow_id,
                                                           std::optional<double> timeout_sec) {
    // The prompt is checked before the upload, so a blank one costs no request.
    const std::string p = text::trim(prompt);
    if (p.empty()) throw CozeWorkflowError("Seedream 提示词不能为空");
    std::string sz = text::trim(size);
    if (sz.empty()) sz = "2K";
    const std::string file_id = upload_coze_file(image_path);
    std::string wid = workflow_id ? text::trim(*workflow_id) : std::string();
    if (wid.empty()) wid = id_entry(settings_.bg_workflow_ids, "seedream");
    if (wid.empty()) throw CozeWorkflowError("未配置 Seedream 工作流 ID");
    // The workflow takes its images parameter as JSON text, not as a nested array: a file ID of
    // 123 is sent as the string [{"file_id":"123"}].
    const Json images = Json::array({{{"file_id", file_id}}});
    const Json params = {{"images", json::dump(images, -1)}, {"prompt", p}, {"size", sz}};
    diag::info("调用 Seedream 改图 size=" + sz);
    const Json reply = call_coze_workflow(params, wid, timeout_sec);
    auto urls = extract_bg_workflow_urls(reply, "seedream", 1);
    if (urls.empty()) throw CozeWorkflowError("Seedream 改图未返回 URL，原始 data: " + data_head(reply, 500));
    return urls.front();
}

// One workflow call for one or more addresses. The result has exactly one entry per address in the
// same order, which the callers rely on when they compare by position.
std::vector<std::string> CozeWorkflowClient::cutout_call(const std::vector<std::string>& urls,
                                                         const std::string& beijing, const std::string& workflow_id,
                                                         std::optional<double> timeout_sec) {
    Json params = {{"url", text::join(urls, "\n")}};
    // The background address is sent only when there is one; without it the parameter is left out
    // instead of being sent empty.
    if (!beijing.empty()) params["beijing"] = beijing;
    const Json reply = call_coze_workflow(params, workflow_id, cutout_call_timeout(urls.size(), timeout_sec));
    const auto found = extract_sku_cutout_output_urls(reply, static_cast<long long>(urls.size()));
    if (found.empty()) throw CozeWorkflowError("抠图换背景未返回 output URL，原始 data: " + data_head(reply, 500));
    std::vector<std::string> merged;
    for (size_t i = 0; i < urls.size(); ++i) {
        // Results are matched to sources by position. When a result is missing or does not pass as
        // a finished image, the source address takes its place: with 3 sent and 2 found, the third
        // entry is its own source.
        const std::string r = i < found.size() ? text::trim(found[i]) : std::string();
        merged.push_back(!r.empty() && is_coze_bg_success_url(r, urls[i]) ? r : urls[i]);
    }
    return merged;
}

// Tries one call for the whole batch first and, unless every image succeeds, repeats the work with
// one call per address. A single address goes straight to the second stage. The result follows the
// filtered address list and may mix finished images with source addresses; only when no image
// succeeded is an error thrown.
std::vector<std::string> CozeWorkflowClient::run_sku_cutout_coze_workflow(const std::vector<std::string>& image_urls,
                                                                          const std::string& beijing_url,
                                                                          const std::optional<std::string>& workflow_id,
                                                                          std::optional<double> timeout_sec) {
    const std::vector<std::string> urls = http_urls(image_urls);
    if (urls.empty()) throw CozeWorkflowError("抠图换背景需至少 1 条有效图片 URL");
    // The ID comes from the caller, else from the "whitebg" entry, else from the separate cut-out
    // setting.
    std::string wid = workflow_id ? text::trim(*workflow_id) : std::string();
    if (wid.empty()) wid = id_entry(settings_.bg_workflow_ids, "whitebg");
    if (wid.empty()) wid = text::trim(settings_.sku_cutout_workflow_id);
    const std::string beijing = text::trim(beijing_url);
    const std::string flag = beijing.empty() ? "False" : "True";
    // Tests each entry against its own source, since cutout_call fills gaps with source addresses
    // and a full-length list alone proves nothing.
    auto all_done = [this, &urls](const std::vector<std::string>& merged) {
        for (size_t i = 0; i < urls.size(); ++i)
            if (i >= merged.size() || !is_coze_bg_success_url(merged[i], urls[i])) return false;
        return true;
    };

    if (urls.size() > 1) {
        diag::info("调用抠图换背景工作流 batch=" + std::to_string(urls.size()) + " beijing=" + flag +
                   " params=url+beijing");
        std::string reason;
        try {
            auto merged = cutout_call(urls, beijing, wid, timeout_sec);
            // Only a complete batch is used. A partial one is dropped, and its finished images are
            // requested again in the single calls.
            if (all_done(merged)) return merged;
            reason = "批处理未全部返回 COS 成图";
        } catch (const CozeWorkflowStopped&) {
            // A stop must end the run; taken as an ordinary failure, it would start the single
            // calls.
            throw;
        } catch (const CozeWorkflowError& e) {
            reason = e.what();
        }
        diag::warning("抠图换背景批处理未成功（" + (reason.empty() ? std::string("部分失败") : text::char_prefix(reason, 200)) +
                      "），改为逐张调用工作流");
    }

    std::vector<std::string> result;
    std::string last_error;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (urls.size() == 1) diag::info("调用抠图换背景工作流 batch=1 beijing=" + flag);
        else
            diag::info("调用抠图换背景工作流 逐张 " + std::to_string(i + 1) + "/" + std::to_string(urls.size()) +
                       " beijing=" + flag);
        try {
            // front() is valid because cutout_call returns one entry for the one address passed
            // in.
            result.push_back(cutout_call({urls[i]}, beijing, wid, timeout_sec).front());
        } catch (const CozeWorkflowStopped&) {
            throw;
        } catch (const CozeWorkflowError& e) {
            last_error = e.what();
            // A failed image keeps its source address, so the positions still match urls in the
            // check below and for the caller.
            result.push_back(urls[i]);
        }
    }
    // One finished image is enough to return the list. last_error can be empty even when none
    // succeeded, because cutout_call may put in a source address without throwing; the general
    // text is used then.
    bool any = false;
    for (size_t i = 0; i < urls.size(); ++i) any = any || is_coze_bg_success_url(result[i], urls[i]);
    if (!any) {
        const std::string detail = last_error.empty() ? std::string("抠图换背景失败") : last_error;
        diag::warning("抠图换背景全部失败: " + text::char_prefix(detail, 300));
        // The log gets the raw detail, while the exception carries the hint made from it for the
        // user.
        throw CozeWorkflowError(_coze_error_user_hint(detail));
    }
    return result;
}

}  // namespace quorrel::services
