// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <platform/media/awake_team.h>

namespace {

struct Job {
  std::vector<int> runs;             // how often each part ran
  std::atomic<int> callerParts{0};  // parts run on the calling thread
  std::thread::id caller;
};

void countPart(void* context, int part) {
  auto& job = *static_cast<Job*>(context);
  ++job.runs[std::size_t(part)];  // each part has its own element: no two threads share one
  if (std::this_thread::get_id() == job.caller) ++job.callerParts;
}

// Jobs back to back, as a codec gives them within a picture, and after pauses long enough for
// the helpers to have gone to sleep: every part of every job runs exactly once, and what the
// parts wrote is there when run returns.
TEST(AwakeTeam, RunsEveryPartOnceWhetherHelpersAreAwakeOrAsleep) {
  media::AwakeTeam team(5);
  ASSERT_EQ(6, team.width());
  struct Case {
    int parts;
    std::chrono::microseconds pause;
  };
  const Case cases[] = {{1, {}}, {6, {}}, {12, {}}, {2, {}}, {40, {}}, {6, std::chrono::milliseconds(3)},
                        {12, std::chrono::milliseconds(3)}, {3, std::chrono::microseconds(150)}};
  for (int round = 0; round < 200; ++round) {
    for (const Case& c : cases) {
      Job job;
      job.runs.assign(std::size_t(c.parts), 0);
      job.caller = std::this_thread::get_id();
      team.run(c.parts, &countPart, &job);
      for (int i = 0; i < c.parts; ++i) ASSERT_EQ(1, job.runs[std::size_t(i)]) << c.parts << " parts, part " << i;
      if (round % 50 == 0 && c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
    }
  }
}

// A team without helpers, or a job of one part, runs on the caller alone.
TEST(AwakeTeam, OnePartOrNoHelpersRunsOnTheCaller) {
  for (const int helpers : {0, 3}) {
    media::AwakeTeam team(helpers);
    for (const int parts : {0, 1, helpers == 0 ? 5 : 1}) {
      Job job;
      job.runs.assign(std::size_t(parts), 0);
      job.caller = std::this_thread::get_id();
      team.run(parts, &countPart, &job);
      EXPECT_EQ(parts, job.callerParts.load()) << helpers << " helpers, " << parts << " parts";
    }
  }
}

}  // namespace
