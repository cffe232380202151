// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph manager at run time: events and the notify window, renderers completing, faults
// of the output and of connections, and stopping from any state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/filters/compressors.h>
#include <platform/dshow/filters/encoders.h>
#include <platform/dshow/graph_file.h>
#include <platform/win32/text.h>
#include <platform/win32/window.h>

#include "avi_probe.h"
#include "graph_helpers.h"
#include "test_media.h"
#include "test_source.h"
#include "test_window.h"

using namespace testing_graph;

namespace {

// Drives hand-built graphs through runs, pauses, stops and failures and checks what comes back:
// events, return codes, states, negotiated types and the text dump. The fixture holds one graph
// under several interfaces; buildFileGraph fills it with source, grabbers and multiplexer and
// leaves one callback per source pin, in pin order, for tests to index. Tests that stream call Run
// or Pause, may wait for an event or a sample, then Stop. textOf returns an empty string when
// AMGetErrorTextW has no text for a code, so the tests use it to check that a failure can be
// explained.
std::wstring textOf(HRESULT hr) {
  wchar_t text[160] = {};
  return AMGetErrorTextW(hr, text, 160) != 0 ? std::wstring(text) : std::wstring();
}

class GraphRuntime : public ::testing::Test {
 protected:
  // Also called by hand in the middle of a test to swap in a fresh graph for each case; the
  // assignments at the end then point the other interfaces at the new one.
  void SetUp() override {
    ASSERT_SUCCEEDED(graph.CreateInstance(CLSID_FilterGraph));
    ASSERT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
    ASSERT_SUCCEEDED(builder->SetFiltergraph(graph));
    control = graph;
    events = graph;
    sink = graph;
  }
  void TearDown() override {
    // Some tests start streams that do not end by themselves, so one left early by a failed ASSERT
    // still needs this stop before the pointers are released.
    if (control) control->Stop();
  }

  // source (its streams) -> one counting grabber per stream -> AVI file `output`.
  void buildFileGraph(std::vector<TestStream> streams, const std::wstring& output) {
    source = createTestSource(std::move(streams));
    ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
    IBaseFilterPtr mux;
    // A path that cannot be written is expected to pass here; the fault is to show only when the
    // graph leaves the stopped state.
    ASSERT_SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, output.c_str(), &mux, nullptr));
    ASSERT_SUCCEEDED(IConfigInterleavingPtr(mux)->put_Mode(INTERLEAVE_FULL));
    IEnumPinsPtr pins;
    ASSERT_SUCCEEDED(source->EnumPins(&pins));
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      // Next hands over a reference that the caller owns. The false attaches it without another
      // AddRef, so it is released exactly once, at the end of each pass.
      IPinPtr held(pin, false);
      ISampleGrabberPtr grabber;
      ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
      callbacks.push_back(new CountingCallback());
      // 0 selects SampleCB, so in graphs built here sampleCalls does the counting and bufferCalls
      // stays at zero.
      ASSERT_SUCCEEDED(grabber->SetCallback(callbacks.back(), 0));
      IBaseFilterPtr filter(grabber);
      // With several streams, later grabbers ask for a name already in use. DirectShow answers
      // that with a success code other than S_OK, which ASSERT_SUCCEEDED lets through.
      ASSERT_SUCCEEDED(graph->AddFilter(filter, L"Grabber"));
      ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, held, filter, mux));
    }
  }

  IGraphBuilderPtr graph;
  ICaptureGraphBuilder2Ptr builder;
  IMediaControlPtr control;
  IMediaEventExPtr events;
  IMediaEventSinkPtr sink;
  IBaseFilterPtr source;
  std::vector<CountingCallback*> callbacks;  // kept alive by their grabbers
};

