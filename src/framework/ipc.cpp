/*
 * Carries calls from a page to the application and the answers back. `handle_page_call` parses a
 * message, checks the command's name and permission, then runs a bridge command itself or passes
 * an `Invocation` to the application's handler. The handler reads its arguments through the typed
 * readers, which return an error text for the page instead of throwing. Copies of a `Responder`
 * share one `ResponderShared`, so the first answer wins, and an answer given off the main thread
 * is sent through the main queue. Raw bytes stay out of the reply, which carries only the address
 * to fetch them from; a `Channel` can go on sending messages after the answer.
 */
#include <fmt/format.h>

#include "framework/internal.h"
#include "json_text.h"

namespace qorv::framework {

// Values from and for the page keep their keys in the order they came in.
using json = nlohmann::ordered_json;

namespace {

// Hands `reply` (a reply object for the page) to the script that waits for it, and releases it.
// Main thread.
//
// The answer goes as plain text through the reply's error message, which the bridge's isolated
// half reads as the answer: WebKit turns a reply value into the page's value inside its own
// shared script context of the moment, which it drops after ten idle seconds and makes anew, so
// a value made in any other context (the message's own, kept while a dialog waited) is read
// across two script engines and corrupts their string tables; plain text involves neither.
void send_reply(WebKitScriptMessageReply* reply, const json& message) {
  // Invalid UTF-8 in an answer becomes replacement characters; with the default handler `dump`
  // would throw and the page would get no reply.
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  // Gives back the reference that `handle_page_call` took, so `reply` must not be used after this
  // call.
  webkit_script_message_reply_unref(reply);
}

}  // namespace

// State behind the copies of one `Responder`. When the last copy goes without having answered, the
// destructor answers with an error, so a handler may store a copy and answer later.
struct ResponderShared {
  std::weak_ptr<AppShared> app;
  std::string origin;
  std::uint64_t id = 0;
  std::mutex mutex;
  WebKitScriptMessageReply* reply = nullptr;  // taken by the first answer

  // Takes the reply for an answer; none when it was answered before.
  WebKitScriptMessageReply* take() {
    // Only the exchange is under the lock: of two threads answering at once, one gets the pointer
    // and the other null, and the sending happens with the lock released.
    std::lock_guard lock(mutex);
    return std::exchange(reply, nullptr);
  }

  // Adds `id` and `kind` to the result fields from the caller and sends the reply. A second answer
  // finds no reply and is dropped silently.
  void answer(json message) {
    WebKitScriptMessageReply* r = take();
    if (r == nullptr) return;
    message["id"] = id;
    message["kind"] = "reply";
    auto shared = app.lock();
    if (!shared) return;  // the application is gone; nothing can be answered any more
    if (shared->on_main()) {
      send_reply(r, message);
      return;
    }
    // WebKit's reply may only be touched on the main thread, so the task carries the pointer and
    // the finished message there. The caller does not wait for it.
    shared->queue.push({[r, message] { send_reply(r, message); }, {}});
  }

  // Reads `reply` without the lock, since no other owner is left by now.
  ~ResponderShared() {
    if (reply != nullptr) answer({{"error", "the command ended without an answer"}, {"ok", false}});
  }
};

// What a channel needs to find its page again. The weak pointer lets a channel kept by the
// application outlive its window without holding on to it.
struct ChannelShared {
  std::weak_ptr<WindowShared> window;
  std::uint32_t id = 0;
  std::uint64_t generation = 0;
};

// Responder ----------------------------------------------------------------------------------

Responder::Responder(std::shared_ptr<ResponderShared> shared) : shared_(std::move(shared)) {}

void Responder::resolve(const json& value) const { shared_->answer({{"ok", true}, {"value", value}}); }

void Responder::reject(const json& error) const { shared_->answer({{"error", error}, {"ok", false}}); }

// Registers the bytes with the server for the calling page's origin and answers with their
// address. When the server refuses them, the page gets its error text instead.
void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  auto app = shared_->app.lock();
  if (!app) return;
  std::expected<std::string, std::string> address = app->bytes.offer(std::move(bytes), shared_->origin);
  if (!address) return reject(fmt::format("the answer could not be sent: {}", address.error()));
  shared_->answer({{"bytes", *address}, {"ok", true}});
}

// Exactly one of `answer` and `discarded` is set once `stream_bytes` returns, and `room` points
// into the matching buffer. A caller can therefore write to `room` without asking whether the
// stream opened.
struct BytesStreamShared {
  std::shared_ptr<BytesServer::Answer> answer;  // none when nothing can be sent
  std::span<std::uint8_t> room;
  std::unique_ptr<std::uint8_t[]> discarded;  // the room when nothing can be sent

