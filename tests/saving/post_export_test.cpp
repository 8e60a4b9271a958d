// The export request to the server: against the demo server and against small servers that
// answer with a given status, a broken-off, endless or too long body, or a redirect.
#include <gtest/gtest.h>

#include <mutex>

#include "app/saving/export_request.h"
#include "demo_server/demo_server_fixture.h"
#include "json_text.h"
#include "saving/test_servers.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::LocalServer;

// Expected whenever the answer leaves open whether the export took place: no connection, a
// broken-off body, or content that cannot be read as JSON within the limits.
const json unconfirmed = json::parse(
    R"({"code":"internal","message":"The server did not confirm the export. Check the destination before trying again."})");

const std::string token(64, 'a');

// The page's export request. Without a token it is the whole body; with one it goes under
// "export", beside the "target" path.
json bracket_request(const std::string& format) {
  return {{"format", format}, {"name", "bracket"}, {"model", {{"shape", "bracket"}, {"width", 40}, {"depth", 30},
                                                              {"height", 25}, {"thickness", 4}}}};
}

TEST(PostExport, TheDemoServerWritesTheFileWithTheTokenAndRefusesAWrongOne) {
  test::DemoServer server({{"QORV_SAVE_TOKEN", token}});
  // The ready message has to be read first, as the origin on the next line comes out of it.
  ASSERT_TRUE(server.read_ready());
  const std::string origin = server.ready["origin"];
  test::TempDir dir;
  const auto target = dir / "bracket.stl";

  auto saved = post_export(origin, token, {{"export", bracket_request("stl")}, {"target", target.string()}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The size the server reports is checked against the file on disk, so an answer without a
  // complete file does not pass.
  EXPECT_EQ((*saved)["bytes"], std::filesystem::file_size(target));

  // This token has the right length and differs only in content, so the refusal comes from
  // comparing the value.
  auto refused = post_export(origin, std::string(64, 'b'), {{"export", bracket_request("stl")}, {"target", (dir / "x.stl").string()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["code"], "forbidden");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.stl"));

  // Without a token the export goes to the server's own exports folder.
  auto exported = post_export(origin, std::nullopt, bracket_request("3mf"));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ((*exported)["plateCount"], 1);
  // The file name is put together from the request's name and format: bracket and 3mf.
  EXPECT_TRUE(std::filesystem::exists(server.home / "exports" / "bracket.3mf"));
}

TEST(PostExport, SendsTheTokenAndCompactJsonAndIgnoresProxySettings) {
  LocalServer server;
  std::mutex lock;
  // Filled on a server thread and read by the test, so each access is made under the lock.
  httplib::Request seen;
  server.server.Post("/api/exports/save", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard guard(lock);
    seen = request;
    response.set_content(R"({"bytes": 3})", "application/json");
  });
  server.server.Post("/api/exports", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard guard(lock);
    seen = request;
    response.set_content("[1]", "application/json");
  });
  ASSERT_TRUE(server.start());
  // A proxy that does not exist: a request through it could not arrive.
  test::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
  test::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");

  auto answer = post_export(server.origin(), token, {{"export", {{"a", 1}}}, {"target", "/tmp/x"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, json({{"bytes", 3}}));
  {
    // The guard ends with this block, before the next request. Held any longer, it would block the
    // /api/exports handler, and post_export would wait for an answer that cannot come.
    std::lock_guard guard(lock);
    EXPECT_EQ(seen.body, R"({"export":{"a":1},"target":"/tmp/x"})");
    EXPECT_EQ(seen.get_header_value("x-qorv-save-token"), token);
    EXPECT_EQ(seen.get_header_value("content-type"), "application/json");
  }
  // Leaving out the token changes the path to /api/exports as well as the header. The answer there
  // is an array, which shows that a successful answer need not be an object.
  auto plain = post_export(server.origin(), std::nullopt, {{"format", "stl"}});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(*plain, json::array({1}));
  // No request follows, so this guard may last to the end of the test.
  std::lock_guard guard(lock);
  EXPECT_FALSE(seen.has_header("x-qorv-save-token"));
}

// What goes to the server and what comes back keep their keys in the order written: the page's
// request inside the body, the server's answer and its error object.
TEST(PostExport, TheBodyAndTheServersAnswersKeepTheirKeyOrder) {
  // None of these objects has its keys in alphabetical order, and a plain nlohmann::json would
  // sort them: this one would come back as code, detail, message, retry.
  const std::string error = R"({"message":"No.","retry":false,"code":"denied","detail":{"z":1,"a":2}})";
  const std::string answer = R"({"warning":"Thin","plateCount":2,"bytes":3})";
  LocalServer server;
  std::mutex lock;
  std::string seen;
  server.server.Post("/api/exports/save", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard guard(lock);
    seen = request.body;
    response.status = 403;
    response.set_content(R"({"error":)" + error + "}", "application/json");
  });
  server.server.Post("/api/exports", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/json");
  });
  ASSERT_TRUE(server.start());

  // The unsorted keys also sit inside a nested object and an object within an array, so order has
  // to hold at every depth of the request.
  const std::string body = R"({"export":{"z":1,"a":{"y":[{"q":1,"c":2}],"b":null},"m":"x"},"target":"/tmp/x"})";
  auto refused = post_export(server.origin(), token, nlohmann::ordered_json::parse(body));
  ASSERT_FALSE(refused.has_value());
  // Compared as text, because comparing plain json values would not notice a changed order. The
  // outer "error" wrapper is gone and only its content is returned.
  EXPECT_EQ(refused.error().dump(), error);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, body);
  }
  auto exported = post_export(server.origin(), std::nullopt, nlohmann::ordered_json::object());
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->dump(), answer);
}

