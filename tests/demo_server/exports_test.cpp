// The demo server's export endpoints and downloads write real, well-formed STL and 3MF files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sys/stat.h>

#include "demo_server_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
using Point = std::array<float, 3>;
using Triangle = std::array<Point, 3>;

// Both the server's environment and the default header of save() use this value, so a plain save()
// call is authorised.
const std::string token(64, 'a');

// Checks that the triangles close a solid: every directed edge meets its reverse exactly once.
// Returns the enclosed volume (positive when the triangles face outwards).
double closed_volume(const std::vector<Triangle>& triangles) {
  // Points are compared as exact floats. Corners shared by neighbouring triangles must therefore
  // be written identically; a tiny rounding difference would show up as an open edge.
  std::map<std::pair<Point, Point>, int> edges;
  double volume = 0;
  for (const auto& t : triangles) {
    // The modulo closes the loop: for i = 2 the edge runs from t[2] back to t[0].
    for (int i = 0; i < 3; ++i) ++edges[{t[i], t[(i + 1) % 3]}];
    const auto &a = t[0], &b = t[1], &c = t[2];
    // Adds a · (b × c) / 6, the signed volume of the tetrahedron between the triangle and the
    // origin. Over a closed surface the parts outside the solid cancel. For a = (1,0,0), b =
    // (0,1,0), c = (0,0,1) it adds 1/6.
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
  }
  for (const auto& [edge, count] : edges) {
    // Neighbours with the same facing run along their shared edge in opposite directions. A count
    // of 2 therefore means a flipped or repeated triangle.
    EXPECT_EQ(count, 1) << "edge used twice in one direction";
    // find() is used because indexing would add a missing reverse edge with count 0 to the map
    // being walked.
    auto reverse = edges.find({edge.second, edge.first});
    EXPECT_TRUE(reverse != edges.end() && reverse->second == 1) << "open edge";
  }
  return volume;
}

// Binary STL is an 80-byte header, a 32-bit triangle count and 50 bytes per triangle: normal,
// three corners and two spare bytes. Twenty triangles make 84 + 50 * 20 = 1084 bytes. The numbers
// are copied as they are, which suits a little-endian machine.
std::vector<Triangle> read_binary_stl(const std::string& bytes) {
  std::vector<Triangle> out;
  // Too short an input gives an empty list without a failure here; the caller's count or volume
  // check then fails.
  if (bytes.size() < 84) return out;
  std::uint32_t count;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(bytes.size(), 84 + 50ull * count);
  // The size expectation above does not stop the function, so the loop also checks that each
  // record fits before reading it.
  for (std::uint32_t i = 0; i < count && 84 + 50ull * (i + 1) <= bytes.size(); ++i) {
    float f[12];
    std::memcpy(f, bytes.data() + 84 + 50 * i, sizeof f);
    // The first three floats are the normal. A unit length also rules out the zero normal of a
    // collapsed triangle.
    EXPECT_NEAR(std::hypot(f[0], f[1], f[2]), 1.0, 1e-5);
    out.push_back({Point{f[3], f[4], f[5]}, Point{f[6], f[7], f[8]}, Point{f[9], f[10], f[11]}});
  }
  return out;
}

// Only the vertex lines are used, grouped by three in file order; the facet lines and their
// normals are not checked.
std::vector<Triangle> read_ascii_stl(const std::string& text) {
  EXPECT_TRUE(text.starts_with("solid ")) << text.substr(0, 20);
  EXPECT_NE(text.find("endsolid"), std::string::npos);
  std::vector<Point> points;
  std::regex vertex(R"(vertex (\S+) (\S+) (\S+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), vertex); it != std::sregex_iterator(); ++it)
    points.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3])});
  std::vector<Triangle> out;
  // Writing i + 2 < size() avoids size() - 2, which would wrap to a huge number for an empty list.
  // One or two leftover points are dropped.
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) out.push_back({points[i], points[i + 1], points[i + 2]});
  return out;
}

