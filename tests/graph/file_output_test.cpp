// SPDX-License-Identifier: LGPL-2.1-or-later
// Graphs built by hand, from a test source through sample grabbers (and compressors) into the
// AVI multiplexer: the file holds exactly what was sent, and the grabbers saw all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/filters/compressors.h>
#include <platform/win32/text.h>

#include "avi_probe.h"
#include "graph_helpers.h"
#include "test_media.h"
#include "test_source.h"

using namespace testing_graph;

namespace {

// Plays known media from a test source into an AVI file and checks both ends: callbacks count what
// passed the grabbers, and probes read back what reached the disk. A FileCase lists the streams of
// one graph. The parameterised test builds a source pin, a grabber and an optional compressor for
// each, joins them at one multiplexer, runs to completion, stops, and only then reads the counters
// and the file. Stream order in a case is also the order of pins, callbacks and reports. Two more
// tests build their own graphs, for a file past 1 GiB and for a run stopped early.
struct StreamCase {
  bool video;
  // Pictures for video, chunks of kChunk sample frames for sound: 40 chunks are 40 * 1764 = 70,560
  // sample frames.
  long count;
  int bits;           // video: 24 or 32
  // Null sends the stream to the multiplexer uncompressed and leaves out the quantiser check.
  const CLSID* compressor;
  const char* codec;  // what ffprobe should see
  int width = 160, height = 120;  // video
};

struct FileCase {
  // Also names the scratch folder and the gtest case, so it must be unique and keep to letters,
  // digits and underscores.
  const char* name;
  std::vector<StreamCase> streams;
};

constexpr int kRate = 44100, kChunk = 1764;  // one 25 fps frame of sound

// gtest prints parameters through this operator. It has to live in the namespace of FileCase for
// argument-dependent lookup to find it.
std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

class FileOutput : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    ASSERT_SUCCEEDED(graph.CreateInstance(CLSID_FilterGraph));
    ASSERT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
    ASSERT_SUCCEEDED(builder->SetFiltergraph(graph));
    // Both are further interfaces of the one graph object, so they are fetched only after it
    // exists.
    control = graph;
    events = graph;
  }
  void TearDown() override {
    // An ASSERT that fails after Run leaves the test at once with the streams still going, so the
    // stop is repeated here. The pointer is null when SetUp itself failed early.
    if (control) control->Stop();
  }

  IGraphBuilderPtr graph;
  ICaptureGraphBuilder2Ptr builder;
  IMediaControlPtr control;
  IMediaEventExPtr events;
};