TEST(PostExport, AnswersByStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::expected<json, json> expected;
  };
  const std::string thin = R"({"bytes":0,"warning":"Thin walls"})";
  // A 2xx status returns the parsed body, with whitespace around it allowed. With other statuses
  // an error object holding both code and message is passed on; JSON without one, such as
  // {"code":"broken"} alone or a plain string, gives a message made from the status. A body that
  // is no JSON is unconfirmed whatever the status: empty, followed by stray text, or holding a
  // byte that is not UTF-8.
  const Case cases[] = {
      {200, " \n" + thin + "\n ", "application/json", json::parse(thin)},
      {201, "[]", "application/json", json::array()},
      // A server error object passes through whole, further keys included.
      {403, R"({"error":{"code":"denied","message":"No.","retry":false}})", "application/json",
       std::unexpected(json::parse(R"({"code":"denied","message":"No.","retry":false})"))},
      {500, R"({"error":{"code":"broken"}})", "application/json",
       std::unexpected(json::parse(R"({"code":"internal","message":"The Quorvane server answered 500 Internal Server Error."})"))},
      {502, R"({"error":"gone"})", "application/json",
       std::unexpected(json::parse(R"({"code":"internal","message":"The Quorvane server answered 502 Bad Gateway."})"))},
      {599, "{}", "application/json",
       std::unexpected(json::parse(R"({"code":"internal","message":"The Quorvane server answered 599 <unknown status code>."})"))},
      {500, "Internal error", "text/plain", std::unexpected(unconfirmed)},
      {200, "", "application/json", std::unexpected(unconfirmed)},
      {200, R"({"bytes":1} x)", "application/json", std::unexpected(unconfirmed)},
      {200, "{\"bytes\":1,\"name\":\"a\xff\"}", "application/json", std::unexpected(unconfirmed)},
  };
  for (const Case& c : cases) {
    // A new server for each case: the handler refers to c, so it must be gone before the loop
    // moves on.
    LocalServer server;
    server.server.Post("/api/exports/save", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, c.content_type);
    });
    ASSERT_TRUE(server.start());
    auto answer = post_export(server.origin(), token, json::object());
    EXPECT_EQ(answer, c.expected) << c.status << " " << c.body;
  }
}

