// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <Clipweave/Clipweave.h>

#include "library/raised.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// Timeline times count units of 100 ns, which makes 10,000,000 to the second.
constexpr std::int64_t kSecond = 10'000'000;

// The log file lands in the current folder: each test works in a folder of its own.
class JobState : public ::testing::Test {
 protected:
  // The folder is named after the running test. The old folder is saved before the change so that
  // TearDown can return to it. The message list is global and outlives a job, so whatever earlier
  // tests left in it is dropped here.
  void SetUp() override {
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(testing_media::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ClipweaveLib::g_messages.clear();
  }
  void TearDown() override { std::filesystem::current_path(m_previous); }

 private:
  std::filesystem::path m_previous;
};

// Each value stands for one call in the switch of FollowsItsStateMachine. Initialize and
// InitializeAgain place different files, so the duration tells which of them built the timeline.
enum class Op { Initialize, InitializeAgain, Trace, Cancel, CleanUp, ReadTimeline, Destroy };

// One call and what must hold right after it. The defaults describe the commonest outcome:
// initialized, no log written, nothing raised.
struct Step {
  Op op;
  bool initialized = true;
  // Whether this very step writes the log; the file is removed before each step, so an earlier one
  // doesn't count.
  bool logWritten = false;
  std::string raised = "";         // the message the step raises, if any
  std::int64_t duration = 0;        // checked after Initialize, InitializeAgain and ReadTimeline
};

struct Row {
  const char* what;
  std::vector<Step> steps;
};

// Read as binary so that the \r\n line ends arrive unchanged. A file that can't be opened gives an
// empty text.
std::string fileText(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(JobState, FollowsItsStateMachine) {
  // 3 - 1 = 2 seconds here and 0.5 + 0.5 = 1 second below, so a timeline that was rebuilt can be
  // told from one that was kept or added to.
  const std::vector<InputFile> twoSeconds = {InputFile(testing_media::wpath("mjpeg_pcm.avi"), 1, 3)};
  const std::vector<InputFile> oneSecond = {InputFile(testing_media::wpath("h264_aac.mp4"), 0, 0.5),
                                            InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 0.5)};
  const char* const kEnded = "Can't add files since rendering method already selected";
  // cancel and cleanUp make even a fresh job count as initialized, so initialized() is true for a
  // job that has ended, not just for one with files. The log is written by the first cleanUp, if
  // there are messages and the job wasn't cancelled.
  const Row rows[] = {
      {"a fresh job cleaned up without messages writes nothing",
       {{Op::CleanUp, true, false}, {Op::CleanUp, true, false}}},
      {"a fresh job cleaned up writes the messages, only once",
       {{Op::Trace, false}, {Op::CleanUp, true, true}, {Op::CleanUp, true, false}, {Op::Cancel, true, false}}},
      {"initialize empties the message list",
       {{Op::Trace, false}, {Op::Initialize, true, false, "", 2 * kSecond}, {Op::CleanUp, true, false}}},
      {"messages traced after initialize are written",
       {{Op::Initialize, true, false, "", 2 * kSecond}, {Op::Trace}, {Op::CleanUp, true, true}}},
      {"initialize again rebuilds the timeline",
       {{Op::Initialize, true, false, "", 2 * kSecond},
        {Op::InitializeAgain, true, false, "", kSecond},
        {Op::ReadTimeline, true, false, "", kSecond}}},
      {"cancel then cleanUp writes nothing",
       {{Op::Initialize, true, false, "", 2 * kSecond}, {Op::Trace}, {Op::Cancel}, {Op::CleanUp}, {Op::CleanUp}}},
      {"cancel ends a fresh job",
       {{Op::Cancel, true}, {Op::Trace}, {Op::CleanUp, true, false}}},
      {"an ended job builds no timeline",
       {{Op::Initialize, true, false, "", 2 * kSecond},
        {Op::Cancel},
        {Op::InitializeAgain, true, false, kEnded},
        {Op::Trace},
        {Op::CleanUp, true, false}}},
      {"cleanUp without a render method keeps the timeline",
       {{Op::Initialize, true, false, "", 2 * kSecond},
        {Op::CleanUp},
        {Op::ReadTimeline, true, false, "", 2 * kSecond},
        // Refused only when placing files: the groups are rebuilt on a new, empty timeline.
        {Op::InitializeAgain, true, false, kEnded},
        {Op::ReadTimeline, true, false, "", 0}}},
      {"destroying a job cleans it up", {{Op::Trace, false}, {Op::Destroy, false, true}}},
      {"destroying an ended job writes nothing", {{Op::Trace, false}, {Op::Cancel}, {Op::Destroy, false, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The list isn't tied to a job, so messages traced in one row would otherwise be written by
    // the next.
    ClipweaveLib::g_messages.clear();
    auto job = std::make_unique<Clipweave>();
    EXPECT_FALSE(job->initialized());
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE(i);
      std::filesystem::remove("Clipweave.log");
      const raised::Report report = raised::by([&] {
        switch (step.op) {
          case Op::Initialize: job->initialize(twoSeconds); break;
          case Op::InitializeAgain: job->initialize(oneSecond); break;
          case Op::Trace: ClipweaveLib::outputDebugMessage(L"\ntraced\n"); break;
          case Op::Cancel: job->cancel(); break;
          case Op::CleanUp: job->cleanUp(); break;
          case Op::ReadTimeline: EXPECT_FALSE(job->getXML().empty()); break;
          case Op::Destroy: job.reset(); break;
        }
      });
      EXPECT_EQ(report.message, step.raised);
      // After Destroy there is no job left to ask; the log is still checked below.
      if (job) {
        EXPECT_EQ(job->initialized(), step.initialized);
      }
      // The duration is read only where a timeline must exist: after cleaning up a fresh job, for
      // instance, there is none. A refused InitializeAgain is left out too; the ReadTimeline after
      // it finds the new timeline empty, with duration 0.
      const bool builds = step.op == Op::Initialize || step.op == Op::InitializeAgain || step.op == Op::ReadTimeline;
      if (builds && step.raised.empty()) {
        EXPECT_EQ(job->getTimelineDuration(), step.duration);
      }
      EXPECT_EQ(std::filesystem::exists("Clipweave.log"), step.logWritten);
      if (step.logWritten) {
        // Each \n of the message becomes \r\n, and one more line end follows the message:
        // "\ntraced\n" gives "\r\ntraced\r\n" and then "\r\n".
        EXPECT_EQ(fileText("Clipweave.log"), "\r\ntraced\r\n\r\n");
      }
    }
  }
}

// Writing the log doesn't empty the list, so each job that is cleaned up writes the same messages
// again; initialize is what empties it.
TEST_F(JobState, JobsShareTheMessageListUntilTheNextInitialize) {
  ClipweaveLib::outputDebugMessage(L"one");
  ClipweaveLib::outputDebugMessage(L"two");
  Clipweave first, second;
  first.cleanUp();
  EXPECT_EQ(fileText("Clipweave.log"), "one\r\ntwo\r\n");
  // Removed so that the file read next can only be the one `second` writes.
  std::filesystem::remove("Clipweave.log");
  second.cleanUp();
  EXPECT_EQ(fileText("Clipweave.log"), "one\r\ntwo\r\n");

  // Any job's initialize empties the list for all of them.
  Clipweave third, fourth;
  ClipweaveLib::outputDebugMessage(L"three");
  // `third` is never initialized itself, yet the message traced before this call is lost to it.
  fourth.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  std::filesystem::remove("Clipweave.log");
  third.cleanUp();
  EXPECT_FALSE(std::filesystem::exists("Clipweave.log"));
}

}  // namespace
