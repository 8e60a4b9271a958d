/*
 * Pins down how update text turns into a decision. read_build and current_build_from read the
 * build's own record, parse_release reads a manifest and compares it with that build, and
 * find_patch and describe_release settle what is offered and how large the download is. Many tests
 * run tables of labelled cases against exact error texts with line and column, so a change of
 * wording or of position counting shows up here. Manifests go to the parser as plain strings,
 * without a feed or a signature.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/updates/build_record.h"
#include "app/updates/release.h"
#include "app/updates/update_offer.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

// Has the form of a digest, 64 lower-case hex digits, which is what the manifest checks ask for;
// no file is hashed to get it.
const std::string kSha(64, 'a');
// Spells the array [0,1,...,31], so each byte of the key equals its index. Tests rely on that:
// element 31 must read as 31, and the character after the bracket is the single digit 0.
const std::string kKey = "[" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(i);
  return s;
}() + "]";

// Older than the manifest below (100 against 200) and with another commit, so the plain manifest
// counts as an update for this build. The names must stay equal, or parsing refuses the manifest.
Build test_build() {
  Build build;
  build.origin = "https://feed.example";
  build.name = "quorvane-desktop-linux-x64";
  build.commit = "1111111";
  build.timestamp = 100;
  build.public_key = std::array<std::uint8_t, 32>{};
  return build;
}

std::string manifest(const std::string& fields) {
  return R"({"name":"quorvane-desktop-linux-x64","timestamp":200,"commit":"2222222","size":1000,"sha256":")" + kSha +
         "\"" + fields + "}";
}

struct ErrorCase {
  const char* label;
  std::string text;
  std::string message;
};

// Keys may come in another order in the object form, while the array form goes by position:
// origin, name, commit, timestamp, key. A null key reads as no key and is not an error.
TEST(BuildRecord, ReadsObjectAndArrayForms) {
  auto object = read_build(R"({"commit":"abc1234","timestamp":7,"origin":"https://o","name":"n","publicKey":)" + kKey +
                           "}");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->commit, "abc1234");
  EXPECT_EQ(object->timestamp, 7u);
  EXPECT_EQ(object->origin, "https://o");
  ASSERT_TRUE(object->public_key);
  EXPECT_EQ((*object->public_key)[31], 31);

  auto array = read_build(R"(["https://o","n","abc1234",7,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->name, "n");
  EXPECT_FALSE(array->public_key);
}

TEST(BuildRecord, ReportsEachRecordFailureWithItsPosition) {
  // Columns count from one and point at the last character of the token that shows the fault. In
  // the duplicate case `{"name":"a",` takes 12 characters and the second `"name"` six more, hence
  // column 18. A wrong array length is reported at the closing bracket, and so is a missing field
  // at the closing brace.
  const ErrorCase cases[] = {
      {"missing field", R"({"origin":"o","name":"n","commit":"c"})", "missing field `timestamp` at line 1 column 38"},
      {"duplicate field", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"wrong type", "{\n  \"origin\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 13"},
      {"negative", R"(["o","n","c",-1,null])", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {"fraction", R"(["o","n","c",1.5,null])", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
      {"short array", R"(["o","n","c",1])", "invalid length 4, expected struct Build with 5 elements at line 1 column 15"},
      {"long array", R"(["o","n","c",1,null,2])",
       "invalid length 6, expected struct Build with 5 elements at line 1 column 22"},
      {"not a record", R"("text")", "invalid type: string \"text\", expected struct Build at line 1 column 6"},
      {"short key", R"(["o","n","c",1,[1,2]])", "invalid length 2, expected an array of length 32 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto build = read_build(c.text);
    ASSERT_FALSE(build) << c.label;
    EXPECT_EQ(build.error(), c.message) << c.label;
  }
}

TEST(BuildRecord, MalformedJsonAndTrailingTextFailWithAPosition) {
  // Text after a complete record, input that ends too early and a broken literal. Only the
  // presence of a position is checked here, not the wording.
  for (std::string text : {R"(["o","n","c",1,null] x)", R"({"origin":)", R"(["o","n","c",1,nul])"}) {
    auto build = read_build(text);
    ASSERT_FALSE(build) << text;
    EXPECT_NE(build.error().find(" at line 1 column "), std::string::npos) << build.error();
  }
}

// A NUL byte ends what a C string holds but not the record: everything after it still counts, and
// a byte-order mark is no whitespace.
const ErrorCase kNulAndMarkCases[] = {
    {"garbage after a NUL", std::string("[\"o\",\"n\",\"c\",1,null]\0garbage", 28),
     "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 21"},
    {"a NUL after whitespace", std::string("[\"o\",\"n\",\"c\",1,null] \n \0", 24),
     "syntax error while parsing value - unexpected NUL byte; expected end of input at line 2 column 2"},
    {"a NUL alone after the record", std::string("[\"o\",\"n\",\"c\",1,null]\0", 21),
     "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 21"},
    {"a leading byte-order mark", "\xEF\xBB\xBF[\"o\",\"n\",\"c\",1,null]",
     "syntax error while parsing value - unexpected byte-order mark; expected value at line 1 column 1"},
};

// Both readers get the same text: read_build says why it fails, and current_build_from turns that
// failure into no build.
TEST(BuildRecord, BytesAfterANulAndALeadingByteOrderMarkAreRefused) {
  for (const auto& c : kNulAndMarkCases) {
    auto build = read_build(c.text);
    ASSERT_FALSE(build) << c.label;
    EXPECT_EQ(build.error(), c.message) << c.label;
    EXPECT_FALSE(current_build_from(c.text)) << c.label;
  }
}

TEST(Manifest, BytesAfterANulAndALeadingByteOrderMarkAreRefused) {
  const std::string valid = manifest("");
  // The NUL follows directly on the manifest, and columns count from one, so for n characters it
  // is found at column n + 1.
  const std::string column = std::to_string(valid.size() + 1);
  // The explicit lengths matter: built from a plain literal, the string would stop at the NUL and
  // the case would be the valid manifest. The 17 is the NUL plus the 16 characters of the second
  // object.
  const ErrorCase cases[] = {
      {"garbage after a NUL", valid + std::string("\0{\"name\":\"other\"}", 17),
       "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column " + column},
      {"a NUL alone after the manifest", valid + std::string("\0", 1),
       "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column " + column},
      {"a leading byte-order mark", "\xEF\xBB\xBF" + valid,
       "syntax error while parsing value - unexpected byte-order mark; expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto release = parse_release(c.text, test_build());
    ASSERT_FALSE(release) << c.label;
    EXPECT_EQ(release.error(), c.message) << c.label;
  }
  // The untouched manifest parses, so the refusals above come from the added bytes alone.
  ASSERT_TRUE(parse_release(valid, test_build()));
}

TEST(Manifest, NestingDeeperThanARecordNeedsIsRefused) {
  // The brackets balance and sit under a key that is otherwise ignored, so depth is the sole
  // reason for the refusal. With the outer object the depth is 5001 here and 101 in the accepted
  // text; the limit lies between them.
  std::string deep = manifest(R"(,"extra":)" + std::string(5000, '[') + std::string(5000, ']'));
  auto release = parse_release(deep, test_build());
  ASSERT_FALSE(release);
  EXPECT_TRUE(release.error().starts_with("recursion limit exceeded at line 1 column ")) << release.error();
  std::string fine = manifest(R"(,"extra":)" + std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(parse_release(fine, test_build()));
}

TEST(BuildRecord, CurrentBuildNeedsKeyTimestampAndNoRecoveryMarker) {
  std::string key = kKey;
  std::string with_key = R"(["https://o","n","abc1234",7,)" + key + "]";
  // Takes the marker out of the environment first, since one inherited from the shell would make
  // the first expectation fail.
  test::ScopedEnv no_recovery("QORV_RECOVERY_INSTALL", nullptr);
  EXPECT_TRUE(current_build_from(with_key));
  EXPECT_FALSE(current_build_from(R"(["https://o","n","abc1234",7,null])"));
  EXPECT_FALSE(current_build_from(R"({"origin":"https://o","name":"n","commit":"abc1234","timestamp":7})"));
  EXPECT_FALSE(current_build_from(R"(["https://o","n","abc1234",0,)" + key + "]"));
  std::string big_number = key;
  // Position 1 is the digit 0, so `[0,1,...` becomes `[256,1,...`. The array still has 32
  // elements; the one fault is a number that does not fit a byte.
  big_number.replace(1, 1, "256");
  EXPECT_FALSE(current_build_from(R"(["https://o","n","abc1234",7,)" + big_number + "]"));
  EXPECT_FALSE(current_build_from(with_key + " x"));
  {
    // The same record was accepted above, so the marker alone makes the difference.
    test::ScopedEnv recovery("QORV_RECOVERY_INSTALL", "");
    EXPECT_FALSE(current_build_from(with_key));
  }
}

TEST(BuildRecord, DefaultBuildRecordIsCompactAndHasNoFeed) {
  std::string_view text = build_record_text();
  // Not one space is allowed in the text, not even inside a value.
  EXPECT_EQ(text.find(' '), std::string_view::npos);
  EXPECT_TRUE(text.starts_with(R"({"commit":")")) << text;
  auto build = read_build(text);
  ASSERT_TRUE(build) << build.error();
  EXPECT_EQ(build->name, "quorvane-desktop-linux-x64");
  // A readable record is not enough to have a feed. This holds for a test binary built with the
  // default record and fails for one built with a record that names a feed and key.
  EXPECT_FALSE(current_build());
}

TEST(Manifest, OffersOnlyANewerBuildWithAnotherCommit) {
  Build build = test_build();
  // The result has two layers: an error means the manifest was refused, and an empty optional
  // inside a success means it was fine but is no update for this build.
  auto newer = parse_release(manifest(""), build);
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->size, 1000u);
  EXPECT_TRUE((*newer)->zstd.empty());

  Build same_time = build;
  same_time.timestamp = 200;
  Build later = build;
  later.timestamp = 300;
  Build same_commit = build;
  same_commit.commit = "2222222";
  // Measured against timestamp 200 and commit 2222222: an equal time is not newer, 300 is already
  // ahead, and the third build is older but has the same commit. None of these is an error.
  for (const Build& b : {same_time, later, same_commit}) {
    auto release = parse_release(manifest(""), b);
    ASSERT_TRUE(release) << release.error();
    EXPECT_FALSE(*release);
  }
}

TEST(Manifest, RuleBreaksAreInvalidManifests) {
  // Swaps one value of the plain manifest, cutting from the colon to the next comma or brace. With
  // `size` and `1`, `"size":1000,` becomes `"size":1,`. This works because no value in the plain
  // manifest contains a comma or a brace; a key that is not there would cut at the wrong place.
  auto with = [](const std::string& key, const std::string& value) {
    std::string m = manifest("");
    std::string needle = "\"" + key + "\":";
    std::size_t at = m.find(needle) + needle.size();
    std::size_t end = m.find_first_of(",}", at);
    return m.substr(0, at) + value + m.substr(end);
  };
  struct Case {
    std::string text;
    bool valid;
  };
  // Pairs on either side of a limit: a commit has 7 to 64 characters and no capitals, a size runs
  // from 1 to 536870912 (512 MiB), and a digest has exactly 64 lower-case characters.
  const Case cases[] = {
      {with("name", "\"quorvane-desktop-linux-X64\""), false},
      {with("commit", "\"123456\""), false},
      {with("commit", "\"1234567\""), true},
      {with("commit", "\"" + std::string(64, 'f') + "\""), true},
      {with("commit", "\"" + std::string(65, 'f') + "\""), false},
      {with("commit", "\"123456A\""), false},
      {with("timestamp", "0"), false},
      {with("size", "0"), false},
      {with("size", "1"), true},
      {with("size", "536870912"), true},
      {with("size", "536870913"), false},
      {with("sha256", "\"" + std::string(64, 'A') + "\""), false},
      {with("sha256", "\"" + std::string(63, 'a') + "\""), false},
  };
  Build build = test_build();
  for (const auto& c : cases) {
    auto release = parse_release(c.text, build);
    if (c.valid) {
      // Both layers are checked, as a manifest that parses but offers nothing would not show that
      // the value was accepted.
      EXPECT_TRUE(release && *release) << c.text;
    } else {
      ASSERT_FALSE(release) << c.text;
      // A broken rule gives this one text without a position, unlike broken JSON or a field of the
      // wrong type.
      EXPECT_EQ(release.error(), "Invalid update manifest.") << c.text;
    }
  }
}

TEST(Manifest, RecordFormsAndPatchLists) {
  Build build = test_build();
  std::string array5 = R"( ["quorvane-desktop-linux-x64",200,"2222222",1000,")" + kSha + "\"]\n";
  std::string patch = R"({"from":")" + kSha + R"(","sha256":")" + kSha + R"(","size":10})";
  struct Case {
    const char* label;
    std::string text;
    std::size_t patches;
  };
  // The patch list is optional, so a list that cannot be read costs the patches and not the
  // update. One bad entry drops the whole list: the case without a size holds a good patch too and
  // still ends with none. Digests are not checked at this stage, which is why `"b"` counts as a
  // patch in the last case.
  const Case cases[] = {
      {"array of five, whitespace around", array5, 0},
      {"array of six", R"(["quorvane-desktop-linux-x64",200,"2222222",1000,")" + kSha + "\",[" + patch + "]]", 1},
      {"unknown key ignored", manifest(R"(,"extra":{"a":[1,2]})"), 0},
      {"zstd null", manifest(R"(,"zstd":null)"), 0},
      {"zstd object", manifest(R"(,"zstd":{"from":"x"})"), 0},
      {"patch without size", manifest(R"(,"zstd":[)" + patch + R"(,{"from":"a","sha256":"b"}])"), 0},
      {"patch with negative size", manifest(R"(,"zstd":[{"from":"a","sha256":"b","size":-1}])"), 0},
      {"patch as array", manifest(R"(,"zstd":[[")" + kSha + R"(","b",5],)" + patch + "]"), 2},
  };
  for (const auto& c : cases) {
    auto release = parse_release(c.text, build);
    ASSERT_TRUE(release) << c.label << ": " << release.error();
    ASSERT_TRUE(*release) << c.label;
    EXPECT_EQ((*release)->zstd.size(), c.patches) << c.label;
  }

  // The brace that manifest() appends arrives where the list needs a comma or a bracket. That is
  // broken JSON, so here the whole manifest fails and not just the list.
  auto cut = parse_release(manifest(R"(,"zstd":[)" + patch), build);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("at line 1 column"), std::string::npos);
  // Repeating the same value is refused as well; the key alone decides.
  auto twice = parse_release(manifest(R"(,"name":"quorvane-desktop-linux-x64")"), build);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("duplicate field `name` at line 1 column")) << twice.error();
  // Five elements are accepted because the patch list may be left out at the end, yet the message
  // names six for lengths that are too short or too long.
  auto seven = parse_release(R"(["quorvane-desktop-linux-x64",200,"2222222",1000,")" + kSha + "\",[],1]", build);
  ASSERT_FALSE(seven);
  EXPECT_TRUE(seven.error().starts_with("invalid length 7, expected struct Release with 6 elements")) << seven.error();
  auto four = parse_release(R"(["quorvane-desktop-linux-x64",200,"2222222",1000])", build);
  ASSERT_FALSE(four);
  EXPECT_TRUE(four.error().starts_with("invalid length 4, expected struct Release with 6 elements")) << four.error();
}

// Takes the size before the digest, the other way round than Patch, so a case can leave the digest
// at a well-formed default.
Patch patch_of(std::string from, std::uint64_t size, std::string sha = std::string(64, 'b')) {
  return Patch{std::move(from), std::move(sha), size};
}

TEST(FindPatch, ChoosesTheFirstWorthwhilePatchForTheInstalledBuild) {
  const std::string installed(64, 'c');
  struct Case {
    const char* label;
    std::uint64_t release_size;
    std::vector<Patch> patches;
    std::optional<std::uint64_t> chosen_size;
  };
  // One capital letter is enough to break the match, since digests are compared as text.
  std::string upper = installed;
  upper[0] = 'C';
  // A patch must stay below nine tenths of the release: 89 * 10 = 890 is under 100 * 9 = 900,
  // while 90 * 10 is not. Both size limits include their bound. In the last case 95 is too large,
  // 50 is the first that qualifies, and the smaller 20 behind it is not considered, so the order
  // in the manifest matters.
  const Case cases[] = {
      {"no patches", 100, {}, std::nullopt},
      {"89 of 100", 100, {patch_of(installed, 89)}, 89},
      {"90 of 100", 100, {patch_of(installed, 90)}, std::nullopt},
      {"other base", 100, {patch_of(std::string(64, 'd'), 10)}, std::nullopt},
      {"upper-case base", 100, {patch_of(upper, 10)}, std::nullopt},
      {"empty patch", 100, {patch_of(installed, 0)}, std::nullopt},
      {"bad patch digest", 100, {patch_of(installed, 10, "xyz")}, std::nullopt},
      {"release at 128 MiB", 134217728, {patch_of(installed, 1000)}, 1000},
      {"release over 128 MiB", 134217729, {patch_of(installed, 1000)}, std::nullopt},
      {"patch at 64 MiB", 134217728, {patch_of(installed, 67108864)}, 67108864},
      {"patch over 64 MiB", 134217728, {patch_of(installed, 67108865)}, std::nullopt},
      {"first qualifying wins", 100, {patch_of(installed, 95), patch_of(installed, 50), patch_of(installed, 20)}, 50},
  };
  for (const auto& c : cases) {
    // Built directly and not through parse_release, so the manifest rules have no say in these
    // cases.
    Release release{.name = "n", .timestamp = 1, .commit = "1234567", .size = c.release_size, .sha256 = kSha,
                    .zstd = c.patches};
    auto patch = find_patch(release, installed);
    ASSERT_EQ(patch.has_value(), c.chosen_size.has_value()) << c.label;
    if (patch) EXPECT_EQ(patch->size, *c.chosen_size) << c.label;
  }
}

TEST(DescribeRelease, OfferCarriesFullDigestAndDownloadSize) {
  test::TempDir dir;
  test::write_file(dir / "exe", "installed bytes");
  // Has to be the SHA-256 of the bytes written above; change one and the other must follow. Only
  // with that match does the second patch apply, as the first one is for another base.
  const std::string installed = "f464a28e3eff241f4934d7815b11021f2ab6ad45d020fb3d97479343dcb294bb";
  Release release{.name = "n", .timestamp = 1, .commit = "1234567", .size = 1000, .sha256 = kSha,
                  .zstd = {patch_of(std::string(64, 'd'), 5), patch_of(installed, 10)}};
  EXPECT_FALSE(describe_release(std::nullopt, dir / "exe"));
  // The digest offered is that of the finished build, since an install asks for the release by it.
  // Only the size comes from the patch, 10 in place of 1000.
  EXPECT_EQ(offer_json(describe_release(release, dir / "exe")),
            R"({"commit":"1234567","sha256":")" + kSha + R"(","size":10})");
  // An executable that cannot be hashed gets the full build.
  EXPECT_EQ(describe_release(release, dir / "missing")->size, 1000u);
  // An unknown path is treated like a file that cannot be hashed.
  EXPECT_EQ(describe_release(release, std::nullopt)->size, 1000u);
  EXPECT_EQ(offer_json(std::nullopt), "null");
}

}  // namespace
}  // namespace qorv
