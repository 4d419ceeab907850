#pragma once
// A throw-away certificate authority for tests: a CA certificate and a server certificate for
// 127.0.0.1 and localhost signed by it, written as PEM files into a folder.
#include <filesystem>
#include <vector>

namespace quorrel::test {

struct TestCa {
    std::filesystem::path ca_cert;      // give this to the client as its CA bundle
    std::filesystem::path server_cert;  // the server's certificate (signed by the CA)
    std::filesystem::path server_key;
};

// Creates the files in folder (which must exist). Throws on failure.
TestCa make_test_ca(const std::filesystem::path& folder);

// Writes one CA bundle trusting every given CA file (a client that talks to several fakes).
void write_ca_bundle(const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& ca_files);

}  // namespace quorrel::test
