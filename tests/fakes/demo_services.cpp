#include "fakes/demo_services.h"

#include "fakes/test_tls.h"

#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorrel::test {

namespace {

// The first text anywhere in `value` that looks like a web address.
std::string first_address(const Json& value) {
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0 ? s : std::string();
    }
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) {
            std::string found = first_address(item);
            if (!found.empty()) return found;
        }
    }
    return {};
}

void write_atomically(const fs::path& file, const std::string& text, bool owner_only) {
    const fs::path tmp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    if (owner_only) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(tmp, file);
}

}  // namespace

DemoServices::DemoServices()
    : chat_([](const std::string&) { return std::string(kTitle); }) {
    translate_.set_rule([](const std::string& url) { return std::optional<std::string>(url); });
    std::lock_guard lock(workflows_.mu);
    workflows_.on_run = [](const Json& body, httplib::Response& res) {
        const std::string url = first_address(body.value("parameters", Json::object()));
        if (url.empty()) {
            res.status = 400;
            return;
        }
        FakeWorkflowService::json_reply(workflow_ok({{"output", url}}))(res);
    };
}

Json DemoServices::install_settings(const std::string& supply_markers) const {
    const Json bed = bed_.config();
    const Json& cos = bed["tencent_cos"];
    Json doc = workflows_.install_settings();
    doc["DEEPSEEK_CONFIG"] = {{"api_key", "sk-demo0000000000000000000000000000"}, {"base_url", chat_.api_base_url()}};
    doc["IMAGEBED_CONFIG"] = {{"base_url", bed_.base_url()},
                              {"tencent_cos",
                               {{"secret_id", cos["secret_id"]},
                                {"secret_key", cos["secret_key"]},
                                {"bucket", cos["bucket"]},
                                {"public_domain", bed_.base_url()},
                                {"endpoint", bed_.base_url()}}}};
    doc["XIANGJI_IMAGE_TRANSLATE_CONFIG"] = translate_.account();
    doc["XIANGJI_IMAGE_TRANSLATE_CONFIG"]["base_url"] = translate_.base_url();
    if (!supply_markers.empty()) doc["SUPPLY_IMAGE_MARKERS"] = supply_markers;
    return doc;
}

std::vector<fs::path> DemoServices::ca_files() const {
    return {chat_.ca_file(), bed_.ca_file(), translate_.ca_file(), workflows_.ca_file()};
}

DemoServices::Files DemoServices::write(const fs::path& dir, const std::string& supply_markers) const {
    fs::create_directories(dir);
    Files files{dir / "install_settings.json", dir / "ca_bundle.pem"};
    write_atomically(files.install_settings, install_settings(supply_markers).dump(2) + "\n", true);
    std::vector<fs::path> cas;
    std::error_code ec;
    for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
        if (fs::is_regular_file(system, ec)) {
            cas.emplace_back(system);
            break;
        }
    }
    for (const auto& ca : ca_files()) cas.push_back(ca);
    const fs::path tmp = dir / (".ca_bundle.pem." + std::to_string(::getpid()) + ".tmp");
    write_ca_bundle(tmp, cas);
    fs::rename(tmp, files.ca_bundle);
    return files;
}

}  // namespace quorrel::test
