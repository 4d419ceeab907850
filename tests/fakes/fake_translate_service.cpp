/*
 * One POST handler decodes the form, checks key and signature, records the post, then answers with
 * the set failure or with one result per URL from the rule. Setters and getters share mu_ with it,
 * so a change takes effect between requests, not within one. Refused posts are only counted and do
 * not reach posts() or sent_urls().
 */
#include "fakes/fake_translate_service.h"

#include "foundation/http_client.h"
#include "foundation/text_util.h"
#include "services/xiangji_translate.h"
#include "fakes/form_fields.h"

namespace quorrel::test {


// The first field of that name wins, and the marker tells a missing field from an empty one.
std::string FakeTranslateService::Post::field(const std::string& name) const {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return "<absent>";
}

FakeTranslateService::FakeTranslateService() {
    server_.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
        Post p;
        p.fields = parse_form(req.body);
        // Split first, then decode each piece again: a comma inside a URL must still be escaped at
        // this point, so "a%2Cb,c" gives "a,b" and "c".
        for (const auto& u : text::split(p.field("Urls"), ",")) p.urls.push_back(form_decode(u));
        std::lock_guard lock(mu_);
        const std::string want = services::md5_hex(p.field("CommitTime") + "_" + kUserKey + "_" + kTransKey);
        if (p.field("Sign") != want || p.field("ImgTransKey") != kTransKey) {
            ++refused_;
            res.set_content(R"({"Code":403,"Message":"bad sign"})", "application/json");
            return;
        }
        posts_.push_back(p);
        // The post is already recorded here, so posts() also shows requests answered with the
        // failure.
        if (!fail_.empty()) {
            res.set_content(Json{{"Code", 4001}, {"Message", fail_}}.dump(), "application/json");
            return;
        }
        Json content = Json::array();
        for (const auto& u : p.urls) {
            // The rule runs while mu_ is held and must not call members that lock it, such as
            // posts() or set_rule(), or the thread deadlocks.
            const auto t = rule_ ? rule_(u) : std::nullopt;
            if (t) content.push_back({{"Code", 200}, {"SslUrl", *t}, {"OriginUrl", u}});
            else content.push_back({{"Code", 500}, {"OriginUrl", u}});
        }
        res.set_content(Json{{"Code", 200}, {"Message", "ok"}, {"Data", {{"Content", content}}}}.dump(),
                        "application/json");
    });
    server_.start();
}

services::ClientDeps FakeTranslateService::deps() const {
    http::ClientOptions opts;
    opts.ca_bundle = server_.ca_file();
    services::ClientDeps d;
    d.http = std::make_shared<http::HttpClient>(opts);
    return d;
}

void FakeTranslateService::set_rule(std::function<std::optional<std::string>(const std::string&)> rule) {
    std::lock_guard lock(mu_);
    rule_ = std::move(rule);
}

void FakeTranslateService::fail_with(const std::string& message) {
    std::lock_guard lock(mu_);
    // An empty message turns the failure off again.
    fail_ = message;
}

std::vector<FakeTranslateService::Post> FakeTranslateService::posts() const {
    std::lock_guard lock(mu_);
    return posts_;
}

std::vector<std::string> FakeTranslateService::sent_urls() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& p : posts_) out.insert(out.end(), p.urls.begin(), p.urls.end());
    return out;
}

int FakeTranslateService::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

}  // namespace quorrel::test