TEST_P(FileOutput, WritesExactlyWhatWasSentAndTheGrabbersSawAll) {
  TESTING_NEEDS("ffprobe");
  const FileCase& c = GetParam();
  const auto folder = testing_media::scratch(std::string("file_output_") + c.name);
  const std::string file = (folder / "out.avi").string();

  std::vector<TestStream> streams;
  for (const StreamCase& s : c.streams)
    streams.push_back(s.video ? videoStream(s.width, s.height, s.count, 400'000, s.bits) : audioStream(kRate, 2, s.count, kChunk));
  // The move empties this vector, which is why the loops below go over c.streams.
  IBaseFilterPtr source = createTestSource(std::move(streams));
  ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));

  IBaseFilterPtr mux;
  ASSERT_SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, fromUtf8(file).c_str(), &mux, nullptr));
  // In this mode a stream that is ahead waits in the multiplexer for the others, which matters in
  // the cases with several streams.
  ASSERT_SUCCEEDED(IConfigInterleavingPtr(mux)->put_Mode(INTERLEAVE_FULL));

  std::vector<CountingCallback*> callbacks;
  IEnumPinsPtr pins;
  ASSERT_SUCCEEDED(source->EnumPins(&pins));
  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    IPinPtr pin;
    // When the pins run out, Next answers S_FALSE, itself a success code, so only S_OK proves that
    // a pin came back. Pin i is taken to carry stream i.
    ASSERT_EQ(S_OK, pins->Next(1, &pin, nullptr));
    ISampleGrabberPtr grabber;
    ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
    // The grabber's reference keeps the callback alive, and the graph holds the grabber until the
    // fixture goes. The raw pointers kept for the checks after the run rely on that.
    auto* callback = new CountingCallback();
    callbacks.push_back(callback);
    // 1 selects BufferCB, 0 would select SampleCB; the checks after the run expect sampleCalls to
    // stay at zero.
    ASSERT_SUCCEEDED(grabber->SetCallback(callback, 1));
    IBaseFilterPtr grabberFilter(grabber);
    ASSERT_SUCCEEDED(graph->AddFilter(grabberFilter, (L"Grabber " + std::to_wstring(i)).c_str()));
    // RenderStream takes one filter between its start and its end, so a compressor needs two
    // calls: pin to grabber to compressor, then compressor to multiplexer. The grabber sees
    // samples before compression, so its count can be compared with what the source sent.
    if (c.streams[i].compressor != nullptr) {
      IBaseFilterPtr compressor;
      ASSERT_SUCCEEDED(compressor.CreateInstance(*c.streams[i].compressor));
      ASSERT_SUCCEEDED(graph->AddFilter(compressor, (L"Compressor " + std::to_wstring(i)).c_str()));
      ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, pin, grabberFilter, compressor));
      ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, compressor, nullptr, mux));
    } else {
      ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, pin, grabberFilter, mux));
    }
  }

  ASSERT_SUCCEEDED(control->Run());
  long code = 0;
  LONG_PTR param = 0;
  ASSERT_SUCCEEDED(waitForEvent(events, code, param));
  // A fault would arrive as another code; with EC_ERRORABORT, param holds the HRESULT, hence the
  // hex.
  EXPECT_EQ(EC_COMPLETE, code) << std::hex << param;
  // Stopping comes before the checks, so that streaming is over when the counters and the file are
  // read.
  ASSERT_SUCCEEDED(control->Stop());

  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    const StreamCase& s = c.streams[i];
    EXPECT_EQ(s.count, callbacks[i]->bufferCalls.load()) << "stream " << i;
    EXPECT_EQ(0, callbacks[i]->sampleCalls.load());
    // Holds only if each sample time was strictly greater than the one before.
    EXPECT_TRUE(callbacks[i]->inOrder.load());
    // The callback remembers the thread that constructed it, here the test's own; samples must
    // come on another one.
    EXPECT_FALSE(callbacks[i]->onCallerThread.load());
  }

  const std::vector<StreamReport> report = probeAvi(file);
  // Fatal, because the loop below indexes report by stream.
  ASSERT_EQ(c.streams.size(), report.size());
  std::string expectedCounts;
  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    const StreamCase& s = c.streams[i];
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_EQ(s.codec, report[i].codec);
    if (s.video) {
      EXPECT_EQ(s.width, report[i].width);
      EXPECT_EQ(s.height, report[i].height);
      EXPECT_EQ(s.count, report[i].frames);
      ASSERT_FALSE(report[i].firstPicture.empty());
      // Upright: the top row is the white half, the bottom row the dark one.
      EXPECT_GT(report[i].firstPicture.front(), 200);
      EXPECT_LT(report[i].firstPicture.back(), 50);
      // One line per stream, in stream order, to match the layout of the answer from ffprobe.
      expectedCounts += std::to_string(s.count) + "\n";
      // The encoder's fixed quantiser holds for every picture, not only the first.
      if (s.compressor != nullptr) {
        EXPECT_EQ(std::set<int>{3}, report[i].quantisers);
      }
    } else {
      EXPECT_EQ(kRate, report[i].sampleRate);
      EXPECT_EQ(2, report[i].channels);
      // Counted in sample frames, so a loss or padding at a block border would show: in the ADPCM
      // case 253 * 1764 = 446,292, which is exactly 441 * 1012.
      EXPECT_EQ(s.count * kChunk, report[i].samples);
      // For sound the expected figure is probeAvi's own count, not one worked out from the case,
      // so the comparison below shows that two readers of the file agree.
      expectedCounts += std::to_string(report[i].frames) + "\n";
    }
  }
  EXPECT_EQ(expectedCounts, ffprobeFrameCounts(file));

  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(0u, bytes.find("RIFF"));
  EXPECT_NE(std::string::npos, bytes.find("odml")) << "OpenDML header";
  EXPECT_NE(std::string::npos, bytes.find("idx1")) << "index";
  // Uncompressed pictures are stored bottom-up, as bitmaps are: a positive height.
  for (std::size_t at = bytes.find("vids"); at != std::string::npos; at = bytes.find("vids", at + 4)) {
    // Offsets from the strf tag: 4 bytes of tag, 4 of size, then the BITMAPINFOHEADER, which puts
    // the height at 16 and the compression at 24.
    const std::size_t format = bytes.find("strf", at);
    if (format == std::string::npos || bytes.compare(format + 24, 4, std::string(4, '\0')) != 0) continue;  // BI_RGB
    std::int32_t height = 0;
    // The field may lie at any alignment within the string, so it is copied out instead of read
    // through a cast pointer.
    std::memcpy(&height, bytes.data() + format + 16, 4);
    EXPECT_GT(height, 0);
  }
}

