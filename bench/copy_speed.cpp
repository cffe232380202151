// SPDX-License-Identifier: LGPL-2.1-or-later
// A programme of three cuts from a 1080p phone recording (H.264, B-frames, a keyframe every
// two seconds) written to MP4: in copy mode, and coded again through the H.264 encoder.
// Run: build/bench/copy_speed
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/des/render_engine.h>
#include <platform/dshow/capture_graph_builder.h>
#include <platform/dshow/filters/container_muxes.h>
#include <platform/dshow/filters/encoders.h>
#include <platform/dshow/media_control.h>
#include <platform/dshow/media_event.h>
#include <platform/win32/text.h>

#include "platform/timeline_builder.h"

namespace {

// Measures the same edit twice, once passing H.264 pictures through in copy mode and once decoding
// and encoding them again. phone() supplies the recording, and Render lays three cuts of it on a
// timeline, lets the render engine build the front of the graph and the capture graph builder the
// end, then runs it to completion. Timeline, graph and run are made afresh in each iteration, so
// set-up is part of the time. Times count units of 100 ns, which makes a second 10,000,000 and a
// frame at 25 per second 400,000.
constexpr REFERENCE_TIME kSecond = 10'000'000, kFrame = 400'000;

const std::string& phone() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "clipweave-copy-speed-phone.mp4").string();
    // A file left by an earlier run is taken by its name alone, so a change to the ffmpeg command
    // takes effect only once the old file is deleted.
    if (!std::filesystem::exists(file))
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=40 "
                   "-c:v libx264 -preset veryfast -bf 3 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p " + file)
                      .c_str());
    return file;
  }();
  return path;
}

void Render(benchmark::State& state) {
  const bool copying = state.range(0) != 0;
  // Making the recording can take long, so it happens here, ahead of the timed loop.
  const std::wstring source = fromUtf8(phone());
  const std::wstring output = fromUtf8((std::filesystem::temp_directory_path() / "clipweave-copy-speed-out.mp4").string());
  for (auto _ : state) {
    timeline_builder::Builder b;
    b.timeline->SetDefaultFPS(25);
    CMediaType type = timeline_builder::videoType(1920, 1080, 24);
    // The picture size stands both in the bitmap header and in the sample size, and the two must
    // agree: 1920 * 1080 * 3 = 6,220,800 bytes. A row of 5,760 bytes is a multiple of four and
    // needs no padding.
    reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biSizeImage = 1920 * 1080 * 3;
    type.SetSampleSize(1920 * 1080 * 3);
    IAMTimelineObjPtr group = b.group(type);
    IAMTimelineObjPtr track = b.track(group);
    // Cuts a frame past a keyframe, as people make them: each has a stretch to code at both ends.
    b.source(track, 0, 10 * kSecond, source, 0, 3 * kSecond + kFrame, 13 * kSecond + kFrame);
    // Keyframes fall on every 50th frame. This cut starts at frame 507, seven past the one at 500,
    // while the first starts at frame 76 and the last at 775, both mid-way between keyframes. Each
    // cut lasts as long in the programme as in the source, so none changes speed.
    b.source(track, 10 * kSecond, 20 * kSecond, source, 0, 20 * kSecond + 7 * kFrame, 30 * kSecond + 7 * kFrame);
    b.source(track, 20 * kSecond, 28 * kSecond, source, 0, 31 * kSecond, 39 * kSecond);
    IRenderEnginePtr engine;
    engine.CreateInstance(CLSID_RenderEngine);
    engine->SetTimelineObject(b.timeline);
    // Copying has to be chosen before ConnectFrontEnd, which builds the group's part of the graph
    // from these settings.
    if (copying) IRenderEngineCopyPtr(engine)->SetGroupCopy(0, FOURCC_H264, -1, nullptr);
    if (FAILED(engine->ConnectFrontEnd())) return state.SkipWithError("ConnectFrontEnd failed");
    IGraphBuilderPtr graph;
    engine->GetFilterGraph(&graph);
    ICaptureGraphBuilder2Ptr builder;
    builder.CreateInstance(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph);
    // In copy mode encoder stays null, and RenderStream then joins the group's pin to the
    // multiplexer with no compressor between them.
    IBaseFilterPtr mux, encoder;
    builder->SetOutputFileName(&MEDIASUBTYPE_Mp4, output.c_str(), &mux, nullptr);
    if (!copying) {
      encoder.CreateInstance(CLSID_H264Encoder);
      graph->AddFilter(encoder, L"H.264 encoder");
    }
    IPinPtr pin;
    engine->GetGroupOutputPin(0, &pin);
    if (FAILED(builder->RenderStream(nullptr, nullptr, pin, encoder, mux))) return state.SkipWithError("not connected");
    IMediaControlPtr control(graph);
    IMediaEventExPtr events(graph);
    control->Run();
    long code = 0;
    LONG_PTR first = 0, second = 0;
    // Each wait lasts at most 600,000 ms, ten minutes. A wait that runs out ends the loop without
    // EC_COMPLETE, which is reported below as a failed run.
    while (events->GetEvent(&code, &first, &second, 600'000) == S_OK)
      if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
    control->Stop();
    engine->ScrapIt();
    if (code != EC_COMPLETE) return state.SkipWithError("the run failed");
    if (copying) {
      BSTR report = nullptr;
      // The report arrives as a BSTR that the caller must free; its length comes from
      // SysStringLen, and the label is set before the string goes.
      IRenderEngineCopyPtr(engine)->GetCopyReport(0, &report);
      state.SetLabel(toUtf8(std::wstring(report, SysStringLen(report))));
      SysFreeString(report);
    }
  }
  // The cuts last 10 + 10 + 8 = 28 s, which at 25 frames per second is 700 pictures. Change this
  // number along with the cuts.
  state.counters["pictures/s"] = benchmark::Counter(double(700 * state.iterations()), benchmark::Counter::kIsRate);
}

// Wall time is what counts, as this thread mostly waits in GetEvent while the filters work on
// other threads; the rate is divided by the same clock.
BENCHMARK(Render)->ArgName("copy")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
