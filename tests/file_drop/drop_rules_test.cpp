// The pure rules of drops: size limits by kind, offers and refusals, ids, the 30-second rule.
#include <gtest/gtest.h>

#include "file_drop/drag_drop.h"
#include "file_drop/drop_offers.h"
#include "file_drop/drop_rules.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// No limit means the file is not accepted. Off the catalog the extension decides; on it one limit
// of 32 MiB covers every case, which for a .qorv file is lower than its usual 100 MiB.
TEST(DroppedFileLimit, ByExtensionInAnyLetterCaseAndAnythingOnTheCatalog) {
  struct Case {
    const char* file;
    bool catalog;
    std::optional<std::uint64_t> limit;
  };
  // Only the last extension counts, so "part.stl.gz" is refused, and a name that merely starts
  // with a dot, such as ".stl", has no extension. The letter "ſ" becomes "S" in Unicode upper
  // case, so a Unicode-wide comparison would wrongly take that file for a mesh.
  const Case cases[] = {
      {"/p/part.stl", false, 16 * MiB},      {"/p/part.OBJ", false, 16 * MiB},
      {"/p/solid.stp", false, 8 * MiB},      {"/p/solid.StEp", false, 8 * MiB},
      {"/p/sketch.SVG", false, 256 * KiB},   {"/p/plan.dxf", false, 256 * KiB},
      {"/p/bracket.qorv", false, 100 * MiB}, {"/p/bracket.QORV", false, 100 * MiB},
      {"/p/notes.txt", false, std::nullopt}, {"/p/README", false, std::nullopt},
      {"/p/part.", false, std::nullopt},     {"/p/.stl", false, std::nullopt},
      {"/p/part.stl.gz", false, std::nullopt},
      // Not ASCII lower-casing of other letters: "ſ" is no "s".
      {"/p/part.\xC5\xBFtl", false, std::nullopt},
      {"/p/part.st\xff", false, std::nullopt},  // not valid UTF-8
      {"/p/notes.txt", true, 32 * MiB},      {"/p/README", true, 32 * MiB},
      {"/p/part.st\xff", true, 32 * MiB},    {"/p/bracket.qorv", true, 32 * MiB},
  };
  for (const Case& c : cases) EXPECT_EQ(dropped_file_limit(c.file, c.catalog), c.limit) << c.file << " " << c.catalog;
}

TEST(SizeLimitMessage, WholeMebibytesFromOneMebibyteElseKibibytes) {
  EXPECT_EQ(size_limit_message(32 * MiB), "Choose a file up to 32 MiB.");
  EXPECT_EQ(size_limit_message(100 * MiB), "Choose a file up to 100 MiB.");
  EXPECT_EQ(size_limit_message(MiB), "Choose a file up to 1 MiB.");
  // The division drops the remainder: 1.5 MiB is announced as 1 MiB, never as more than the real
  // limit.
  EXPECT_EQ(size_limit_message(MiB + MiB / 2), "Choose a file up to 1 MiB.");
  // One byte below a mebibyte changes the unit: 1048575 / 1024 is 1023, with 1023 bytes left over.
  EXPECT_EQ(size_limit_message(MiB - 1), "Choose a file up to 1023 KiB.");
  EXPECT_EQ(size_limit_message(256 * KiB), "Choose a file up to 256 KiB.");
  EXPECT_EQ(size_limit_message(1500), "Choose a file up to 1 KiB.");
}

TEST(RecordDrop, OneAbsoluteFileIsOfferedAnythingElseIsRefusedAndForgetsTheEarlierFile) {
  Drops drops;
  const auto now = Clock::now();
  EXPECT_EQ(record_drop(drops, {"/home/u/part one.stl"}, now).dump(), R"({"id":1,"name":"part one.stl"})");
  EXPECT_EQ(drops.pending, std::filesystem::path("/home/u/part one.stl"));
  EXPECT_EQ(drops.dropped_at, now);
  // The trailing slash is ignored when the name is taken; the standard filename() of this path
  // would be empty.
  EXPECT_EQ(record_drop(drops, {"/a/b/"}, now).dump(), R"({"id":2,"name":"b"})");
  // JSON text has to be UTF-8, so the invalid byte appears in the name as the replacement
  // character U+FFFD.
  EXPECT_EQ(record_drop(drops, {"/a/\xff.stl"}, now)["name"], "\xEF\xBF\xBD.stl");

  struct Case {
    std::vector<std::filesystem::path> paths;
    const char* refusal;
  };
  // The last two paths are absolute but do not end in a usable file name, so they get the same
  // refusal as a relative one.
  const Case refused[] = {
      {{"/a.stl", "/b.stl"}, R"({"error":"Drop one file at a time."})"},
      {{}, R"({"error":"Drop one file at a time."})"},
      {{"part.stl"}, R"({"error":"Drop a local file."})"},
      {{""}, R"({"error":"Drop a local file."})"},  // what the window reports for a non-local address
      {{"/"}, R"({"error":"Drop a local file."})"},
      {{"/a/.."}, R"({"error":"Drop a local file."})"},
  };
  for (const Case& c : refused) {
    // A good drop comes first in each round; without it the check that nothing is pending would
    // hold even if a refusal cleared nothing.
    record_drop(drops, {"/home/u/earlier.stl"}, now);
    const std::uint32_t id = drops.last_id;
    EXPECT_EQ(record_drop(drops, c.paths, now).dump(), c.refusal);
    EXPECT_FALSE(drops.pending) << c.refusal;
    // A refusal uses up no id, so the next accepted drop continues the sequence.
    EXPECT_EQ(drops.last_id, id);
  }
}

