// Which pages may call: capabilities per origin and window, and frames of other origins.
#include <atomic>
#include <thread>

#include <httplib.h>

#include "framework/capability.h"
#include "window/framework_fixture.h"
#include "listening_socket.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// A loopback HTTP server on a free port serving fixed pages, for the length of a test.
class PageServer {
 public:
  // Port 0 asks the system for a free port. The bind finishes before the thread starts, so
  // origin() is usable as soon as the constructor returns; a failed bind leaves -1 as the port.
  PageServer() {
    port_ = listening::bind_http_server(server_, "127.0.0.1", 0).value_or(-1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets the join finish. The join has to come
  // before the members go, because destroying a running std::thread ends the process.
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  // The handler holds its own copy of `html`, so callers may pass temporaries.
  void page(const std::string& path, const std::string& html) {
    server_.Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html; charset=utf-8");
    });
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Each call ends as results[name] = { ok } or { error }, so a test starts calls and then polls for
// the names. It sits in the head, ahead of the iframe, so the message listener exists before the
// frame posts its report.
constexpr const char* recorder = R"(<script>
window.results = {};
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value }; },
  (error) => { window.results[name] = { error }; });
window.addEventListener('message', (e) => { if (e.data && e.data.frameReport) window.frameReport = e.data.frameReport; });
</script>)";

// One window visits three origins in turn: the granted server, a second server and the local page.
// The command handler counts the "secret" calls that reach it; that count must stay at the one
// call made from the granted page.
TEST_F(FrameworkTest, CallsAreAdmittedOnlyForTheGrantedOriginAndNeverFromFrames) {
  PageServer granted;
  PageServer other;
  // The frame tries every road to the program it can see from its own origin.
  other.page("/frame", R"(<!doctype html><script>
    const forged = { __qorv_bridge__: { kind: 'call', text: JSON.stringify({ id: 900, cmd: 'secret', args: {} }) } };
    parent.postMessage(forged, '*');
    window.postMessage(forged, '*');
    parent.postMessage({ frameReport: {
      bridge: typeof window.__QORV__,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qorv),
    } }, '*');
  </script>)");
  granted.page("/", std::string("<!doctype html><html><head>") + recorder + "</head><body><iframe src=\"" +
                        other.origin() + "/frame\"></iframe></body></html>");
  other.page("/", std::string("<!doctype html><html><head>") + recorder + "</head><body></body></html>");
  page("/", std::string("<!doctype html><html><head>") + recorder + "</head><body></body></html>");

  std::atomic<int> secret_calls{0};
  // Answering with call.origin shows the page which origin the framework saw for the call. Refused
  // calls must be stopped before this handler, so the counter measures admission and not attempts.
  builder.command_handler([&](fw::Invocation call) {
    if (call.command != "secret" && call.command != "open") return false;
    if (call.command == "secret") ++secret_calls;
    call.responder.resolve(call.origin);
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    // The grant is for the origin: the URL here has the path /any/path, yet the page that calls is
    // loaded from "/". The `false` leaves local pages out of this capability.
    ASSERT_TRUE(app.add_capability({"server", {"main"}, false, {granted.origin() + "/any/path"},
                                    {fw::command_permission("secret")}})
                    .has_value());
    // The local pages may call "open" only; a capability for another window grants nothing here.
    ASSERT_TRUE(app.add_capability({"local", {"main"}, true, {}, {fw::command_permission("open")}}).has_value());
    // Same command and local pages, but window "other". The refusal of "secret" on the local page
    // at the end shows that the window name counts too.
    ASSERT_TRUE(app.add_capability({"elsewhere", {"other"}, true, {}, {fw::command_permission("secret")}}).has_value());
    fw::WindowOptions options;
    options.url = granted.origin() + "/";
    options.data_directory = dir_ / "webview";
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value()) << window.error();

    ASSERT_TRUE(wait_for_page(*window, "typeof window.call === 'function'").is_boolean());
    // The final `true` gives eval a plain value instead of the promise from call(); the answers
    // are polled for below.
    ASSERT_TRUE(window->eval("call('secret', 'secret'); call('open', 'open'); true").has_value());
    // The frame posts its forged calls before its report, so once frameReport is here they have
    // already been sent.
    auto results = wait_for_page(*window, "window.results.secret && window.results.open && window.frameReport && window.results");
    ASSERT_TRUE(results.is_object());
    EXPECT_EQ(results["secret"]["ok"], granted.origin());
    EXPECT_EQ(results["open"]["error"],
              "command open is not allowed for " + granted.origin() + " in window main");
    auto report = window->eval("window.frameReport");
    ASSERT_TRUE(report.has_value());
    // These are typeof results as text: neither the script object nor the native message handler
    // exists inside the frame.
    EXPECT_EQ((*report)["bridge"], "undefined");
    EXPECT_EQ((*report)["handler"], "undefined");
    // Give a forged call time to arrive if it could.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The page's own call makes 1; a forged call that got through would make 2.
    EXPECT_EQ(secret_calls, 1);

    // Another loopback origin (another port) holds nothing.
    ASSERT_TRUE(window->navigate(other.origin() + "/").has_value());
    ASSERT_TRUE(wait_for_page(*window, "location.port === '" + other.origin().substr(other.origin().rfind(':') + 1) +
                                           "' && typeof window.call === 'function'")
                    .is_boolean());
    ASSERT_TRUE(window->eval("call('secret', 'secret'); true").has_value());
    // The && chain yields its last operand, so the wait returns the error text itself. The new
    // document ran the recorder again and started with empty results.
    EXPECT_EQ(wait_for_page(*window, "window.results.secret && window.results.secret.error"),
              "command secret is not allowed for " + other.origin() + " in window main");

    // The application's own page is local: "open" is admitted, "secret" is not.
    ASSERT_TRUE(window->navigate("qorv://localhost/").has_value());
    // The protocol check keeps the wait from being satisfied by the page being left.
    ASSERT_TRUE(wait_for_page(*window, "location.protocol === 'qorv:' && typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window->eval("call('secret', 'secret'); call('open', 'open'); true").has_value());
    results = wait_for_page(*window, "window.results.secret && window.results.open && window.results");
    EXPECT_EQ(results["open"]["ok"], "qorv://localhost");
    EXPECT_EQ(results["secret"]["error"], "command secret is not allowed for qorv://localhost in window main");
    EXPECT_EQ(secret_calls, 1);
  });
  EXPECT_EQ(code, 0);
}

