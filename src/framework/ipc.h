#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/window.h"

namespace qorv::framework {

struct ResponderShared;
struct ChannelShared;
struct BytesStreamShared;

// A raw byte answer that the page receives while it is still being produced (a file being
// read), so that producing and sending overlap. Made by `Responder::stream_bytes`. Cheap to copy;
// one producer writes it. The first of `finish`, `finish_with` and `fail` settles the page's
// promise; when every copy is gone without one, the promise rejects with "the command ended
// without an answer". Any thread.
class BytesStream {
 public:
  explicit BytesStream(std::shared_ptr<BytesStreamShared> shared);

  // Room for the announced number of bytes, to be written from its start. Any thread.
  std::span<std::uint8_t> room() const;
  // The first `count` bytes of `room()` hold the answer; they may go out now. Any thread.
  void filled(std::size_t count) const;
  // `room()` is written and is the whole answer. Any thread.
  void finish() const;
  // The answer is `bytes` instead (it turned out to have another size). Any thread.
  void finish_with(std::vector<std::uint8_t> bytes) const;
  // The page's promise rejects with the text `error` instead. Any thread.
  void fail(const std::string& error) const;

 private:
  std::shared_ptr<BytesStreamShared> shared_;
};

// Sends the one answer of a page call. Cheap to copy; the first answer wins and later ones are
// dropped. A call whose every copy is destroyed without an answer is rejected with
// "the command ended without an answer", so the page's promise always settles.
// All methods may be called from any thread.
class Responder {
 public:
  // Made by the framework for each call. Any thread.
  explicit Responder(std::shared_ptr<ResponderShared> shared);

  // The page's promise resolves with `value`, its keys in their order. Any thread.
  void resolve(const nlohmann::ordered_json& value) const;
  // The page's promise rejects with `error` (a string or a JSON object), its keys in their order.
  // Any thread.
  void reject(const nlohmann::ordered_json& error) const;
  // The page's promise resolves with an ArrayBuffer holding `bytes`. Any thread.
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;
  // The page's promise will resolve with an ArrayBuffer of the bytes written into the stream,
  // `size` of them as announced (or those of `finish_with`). The page starts receiving them at
  // once. When no answer can be sent, the promise rejects now and the stream's bytes go nowhere.
  // Any thread.
  BytesStream stream_bytes(std::size_t size) const;
  // True once an answer was given. Any thread.
  bool answered() const;

 private:
  std::shared_ptr<ResponderShared> shared_;
};

// A page-side callback passed as a command argument; the native side sends it messages while the
// command runs. Any thread.
class Channel {
 public:
  // Made by `Invocation::channel_arg`. Any thread.
  explicit Channel(std::shared_ptr<ChannelShared> shared);
  // Delivers `message` to the page's callback, in the order sent. Fails when the window is gone.
  // Any thread.
  std::expected<void, std::string> send(const nlohmann::ordered_json& message) const;
  // The page's number of this channel. Any thread.
  std::uint32_t id() const;

 private:
  std::shared_ptr<ChannelShared> shared_;
};

// One call of the page: `command` with its JSON object of arguments (its keys, at every depth,
// in the order the page wrote them), the page's origin in ASCII form, the window it came from,
// and the responder. Decoding helpers fail with the framework's argument error text, which the
// caller passes to `responder.reject`. Any thread.
struct Invocation {
  std::string command;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::string origin;
  Window window;
  Responder responder;

  // A required text argument. Any thread.
  std::expected<std::string, std::string> string_arg(std::string_view key) const;
  // A required boolean argument. Any thread.
  std::expected<bool, std::string> bool_arg(std::string_view key) const;
  // A required whole number in 0..4294967295. Any thread.
  std::expected<std::uint32_t, std::string> u32_arg(std::string_view key) const;
  // A text or null; an absent key counts as null. Any thread.
  std::expected<std::optional<std::string>, std::string> optional_string_arg(std::string_view key) const;
  // Any JSON value, required (null is a value). Any thread.
  std::expected<nlohmann::ordered_json, std::string> json_arg(std::string_view key) const;
  // A channel object made by the page's `new __QORV__.Channel(callback)`. Any thread.
  std::expected<Channel, std::string> channel_arg(std::string_view key) const;
};

// The framework's argument error text for `key` of `command`. Any thread.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

}  // namespace qorv::framework