// After 4294967295 comes 0, so 0 can be the id of a real offer. Whether a file is waiting
// therefore has to be told from the pending path and not from the id.
TEST(RecordDrop, IdsWrapAfterTheLargestUnsigned32BitNumber) {
  Drops drops;
  drops.last_id = 4294967294u;
  EXPECT_EQ(record_drop(drops, {"/a.stl"}, Clock::now())["id"], 4294967295u);
  EXPECT_EQ(record_drop(drops, {"/a.stl"}, Clock::now())["id"], 0u);
  EXPECT_EQ(record_drop(drops, {"/a.stl"}, Clock::now())["id"], 1u);
}

TEST(TakeOfferedFile, OnceWithItsOwnIdAndWithinThirtySeconds) {
  Drops drops;
  const auto t0 = Clock::now();
  record_drop(drops, {"/p/a.stl"}, t0);
  EXPECT_EQ(take_offered_file(drops, 1, t0 + 29999ms), std::filesystem::path("/p/a.stl"));
  // Taking the file consumed the offer: the same id at the same moment now fails.
  EXPECT_EQ(take_offered_file(drops, 1, t0 + 29999ms).error(), "Drop the file again.");

  // 30 whole seconds: too late, and the file is gone for a retry too.
  record_drop(drops, {"/p/b.stl"}, t0);
  EXPECT_EQ(take_offered_file(drops, 2, t0 + 30s).error(), "Drop the file again.");
  // One second would be in time, so this failure shows that the late attempt before it had already
  // discarded the file.
  EXPECT_EQ(take_offered_file(drops, 2, t0 + 1s).error(), "Drop the file again.");

  // An old id leaves the newer file alone.
  record_drop(drops, {"/p/c.stl"}, t0);
  record_drop(drops, {"/p/d.stl"}, t0);
  // Ids 3 and 4 were given to the two drops. A wrong id is refused without clearing the pending
  // file, so a late request for the older drop cannot cost the user the newer one.
  EXPECT_EQ(take_offered_file(drops, 3, t0).error(), "Drop the file again.");
  EXPECT_EQ(drops.pending, std::filesystem::path("/p/d.stl"));
  EXPECT_EQ(take_offered_file(drops, 4, t0), std::filesystem::path("/p/d.stl"));

  // Nothing ever offered: id 0 is the last id but there is no file.
  Drops fresh;
  EXPECT_EQ(take_offered_file(fresh, 0, t0).error(), "Drop the file again.");
}

TEST(NextProjectFile, OffersQueuedProjectsInOrderAndNullWhenNoneWaits) {
  Drops drops;
  const auto t0 = Clock::now();
  record_drop(drops, {"/p/dropped.stl"}, t0);
  // An empty queue is reported as JSON null, which differs from a refusal object.
  EXPECT_EQ(next_project_file(drops, t0), nullptr);
  EXPECT_EQ(drops.pending, std::filesystem::path("/p/dropped.stl"));  // an empty queue changes nothing

  drops.project_files = {"/p/first.qorv", "relative/second.qorv", "/p/third.QORV"};
  // Queued projects share the id sequence with drops: the drop above took 1, so the first project
  // gets 2.
  EXPECT_EQ(next_project_file(drops, t0 + 5s).dump(), R"({"id":2,"name":"first.qorv"})");
  EXPECT_EQ(take_offered_file(drops, 1, t0 + 5s).error(), "Drop the file again.");  // the drop was replaced
  // The relative path is refused like a dropped one. It leaves the queue but takes no id, which is
  // why the third project is offered as 3 below.
  EXPECT_EQ(next_project_file(drops, t0).dump(), R"({"error":"Drop a local file."})");
  EXPECT_EQ(drops.project_files.size(), 1u);  // the relative path is gone from the queue
  EXPECT_EQ(next_project_file(drops, t0).dump(), R"({"id":3,"name":"third.QORV"})");
  EXPECT_EQ(take_offered_file(drops, 3, t0 + 10s), std::filesystem::path("/p/third.QORV"));
  EXPECT_EQ(next_project_file(drops, t0), nullptr);
}

TEST(DragEventPayload, PhasesPositionsAndTheDropsOfferOrRefusal) {
  namespace fw = framework;
  Drops drops;
  const auto now = Clock::now();
  // Whole coordinates are sent as floating-point numbers, so 10 is written as 10.0.
  EXPECT_EQ(drag_event_payload(drops, fw::DragEnter{10, 20.5}, now).dump(), R"({"phase":"enter","x":10.0,"y":20.5})");
  EXPECT_EQ(drag_event_payload(drops, fw::DragOver{11, 21}, now).dump(), R"({"phase":"over","x":11.0,"y":21.0})");
  // Leaving has no position, so the payload is a bare string and not an object with a phase.
  EXPECT_EQ(drag_event_payload(drops, fw::DragLeave{}, now).dump(), R"("leave")");
  EXPECT_FALSE(drops.pending);  // only a drop records anything
  EXPECT_EQ(drag_event_payload(drops, fw::DragDrop{{"/p/part.stl"}, 310, 210}, now).dump(),
            R"({"id":1,"name":"part.stl","x":310.0,"y":210.0})");
  // A refusal carries the position too. It also forgets part.stl from the drop before, as the next
  // check on the pending file shows.
  EXPECT_EQ(drag_event_payload(drops, fw::DragDrop{{"/p/a.stl", "/p/b.stl"}, 1, 2}, now).dump(),
            R"({"error":"Drop one file at a time.","x":1.0,"y":2.0})");
  EXPECT_FALSE(drops.pending);
  EXPECT_EQ(drag_event_payload(drops, fw::DragDrop{{}, 3, 4}, now).dump(),
            R"({"error":"Drop one file at a time.","x":3.0,"y":4.0})");
}

}  // namespace
}  // namespace qorv
