// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <Clipweave/Clipweave.h>
#include <platform/com/injected_fault.h>
#include <platform/dshow/filters/sample_grabber.h>
#include <platform/dshow/transform_filter.h>

#include "e2e/combination.h"
#include "library/hand_out.h"
#include "library/raised.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// A video compressor that connects anywhere, passing samples on, but refuses to start.
class RefusesToStart final : public CTransformFilter {
 public:
  RefusesToStart() : CTransformFilter(L"refuses to start", nullptr, CLSID_ffdshowVideoEncoder, true) {}
  // Accepting any type lets the graph be built without trouble, so that the failure of
  // StartStreaming shows up at Run and not at an earlier step.
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  // Hands the very sample it received to the next filter; nothing is copied or changed, and the
  // result of the delivery is returned.
  HRESULT Transform(IMediaSample* sample) override { return m_output.Deliver(sample); }
  HRESULT StartStreaming() override { return E_OUTOFMEMORY; }
};

// A sample grabber that passes every call to a real one and keeps the callback it was given,
// for a look at what the job hands each group's grabber. Its filter face is the real one's.
class KeepingGrabber final : public CUnknown, public ISampleGrabber {
 public:
  // m_inner is a smart pointer and keeps the real grabber alive as long as this wrapper. `keep`
  // runs at each SetCallback, so what it refers to must outlive the wrapper.
  KeepingGrabber(ISampleGrabber* inner, std::function<void(ISampleGrabberCB*)> keep)
      : CUnknown(L"keeping grabber", nullptr), m_inner(inner), m_keep(std::move(keep)) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // ISampleGrabber has to be answered here, or the job would reach the real grabber directly and
    // SetCallback would go unnoticed.
    if (iid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber*>(this), object);
    // IUnknown is the wrapper's own as well, which keeps its identity and its reference count
    // apart from those of the real grabber.
    if (iid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(iid, object);
    // Anything else, IBaseFilter included, comes from the real grabber. The filter that ends up in
    // the graph is therefore the real one, and the wrapper itself never appears there.
    return m_inner->QueryInterface(iid, object);
  }
  STDMETHODIMP SetOneShot(BOOL oneShot) override { return m_inner->SetOneShot(oneShot); }
  STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE* type) override { return m_inner->SetMediaType(type); }
  STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE* type) override { return m_inner->GetConnectedMediaType(type); }
  STDMETHODIMP SetBufferSamples(BOOL buffer) override { return m_inner->SetBufferSamples(buffer); }
  STDMETHODIMP GetCurrentBuffer(long* size, long* buffer) override { return m_inner->GetCurrentBuffer(size, buffer); }
  STDMETHODIMP GetCurrentSample(IMediaSample** sample) override { return m_inner->GetCurrentSample(sample); }
  STDMETHODIMP SetCallback(ISampleGrabberCB* callback, long mode) override {
    // Keeps the callback before passing it on, whatever the real grabber answers. A null callback
    // is reported too and replaces the one kept earlier.
    m_keep(callback);
    return m_inner->SetCallback(callback, mode);
  }

 private:
  ISampleGrabberPtr m_inner;
  std::function<void(ISampleGrabberCB*)> m_keep;
};

// The job's graph, found as graph-inspection tools find it: in the running object table.
IGraphBuilderPtr registeredGraph() {
  IRunningObjectTablePtr table;
  EXPECT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IEnumMonikerPtr monikers;
  EXPECT_EQ(table->EnumRunning(&monikers), S_OK);
  IMonikerPtr moniker;
  // Taking the address of a smart pointer releases what it held, so each round drops the moniker
  // of the round before. Next returns something other than S_OK at the end of the table.
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    moniker->GetDisplayName(nullptr, nullptr, &name);
    // A moniker may give no name, and a wstring must not be built from null, hence the test that
    // comes first.
    const bool graph = name != nullptr && std::wstring(name).find(L"FilterGraph ") != std::wstring::npos;
    // The display name belongs to the caller and is freed with the COM allocator, after its last
    // use. CoTaskMemFree accepts null.
    CoTaskMemFree(name);
    IUnknownPtr object;
    // Takes the first graph that matches, so a test must have no other graph registered. An entry
    // whose object can't be fetched is passed over and the search goes on.
    if (graph && table->GetObject(moniker, &object) == S_OK) return IGraphBuilderPtr(object);
  }
  // An empty pointer means that no graph is registered; the tests also use this to show that
  // cleanUp took the entry out.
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
// A factory may return null. The job must then build the group as if no factory had been given,
// which NamesEachGroupsFiltersByKind checks.
IBaseFilterPtr noCompressor() { return nullptr; }

