// Cross-checks our request signer against the storage provider's official Node.js SDK
// (COS.getAuthorization, installed test-only in tests/fakes/npm by scripts/setup.sh): the same
// inputs and key time must give the same Authorization value, so that our fake storage server
// is not the only judge of the signer.
#include "services/cos_signer.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace quorrel::services;
namespace fs = std::filesystem;

namespace {

// parent_path() drops the last component: /x/tests/erp gives /x/tests/fakes/npm. If the macro's
// value ended in a slash, only the slash would be dropped and the path would be wrong.
fs::path npm_dir() { return fs::path(QUORREL_TEST_ERP_DIR).parent_path() / "fakes" / "npm"; }

// Collects the command's standard output until end of file. A failed popen gives an empty string
// and the exit status is discarded, so the caller has to judge success by the text. The command
// goes through the shell, so paths in it need quotes.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(StorageSignatureSdk, SameAuthorizationAsTheOfficialSdk) {
    const fs::path dir = npm_dir();
    // A missing SDK fails the test instead of skipping it, so the cross-check cannot drop out
    // unnoticed.
    ASSERT_TRUE(fs::exists(dir / "node_modules" / "cos-nodejs-sdk-v5" / "package.json"))
        << "the provider's SDK is not installed: run scripts/setup.sh (npm ci in " << dir << ")";

    std::vector<cos::SignInput> inputs;
    {
        cos::SignInput a;  // what an upload sends
        a.method = "PUT";
        a.path = "/smt/smt_1700000000_0a1b2c3d.png";
        a.headers = {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="},
                     {"Content-Type", "image/png"},
                     {"Host", "shop-1250000000.cos.ap-guangzhou.myqcloud.com"}};
        a.secret_id = "AKIDfake0000000000000000000000000000";
        a.secret_key = "fakeSecretKey000000000000000000";
        a.start_time = 1700000000;
        // Start plus 3600 seconds, a key time of one hour.
        a.end_time = 1700003600;
        inputs.push_back(a);
    }
    {
        cos::SignInput b;  // blanks, non-ASCII, reserved characters, query parameters
        // The lower-case method and the mixed-case header name below check that both signers
        // normalise case alike.
        b.method = "get";
        b.path = "/店铺 a+b/图(1)!*'.jpg";
        b.params = {{"response-content-type", "image/png"}, {"versionId", "x y/z"}, {"acl", ""}};
        b.headers = {{"Host", "127.0.0.1:8443"}, {"x-cos-meta-Name", "值 a&b=c"}, {"Range", "bytes=0-9"}};
        b.secret_id = "AKIDother";
        // These characters would be special to a shell, but the secret travels in the JSON file
        // and not on the command line.
        b.secret_key = "k~!@#$%^&*()";
        b.start_time = 1;
        b.end_time = 4102444800;
        inputs.push_back(b);
    }

    nlohmann::json cases = nlohmann::json::array();
    for (const auto& in : inputs) {
        // nlohmann::json sorts object keys, so the script gets headers and query in sorted order,
        // whatever their order in SignInput. A repeated name would keep only its last value.
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [k, v] : in.headers) headers[k] = v;
        nlohmann::json query = nlohmann::json::object();
        for (const auto& [k, v] : in.params) query[k] = v;
        // The script's Key has no leading slash: "/smt/a.png" becomes "smt/a.png". An empty path
        // would make substr(1) throw. KeyTime joins both times, as in "1700000000;1700003600".
        cases.push_back({{"SecretId", in.secret_id},
                         {"SecretKey", in.secret_key},
                         {"Method", in.method},
                         {"Key", in.path.substr(1)},
                         {"Query", query},
                         {"Headers", headers},
                         {"KeyTime", std::to_string(in.start_time) + ";" + std::to_string(in.end_time)}});
    }
    quorrel::test::TempDir tmp;
    const fs::path input = tmp / "cases.json";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before node reads it.
    std::ofstream(input) << cases.dump();

    // Standard error is merged in so that a node failure shows up in the assertion message below.
    // It also means that any warning node prints would spoil the JSON.
    const std::string out = run("node '" + (dir / "cos_sign.js").string() + "' '" + input.string() + "' 2>&1");
    auto sdk = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(sdk.is_array()) << out;
    // Results are matched to inputs by position, so the sizes must agree before the loop indexes
    // both.
    ASSERT_EQ(sdk.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(cos::sign(inputs[i]).authorization, sdk[i].get<std::string>()) << "case " << i;
}
