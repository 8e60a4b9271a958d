#include "support/https_feed.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include "listening_socket.h"

#include <cstdio>
#include <stdexcept>

namespace qorv::test {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("test PKI: " + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// For a self-signed certificate `issuer` is `cert` itself. X509_add_ext stores a copy, so the
// extension made here is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes a self-signed certificate, and `issuer_key` must then be the private half
// of `key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert cert(X509_new());
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // The subject has to be filled in by now, since a self-signed certificate copies its own subject
  // as issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect to an IP address match it against this entry, not against the common
    // name.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

// Writes the certificate when `cert` is set, otherwise the private key, unencrypted since no
// cipher is given.
void write_pem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "wb");
  check(out != nullptr, "open");
  bool ok = cert ? PEM_write_X509(out, cert) == 1
                 : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before the check, so that a failed write does not leak the file when check throws.
  std::fclose(out);
  check(ok, "write");
}

}  // namespace

// The CA's private key stays in memory and is dropped on return, so no further certificate can be
// signed by this CA.
TestPki TestPki::create(const std::filesystem::path& folder, const char* ca_name) {
  std::filesystem::create_directories(folder);
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), ca_name, nullptr, ca_key.get(), 1, true);
  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
  TestPki pki{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  write_pem(pki.ca_file, ca.get(), nullptr);
  write_pem(pki.cert_file, server.get(), nullptr);
  write_pem(pki.key_file, nullptr, server_key.get());
  return pki;
}

TestSigner::TestSigner() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  check(sodium_init() >= 0, "sodium");
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

TestSigner::TestSigner(const std::array<std::uint8_t, 32>& seed) {
  check(sodium_init() >= 0, "sodium");
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
}

std::string TestSigner::sign(const std::string& message) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
  return signature;
}

std::string TestSigner::public_key_json() const {
  std::string text = "[";
  for (std::size_t i = 0; i < public_key.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(public_key[i]);
  }
  return text + "]";
}

HttpsFeed::HttpsFeed(const TestPki& pki, int port)
    : server_(std::make_unique<httplib::SSLServer>(pki.cert_file.c_str(), pki.key_file.c_str())) {
  check(server_->is_valid(), "server certificate");
  auto route = [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.path);
      auto it = handlers_.find(request.path);
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) {
      handler(request, response);
    } else {
      response.status = 404;
    }
  };
  server_->Get(R"(/.*)", route);
  // One listener per port: with httplib's own SO_REUSEPORT, the feed of another test run on the
  // same fixed port would bind too and take part of the connections, with its own CA.
  const auto bound = listening::bind_http_server(*server_, "127.0.0.1", port);
  check(bound.has_value(), bound ? "bind" : "bind: " + bound.error().reason);
  port_ = *bound;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose loop runs; waiting here keeps the destructor from
  // racing the loop's start.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  check(server_->is_running(), "listen");
}

// The order matters: stalled handlers are woken first, because the join waits for the listening
// loop, which waits for its running handlers.
HttpsFeed::~HttpsFeed() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string HttpsFeed::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsFeed::serve(const std::string& path, std::string body) {
  handle(path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
}

void HttpsFeed::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::vector<std::string> HttpsFeed::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpsFeed::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& p : requests_) count += p == path;
  return count;
}

void HttpsFeed::stall(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other requests go on. The predicate covers spurious wake-ups
  // and a stop that was flagged before the wait began.
  stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void publish_manifest(HttpsFeed& feed, const std::string& name, const std::string& manifest,
                      const std::string& signature) {
  feed.serve("/updates/" + name + ".json", manifest);
  feed.serve("/updates/" + sha256_hex_of(manifest) + "/" + name + ".json.sig", signature);
}

std::string sha256_hex_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // The high half of each byte comes first: 0xa7 gives "a" from 0xa7 >> 4 = 10, then "7" from 0xa7
  // & 15 = 7.
  for (unsigned char b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace qorv::test
