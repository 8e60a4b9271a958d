// Page downloads saved by the program: suggested names from URLs, and the transfer against real
// loopback servers into real folders.
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/saving/save_download.h"
#include "app/saving/save_export.h"
#include "saving/test_servers.h"
#include "support/other_users_links.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::LocalServer;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// A 404, an unending redirect chain and a refused connection all end in this one text, and the
// tests compare it exactly, so a change of wording must be made in both places.
const std::string unavailable = "The download is unavailable. Reopen the model and download it again.";

TEST(DownloadSuggestion, FromTheLastSegmentOfThePath) {
  // The expected names fix the order of steps: the path is percent-decoded before it is cut at a
  // separator, so a%5Cb.stl becomes a\b.stl and then b.stl. Unicode spaces are trimmed from both
  // ends, and a name made only of them falls back to export. A byte that is not UTF-8 (%FF)
  // becomes U+FFFD, while %zz, which is no escape, stays as written.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:5000/api/downloads/", "export"},
      {"http://127.0.0.1:5000", "export"},
      {"http://127.0.0.1:5000/api/downloads/My%20Part.step", "My Part.step"},
      {"http://127.0.0.1:5000/api/downloads/a%5Cb.stl", "b.stl"},
      {"http://127.0.0.1:5000/api/downloads/a%2Fb.stl", "b.stl"},
      {"http://127.0.0.1:5000/api/downloads/bracket.stl?shape=box&name=x.3mf#y", "bracket.stl"},
      {"http://127.0.0.1:5000/%20%09plate.3mf%E2%80%83", "plate.3mf"},
      {"http://127.0.0.1:5000/%E3%80%80", "export"},
      {"http://127.0.0.1:5000/%FF.stl", "\xEF\xBF\xBD.stl"},
      {"http://127.0.0.1:5000/100%zz.stl", "100%zz.stl"},
      {"http://127.0.0.1:5000/%C3%A9t%C3%A9.stl", "\xC3\xA9t\xC3\xA9.stl"},
      {"not a url", "export"},
  };
  for (const auto& [url, suggested] : cases) EXPECT_EQ(download_suggestion(url), suggested) << url;
}

// Each test gets its own server and folder. The handlers capture this and run while the server
// does, so body and seen_cookie are declared before server: members are destroyed in reverse
// order, and the server goes first.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server.Get("/file.stl", [this](const httplib::Request& request, httplib::Response& response) {
      seen_cookie = request.has_header("Cookie");
      response.set_content(body, "model/stl");
    });
    server.server.Get("/empty.stl", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("", "model/stl");
    });
    server.server.Get("/moved.stl", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/file.stl");
    });
    // /loop/0 leads to /loop/1, that to /loop/2 and so on. No address comes twice, so only a bound
    // on the number of redirects ends the chain, not a check for repeated ones.
    server.server.Get(R"(/loop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect("/loop/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    // The answer carries a well-formed error object, yet the tests expect the program's own text
    // and not the "No." from here.
    server.server.Get("/missing.stl", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"error":{"code":"not_found","message":"No."}})", "application/json");
    });
    // A fatal failure in SetUp keeps the test body from running against a server that is not
    // there.
    ASSERT_TRUE(server.start());
  }

  // 3,145,748 bytes: 3 MiB, 17 more and the three of "end". The length is no multiple of a usual
  // buffer size and the tail differs from the rest, so a lost last piece shows.
  std::string body = std::string(3 * 1024 * 1024 + 17, 'b') + "end";
  // Written by the handler on a server thread and read by the test, hence atomic.
  std::atomic<bool> seen_cookie{false};
  LocalServer server;
  TempDir dir;
};

TEST_F(DownloadTest, SavesTheWholeBodyAfterRedirectsAndLeavesNothingElse) {
  // A proxy that does not exist: a request through it could not arrive.
  test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  ASSERT_TRUE(download_to_file(server.origin() + "/file.stl", dir / "plate.stl").has_value());
  // Compared as a truth value, since EXPECT_EQ would print megabytes on a mismatch.
  EXPECT_TRUE(read_file(dir / "plate.stl") == body);
  ASSERT_TRUE(download_to_file(server.origin() + "/moved.stl", dir / "moved.stl").has_value());
  EXPECT_TRUE(read_file(dir / "moved.stl") == body);
  // An empty body with status 200 is a complete download and makes an empty file, not an error.
  ASSERT_TRUE(download_to_file(server.origin() + "/empty.stl", dir / "empty.stl").has_value());
  EXPECT_EQ(read_file(dir / "empty.stl"), "");
  // An existing file is replaced.
  write_file(dir / "old.stl", "old");
  ASSERT_TRUE(download_to_file(server.origin() + "/file.stl", dir / "old.stl").has_value());
  EXPECT_TRUE(read_file(dir / "old.stl") == body);
  // The full list of names also proves that no temporary file stayed behind, as it would add a
  // fifth.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty.stl", "moved.stl", "old.stl", "plate.stl"}));
  EXPECT_FALSE(seen_cookie);
}