TEST_F(GraphRuntime, EventsQueueFromAnyThreadAndEachIsAnnouncedToTheWindow) {
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // A timeout of 0 asks without waiting, and an empty queue answers E_ABORT.
  EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

  HWND window = test_window::messageOnly();
  ASSERT_NE(window, nullptr);
  const UINT message = RegisterWindowMessageW(L"UWM_GraphNotify_Test");
  // The 77 is the caller's own value: it has to come back unchanged as the lParam of each message.
  ASSERT_SUCCEEDED(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), long(message), 77));
  std::thread other([&] {
    sink->Notify(0x8001, 0, 3);
    sink->Notify(0x8002, 1, 5);
    sink->Notify(EC_USERABORT, 0, 0);
  });
  // After the join all three Notify calls have returned, so the loop below can count the posted
  // messages without waiting for them.
  other.join();

  int announced = 0;
  MSG msg;
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    EXPECT_EQ(message, msg.message);
    EXPECT_EQ(77, msg.lParam);
    ++announced;
  }
  EXPECT_EQ(3, announced);
  const long expected[][3] = {{0x8001, 0, 3}, {0x8002, 1, 5}, {EC_USERABORT, 0, 0}};
  for (const auto& e : expected) {
    // Read with GetEvent itself, because waitForEvent would drop 0x8001 and 0x8002, which lie
    // above EC_USER. The events must come out in the order they were sent.
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(e[0], code);
    EXPECT_EQ(e[1], p1);
    EXPECT_EQ(e[2], p2);
    // Comes after the parameters have been compared, since for some codes they own memory or
    // references that this call gives back.
    EXPECT_SUCCEEDED(events->FreeEventParams(code, p1, p2));
  }
  EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

  // A null window ends the announcements, and this is done before DestroyWindow so that the graph
  // is left with no handle to a dead window. The event sent next must not be posted.
  ASSERT_SUCCEEDED(events->SetNotifyWindow(0, 0, 0));
  sink->Notify(0x8001, 0, 0);
  EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST_F(GraphRuntime, CompletesOnceWhenEveryRendererIsDone) {
  // Two branches that end at different times, each ending in a grabber with nothing after it.
  std::vector<TestStream> streams;
  streams.push_back(videoStream(64, 48, 2));
  // 300 chunks of 441 at 44,100 Hz are 3 s of sound against two pictures. A graph that reported
  // completion at the first finished branch would be caught with too few sound calls.
  streams.push_back(audioStream(44100, 2, 300, 441));
  source = createTestSource(std::move(streams));
  ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
  IEnumPinsPtr pins;
  ASSERT_SUCCEEDED(source->EnumPins(&pins));
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPinPtr held(pin, false);
    ISampleGrabberPtr grabber;
    ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
    callbacks.push_back(new CountingCallback());
    grabber->SetCallback(callbacks.back(), 1);
    IBaseFilterPtr filter(grabber);
    ASSERT_SUCCEEDED(graph->AddFilter(filter, nullptr));
    ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, held, filter, nullptr));
  }
  // The second pass shows that a stopped graph can run again, delivers everything again and
  // reports a completion of its own.
  for (int run = 0; run < 2; ++run) {
    // The callbacks outlive a run, so their counts are cleared while the graph is stopped.
    // lastTime is not cleared, so inOrder is no measure for the second run.
    for (auto* c : callbacks) c->bufferCalls = 0;
    ASSERT_SUCCEEDED(control->Run());
    long code = 0;
    LONG_PTR param = 0;
    ASSERT_SUCCEEDED(waitForEvent(events, code, param));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(2, callbacks[0]->bufferCalls.load());
    EXPECT_EQ(300, callbacks[1]->bufferCalls.load());
    LONG_PTR p2 = 0;
    // The queue must be empty now; a completion reported per branch would leave a second one here.
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &param, &p2, 0)) << "one EC_COMPLETE, code " << code;
    ASSERT_SUCCEEDED(control->Stop());
  }
}

TEST_F(GraphRuntime, AnOutputThatCannotBeWrittenFailsRunWithItsReason) {
  const auto folder = testing_media::scratch("unwritable_output");
  struct Case {
    std::wstring path;
    HRESULT expected;
  };
  // Each path is refused with a reason of its own, for instance a folder where a file should be,
  // or a file in a folder that does not exist.
  const Case cases[] = {
      {fromUtf8(folder.string()), HRESULT_DIRECTORY},
      {fromUtf8((folder / "missing" / "out.avi").string()), HRESULT_PATH_NOT_FOUND},
      {L"", HRESULT_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.path));
    // A new graph for each case, so that no filter or fault of the previous one carries over.
    SetUp();
    // The old pointers belonged to grabbers of the graph just replaced and must not be used again.
    callbacks.clear();
    std::vector<TestStream> streams;
    streams.push_back(videoStream(64, 48, 5));
    buildFileGraph(std::move(streams), c.path);
    const HRESULT hr = control->Run();
    EXPECT_EQ(c.expected, hr);
    EXPECT_FALSE(textOf(hr).empty());
    // Starts at a value that is no state, so a GetState that wrote nothing could not pass for
    // State_Stopped.
    OAFilterState state = -1;
    control->GetState(0, &state);
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(c.expected, control->Pause()) << "the transition to paused fails alike";
  }
}