std::wstring output(const char* name) { return fromUtf8((testing_media::scratch("job_render") / name).string()); }

// Walks a job through its states in the wrong order: no files, then files but no render method,
// then a render method chosen already. The message tells which condition was not met.
TEST(JobRender, RefusesRenderingOutOfOrder) {
  Clipweave fresh;
  EXPECT_EQ(raised::by([&] { fresh.renderToAVI(output("a.avi"), nullptr, nullptr, nullptr, nullptr); }).message,
            "No files added to render.");
  EXPECT_EQ(raised::by([&] { fresh.startRendering(nullptr); }).message, "Render method not selected.");
  // The refused calls must not have moved the job on: it still counts as not initialized.
  EXPECT_FALSE(fresh.initialized());

  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  EXPECT_EQ(raised::by([&] { job.startRendering(nullptr); }).message, "Render method not selected.");
  job.renderToAVI(output("b.avi"), nullptr, nullptr, nullptr, nullptr);
  // A different output name makes no difference; choosing a method at all is what counts. The
  // refusal comes from _initializeRenderEngine, not from renderToAVI itself.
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
  // The hard link is a second name for the same file. Comparing path texts would miss it, so this
  // shows that the files themselves are compared.
  std::filesystem::create_hard_link(clip, folder / "link.avi");
  // Size and time are read before any job runs, so that even an output opened and emptied again
  // would show up in the checks at the end of each round.
  const auto size = std::filesystem::file_size(clip);
  const auto written = std::filesystem::last_write_time(clip);
  for (const char* name : {"clip.avi", "link.avi"}) {
    SCOPED_TRACE(name);
    Clipweave job;
    // The clip is the second input, which shows that the output is compared with more than the
    // first file.
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1), InputFile(fromUtf8(clip.string()), 1, 2)});
    const raised::Report report =
        raised::by([&] { job.renderToAVI(fromUtf8((folder / name).string()), nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(report.message, raised::step("output file", "The output file is one of the input files; writing it "
                                                          "would destroy that input. (0x80040400)"));
    EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::renderToAVI");
    // Cleaned up before the file is looked at, so that writing put off until then would be noticed
    // as well.
    job.cleanUp();
    EXPECT_EQ(std::filesystem::file_size(clip), size);
    EXPECT_EQ(std::filesystem::last_write_time(clip), written);
  }
}

// The three rows are factories that give compressors, no factories, and factories that give null.
// The last two must lead to the same graph, with grabbers and no compressors, while the grabbers
// are there in all three.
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
    // `graph` still holds the graph here, so the entry has not gone merely because the object was
    // destroyed: cleanUp removed it.
    EXPECT_FALSE(registeredGraph()) << "clean-up revokes the registration";
  }
}

// Runs a whole job to its end first, then calls it as a late window message would. Neither a
// notification nor another start may have an effect.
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