  ~BytesStreamShared() {
    if (answer) BytesServer::fail(*answer, "the command ended without an answer");
  }
};

// The page is told the address at once, before any byte is written, so it can start fetching while
// the command still fills the room. When opening fails the page gets a rejection, and the caller
// still receives a stream with `size` bytes of room.
BytesStream Responder::stream_bytes(std::size_t size) const {
  auto stream = std::make_shared<BytesStreamShared>();
  auto app = shared_->app.lock();
  std::expected<BytesServer::Stream, std::string> opened =
      app ? app->bytes.open_stream(size, shared_->origin) : std::unexpected(std::string(loop_ended_text));
  if (opened) {
    stream->answer = opened->answer;
    stream->room = opened->room;
    shared_->answer({{"bytes", opened->address}, {"ok", true}});
  } else {
    // `size` bytes with no initial values, as nobody reads them; they exist only to take the
    // caller's writes.
    stream->discarded.reset(new std::uint8_t[size]);
    stream->room = std::span(stream->discarded.get(), size);
    reject(fmt::format("the answer could not be sent: {}", opened.error()));
  }
  return BytesStream(stream);
}

BytesStream::BytesStream(std::shared_ptr<BytesStreamShared> shared) : shared_(std::move(shared)) {}

std::span<std::uint8_t> BytesStream::room() const { return shared_->room; }

// This and the three calls below do nothing on a stream that failed to open, because the page
// already has its rejection.
void BytesStream::filled(std::size_t count) const {
  if (shared_->answer) BytesServer::filled(*shared_->answer, count);
}

void BytesStream::finish() const {
  if (shared_->answer) BytesServer::finish(*shared_->answer);
}

void BytesStream::finish_with(std::vector<std::uint8_t> bytes) const {
  if (shared_->answer) BytesServer::finish_with(*shared_->answer, std::move(bytes));
}

void BytesStream::fail(const std::string& error) const {
  if (shared_->answer) BytesServer::fail(*shared_->answer, error);
}

// Turns true as soon as an answer has taken the reply, which for another thread can be before the
// main loop has sent it.
bool Responder::answered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reply == nullptr;
}

// Channel ------------------------------------------------------------------------------------

Channel::Channel(std::shared_ptr<ChannelShared> shared) : shared_(std::move(shared)) {}

std::uint32_t Channel::id() const { return shared_->id; }

// Success off the main thread means queued, not delivered. A page that has since navigated away is
// no error either: the message is dropped when its turn comes.
std::expected<void, std::string> Channel::send(const json& message) const {
  auto window = shared_->window.lock();
  auto app = window ? window->app.lock() : nullptr;
  if (!app) return std::unexpected(std::string("the window is closed"));
  auto shared = shared_;
  json payload{{"id", shared->id}, {"kind", "channel"}, {"message", message}};
  // Holds the window strongly, so that it still exists when the queued task runs. The generation
  // is compared inside the task, since the page can change while the message waits.
  auto deliver = [window, shared, payload] {
    // A channel belongs to the page that made it; after a navigation nobody listens.
    if (window->page_generation != shared->generation) return;
    window->deliver(payload);
  };
  if (window->closed) return std::unexpected(std::string("the window is closed"));
  if (app->on_main()) {
    deliver();
    return {};
  }
  if (!app->queue.push({deliver, {}})) return std::unexpected(std::string(loop_ended_text));
  return {};
}

// Arguments ----------------------------------------------------------------------------------

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  // For key `path` of command `open` this gives: invalid args `path` for command `open`: missing
  // required key.
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

namespace {

// The pointer leads into `call.args`, so it is valid only while that invocation lives and its
// arguments stay unchanged.
std::expected<const json*, std::string> find_arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return std::unexpected(argument_error(call.command, key, "the arguments are not an object"));
  auto it = call.args.find(key);
  if (it == call.args.end()) return std::unexpected(argument_error(call.command, key, "missing required key"));
  return &*it;
}

}  // namespace