TEST_F(GraphRuntime, AFullDiskAbortsWithTheCodeAndStopReturns) {
  std::vector<TestStream> streams;
  streams.push_back(videoStream(160, 120, -1));
  streams.push_back(audioStream(44100, 2, -1, 1764));
  // On Linux this device opens normally but fails writes with ENOSPC. Run therefore succeeds, and
  // the fault arrives later as an event.
  buildFileGraph(std::move(streams), L"/dev/full");
  ASSERT_SUCCEEDED(control->Run());
  long code = 0;
  LONG_PTR param = 0;
  ASSERT_SUCCEEDED(waitForEvent(events, code, param));
  EXPECT_EQ(EC_ERRORABORT, code);
  // LONG_PTR is wider than HRESULT on 64-bit platforms; the cast cuts the parameter back to 32
  // bits, so the comparison does not depend on how the code was widened.
  EXPECT_EQ(HRESULT_DISK_FULL, HRESULT(param));
  EXPECT_FALSE(textOf(HRESULT(param)).empty());
  ASSERT_SUCCEEDED(control->Stop());
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(State_Stopped, state);
}

TEST_F(GraphRuntime, ConnectionsThatCannotBeMadeFailWithAClearCode) {
  std::vector<TestStream> streams;
  streams.push_back(audioStream(44100, 2, 1, 441));
  streams.push_back(videoStream(64, 48, 1, 400'000, 32));
  source = createTestSource(std::move(streams));
  ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
  IBaseFilterPtr encoder, grabber;
  ASSERT_SUCCEEDED(encoder.CreateInstance(CLSID_ffdshowVideoEncoder));
  ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
  ASSERT_SUCCEEDED(graph->AddFilter(encoder, L"Encoder"));
  ASSERT_SUCCEEDED(graph->AddFilter(grabber, L"Grabber"));
  IPinPtr audio, video, encoderIn, grabberIn;
  source->FindPin(L"Out 1", &audio);
  source->FindPin(L"Out 2", &video);
  encoder->FindPin(L"Input", &encoderIn);
  grabber->FindPin(L"Input", &grabberIn);
  // Covers the four FindPin calls above, whose return codes are not looked at.
  ASSERT_TRUE(audio && video && encoderIn && grabberIn);

  // ConnectDirect tries just these two pins, so it can blame their types. Connect may put other
  // filters in between, and when that fails too it gives the wider VFW_E_CANNOT_CONNECT, as does
  // RenderStream.
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, graph->ConnectDirect(audio, encoderIn, nullptr));
  EXPECT_EQ(VFW_E_CANNOT_CONNECT, graph->Connect(audio, encoderIn));
  EXPECT_EQ(VFW_E_CANNOT_CONNECT, builder->RenderStream(nullptr, nullptr, audio, nullptr, encoder));
  // Connect wants the output pin first; the two are swapped here on purpose.
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph->Connect(encoderIn, audio));
  IBaseFilterPtr converter;
  // Has to come before the successful Connect below, which does add a filter of this name.
  EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(L"Colour Space Converter", &converter)) << "failed tries leave nothing";

  // RGB32 into the RGB24-only encoder: refused directly, made through a converter.
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, graph->ConnectDirect(video, encoderIn, nullptr));
  EXPECT_SUCCEEDED(graph->Connect(video, encoderIn));
  EXPECT_EQ(S_OK, graph->FindFilterByName(L"Colour Space Converter", &converter));
  // grabberIn is still free. The refusal is due to video, which the connection just made has
  // taken.
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Connect(video, grabberIn));
  for (HRESULT hr : {VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_CANNOT_CONNECT, VFW_E_INVALID_DIRECTION, VFW_E_ALREADY_CONNECTED})
    EXPECT_FALSE(textOf(hr).empty()) << std::hex << hr;
}