// An answer nested deeper than the program reads is bad content, like one that is no JSON; an
// answer at the bound is taken, the server's error object included.
TEST(PostExport, AnAnswerNestedPastTheBoundIsUnconfirmed) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The object is itself one level, so depth - 1 arrays go inside it: value(3) is
  // {"bytes":1,"extra":[[]]}, three levels deep.
  auto value = [&](std::size_t depth) { return R"({"bytes":1,"extra":)" + nested(depth - 1) + "}"; };
  // Keys in alphabetical order, as the expected plain value lists them.
  auto error = [&](std::size_t depth) { return R"({"extra":)" + nested(depth - 2) + R"(,"message":"No."})"; };
  // Depth is counted over the whole body. The wrapper takes one level and the error object
  // another, which leaves depth - 2 for the arrays; error(depth) alone is therefore only depth - 1
  // levels deep.
  auto error_body = [&](std::size_t depth) { return R"({"error":)" + error(depth) + "}"; };
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::expected<json, json> expected;
  };
  const std::size_t limit = json_depth_limit;
  // Both sides of the bound are tried one level apart. The cases with 200,000 levels are for code
  // that recurses once per level, which could run out of stack before it refuses.
  const Case cases[] = {
      {"a value at the bound", 200, value(limit), json::parse(value(limit))},
      {"a value one past", 200, value(limit + 1), std::unexpected(unconfirmed)},
      {"a value far past", 200, value(200'000), std::unexpected(unconfirmed)},
      {"an error at the bound", 403, error_body(limit), std::unexpected(json::parse(error(limit)))},
      {"an error one past", 403, error_body(limit + 1), std::unexpected(unconfirmed)},
      {"an error far past", 403, error_body(200'000), std::unexpected(unconfirmed)},
  };
  for (const Case& c : cases) {
    LocalServer server;
    server.server.Post("/api/exports/save", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, "application/json");
    });
    ASSERT_TRUE(server.start());
    auto answer = post_export(server.origin(), token, json::object());
    // Only the label is printed on failure, since the values are deeply nested and long.
    EXPECT_TRUE(answer == c.expected) << c.label;
  }
}

TEST(PostExport, ARedirectIsTheAnswerAndIsNotFollowed) {
  LocalServer server;
  // Counted on a server thread, hence atomic.
  std::atomic<int> followed{0};
  server.server.Post("/api/exports/save", [](const httplib::Request&, httplib::Response& response) {
    // Status 307 asks the client to send the same POST again elsewhere, so following it would pass
    // the token and the export on to another address.
    response.status = 307;
    response.set_header("Location", "/elsewhere");
    // The body looks like a successful answer, but the status decides and it must not be taken for
    // one.
    response.set_content(R"({"bytes":1})", "application/json");
  });
  server.server.Post("/elsewhere", [&](const httplib::Request&, httplib::Response& response) {
    ++followed;
    response.set_content(R"({"bytes":1})", "application/json");
  });
  ASSERT_TRUE(server.start());
  auto answer = post_export(server.origin(), token, json::object());
  EXPECT_EQ(answer, std::unexpected(json::parse(
                        R"({"code":"internal","message":"The Quorvane server answered 307 Temporary Redirect."})")));
  EXPECT_EQ(followed, 0);
}

TEST(PostExport, AnAnswerOfAtMostTenMebibytes) {
  // A JSON string that makes the whole body exactly the limit, and one byte more.
  const std::string at_limit = "\"" + std::string(export_answer_limit - 2, 'x') + "\"";
  // The extra byte is a space, which JSON allows after a value, so the longer body is refused for
  // its size alone.
  for (const std::string& body : {at_limit, at_limit + " "}) {
    LocalServer server;
    server.server.Post("/api/exports/save", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    ASSERT_TRUE(server.start());
    auto answer = post_export(server.origin(), token, json::object());
    if (body.size() <= export_answer_limit) {
      // The answer is not streamed into the message, as it is as long as the limit allows.
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->get_ref<const std::string&>().size(), export_answer_limit - 2);
    } else {
      EXPECT_EQ(answer, std::unexpected(unconfirmed));
    }
  }
}

TEST(PostExport, AnEndlessBodyIsCutOffAtTheLimit) {
  LocalServer server;
  server.server.Post("/api/exports/save", [](const httplib::Request&, httplib::Response& response) {
    // The provider never calls done on the sink, so the body has no end of its own. It stops when
    // the client closes the connection and the write fails.
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      // Spaces may come before a JSON value, so no piece is a syntax error that could end the
      // reading early; the size limit has to do it.
      static const std::string piece(65536, ' ');
      return sink.write(piece.data(), piece.size());
    });
  });
  ASSERT_TRUE(server.start());
  EXPECT_EQ(post_export(server.origin(), token, json::object()), std::unexpected(unconfirmed));
}

TEST(PostExport, NoServerOrABrokenOffAnswerIsUnconfirmed) {
  // 100 bytes are promised and 9 are sent, so the body breaks off inside the object, once by a
  // plain close and once by a reset.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  for (bool reset : {false, true}) {
    test::RawServer server(head + R"({"bytes":)", reset);
    EXPECT_EQ(post_export(server.origin(), token, json::object()), std::unexpected(unconfirmed)) << reset;
    // Exactly one request: the first one may already have written a file, so a lost answer must
    // not lead to a silent second export.
    EXPECT_EQ(server.requests(), 1);
  }
  EXPECT_EQ(post_export("http://127.0.0.1:" + std::to_string(test::free_loopback_port()), token, json::object()),
            std::unexpected(unconfirmed));
  // An origin that cannot be parsed gives the same error value as a failed connection, not an
  // exception.
  EXPECT_EQ(post_export("not a url", token, json::object()), std::unexpected(unconfirmed));
}

}  // namespace
}  // namespace qorv
