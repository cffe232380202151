// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <thread>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;

// Two and four jobs combining at once in one process, each on a thread of its own with its
// own window: every output is the exact programme.
TEST(Concurrent, JobsSideBySideEachWriteTheExactProgramme) {
  for (int jobs : {2, 4}) {
    SCOPED_TRACE(jobs);
    const auto folder = testing_media::scratch("concurrent");
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element without a lock and
    // nothing is reallocated under it.
    std::vector<combination::Outcome> outcomes(static_cast<std::size_t>(jobs));
    // The index is captured by value because the loop goes on changing it; the rest is by
    // reference and outlives the threads, which are joined below.
    for (int i = 0; i < jobs; ++i)
      threads.emplace_back([&, i] {
        // COM is initialised per thread, so each job's thread does it before creating its job.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // An exception leaving a thread's function would end the whole process, so it becomes a
        // test failure here.
        try {
          Clipweave job;
          job.acceptOtherFormats(true);
          job.initialize(combination::fourCuts());
          job.renderToAVI(fromUtf8((folder / (std::to_string(i) + ".avi")).string()), nullptr, nullptr, nullptr,
                          nullptr);
          outcomes[std::size_t(i)] = combination::run(job);
        } catch (const std::runtime_error& error) {
          ADD_FAILURE() << "job " << i << ": " << error.what();
        }
        // The job is destroyed at the end of the try block, before COM is closed on its thread.
        CoUninitialize();
      });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < jobs; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(combination::count(outcomes[std::size_t(i)].codes, EC_COMPLETE), 1);
      const fixture::DecodedMedia media = fixture::decodeMedia((folder / (std::to_string(i) + ".avi")).string());
      // Stops the test here on a wrong count, as the loop below indexes all 225 pictures.
      ASSERT_EQ(media.frames.size(), 225u);
      for (int k = 0; k < 225; ++k) {
        const fixture::FrameId expected = combination::expectedFrame(k);
        EXPECT_EQ(media.frames[std::size_t(k)].fileId, expected.fileId) << "frame " << k;
        EXPECT_EQ(media.frames[std::size_t(k)].frame, expected.frame) << "frame " << k;
      }
      EXPECT_EQ(media.sound.size(), std::size_t(9 * 44100 * 2));
    }
  }
}

}  // namespace