// The 4:2:0 pictures of a 64x48 RGB24 stream.
CMediaType i420Of(const CMediaType& rgb) {
  // The copy has a format block of its own, so the caller's type stays as it was. The format must
  // be a VIDEOINFOHEADER with a positive height, or the size worked out below would be wrong.
  CMediaType type(rgb);
  type.SetSubtype(&MEDIASUBTYPE_I420);
  auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  bmi.biBitCount = 12;
  bmi.biCompression = MAKEFOURCC('I', '4', '2', '0');
  // 12 bits a pixel: 64 * 48 = 3,072 pixels, halved and tripled, give 4,608 bytes, against 9,216
  // in RGB24.
  bmi.biSizeImage = DWORD(bmi.biWidth * bmi.biHeight / 2 * 3);
  type.SetSampleSize(bmi.biSizeImage);
  return type;
}

// An in-place grabber between a source of two types and a compressor: connected first with
// the source's first type, it passes on the second where the compressor prefers it (and
// upstream connects to it again in that type), and keeps the first otherwise.
TEST(GraphTypes, AGrabberPassesOnTheTypeTheCompressorPrefers) {
  struct Case {
    const char* name;
    bool offersI420;     // the source offers 4:2:0 after RGB24
    bool grabberRgb;     // the grabber is told to take RGB24 only
    const CLSID* compressor;
    bool expectI420;
  };
  // Only the first case expects 4:2:0. Each of the others takes away one condition for it: the
  // compressor's preference, the source's offer, or the grabber's freedom to choose.
  const Case cases[] = {
      {"H.264 prefers 4:2:0", true, false, &CLSID_H264Encoder, true},
      {"MPEG-4 takes RGB24 only", true, false, &CLSID_ffdshowVideoEncoder, false},
      {"a source of RGB24 alone", false, false, &CLSID_H264Encoder, false},
      {"a grabber told RGB24", true, true, &CLSID_H264Encoder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IGraphBuilderPtr graph;
    ICaptureGraphBuilder2Ptr builder;
    ASSERT_SUCCEEDED(graph.CreateInstance(CLSID_FilterGraph));
    ASSERT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
    ASSERT_SUCCEEDED(builder->SetFiltergraph(graph));
    TestStream stream = videoStream(64, 48, 1);
    if (c.offersI420) stream.alsoTypes.push_back(i420Of(stream.type));
    // Copied now because stream is moved into the vector just below, while the grabber may still
    // need the type.
    const CMediaType rgb = stream.type;
    std::vector<TestStream> streams;
    streams.push_back(std::move(stream));
    IBaseFilterPtr source = createTestSource(std::move(streams)), compressor;
    ISampleGrabberPtr grabber;
    ASSERT_SUCCEEDED(grabber.CreateInstance(CLSID_SampleGrabber));
    // Set before the pins are connected, since it limits the types that the grabber's input will
    // take.
    if (c.grabberRgb) ASSERT_SUCCEEDED(grabber->SetMediaType(&rgb));
    ASSERT_SUCCEEDED(compressor.CreateInstance(*c.compressor));
    const IBaseFilterPtr grabberFilter(grabber);
    ASSERT_SUCCEEDED(graph->AddFilter(source, L"Source"));
    ASSERT_SUCCEEDED(graph->AddFilter(grabberFilter, L"Grabber"));
    ASSERT_SUCCEEDED(graph->AddFilter(compressor, L"Compressor"));
    IPinPtr out;
    ASSERT_SUCCEEDED(source->FindPin(L"Out 1", &out));
    ASSERT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, out, grabberFilter, compressor));

    const GUID& expected = c.expectI420 ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_RGB24;
    // The calls below fill these with format blocks that the caller owns, hence the FreeMediaType
    // calls at the end of the pass.
    AM_MEDIA_TYPE fromSource{}, intoGrabber{};
    ASSERT_SUCCEEDED(out->ConnectionMediaType(&fromSource));
    ASSERT_SUCCEEDED(grabber->GetConnectedMediaType(&intoGrabber));
    EXPECT_TRUE(fromSource.subtype == expected);
    // Compares whole types, format block included, so the two ends of the link must agree on more
    // than the subtype.
    EXPECT_TRUE(CMediaType(fromSource) == CMediaType(intoGrabber));
    IPinPtr grabberOut, compressorIn;
    ASSERT_SUCCEEDED(grabberFilter->FindPin(L"Output", &grabberOut));
    ASSERT_SUCCEEDED(grabberOut->ConnectedTo(&compressorIn));
    AM_MEDIA_TYPE intoCompressor{};
    ASSERT_SUCCEEDED(compressorIn->ConnectionMediaType(&intoCompressor));
    // The grabber works in place and converts nothing, so its output link must carry the very type
    // of its input link.
    EXPECT_TRUE(CMediaType(intoCompressor) == CMediaType(fromSource));
    FreeMediaType(fromSource);
    FreeMediaType(intoGrabber);
    FreeMediaType(intoCompressor);
  }
}

