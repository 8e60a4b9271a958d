// Page calls through the bridge: answers, errors, channels and raw bytes.
#include <atomic>
#include <thread>

#include "framework/capability.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// Page script helpers: call(name, cmd, args) stores the outcome in window.results[name].
constexpr const char* page_helpers = R"(<script>
window.results = {};
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value instanceof ArrayBuffer ? { bytes: value.byteLength, sum: [...new Uint8Array(value)].reduce((a, b) => (a * 31 + b) % 1000003, 7) } : value }; },
  (error) => { window.results[name] = { error }; });
</script>)";

// The helpers sit in the head and so run before `body`. The tests take the existence of
// window.call as the sign that the page can be used.
std::string test_page(const std::string& body = "") {
  return std::string("<!doctype html><html><head>") + page_helpers + "</head><body>" + body + "</body></html>";
}

TEST_F(FrameworkTest, PageCallsAreAnsweredWithValuesErrorsAndLaterAnswers) {
  page("/", test_page());
  std::atomic<int> handled{0};
  // Returning true claims the command, even if its answer comes later; false makes the page's call
  // fail as not found.
  builder.command_handler([&](fw::Invocation call) {
    ++handled;
    if (call.command == "echo") {
      call.responder.resolve(json{{"args", call.args}, {"origin", call.origin}, {"window", call.window.label()}});
      return true;
    }
    if (call.command == "fail") {
      call.responder.reject(json{{"code", "bad_request"}, {"message", "no"}});
      return true;
    }
    if (call.command == "later") {
      // Answered from another thread after the handler returned.
      std::thread([responder = call.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        responder.resolve("late");
        // Only the first answer counts, so the page must still see "late".
        responder.resolve("ignored second answer");
      }).detach();
      return true;
    }
    if (call.command == "dropped") return true;  // no copy of the responder survives
    return false;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    // "unknown" is permitted as well, so that its error comes from the handler's false and not
    // from the permission check.
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("echo"), fw::command_permission("fail"),
                               fw::command_permission("later"), fw::command_permission("dropped"),
                               fw::command_permission("unknown")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window.eval(R"(
      call('echo', 'echo', { text: 'h\u00e9llo', list: [1, 2.5, null], nested: { ok: true } });
      call('fail', 'fail', {});
      call('later', 'later');
      call('dropped', 'dropped', {});
      call('unknown', 'unknown', {});
      call('bad_args', 'echo', [1, 2]);
      true)").has_value());
    // The calls may settle in any order, and "later" takes at least 50 ms, so all six outcomes are
    // awaited before one is checked.
    auto results = wait_for_page(window, "Object.keys(window.results).length === 6 && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    EXPECT_EQ(results["echo"]["ok"]["args"],
              json::parse(R"({"text":"h\u00e9llo","list":[1,2.5,null],"nested":{"ok":true}})"));
    EXPECT_EQ(results["echo"]["ok"]["origin"], "qorv://localhost");
    EXPECT_EQ(results["echo"]["ok"]["window"], "main");
    EXPECT_EQ(results["fail"]["error"], json::parse(R"({"code":"bad_request","message":"no"})"));
    EXPECT_EQ(results["later"]["ok"], "late");
    EXPECT_EQ(results["dropped"]["error"], "the command ended without an answer");
    EXPECT_EQ(results["unknown"]["error"], "command unknown not found");
    EXPECT_EQ(results["bad_args"]["error"], "the arguments of command echo are not an object");
  });
  EXPECT_EQ(code, 0);
  // Six calls were made, but bad_args passes an array and is refused before the handler runs. The
  // other five, including "unknown", reach it.
  EXPECT_EQ(handled, 5);
}