// Lists and reads the 3MF package with the system's unzip, which also checks every CRC.
std::vector<Triangle> read_3mf(const std::filesystem::path& file, std::string& names) {
  // Returns what the command prints and expects exit status 0. If the pipe cannot be opened it
  // returns an empty string, and the search for the model element below then fails.
  auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
  };
  run("unzip -tq '" + file.string() + "'");
  // Lists the entry names one per line; the caller searches them for the package's required parts.
  names = run("unzip -Z1 '" + file.string() + "'");
  std::string model = run("unzip -p '" + file.string() + "' 3D/3dmodel.model");
  EXPECT_NE(model.find("<model unit=\"millimeter\""), std::string::npos);
  std::vector<Point> vertices;
  // The pattern expects the attributes in exactly this order and spelling. The raw string needs
  // its own delimiter because the pattern contains )" itself.
  std::regex vertex(R"re(<vertex x="([^"]+)" y="([^"]+)" z="([^"]+)"/>)re");
  for (auto it = std::sregex_iterator(model.begin(), model.end(), vertex); it != std::sregex_iterator(); ++it)
    vertices.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3])});
  std::vector<Triangle> out;
  std::regex triangle(R"re(<triangle v1="(\d+)" v2="(\d+)" v3="(\d+)"/>)re");
  for (auto it = std::sregex_iterator(model.begin(), model.end(), triangle); it != std::sregex_iterator(); ++it) {
    std::array<unsigned long, 3> v{std::stoul((*it)[1]), std::stoul((*it)[2]), std::stoul((*it)[3])};
    for (auto i : v) EXPECT_LT(i, vertices.size());
    // EXPECT_LT records a bad index but carries on, so this test prevents the read past the end.
    // The skipped triangle then leaves open edges for closed_volume to report.
    if (v[0] < vertices.size() && v[1] < vertices.size() && v[2] < vertices.size())
      out.push_back({vertices[v[0]], vertices[v[1]], vertices[v[2]]});
  }
  return out;
}

bool have_unzip() { return std::system("unzip -v >/dev/null 2>&1") == 0; }

class DemoServerExports : public ::testing::Test {
 protected:
  DemoServer server{Env{{"QORV_SAVE_TOKEN", token}}};
  // The child process is already running when this reads its ready line, and client() needs the
  // origin from it. A fatal failure here skips the test body.
  void SetUp() override { ASSERT_TRUE(server.read_ready()); }

  // An empty optional leaves the header out altogether, which is a different case from sending it
  // with an empty value.
  httplib::Result save(const json& body, const std::optional<std::string>& header = token) {
    httplib::Headers headers;
    if (header) headers.emplace("x-qorv-save-token", *header);
    return server.client().Post("/api/exports/save", headers, body.dump(), "application/json");
  }
};

// width 40, depth 30, height 25, wall 4: the L's two legs.
constexpr double bracket_volume = 40 * (30 * 4 + 4 * (25 - 4));

