#include <gtest/gtest.h>

#include <filesystem>

#include <Clipweave/Clipweave.h>

#include "e2e/combination.h"
#include "library/raised.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// The job's graph, found as graph-inspection tools find it: in the running object table.
IGraphBuilderPtr registeredGraph() {
  IRunningObjectTablePtr table;
  EXPECT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IEnumMonikerPtr monikers;
  EXPECT_EQ(table->EnumRunning(&monikers), S_OK);
  IMonikerPtr moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    moniker->GetDisplayName(nullptr, nullptr, &name);
    const bool graph = name != nullptr && std::wstring(name).find(L"FilterGraph ") != std::wstring::npos;
    CoTaskMemFree(name);
    IUnknownPtr object;
    if (graph && table->GetObject(moniker, &object) == S_OK) return IGraphBuilderPtr(object);
  }
  return nullptr;
}

bool hasFilter(const IGraphBuilderPtr& graph, const wchar_t* name) {
  IBaseFilterPtr filter;
  return graph->FindFilterByName(name, &filter) == S_OK;
}

IBaseFilterPtr videoCompressor() {
  IBaseFilterPtr filter;
  filter.CreateInstance(CLSID_ffdshowVideoEncoder);
  return filter;
}
IBaseFilterPtr audioCompressor() { return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory); }
IBaseFilterPtr noCompressor() { return nullptr; }

std::wstring output(const char* name) { return fromUtf8((testing_media::scratch("job_render") / name).string()); }

TEST(JobRender, RefusesRenderingOutOfOrder) {
  Clipweave fresh;
  EXPECT_EQ(raised::by([&] { fresh.renderToAVI(output("a.avi"), nullptr, nullptr, nullptr, nullptr); }).message,
            "No files added to render.");
  EXPECT_EQ(raised::by([&] { fresh.startRendering(nullptr); }).message, "Render method not selected.");
  EXPECT_FALSE(fresh.initialized());

  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  EXPECT_EQ(raised::by([&] { job.startRendering(nullptr); }).message, "Render method not selected.");
  job.renderToAVI(output("b.avi"), nullptr, nullptr, nullptr, nullptr);
  const raised::Report again = raised::by([&] { job.renderToAVI(output("c.avi"), nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(again.message, "Graph rendering has already been selected.");
  EXPECT_EQ(again.function, "ClipweaveLib::Clipweave::_initializeRenderEngine");
  EXPECT_EQ(raised::by([&] { job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)}); }).message,
            "Can't add files since rendering method already selected");
  job.cleanUp();
}

// Every caller of the job is covered: the output is refused when it is the same file as any
// input, before anything is written.
TEST(JobRender, RefusesAnOutputThatIsOneOfTheInputs) {
  const auto folder = testing_media::scratch("job_output_is_input");
  const auto clip = folder / "clip.avi";
  std::filesystem::copy_file(testing_media::path("mjpeg_pcm.avi"), clip);
  std::filesystem::create_hard_link(clip, folder / "link.avi");
  const auto size = std::filesystem::file_size(clip);
  const auto written = std::filesystem::last_write_time(clip);
  for (const char* name : {"clip.avi", "link.avi"}) {
    SCOPED_TRACE(name);
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1), InputFile(fromUtf8(clip.string()), 1, 2)});
    const raised::Report report =
        raised::by([&] { job.renderToAVI(fromUtf8((folder / name).string()), nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(report.message, raised::step("output file", "The output file is one of the input files; writing it "
                                                          "would destroy that input. (0x80040400)"));
    EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::renderToAVI");
    job.cleanUp();
    EXPECT_EQ(std::filesystem::file_size(clip), size);
    EXPECT_EQ(std::filesystem::last_write_time(clip), written);
  }
}

TEST(JobRender, NamesEachGroupsFiltersByKind) {
  struct Case {
    ClipweaveLib::CompressorFactory video, audio;
    bool compressors;
  } cases[] = {{&videoCompressor, &audioCompressor, true}, {nullptr, nullptr, false}, {&noCompressor, &noCompressor, false}};
  for (const Case& c : cases) {
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    job.renderToAVI(output("d.avi"), c.video, c.audio, nullptr, nullptr);
    const IGraphBuilderPtr graph = registeredGraph();
    ASSERT_TRUE(graph);
    EXPECT_TRUE(hasFilter(graph, L"Video sample grabber"));
    EXPECT_TRUE(hasFilter(graph, L"Audio sample grabber"));
    EXPECT_EQ(hasFilter(graph, L"Video Compressor"), c.compressors);
    EXPECT_EQ(hasFilter(graph, L"Audio Compressor"), c.compressors);
    job.cleanUp();
    EXPECT_FALSE(registeredGraph()) << "clean-up revokes the registration";
  }
}

TEST(JobRender, NotificationsEndWithTheJob) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  job.renderToAVI(output("e.avi"), nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  // Ended: the queue is no longer drained and the caller's sequence is left alone.
  std::vector<long> codes{42};
  job.onGraphNotify(codes, 0, 0);
  EXPECT_EQ(codes, std::vector<long>{42});
  job.startRendering(nullptr);  // no effect once rendering has begun
}

}  // namespace