std::expected<std::string, std::string> Invocation::string_arg(std::string_view key) const {
  auto value = find_arg(*this, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(argument_error(command, key, "expected a string"));
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> Invocation::bool_arg(std::string_view key) const {
  auto value = find_arg(*this, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(argument_error(command, key, "expected a boolean"));
  return (*value)->get<bool>();
}

std::expected<std::uint32_t, std::string> Invocation::u32_arg(std::string_view key) const {
  auto value = find_arg(*this, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  // Compared as 64 bits before narrowing; otherwise 4294967296 would pass as 0. Floating-point
  // numbers such as 7.0 fail both tests.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffULL) return std::uint32_t(v.get<std::uint64_t>());
  // Takes values stored as signed integers. Unsigned ones too large for the test above come here
  // as well and fail again: 18446744073709551615 reads as -1, and 4294967296 is over the limit.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xffffffffLL)
    return std::uint32_t(v.get<std::int64_t>());
  return std::unexpected(argument_error(command, key, "expected a whole number from 0 to 4294967295"));
}

// A missing key and an explicit null both give an empty optional; a value of another type is still
// an error.
std::expected<std::optional<std::string>, std::string> Invocation::optional_string_arg(std::string_view key) const {
  if (!args.is_object()) return std::unexpected(argument_error(command, key, "the arguments are not an object"));
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(argument_error(command, key, "expected a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

// Any value will do, null included; only a missing key is an error. The result is a copy,
// independent of the invocation.
std::expected<json, std::string> Invocation::json_arg(std::string_view key) const {
  auto value = find_arg(*this, key);
  if (!value) return std::unexpected(value.error());
  return **value;
}

std::expected<Channel, std::string> Invocation::channel_arg(std::string_view key) const {
  auto value = find_arg(*this, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  // A channel arrives as an object with this one key, so {"__qorvChannel__": 7} is channel 7,
  // while the same object with a second key is refused. `end()` stands for "no match" in the check
  // below.
  auto id = v.is_object() && v.size() == 1 ? v.find("__qorvChannel__") : v.end();
  if (!v.is_object() || id == v.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > 0xffffffffULL)
    return std::unexpected(argument_error(command, key, "expected a channel"));
  if (!window.shared()) return std::unexpected(argument_error(command, key, "the call has no window"));
  auto shared = std::make_shared<ChannelShared>();
  shared->window = window.shared();
  shared->id = std::uint32_t(id->get<std::uint64_t>());
  // Ties the channel to the page shown now; `Channel::send` drops messages once the window's
  // generation differs.
  shared->generation = window.shared()->page_generation;
  return Channel(shared);
}

// Calls --------------------------------------------------------------------------------------

namespace {

// Names listed here skip the application's handler, so each needs a branch in
// `run_bridge_command`. Without one the call would end in the error for a command that gave no
// answer.
bool is_bridge_command(std::string_view command) {
  static const std::string_view names[] = {
      permission::start_dragging, permission::internal_toggle_maximize, permission::minimize,
      permission::toggle_maximize, permission::close, permission::is_maximized, permission::set_theme,
      permission::set_title, permission::emit, permission::listen, permission::unlisten};
  for (auto name : names)
    if (name == command) return true;
  return false;
}

void answer_void(const Responder& responder, std::expected<void, std::string> result) {
  // Success without a value reaches the page as null.
  if (result) responder.resolve(nullptr);
  else responder.reject(result.error());
}

// The bridge's own commands: window control and events. Main thread.
void run_bridge_command(AppShared& app, WindowShared& w, const Invocation& call) {
  Window window = call.window;
  const std::string& c = call.command;
  const Responder& r = call.responder;
  if (c == permission::listen || c == permission::unlisten) {
    auto event = call.string_arg("event");
    if (!event) return r.reject(event.error());
    if (c == permission::listen) {
      // Listens are counted by event name, starting from 0. After two listens the first unlisten
      // leaves 1 and the second removes the entry; an unlisten for an unknown event changes
      // nothing and still succeeds.
      ++w.page_listens[*event];
    } else if (auto it = w.page_listens.find(*event); it != w.page_listens.end() && --it->second <= 0) {
      w.page_listens.erase(it);
    }
    return r.resolve(nullptr);
  }
  if (c == permission::emit) {
    auto event = call.string_arg("event");
    if (!event) return r.reject(event.error());
    // The payload stays empty when the page sent none, whereas an explicit null becomes the text
    // "null".
    PageEvent page_event{*event, std::nullopt, call.origin, w.label};
    if (auto it = call.args.find("payload"); it != call.args.end()) page_event.payload = it->dump();
    // Answered before delivery, so the page's emit succeeds whatever the listeners do with the
    // event.
    r.resolve(nullptr);
    app.deliver_page_event(page_event);
    return;
  }
  if (c == permission::minimize) return answer_void(r, window.minimize());
  if (c == permission::toggle_maximize || c == permission::internal_toggle_maximize)
    return answer_void(r, window.toggle_maximize());
  if (c == permission::close) {
    // Answered first, because closing can take away the page that waits for the answer. The result
    // of closing then has nowhere to go and is discarded.
    r.resolve(nullptr);
    (void)window.close();
    return;
  }
  if (c == permission::start_dragging) return answer_void(r, window.start_dragging());
  if (c == permission::is_maximized) {
    auto maximized = window.is_maximized();
    return maximized ? r.resolve(*maximized) : r.reject(maximized.error());
  }
  if (c == permission::set_title) {
    auto title = call.string_arg("title");
    if (!title) return r.reject(title.error());
    return answer_void(r, window.set_title(*title));
  }
  if (c == permission::set_theme) {
    auto theme = call.optional_string_arg("theme");
    if (!theme) return r.reject(theme.error());
    if (*theme && **theme != "light" && **theme != "dark")
      return r.reject(argument_error(c, "theme", "expected \"light\", \"dark\" or null"));
    // Null or a missing key returns the choice to the system; past the check above, a text that is
    // not "dark" can only be "light".
    Theme value = !*theme ? Theme::system : (**theme == "dark" ? Theme::dark : Theme::light);
    return answer_void(r, window.set_theme(value));
  }
}

}  // namespace

// The checks run in a fixed order: form, name, permission, arguments. Each refusal answers through
// `responder`, and nothing of the command runs before all of them have passed.
void handle_page_call(const std::shared_ptr<WindowShared>& window, const std::string& text,
                      WebKitScriptMessageReply* reply) {
  auto app = window->app.lock();
  auto responder_shared = std::make_shared<ResponderShared>();
  responder_shared->app = app;
  // The extra reference keeps the reply alive after this function returns, for handlers that
  // answer later.
  responder_shared->reply = webkit_script_message_reply_ref(reply);
  Responder responder(responder_shared);
  if (!app) return;  // the destructor answers

  // The bridge reads the call's id first and sends it beside the call, so that every call is
  // answered under its own id, also one whose text does not parse (a lone surrogate in it).
  // A call nested too deep to be copied is refused like any other text that is no call.
  json outer = read_ordered_json(text);
  // Set before the first possible refusal, so that even a malformed call is refused under its own
  // id. Without a usable id it stays 0.
  if (outer.is_object() && outer.contains("id") && outer["id"].is_number_unsigned())
    responder_shared->id = outer["id"].get<std::uint64_t>();
  // The call is JSON text inside a JSON string, as in {"id": 4, "origin": "o", "call": "{\"cmd\":
  // \"save\"}"}, and so is parsed a second time. Anything but a string gives null, which the next
  // check refuses.
  json call = outer.is_object() && outer.contains("call") && outer["call"].is_string()
                  ? read_ordered_json(outer["call"].get_ref<const std::string&>())
                  : json();
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string() || !outer.contains("origin") ||
      !outer["origin"].is_string()) {
    return responder.reject("the call is not well formed");
  }
  const std::string command = call["cmd"].get<std::string>();
  const std::string origin = outer["origin"].get<std::string>();
  // Must be set before the handler runs, since byte answers are registered under this origin.
  responder_shared->origin = origin;

  // An unknown name is not found, whatever the page may call: decided before its permission.
  const bool bridge = is_bridge_command(command);
  // A name with a colon that is no bridge command is refused without asking the application.
  // Without a `command_known` function other names pass here, and an unknown one shows only when
  // the handler returns false.
  if (!bridge && (command.find(':') != std::string::npos || (app->command_known && !app->command_known(command))))
    return responder.reject(fmt::format("command {} not found", command));
  // A bridge command's permission is its own name; an application command's is derived from the
  // name.
  const std::string needed = bridge ? command : command_permission(command);
  if (!app->admitted(window->label, origin, needed))
    return responder.reject(fmt::format("command {} is not allowed for {} in window {}", command, origin, window->label));

  // Missing arguments count as an empty object, but an explicit null is kept and refused below.
  Invocation invocation{command, call.contains("args") ? call["args"] : json::object(), origin, Window(window),
                        responder};
  if (!invocation.args.is_object())
    return responder.reject(fmt::format("the arguments of command {} are not an object", command));
  if (bridge) return run_bridge_command(*app, *window, invocation);
  bool known = false;
  // The handler returns whether it knows the command, not whether it has answered: it may return
  // true and answer later from a copy of the responder. With no handler set, `known` stays false.
  if (app->command_handler &&
      !run_guarded("a page command", [&] { known = app->command_handler(invocation); })) {
    // Has no effect if the handler answered before it threw, as the reply is already taken.
    return responder.reject(fmt::format("command {} failed", command));
  }
  if (!known) responder.reject(fmt::format("command {} not found", command));
}

}  // namespace qorv::framework
