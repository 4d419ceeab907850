/*
 * Builds a throw-away two-certificate chain with OpenSSL and stores it as PEM files. make_cert
 * serves both ends: called without an issuer it signs the root with the root's own key, and that
 * root and key then sign the server certificate. Both certificates exist in memory before the
 * first file is written, so a failure while generating or signing leaves the folder as it was. The
 * CA's private key is not written and is gone when make_test_ca returns.
 */
#include "fakes/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorrel::test {
namespace {

struct PkeyDel { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Del { void operator()(X509* p) const { X509_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDel>;
using Cert = std::unique_ptr<X509, X509Del>;

Pkey new_key() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) throw std::runtime_error("EC key generation failed");
    return Pkey(k);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension failed");
    // X509_add_ext stores a copy, so ext still belongs to this function and is freed below.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that may carry the extensions
    // added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which absorbs a small clock difference, until 30 days (2,592,000
    // seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself, so its own subject has to be filled in
    // before this point.
    X509* iss = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
    if (ca) {
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        // A client connecting by address looks for a matching IP entry here; the DNS entry serves
        // connections to localhost.
        add_ext(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field set above.
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()))
        throw std::runtime_error("certificate signing failed");
    return cert;
}

void write_cert(const std::filesystem::path& p, X509* cert) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || !PEM_write_X509(f, cert)) throw std::runtime_error("cannot write " + p.string());
    std::fclose(f);
}

void write_key(const std::filesystem::path& p, EVP_PKEY* key) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    if (!f || !PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("cannot write " + p.string());
    std::fclose(f);
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder) {
    Pkey ca_key = new_key();
    // A name of its own per CA, so that one bundle can trust several fakes at once.
    const std::string ca_name = "Quorrel Test CA " + folder.filename().string();
    Cert ca = make_cert(ca_key.get(), ca_name.c_str(), nullptr, nullptr, 1, true);
    Pkey srv_key = new_key();
    Cert srv = make_cert(srv_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
    TestCa out{folder / "test-ca.pem", folder / "server-cert.pem", folder / "server-key.pem"};
    write_cert(out.ca_cert, ca.get());
    write_cert(out.server_cert, srv.get());
    write_key(out.server_key, srv_key.get());
    return out;
}

void write_ca_bundle(const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& ca_files) {
    std::ofstream out(bundle, std::ios::binary);
    for (const auto& ca : ca_files) {
        std::ifstream in(ca, std::ios::binary);
        out << in.rdbuf() << "\n";
    }
    // Streaming an empty or unopened file sets the fail bit on out, so a missing CA file also ends
    // here.
    if (!out) throw std::runtime_error("cannot write " + bundle.string());
}

}  // namespace quorrel::test