TEST_F(DemoServerExports, SaveRefusesMissingOrWrongToken) {
  auto target = server.dir / "refused.stl";
  json body = {{"export", {{"format", "stl"}}}, {"target", target.string()}};
  // The cases are no header, an empty one, a wrong one of the right length, and 63 correct
  // characters that differ from the token only in length.
  for (const std::optional<std::string>& header :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(std::string(64, 'b')),
        std::optional<std::string>(token.substr(1))}) {
    auto answer = save(body, header);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    auto error = json::parse(answer->body)["error"];
    EXPECT_EQ(error["code"], "forbidden");
    EXPECT_TRUE(error["message"].is_string());
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

// This starts its own server because the fixture sets a token. An unset token must not count as
// equal to the empty header sent here.
TEST(DemoServerSave, WithoutTokenInItsEnvironmentRefusesEverySave) {
  DemoServer server;
  ASSERT_TRUE(server.read_ready());
  httplib::Headers headers{{"x-qorv-save-token", ""}};
  auto target = server.dir / "refused.stl";
  auto answer = server.client().Post("/api/exports/save", headers,
                                     json{{"export", {{"format", "stl"}}}, {"target", target.string()}}.dump(),
                                     "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DemoServerExports, SaveWritesClosedSolidsInEachFormat) {
  for (std::string format : {"stl", "stl-ascii", "3mf"}) {
    if (format == "3mf" && !have_unzip()) continue;
    auto target = server.dir / ("part-" + format);
    // The target already exists, so the save has to replace it; the checks below read the new
    // content.
    write_file(target, "old content");
    auto answer = save({{"export", {{"format", format}, {"name", "bracket"}}}, {"target", target.string()}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto result = json::parse(answer->body);
    auto bytes = read_file(target);
    EXPECT_EQ(result["bytes"], bytes.size()) << format;
    EXPECT_FALSE(result.contains("warning"));
    std::string names;
    auto triangles = format == "stl" ? read_binary_stl(bytes)
                     : format == "3mf" ? read_3mf(target, names)
                                       : read_ascii_stl(bytes);
    // The L outline has six corners: four triangles for each end face and two for each of the six
    // sides, 2 * 4 + 6 * 2 = 20.
    EXPECT_EQ(triangles.size(), 20u) << format;
    // No dimensions were sent, so the defaults apply: 40 * (120 + 84) = 8160.
    EXPECT_NEAR(closed_volume(triangles), bracket_volume, 1e-3) << format;
    if (format == "3mf") {
      EXPECT_NE(names.find("[Content_Types].xml"), std::string::npos);
      EXPECT_NE(names.find("_rels/.rels"), std::string::npos);
    }
  }
  // Only the targets remain: no temporary file is left beside them.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, have_unzip() ? 3 : 2);
}

// The first three requests are wrong in themselves and get 400. The last is well formed but its
// parent folder does not exist, so the write fails and the answer is 500.
TEST_F(DemoServerExports, BadRequestsAnswerErrorObjects) {
  struct Case {
    json body;
    int status;
  } cases[] = {
      {{{"export", {{"format", "stl"}}}, {"target", "relative.stl"}}, 400},
      {{{"export", {{"format", "step"}}}, {"target", (server.dir / "a.step").string()}}, 400},
      {{{"export", {{"format", "stl"}, {"model", {{"width", "wide"}}}}}, {"target", (server.dir / "b.stl").string()}}, 400},
      {{{"export", {{"format", "stl"}}}, {"target", (server.dir / "missing" / "c.stl").string()}}, 500},
  };
  for (const auto& c : cases) {
    auto answer = save(c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.body.dump();
    // Parsing without exceptions gives a discarded value for text that is not JSON; contains() is
    // false for it, so the next line reports the body.
    auto error = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(error.contains("error")) << answer->body;
    EXPECT_TRUE(error["error"]["code"].is_string());
    EXPECT_TRUE(error["error"]["message"].is_string());
  }
  auto not_json = server.client().Post("/api/exports", "{", "application/json");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);
}

// Unlike a save, this request carries neither token nor target: the server picks the path inside
// its own data folder.
TEST_F(DemoServerExports, ExportForSlicerWritesA3mfIntoTheDataFolder) {
  if (!have_unzip()) GTEST_SKIP() << "unzip is not installed";
  json request = {{"format", "3mf"}, {"name", "box"}, {"perPart", false},
                  {"model", {{"shape", "box"}, {"width", 10}, {"depth", 20}, {"height", 1000}}}};
  auto answer = server.client().Post("/api/exports", request.dump(), "application/json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  auto result = json::parse(answer->body);
  std::filesystem::path path = result["path"].get<std::string>();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.extension(), ".3mf");
  EXPECT_EQ(path.parent_path(), server.home / "exports");
  EXPECT_EQ(result["bytes"], std::filesystem::file_size(path));
  EXPECT_EQ(result["plateCount"], 1);
  // The height was brought into range, and the answer says so.
  EXPECT_NE(result["warning"].get<std::string>().find("height"), std::string::npos);
  std::string names;
  // The height of 1000 was reduced to 500, giving 100000; unchanged it would have been 200000.
  EXPECT_NEAR(closed_volume(read_3mf(path, names)), 10 * 20 * 500, 1e-2);
}

TEST_F(DemoServerExports, DownloadIsAnAttachmentOrANotFoundError) {
  // The model comes entirely from the query, with no export made beforehand; the box has volume 2
  // * 3 * 4 = 24.
  auto answer = server.client().Get("/api/downloads/My%20Part.stl?shape=box&width=2&depth=3&height=4");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_NEAR(closed_volume(read_binary_stl(answer->body)), 24, 1e-4);

  auto missing = server.client().Get("/api/downloads/notes.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json::parse(missing->body)["error"]["code"], "not_found");
}

}  // namespace
}  // namespace qorv::test