// Past 1 GiB the file goes on in further RIFF lists, found through OpenDML indexes.
TEST(LongFileOutput, GetsOpenDmlIndexes) {
  TESTING_NEEDS("ffprobe");
  // 1.1 GB: in memory where the machine has a RAM disk with room, else beside the other media.
  constexpr std::uintmax_t kNeeded = std::uintmax_t(3) << 29;
  // A path that cannot be examined counts as having no room, so a machine without /dev/shm goes on
  // to the scratch folder instead of failing.
  const auto roomIn = [](const std::filesystem::path& p) {
    std::error_code error;
    const auto space = std::filesystem::space(p, error);
    return error ? std::uintmax_t(0) : space.available;
  };
  std::filesystem::path folder;
  if (roomIn("/dev/shm") > kNeeded) {
    // The process id keeps runs that overlap on one machine out of each other's folder.
    folder = std::filesystem::path("/dev/shm") / ("clipweave-long-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  } else {
    folder = testing_media::scratch("file_output_long");
    if (roomIn(folder) < kNeeded) GTEST_SKIP() << "needs 1.5 GB of free disk for a file past 1 GiB";
  }
  // Declared before the graph and its filters, so it is destroyed after them: the folder goes only
  // once their pointers are released, also when an ASSERT ends the test early.
  struct RemovedAtEnd {
    std::filesystem::path folder;
    ~RemovedAtEnd() { std::filesystem::remove_all(folder); }
  } removed{folder};
  const std::string file = (folder / "long.avi").string();
  constexpr int width = 1280, height = 720;
  // 1280 * 720 * 3 is 2,764,800 bytes a picture, and 400 of them make 1,105,920,000, just past the
  // 1,073,741,824 of 1 GiB. With fewer than 389 the picture data alone would no longer cross it.
  constexpr long frames = 400;  // 2.7 MB each: 1.1 GB
  IGraphBuilderPtr graph;
  ICaptureGraphBuilder2Ptr builder;
  ASSERT_SUCCEEDED(graph.CreateInstance(CLSID_FilterGraph));
  ASSERT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
  ASSERT_SUCCEEDED(builder->SetFiltergraph(graph));
  std::vector<TestStream> streams;
  streams.push_back(videoStream(width, height, frames));
  IBaseFilterPtr source = createTestSource(std::move(streams));
  ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
  IBaseFilterPtr mux;
  ASSERT_SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, fromUtf8(file).c_str(), &mux, nullptr));
  ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, source, nullptr, mux));
  IMediaControlPtr control(graph);
  IMediaEventExPtr events(graph);
  ASSERT_SUCCEEDED(control->Run());
  long code = 0;
  LONG_PTR param = 0;
  // Five minutes in place of the default one, as over a gigabyte has to be written.
  ASSERT_SUCCEEDED(waitForEvent(events, code, param, 300'000));
  EXPECT_EQ(EC_COMPLETE, code);
  ASSERT_SUCCEEDED(control->Stop());

  EXPECT_GT(std::filesystem::file_size(file), std::uintmax_t(1) << 30);
  EXPECT_EQ(std::to_string(frames) + "\n", ffprobeFrameCounts(file));
  std::ifstream in(file, std::ios::binary);
  // Only the first MiB is loaded, as the super index is expected near the start of the file.
  std::string head(1 << 20, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  EXPECT_NE(std::string::npos, head.find("indx")) << "OpenDML super index";
}

// A run stopped while the full interleave waits on a stream that sent nothing yet (a coder
// filling its first block) still writes every picture it was given.
TEST(StoppedFileOutput, KeepsThePicturesQueuedForTheInterleave) {
  TESTING_NEEDS("ffprobe");
  const auto folder = testing_media::scratch("file_output_stopped");
  const std::string file = (folder / "out.avi").string();
  IGraphBuilderPtr graph;
  ICaptureGraphBuilder2Ptr builder;
  ASSERT_SUCCEEDED(graph.CreateInstance(CLSID_FilterGraph));
  ASSERT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
  ASSERT_SUCCEEDED(builder->SetFiltergraph(graph));
  constexpr long kPictures = 20;  // more than the pool holds
  TestStream pictures = videoStream(160, 120, kPictures), sound = audioStream(kRate, 2, 0, kChunk);
  // With no sound chunk sent and neither stream ending by itself, the multiplexer goes on waiting
  // for sound and holds the pictures back.
  pictures.stallAtEnd = sound.stallAtEnd = true;
  IBaseFilterPtr source = createTestSource({pictures, sound});
  ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
  IBaseFilterPtr mux;
  ASSERT_SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, fromUtf8(file).c_str(), &mux, nullptr));
  ASSERT_SUCCEEDED(IConfigInterleavingPtr(mux)->put_Mode(INTERLEAVE_FULL));
  ISampleGrabberPtr grabber;
  ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
  auto* seen = new CountingCallback();
  ASSERT_SUCCEEDED(grabber->SetCallback(seen, 1));
  IBaseFilterPtr grabberFilter(grabber);
  ASSERT_SUCCEEDED(graph->AddFilter(grabberFilter, L"Grabber"));
  IEnumPinsPtr pins;
  ASSERT_SUCCEEDED(source->EnumPins(&pins));
  IPinPtr picturePin, soundPin;
  ASSERT_EQ(S_OK, pins->Next(1, &picturePin, nullptr));
  ASSERT_EQ(S_OK, pins->Next(1, &soundPin, nullptr));
  ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, picturePin, grabberFilter, mux));
  ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, soundPin, nullptr, mux));
  IMediaControlPtr control(graph);
  ASSERT_SUCCEEDED(control->Run());
  // The pictures stop once the interleave holds every buffer of their pool: all of them queued.
  long given = 0;
  // No completion event will come, so this polls every 10 ms until a non-zero count has stayed the
  // same for 30 polls in a row, about 0.3 s. Readings of 0, 5, 8, 8 leave still at 1. The cap of
  // 3,000 polls, about 30 s, ends the wait if the count does not settle.
  for (int still = 0, waited = 0; still < 30 && waited < 3'000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long now = seen->bufferCalls.load();
    still = now == given && now > 0 ? still + 1 : 0;
    given = now;
  }
  // The exact number depends on the size of the pool, so it is not fixed here; the file is held to
  // whatever the grabber saw.
  ASSERT_GT(given, 0);
  ASSERT_SUCCEEDED(control->Stop());
  const std::string counts = ffprobeFrameCounts(file);  // the sound stream has none to count
  // Only the first line, that of the pictures, is compared. Without a newline in the answer, npos
  // + 1 wraps to 0, the substring is empty and the check fails.
  EXPECT_EQ(std::to_string(given) + "\n", counts.substr(0, counts.find('\n') + 1)) << counts;
}