TEST_F(GraphRuntime, StopReturnsFromAnyStateWhileStreamingFlatOut) {
  const auto folder = testing_media::scratch("stop_while_streaming");
  const std::wstring output = fromUtf8((folder / "out.avi").string());
  std::vector<TestStream> streams;
  streams.push_back(videoStream(160, 120, -1));
  // The sound stalls after a few samples, so the video waits in the multiplexer, blocked.
  TestStream audio = audioStream(44100, 2, 3, 1764);
  audio.stallAtEnd = true;
  streams.push_back(audio);
  // 882 sample frames at 22,050 Hz last 40 ms, as do 1,764 at 44,100 Hz, so the chunks of both
  // sound streams cover equal time.
  streams.push_back(audioStream(22050, 1, -1, 882));
  buildFileGraph(std::move(streams), output);

  // 300 runs give each of the four ways 75 turns on the same graph. A streaming thread that missed
  // its wake-up would show as a Stop that does not return.
  for (int run = 0; run < 300; ++run) {
    switch (run % 4) {
      case 0:  // at once
        ASSERT_SUCCEEDED(control->Run());
        break;
      case 1:  // once samples flow
        // The wait that follows watches sampleCalls, which has to start at zero in each run.
        // Without the reset after Stop, an old count would end it before anything had streamed.
        ASSERT_SUCCEEDED(control->Run());
        while (callbacks[0]->sampleCalls.load() == 0) std::this_thread::yield();
        break;
      case 2:  // from paused, streams running
        // Filters already stream while paused, so this stop too can meet threads at work or
        // blocked.
        ASSERT_SUCCEEDED(control->Pause());
        break;
      case 3:  // after a pause in between
        ASSERT_SUCCEEDED(control->Run());
        ASSERT_SUCCEEDED(control->Pause());
        ASSERT_SUCCEEDED(control->Run());
        break;
    }
    ASSERT_SUCCEEDED(control->Stop());
    callbacks[0]->sampleCalls = 0;
  }
  // The events left by all the runs are drained together. Other codes are let through; an abort
  // would mean that a stop had been taken for a fault.
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) EXPECT_NE(EC_ERRORABORT, code) << std::hex << p1;
}

TEST_F(GraphRuntime, TheGraphFileShowsFiltersPinsTypesAndConnections) {
  const auto folder = testing_media::scratch("graph_file");
  std::vector<TestStream> streams;
  streams.push_back(videoStream(160, 120, 1));
  streams.push_back(audioStream(44100, 2, 1, 1764));
  // The quotes in the file name are there for the escaping: the dump must show each with a
  // backslash before it. The graph is only built here, not run.
  buildFileGraph(std::move(streams), fromUtf8((folder / "out \"1\".avi").string()));
  const std::string path = (folder / "graph.grf").string();
  ASSERT_EQ(S_OK, writeGraphFile(graph, fromUtf8(path).c_str()));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header must be found at offset 0, so nothing may be written ahead of it.
  EXPECT_EQ(0u, text.find("digraph FilterGraph {"));
  for (const char* part : {"Source", "Grabber", "AVI Mux", "out \\\"1\\\".avi", "Out 1", "Input 01", "Input 02",
                           "AVI Out", "Video RGB24 160x120 25 fps", "Audio PCM 44100 Hz 16-bit 2 ch", "Stream AVI"})
    EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
  std::size_t edges = 0;
  // In the DOT language an arrow stands for one connection. The search moves on by two characters,
  // the length of the arrow, so none is counted twice.
  for (std::size_t at = text.find("->"); at != std::string::npos; at = text.find("->", at + 2)) ++edges;
  EXPECT_EQ(5u, edges);  // two into grabbers, two into the multiplexer, one to the writer
  // A missing folder gives the same code here as it does for an AVI output when the graph is run.
  EXPECT_EQ(HRESULT_PATH_NOT_FOUND, writeGraphFile(graph, fromUtf8((folder / "no" / "graph.grf").string()).c_str()));
}

}  // namespace