// The arguments reach the command with their keys in the page's order, at every depth, and what
// the command answers, rejects with or sends on a channel reaches the page in the command's order.
TEST_F(FrameworkTest, KeysKeepTheirOrderBothWays) {
  page("/", test_page());
  builder.command_handler([&](fw::Invocation call) {
    if (call.command == "echo") call.responder.resolve(call.args);
    if (call.command == "refuse") call.responder.reject(call.args);
    if (call.command == "tell") {
      auto channel = call.channel_arg("to");
      // The comma expression rejects and still returns true, because the call has been answered.
      if (!channel) return call.responder.reject(channel.error()), true;
      (void)channel->send(call.args["message"]);
      call.responder.resolve(nullptr);
    }
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("echo"), fw::command_permission("refuse"),
                               fw::command_permission("tell")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // At each depth the keys are out of alphabetical order (z before a, y before b, q before c),
    // so sorting anywhere on the way would change the text. keep handles both outcomes of a
    // promise, which lets the rejected "refuse" be recorded like the others.
    ASSERT_TRUE(window.eval(R"(
      window.texts = {};
      const keep = (name) => (value) => { window.texts[name] = JSON.stringify(value); };
      const args = { z: 1, a: { y: [{ q: 1, c: 2 }], b: null }, m: 'x' };
      __QORV__.invoke('echo', args).then(keep('echo'), keep('echo'));
      __QORV__.invoke('refuse', args).then(keep('refuse'), keep('refuse'));
      const to = new __QORV__.Channel(keep('channel'));
      __QORV__.invoke('tell', { to, message: args }).then(keep('told'), keep('told'));
      true)").has_value());
    auto texts = wait_for_page(window, "Object.keys(window.texts).length === 4 && window.texts");
    // Compared as text, since comparing parsed objects would not notice reordered keys.
    const std::string args = R"({"z":1,"a":{"y":[{"q":1,"c":2}],"b":null},"m":"x"})";
    EXPECT_EQ(texts["echo"], args);
    EXPECT_EQ(texts["refuse"], args);
    EXPECT_EQ(texts["channel"], args);
    EXPECT_EQ(texts["told"], "null");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  page("/", test_page());
  builder.command_handler([&](fw::Invocation call) {
    // The page calls "work" once with a channel and once with the number 5; the second call ends
    // in the rejection below.
    auto channel = call.channel_arg("progress");
    if (!channel) {
      call.responder.reject(channel.error());
      return true;
    }
    // The thread outlives the handler call, so it holds its own copies of the channel and the
    // responder.
    std::thread([channel = *channel, responder = call.responder] {
      for (int i = 1; i <= 3; ++i) EXPECT_TRUE(channel.send(json{{"step", i}}).has_value());
      responder.resolve("done");
    }).detach();
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {fw::command_permission("work")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // Messages and the final answer go into one array, which makes their relative order visible:
    // an answer overtaking a message would put "done" before a step.
    ASSERT_TRUE(window.eval(R"(
      window.seen = [];
      const channel = new window.__QORV__.Channel((message) => window.seen.push(message.step));
      window.__QORV__.invoke('work', { progress: channel }).then((v) => { window.seen.push(v); });
      call('not_a_channel', 'work', { progress: 5 });
      true)").has_value());
    auto seen = wait_for_page(window, "window.seen.length === 4 && window.seen");
    EXPECT_EQ(seen, json::parse(R"([1, 2, 3, "done"])"));
    auto error = wait_for_page(window, "window.results.not_a_channel && window.results.not_a_channel.error");
    EXPECT_EQ(error, "invalid args `progress` for command `work`: expected a channel");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, RawByteAnswersArriveWhole) {
  page("/", test_page());
  std::vector<std::uint8_t> bytes(1 << 20);
  // The i / 256 term shifts the pattern from one 256-byte block to the next: byte 0 is 0, while
  // byte 256 is (1792 + 1) & 0xff = 1. Swapping two neighbouring blocks would therefore change the
  // data.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 7 + i / 256) & 0xff);
  // Must stay the same formula as in page_helpers, which sums the received bytes. It depends on
  // order: from 7, the first bytes 0 and 7 give 7 * 31 + 0 = 217, then 217 * 31 + 7 = 6734.
  std::uint64_t expected_sum = 7;
  for (auto b : bytes) expected_sum = (expected_sum * 31 + b) % 1000003;
  builder.command_handler([&](fw::Invocation call) {
    if (call.command == "empty") call.responder.resolve_bytes({});
    else call.responder.resolve_bytes(bytes);
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {fw::command_permission("read"), fw::command_permission("empty")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window.eval("call('read', 'read'); call('empty', 'empty'); true").has_value());
    auto results = wait_for_page(window, "window.results.read && window.results.empty && window.results");
    EXPECT_EQ(results["read"]["ok"]["bytes"], bytes.size());
    EXPECT_EQ(results["read"]["ok"]["sum"], expected_sum);
    // An empty answer still has to arrive as an ArrayBuffer, since only then does the helper
    // report a byte count.
    EXPECT_EQ(results["empty"]["ok"]["bytes"], 0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

// Streamed byte answers: produced while the page receives them; a change of size or a failure on
// the way reaches the page as the whole other answer or as the failure's text.
TEST_F(FrameworkTest, StreamedByteAnswersArriveWholeOrAsTheirFailure) {
  page("/", test_page());
  constexpr std::size_t size = 3 * 1024 * 1024;
  auto pattern = [](std::size_t i) { return std::uint8_t((i * 7 + i / 256) & 0xff); };
  auto sum_of = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t sum = 7;
    for (auto b : bytes) sum = (sum * 31 + b) % 1000003;
    return sum;
  };
  std::vector<std::uint8_t> whole(size);
  for (std::size_t i = 0; i < size; ++i) whole[i] = pattern(i);
  builder.command_handler([&](fw::Invocation call) {
    // Everything the detached thread needs is captured by value, because the handler returns while
    // it is still writing.
    std::thread([command = call.command, responder = call.responder, pattern, size] {
      // The size is announced before a byte is written; "grew" and "fail" later depart from it.
      fw::BytesStream stream = responder.stream_bytes(command == "empty" ? 0 : size);
      const auto room = stream.room();
      // Written in four parts with pauses, so that the page receives the first before the last.
      const std::size_t parts = command == "empty" ? 0 : 4;
      for (std::size_t part = 0; part < parts; ++part) {
        // Each part covers a quarter of the 3145728 bytes: part 0 writes 0 to 786431, part 1 goes
        // on from 786432.
        for (std::size_t i = part * size / 4; i < (part + 1) * size / 4; ++i) room[i] = pattern(i);
        // filled takes the total written so far, not the length of this part: 786432, then
        // 1572864, up to the full size. It follows the writes, so that only finished bytes are
        // reported.
        stream.filled((part + 1) * size / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Fails with half of the announced bytes already reported, so the page must get the error
        // and not a partial buffer.
        if (command == "fail" && part == 1) return stream.fail("The disk went away.");
      }
      if (command == "read" || command == "empty") return stream.finish();
      if (command == "grew") {
        // The replacement holds the complete answer, the streamed bytes and one more, not just the
        // addition.
        std::vector<std::uint8_t> more(room.begin(), room.end());
        more.push_back(1);
        return stream.finish_with(std::move(more));
      }
      // "dropped": the stream goes without a word.
    }).detach();
    return true;
  });
  std::vector<std::string> permissions;
  for (const char* name : {"read", "empty", "fail", "grew", "dropped"}) permissions.push_back(fw::command_permission(name));
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", permissions);
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // Each command's name is also its key in window.results.
    ASSERT_TRUE(window.eval("for (const c of ['read', 'empty', 'fail', 'grew', 'dropped']) call(c, c); true").has_value());
    auto results = wait_for_page(window, "Object.keys(window.results).length === 5 && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    EXPECT_EQ(results["read"]["ok"]["bytes"], size);
    EXPECT_EQ(results["read"]["ok"]["sum"], sum_of(whole));
    EXPECT_EQ(results["empty"]["ok"]["bytes"], 0);
    EXPECT_EQ(results["fail"]["error"], "The disk went away.");
    // Adds the same extra byte as "grew" did. This has to come after the check of "read", which
    // needs the sum of the unextended bytes.
    whole.push_back(1);
    EXPECT_EQ(results["grew"]["ok"]["bytes"], size + 1);
    EXPECT_EQ(results["grew"]["ok"]["sum"], sum_of(whole));
    // All four parts were written, but without a finish the call is rejected, with the same text
    // as for a responder dropped unanswered.
    EXPECT_EQ(results["dropped"]["error"], "the command ended without an answer");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
