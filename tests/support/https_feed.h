#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace qorv::test {

// A certificate authority made at run time and a server certificate it signed for 127.0.0.1
// (subjectAltName IP), written as PEM files into `folder`.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;

  static TestPki create(const std::filesystem::path& folder, const char* ca_name = "Quorvane test CA");
};

// An Ed25519 key pair for signing test manifests.
struct TestSigner {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  TestSigner();
  // The pair made from a 32-byte seed (a key made outside the test).
  explicit TestSigner(const std::array<std::uint8_t, 32>& seed);
  // The detached 64-byte signature over `message`.
  std::string sign(const std::string& message) const;
  // The key as the build record writes it: [1,2,...].
  std::string public_key_json() const;
};

// A loopback HTTPS server standing in for the update feed. Paths answer fixed bodies or run a
// handler; every request's path is recorded.
class HttpsFeed {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on `port` of 127.0.0.1 (0: any free one); throws when the port cannot be taken.
  explicit HttpsFeed(const TestPki& pki, int port = 0);
  ~HttpsFeed();
  HttpsFeed(const HttpsFeed&) = delete;
  HttpsFeed& operator=(const HttpsFeed&) = delete;

  std::string origin() const;
  int port() const { return port_; }

  void serve(const std::string& path, std::string body);
  void handle(const std::string& path, Handler handler);
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  int request_count(const std::string& path) const;

  // Waits (bounded by `limit`) until the feed is being destroyed; for handlers that stall.
  void stall(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
};

// Publishes `manifest` as the feed's manifest for `name`, with `signature` under the digest of
// the manifest's bytes.
void publish_manifest(HttpsFeed& feed, const std::string& name, const std::string& manifest,
                      const std::string& signature);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex_of(const std::string& bytes);

}  // namespace qorv::test