TEST_F(DownloadTest, AFailedRequestIsUnavailableAndCreatesNothing) {
  write_file(dir / "kept.stl", "kept");
  // The same failure is tried on a target that exists and on one that does not: the first must
  // keep its bytes, the second must not appear.
  EXPECT_EQ(download_to_file(server.origin() + "/missing.stl", dir / "kept.stl"), std::unexpected(unavailable));
  EXPECT_EQ(download_to_file(server.origin() + "/missing.stl", dir / "new.stl"), std::unexpected(unavailable));
  EXPECT_EQ(download_to_file(server.origin() + "/loop/0", dir / "new.stl"), std::unexpected(unavailable));
  EXPECT_EQ(download_to_file("http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/x.stl", dir / "new.stl"),
            std::unexpected(unavailable));
  EXPECT_EQ(read_file(dir / "kept.stl"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.stl"});
}

TEST_F(DownloadTest, ABodyThatBreaksOffKeepsTheTargetWhole) {
  const fs::path target = dir / "kept.stl";
  write_file(target, "kept");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: model/stl\r\n";
  const std::string interrupted = "Could not save " + target.string() + ". The download was interrupted. Download it again.";
  // The flag is handed to RawServer as its reset argument. The bodies stop after 5,000 of 100,000
  // promised bytes, right after the headers, or after one full chunk (hexadecimal 1000 is 4,096
  // bytes) without the zero-length chunk that ends a chunked body. In the chunked case no length
  // was announced, so only the missing end tells that the body is incomplete.
  const std::pair<std::string, bool> answers[] = {
      {head + "Content-Length: 100000\r\n\r\n" + std::string(5000, 'x'), false},
      {head + "Content-Length: 100000\r\n\r\n", false},
      {head + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'x') + "\r\n", false},
      {head + "Content-Length: 100000\r\n\r\n" + std::string(5000, 'x'), true},
  };
  for (const auto& [answer, reset] : answers) {
    test::RawServer broken(answer, reset);
    EXPECT_EQ(download_to_file(broken.origin() + "/kept.stl", target), std::unexpected(interrupted)) << answer.substr(0, 90);
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.stl"});
  }
}

TEST_F(DownloadTest, FoldersThatCannotTakeTheFile) {
  const std::string url = server.origin() + "/file.stl";
  // The root has no file name to save under, so the message names no path.
  EXPECT_EQ(download_to_file(url, "/"), std::unexpected(std::string("Choose a file inside a writable folder.")));
  EXPECT_EQ(download_to_file(url, dir / "gone" / "plate.stl"),
            std::unexpected("Could not save " + (dir / "gone" / "plate.stl").string() + ". Choose an existing folder."));
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const fs::path locked = dir / "locked";
  write_file(locked / "plate.stl", "kept");
  // Mode 0555 lets the folder be listed and entered, but nothing in it can be created, renamed or
  // removed.
  fs::permissions(locked, fs::perms(0555));
  auto saved = download_to_file(url, locked / "plate.stl");
  // Write permission comes back before the checks: the read-only file case below needs a writable
  // folder, and entries of a 0555 folder could not be cleaned up.
  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(saved, std::unexpected("Could not save " + (locked / "plate.stl").string() + ". Choose a writable folder."));
  EXPECT_EQ(read_file(locked / "plate.stl"), "kept");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"plate.stl"});

  // A read-only file in a writable folder is refused the same way and keeps its bytes.
  fs::permissions(locked / "plate.stl", fs::perms(0444));
  // Renaming over a file needs write permission on the folder only, so the file's own mode has to
  // be looked at for this refusal to happen.
  EXPECT_EQ(download_to_file(url, locked / "plate.stl"),
            std::unexpected("Could not save " + (locked / "plate.stl").string() + ". Choose a writable folder."));
  EXPECT_EQ(read_file(locked / "plate.stl"), "kept");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"plate.stl"});
}

// A link that another user planted where the user saves (/tmp) leads neither a download nor a
// component to the user's own files: the save is refused as one into a folder the user may not
// write, and nothing is written anywhere.
TEST_F(DownloadTest, SavesRefuseLinksThatAnotherUserPlanted) {
  std::string why_not;
  std::optional<test::OtherUsersLinks> links = test::OtherUsersLinks::find(why_not);
  if (!links) GTEST_SKIP() << why_not;
  const std::pair<const char*, std::function<std::expected<void, std::string>(const fs::path&)>> saves[] = {
      {"download", [&](const fs::path& chosen) { return download_to_file(server.origin() + "/file.stl", chosen); }},
      {"component",
       [](const fs::path& chosen) -> std::expected<void, std::string> {
         // The path returned on success is dropped, so that both saves have one signature and
         // share the loop below.
         if (auto written = write_component_file(chosen, "{}"); !written) return std::unexpected(written.error());
         return {};
       }},
  };
  const fs::path chosen_names[] = {*links / "file.json", *links / "created.json", *links / "folder" / "file.json"};
  test::CurrentFolder inside(dir.path());
  write_file(dir / "file.json", "the user's own bytes");
  for (const auto& [save_name, save] : saves) {
    for (const fs::path& chosen : chosen_names) {
      SCOPED_TRACE(std::string(save_name) + " to " + chosen.string());
      // The message repeats the path as the user chose it, not the place a link leads to.
      EXPECT_EQ(save(chosen), std::unexpected("Could not save " + chosen.string() + ". Choose a writable folder."));
      // Compared as a truth value: a download in its place would fill the log with its bytes.
      EXPECT_TRUE(read_file(dir / "file.json") == "the user's own bytes");
      // A file created through a link, or a leftover temporary one, would show up here as a second
      // name.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
    }
  }
}

}  // namespace
}  // namespace qorv