// The grabber of each group is handed the callback object of its kind: played by hand, the
// video group's reaches the video callback and completes its file with 0x8002, the audio
// group's the audio callback with 0x8001.
TEST(JobRender, EachGroupsGrabberReportsToTheCallbackAndEventOfItsKind) {
  std::vector<ISampleGrabberPtr> real(2);  // made before the stand-in hides the class
  for (ISampleGrabberPtr& grabber : real) ASSERT_EQ(grabber.CreateInstance(CLSID_SampleGrabber), S_OK);
  // Pairs a real grabber's filter, by which it is found in the graph, with the callback the job
  // gave to its wrapper.
  struct Kept {
    IBaseFilterPtr filter;
    ISampleGrabberCBPtr callback;
  };
  // Sized once and not changed later: the lambdas below hold references to its elements, which a
  // reallocation would leave dangling.
  std::vector<Kept> kept(real.size());
  std::size_t made = 0;
  ScopedClassOverride keeping(CLSID_SampleGrabber, [&](IUnknown*, REFIID iid, void** object) {
    // The file has one video and one audio stream, so two grabbers are expected. A third request
    // fails instead of reading past the end of `real`.
    if (made == real.size()) return E_OUTOFMEMORY;
    Kept& slot = kept[made];
    // This is the same filter the graph will hold, because KeepingGrabber answers IBaseFilter from
    // the real grabber.
    slot.filter = IBaseFilterPtr(real[made]);
    // `slot` was bound on the lines above, before made++ moves the count on, so wrapper and slot
    // belong to the same grabber. handOut gives the caller its reference, or frees the wrapper if
    // the interface is refused.
    return stub::handOut(
        new KeepingGrabber(real[made++], [&slot](ISampleGrabberCB* callback) { slot.callback = callback; }), iid,
        object);
  });

  Clipweave job;
  const InputFile file(testing_media::wpath("mjpeg_pcm.avi"), 0, 1);  // video then audio: 25 frames
  job.initialize({file});
  combination::Recorder video, audio;
  job.renderToAVI(output("k.avi"), nullptr, nullptr, &video, &audio);
  ASSERT_EQ(made, 2u);
  const IGraphBuilderPtr graph = registeredGraph();
  ASSERT_TRUE(graph);
  const IMediaEventExPtr events(graph);
  const struct {
    const wchar_t* grabber;
    combination::Recorder* callback;
    long code;
  } kinds[] = {{L"Video sample grabber", &video, ClipweaveLib::EC_VideoFileComplete},
               {L"Audio sample grabber", &audio, ClipweaveLib::EC_AudioFileComplete}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(toUtf8(kind.grabber));
    IBaseFilterPtr filter;
    ASSERT_EQ(graph->FindFilterByName(kind.grabber, &filter), S_OK);
    // Finds the entry by its filter and not by its position, so the test doesn't depend on which
    // group's grabber the job makes first.
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.filter == filter; });
    ASSERT_NE(found, kept.end());
    ASSERT_TRUE(found->callback);
    BYTE sample[4] = {};
    // Stands in for the running graph, which is never started here. The times go from 0 to 24 / 25
    // = 0.96 s, and the 25th call is the one that completes the file.
    for (int i = 0; i < 25; ++i) found->callback->BufferCB(i / 25.0, sample, sizeof sample);
    // One file with a run of 25 calls: the callback was given the name of the input on each of
    // them.
    EXPECT_EQ(kind.callback->runs(), (std::vector<std::pair<std::wstring, int>>{{file.filename, 25}}));
    long code = 0;
    // Starts at -1, as the index expected is 0 and an event that left it alone would otherwise
    // pass.
    LONG_PTR fileIndex = -1, samples = 0;
    // A timeout of 0 doesn't wait, so the event has to be in the queue as soon as the last
    // BufferCB returns. The video event is taken out in the first round, which leaves the audio
    // event for the second.
    ASSERT_EQ(events->GetEvent(&code, &fileIndex, &samples, 0), S_OK);
    EXPECT_EQ(code, kind.code);
    EXPECT_EQ(fileIndex, 0);
    EXPECT_EQ(samples, 25);
  }
  job.cleanUp();
}