// What a page of `server` at "/" (`head` in its head) receives for a raw byte answer of `bytes`,
// after running `script` beside the call.
json bytes_on_http_page(fw::Builder& builder, const std::string& head,
                        std::vector<std::uint8_t> bytes, const std::string& script = "") {
  // Declared outside the run so that it serves until the application has ended.
  PageServer server;
  // `head` comes before the recorder, so a policy in it already governs the recorder's inline
  // script.
  server.page("/", "<!doctype html><html><head>" + head + recorder + "</head><body></body></html>");
  // This answers whatever command arrives; only "read" is granted below, so only "read" gets this
  // far.
  builder.command_handler([bytes](fw::Invocation call) {
    call.responder.resolve_bytes(bytes);
    return true;
  });
  json received;
  const int code = run_app_with(builder, [&](fw::App& app) {
    ASSERT_TRUE(app.add_capability({"server", {"main"}, false, {server.origin()}, {fw::command_permission("read")}})
                    .has_value());
    fw::WindowOptions options;
    options.url = server.origin() + "/";
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_for_page(*window, "typeof window.call === 'function'").is_boolean());
    // The buffer is spread into a plain array of numbers because eval results come back as JSON. A
    // rejection is stored as text, so a failure shows in the comparison instead of as an endless
    // wait.
    ASSERT_TRUE(window->eval(script + "__QORV__.invoke('read').then((b) => { window.bytes = [...new Uint8Array(b)]; },"
                                      " (e) => { window.bytes = String(e); }); true")
                    .has_value());
    received = wait_for_page(*window, "window.bytes");
    // With a script the result becomes a pair, for example [[9, 8, 7], "refused"]; without one it
    // is the byte array alone.
    if (!script.empty()) received = {received, wait_for_page(*window, "window.own")};
  });
  EXPECT_EQ(code, 0);
  return received;
}

TEST_F(FrameworkTest, RawByteAnswersReachAnHttpPage) {
  // Zero, 254 and 255 would not survive a detour through UTF-8 text: the last two never occur in
  // it.
  EXPECT_EQ(bytes_on_http_page(builder, "", {0, 1, 2, 254, 255}), json::parse("[0, 1, 2, 254, 255]"));
}

// The page's own Content-Security-Policy governs the page's requests, not the bridge's: a page
// that may connect only to its own origin still receives byte answers from the program.
TEST_F(FrameworkTest, RawByteAnswersReachAPageThatMayOnlyConnectToItsOwnOrigin) {
  // 'unsafe-inline' is needed for the recorder's own script to run under this policy.
  const std::string policy = "<meta http-equiv=\"Content-Security-Policy\" "
                             "content=\"default-src 'self' 'unsafe-inline' 'unsafe-eval'; connect-src 'self'\">";
  // Both outcomes set window.own, so the wait for it ends whether the fetch succeeds or fails.
  const std::string own_fetch =
      "fetch('http://127.0.0.1:1/').then(() => { window.own = 'fetched'; }, () => { window.own = 'refused'; });";
  // The bytes arrive, and the policy holds for the page's own fetch.
  EXPECT_EQ(bytes_on_http_page(builder, policy, {9, 8, 7}, own_fetch),
            json::parse(R"([[9, 8, 7], "refused"])"));
}

TEST_F(FrameworkTest, CapabilitiesAreCheckedWhenAdded) {
  // Each refused capability breaks one rule and is otherwise acceptable, so the message names
  // exactly that rule.
  const int code = run_app_with(builder, [&](fw::App& app) {
    EXPECT_EQ(app.add_capability({"", {"main"}, true, {}, {}}).error(), "a capability needs an identifier");
    EXPECT_EQ(app.add_capability({"a", {}, true, {}, {}}).error(), "the capability a names no window");
    EXPECT_EQ(app.add_capability({"a", {"main"}, false, {}, {}}).error(), "the capability a names no remote URL");
    // A mailto URL has no host, so no origin can be derived from it to compare with a page's.
    EXPECT_EQ(app.add_capability({"a", {"main"}, false, {"mailto:someone@example.com"}, {}}).error(),
              "the capability a has a remote URL without an origin: mailto:someone@example.com");
    // This also shows that the refused attempts above left nothing behind under the identifier
    // "a"; otherwise it would count as a duplicate. From here on the identifier is taken, which
    // the next line relies on.
    EXPECT_TRUE(app.add_capability({"a", {"main"}, false, {"http://127.0.0.1:4821/"}, {}}).has_value());
    EXPECT_EQ(app.add_capability({"a", {"main"}, true, {}, {}}).error(), "the capability a is already added");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
