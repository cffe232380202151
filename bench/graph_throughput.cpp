// SPDX-License-Identifier: LGPL-2.1-or-later
// Samples per second through a sample grabber and the AVI multiplexer, from a source that
// does nothing but stamp times: what the graph itself costs per sample.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/capture_graph_builder.h>
#include <platform/dshow/media_control.h>
#include <platform/dshow/media_event.h>
#include <platform/dshow/filters/sample_grabber.h>

#include "graph/test_source.h"

namespace {

// Two benchmarks push generated streams through one sample grabber per stream into a shared AVI
// multiplexer whose output is /dev/null, so no disk speed enters the figures. The first builds its
// graph once and runs it again for each iteration, leaving only the running in the time. The
// second builds a new graph every time and also reports the peak memory of the process. Both start
// the graph, wait for its completion event and stop it.
constexpr long kSamples = 20'000;

// Sound samples of 16 bytes (4 stereo frames); `streams` of them, fully interleaved.
void GrabberAndMultiplexer(benchmark::State& state) {
  const int streamCount = int(state.range(0));
  IGraphBuilderPtr graph;
  ICaptureGraphBuilder2Ptr builder;
  graph.CreateInstance(CLSID_FilterGraph);
  builder.CreateInstance(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(graph);
  std::vector<testing_graph::TestStream> streams;
  for (int i = 0; i < streamCount; ++i) {
    testing_graph::TestStream stream = testing_graph::audioStream(44100, 2, kSamples, 4);
    // Only this benchmark clears fill; PicturesAndSoundToFile leaves its streams as they were
    // made.
    stream.fill = nullptr;
    streams.push_back(std::move(stream));
  }
  IBaseFilterPtr source = testing_graph::createTestSource(std::move(streams));
  graph->AddFilter(source, L"Source");
  IBaseFilterPtr mux;
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, L"/dev/null", &mux, nullptr))) {
    state.SkipWithError("no output");
    return;
  }
  // Full interleaving makes the multiplexer put the samples of all streams in time order, so with
  // two streams one may have to wait for the other. The mode is set before the graph first runs.
  IConfigInterleavingPtr(mux)->put_Mode(INTERLEAVE_FULL);
  IEnumPinsPtr pins;
  source->EnumPins(&pins);
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    // Next hands out a pointer that already carries a reference. Passing false takes that
    // reference over without adding another, which would otherwise keep the pin alive for good.
    IPinPtr held(pin, false);
    IBaseFilterPtr grabber;
    grabber.CreateInstance(CLSID_SampleGrabber);
    graph->AddFilter(grabber, L"Grabber");
    if (FAILED(builder->RenderStream(nullptr, nullptr, held, grabber, mux))) {
      state.SkipWithError("not connected");
      return;
    }
  }
  IMediaControlPtr control(graph);
  IMediaEventExPtr events(graph);
  for (auto _ : state) {
    control->Run();
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The loop has no body because the condition does the work: other events are read and dropped
    // until the run completes, aborts or GetEvent itself fails.
    while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, INFINITE)) && code != EC_COMPLETE && code != EC_ERRORABORT) {
    }
    control->Stop();
    if (code != EC_COMPLETE) state.SkipWithError("the run did not complete");
  }
  // Samples of all streams count: two streams give 2 * 20,000 = 40,000 items per iteration.
  state.SetItemsProcessed(state.iterations() * kSamples * streamCount);
}

BENCHMARK(GrabberAndMultiplexer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A programme of `frames` 320x240 RGB24 pictures with their sound, to an AVI: frames per
// second, and the peak memory of the process, which must not grow with the programme.
void PicturesAndSoundToFile(benchmark::State& state) {
  const long frames = long(state.range(0));
  for (auto _ : state) {
    // All of the graph lives inside the loop, so its building and release are timed too, and
    // nothing is carried over from one programme to the next.
    IGraphBuilderPtr graph;
    ICaptureGraphBuilder2Ptr builder;
    graph.CreateInstance(CLSID_FilterGraph);
    builder.CreateInstance(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph);
    std::vector<testing_graph::TestStream> streams;
    streams.push_back(testing_graph::videoStream(320, 240, frames));
    // 1764 is 44100 / 25, so each sample holds 40 ms of sound and there are as many sound samples
    // as pictures. With 250 frames that makes 441,000 stereo frames, or 10 s.
    streams.push_back(testing_graph::audioStream(44100, 2, frames, 1764));
    IBaseFilterPtr source = testing_graph::createTestSource(std::move(streams));
    graph->AddFilter(source, L"Source");
    IBaseFilterPtr mux;
    builder->SetOutputFileName(&MEDIASUBTYPE_Avi, L"/dev/null", &mux, nullptr);
    IConfigInterleavingPtr(mux)->put_Mode(INTERLEAVE_FULL);
    for (const wchar_t* name : {L"Out 1", L"Out 2"}) {
      IPinPtr pin;
      source->FindPin(name, &pin);
      IBaseFilterPtr grabber;
      grabber.CreateInstance(CLSID_SampleGrabber);
      graph->AddFilter(grabber, name);
      builder->RenderStream(nullptr, nullptr, pin, grabber, mux);
    }
    IMediaControlPtr control(graph);
    IMediaEventExPtr events(graph);
    control->Run();
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, INFINITE)) && code != EC_COMPLETE && code != EC_ERRORABORT) {
    }
    control->Stop();
    if (code != EC_COMPLETE) state.SkipWithError("the run did not complete");
  }
  // Items here are pictures alone; the sound samples are not counted.
  state.SetItemsProcessed(state.iterations() * frames);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 204,800 becomes 200 MiB. It is the highest value since the
  // process began, earlier benchmarks included, and it never falls.
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

// The short programme must come first: as the peak cannot drop, only a longer run after a shorter
// one can show growth with length.
BENCHMARK(PicturesAndSoundToFile)->Arg(250)->Arg(2500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