// Sound cases give 0 for bits, which is read for video only. In both_compressed, 253 pictures and
// 253 chunks of 40 ms both last 10.12 s, so the two streams end together.
INSTANTIATE_TEST_SUITE_P(
    Graphs, FileOutput,
    ::testing::Values(FileCase{"rgb24", {{true, 30, 24, nullptr, "rawvideo"}}},
                      FileCase{"rgb32", {{true, 12, 32, nullptr, "rawvideo"}}},
                      FileCase{"pcm", {{false, 40, 0, nullptr, "pcm_s16le"}}},
                      FileCase{"rgb24_and_pcm", {{true, 50, 24, nullptr, "rawvideo"}, {false, 50, 0, nullptr, "pcm_s16le"}}},
                      FileCase{"three_streams", {{false, 20, 0, nullptr, "pcm_s16le"},
                                                 {true, 30, 24, nullptr, "rawvideo"},
                                                 {false, 30, 0, nullptr, "pcm_s16le"}}},
                      FileCase{"mpeg4", {{true, 40, 24, &CLSID_ffdshowVideoEncoder, "mpeg4"}}},
                      FileCase{"mpeg4_from_rgb32", {{true, 10, 32, &CLSID_ffdshowVideoEncoder, "mpeg4"}}},
                      // Big enough to be coded in slices, on the coder's own team.
                      FileCase{"mpeg4_in_slices", {{true, 12, 24, &CLSID_ffdshowVideoEncoder, "mpeg4", 1280, 720}}},
                      // 1012 sample frames per ADPCM block: 253 chunks of 1764 are 441 whole blocks.
                      FileCase{"adpcm", {{false, 253, 0, &CLSID_MsAdpcmCompressor, "adpcm_ms"}}},
                      FileCase{"alaw", {{false, 20, 0, &CLSID_ALawCompressor, "pcm_alaw"}}},
                      FileCase{"both_compressed", {{true, 253, 24, &CLSID_ffdshowVideoEncoder, "mpeg4"},
                                                   {false, 253, 0, &CLSID_MsAdpcmCompressor, "adpcm_ms"}}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