// Each platform step of file output that fails is named; an injected fault fails one step
// each (the capture graph builder's call numbered `skip`, from 0).
TEST(JobRender, EachFailingStepOfFileOutputIsNamed) {
  const std::string cannotConnect =
      "No combination of intermediate filters could be found to make the connection. (0x80040217)";
  // The number in a step's name is not the count of calls. With compressors, call 0 is
  // "RenderStream 1" (pin to compressor) and call 1 is "RenderStream 2" (compressor to
  // multiplexer). Without them the first step falls away, so call 0 is already "RenderStream 2".
  const struct {
    const char* what;
    bool compressors;
    const char* call;
    HRESULT failure;
    int skip;
    std::string message, function;
  } cases[] = {
      {"output file", false, "ICaptureGraphBuilder2::SetOutputFileName", E_ACCESSDENIED, 0,
       raised::step("SetOutputFileName", "Access is denied. (0x80070005)"), "renderToAVI"},
      {"pin through grabber to compressor", true, "ICaptureGraphBuilder2::RenderStream", VFW_E_CANNOT_CONNECT, 0,
       raised::step("RenderStream 1", cannotConnect), "_buildFilterGraph"},
      {"compressor to multiplexer", true, "ICaptureGraphBuilder2::RenderStream", VFW_E_CANNOT_CONNECT, 1,
       raised::step("RenderStream 2", cannotConnect), "_buildFilterGraph"},
      {"grabber to multiplexer", false, "ICaptureGraphBuilder2::RenderStream", VFW_E_CANNOT_CONNECT, 0,
       raised::step("RenderStream 2", cannotConnect), "_buildFilterGraph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the job and in force until the end of the round, so the fault has gone when
    // the next row starts.
    const ScopedFault failing(c.call, c.failure, c.skip);
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    const raised::Report report = raised::by([&] {
      job.renderToAVI(output("g.avi"), c.compressors ? &videoCompressor : nullptr,
                      c.compressors ? &audioCompressor : nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::" + c.function);
    job.cleanUp();
  }
  // A filter of the graph that cannot start makes Run fail.
  ScopedClassOverride refusing(CLSID_ffdshowVideoEncoder, &createObject<RefusesToStart>);
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  // videoCompressor creates its filter by class, so it now gets a RefusesToStart. Building the
  // graph must still work; the failure belongs to startRendering below.
  job.renderToAVI(output("h.avi"), &videoCompressor, nullptr, nullptr, nullptr);
  const raised::Report report = raised::by([&] { job.startRendering(nullptr); });
  // The code is the E_OUTOFMEMORY of StartStreaming, carried unchanged through Run to the message.
  EXPECT_EQ(report.message, raised::step("Run", "Not enough memory is available to complete this operation. (0x8007000e)"));
  EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::_startRendering");
  job.cleanUp();
}

// A render method that failed before the graph existed: starting raises the COM support
// error through the empty graph pointer when a window is to be attached, and the library's
// "undefined filter graph" without one, when the graph file is to be written.
TEST(JobRender, StartingAJobWithoutAGraph) {
  // A folder of its own, since the input is copied and deleted again for each of the two jobs.
  const auto folder = testing_media::scratch("job_no_graph");
  const auto copy = folder / "clip.avi";
  const DebugSink previous = setDebugSink([](std::wstring_view) {});  // the engine's report of the lost file
  // Brings a job to the state in question: the input exists while initialize reads it and is gone
  // when renderToAVI connects it, which fails at ConnectFrontEnd. The copy is made anew on each
  // call because the call before deleted it.
  const auto withoutGraph = [&](Clipweave& job) {
    std::filesystem::copy_file(testing_media::path("mjpeg_pcm.avi"), copy);
    job.initialize({InputFile(fromUtf8(copy.string()), 0, 1)});
    std::filesystem::remove(copy);
    // rfind with position 0 can match only at the front, so a result of 0 means that the message
    // starts with this step. The rest of the message is left open.
    EXPECT_EQ(raised::by([&] { job.renderToAVI(output("i.avi"), nullptr, nullptr, nullptr, nullptr); })
                  .message.rfind("ConnectFrontEnd\n", 0),
              0u);
  };
  {
    Clipweave job;
    withoutGraph(job);
    CWnd window;
    window.Attach(combination::messageWindow());
    // The arrow of an empty smart pointer throws _com_error by itself, without the library's
    // message. It is caught here directly so that its code can be read.
    try {
      job.startRendering(&window);
      ADD_FAILURE() << "no throw";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), E_POINTER);
    }
    job.cleanUp();
    DestroyWindow(window.Detach());
  }
  {
    Clipweave job;
    withoutGraph(job);
    // With no window to attach, the job gets as far as its own check of the graph and raises the
    // library's message instead.
    EXPECT_EQ(raised::by([&] { job.startRendering(nullptr); }).message, "undefined filter graph");
    job.cleanUp();
  }
  // The sink is shared by the whole process, so the earlier one is put back for the tests that
  // follow.
  setDebugSink(previous);
}

// Once cancelled, the job no longer drains the queue: an event still waiting stays there and
// the caller's sequence is left alone.
TEST(JobRender, ACancelledJobLeavesWaitingEventsInTheQueue) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  job.renderToAVI(output("j.avi"), nullptr, nullptr, nullptr, nullptr);
  const IGraphBuilderPtr graph = registeredGraph();
  ASSERT_TRUE(graph);
  CWnd window;
  window.Attach(combination::messageWindow());
  job.startRendering(&window);
  job.cancel();
  // Put into the queue by hand after the cancel, so it can't have been drained before. The values
  // 7 and 1234 serve to recognise it again.
  ASSERT_EQ(IMediaEventSinkPtr(graph)->Notify(ClipweaveLib::EC_VideoFileComplete, 7, 1234), S_OK);
  std::vector<long> codes{42};
  job.onGraphNotify(codes, 0, 0);
  EXPECT_EQ(codes, std::vector<long>{42});
  const IMediaEventExPtr events(graph);
  bool waiting = false;
  long code = 0;
  LONG_PTR first = 0, second = 0;
  // Empties the queue, since the graph may have put events of its own before this one. The ||
  // keeps a match once found, and the timeout of 0 ends the loop when nothing is left.
  while (events->GetEvent(&code, &first, &second, 0) == S_OK)
    waiting = waiting || (code == ClipweaveLib::EC_VideoFileComplete && first == 7 && second == 1234);
  EXPECT_TRUE(waiting);
  job.cleanUp();
  DestroyWindow(window.Detach());
}

}  // namespace
