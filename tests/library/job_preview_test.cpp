// SPDX-License-Identifier: LGPL-2.1-or-later
// The window preview render method: its graph and every failure step text, through failing
// stand-ins registered in the class registry.
#include <gtest/gtest.h>

#include <Clipweave/Clipweave.h>

#include "library/raised.h"
#include "library/stub_renderer.h"
#include "preview_support.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
using preview_support::plainWindow;

// Each test gets a fixture of its own and so a new 640 x 480 window. Detach takes the handle out
// of m_window before DestroyWindow, so the wrapper no longer holds a window that is gone. Tests
// call cleanUp on their job first, while the window still exists.
class JobPreview : public testing::Test {
 protected:
  JobPreview() { m_window.Attach(plainWindow(640, 480)); }
  ~JobPreview() override { DestroyWindow(m_window.Detach()); }
  CWnd m_window;
};

using preview_support::registeredGraph;

// The second file has no sound, so its graph must have neither an audio grabber nor a sound
// renderer. The filters are looked up by the names the job gives them in the graph.
TEST_F(JobPreview, EachGroupEndsInARendererOfItsKind) {
  // The first file's streams make the groups.
  struct Case {
    const char* file;
    bool video, audio;
  } cases[] = {{"mjpeg_pcm.avi", true, true}, {"video_only.avi", true, false}};
  for (const Case& c : cases) {
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath(c.file), 0, 1)});
    job.renderToWindow(&m_window, nullptr, nullptr);  // null callbacks: grabbers all the same
    const IGraphBuilderPtr graph = registeredGraph();
    ASSERT_TRUE(graph);
    IBaseFilterPtr filter;
    EXPECT_EQ(graph->FindFilterByName(L"Video sample grabber", &filter) == S_OK, c.video) << c.file;
    EXPECT_EQ(graph->FindFilterByName(L"Audio sample grabber", &filter) == S_OK, c.audio) << c.file;
    EXPECT_EQ(graph->FindFilterByName(L"Audio Renderer", &filter) == S_OK, c.audio) << c.file;
    // A preview shows the pictures as they are, so no compressor is put in front of the renderer,
    // whichever streams the file has.
    EXPECT_EQ(graph->FindFilterByName(L"Video Compressor", &filter), VFW_E_NOT_FOUND);
    const bool video = graph->FindFilterByName(L"Video Renderer", &filter) == S_OK;
    EXPECT_EQ(video, c.video) << c.file;
    if (video) {
      RECT destination;
      IVMRWindowlessControl9Ptr(filter)->GetVideoPosition(nullptr, &destination);
      // The rectangle is 399 - 239 = 160 wide and 136 - 16 = 120 high, so the picture is shown at
      // its own size and not stretched to the window.
      EXPECT_EQ(CRect(destination), CRect(239, 16, 399, 136)) << "the 160 x 120 picture atop the one area";
      IBaseFilterPtr sound;
      if (graph->FindFilterByName(L"Audio Renderer", &sound) == S_OK) {
        // Building one smart pointer from another asks the object for the interface and stays
        // empty if it has none, which makes this a test for IReferenceClock.
        IReferenceClockPtr clock(sound);
        EXPECT_TRUE(clock) << "the sound renderer is a clock";
      }
    }
    // Ends this job before the next row builds its own, so that registeredGraph has no earlier
    // graph left to find.
    job.cleanUp();
  }
}

// File output and window preview count as the same choice: after renderToAVI the window method is
// refused too. A job without files is refused with another message, before any question of a
// second method.
TEST_F(JobPreview, RefusesASecondRenderMethod) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  job.renderToAVI(fromUtf8((testing_media::scratch("job_preview") / "a.avi").string()), nullptr, nullptr, nullptr,
                  nullptr);
  const raised::Report report = raised::by([&] { job.renderToWindow(&m_window, nullptr, nullptr); });
  EXPECT_EQ(report.message, "Graph rendering has already been selected.");
  job.cleanUp();

  Clipweave fresh;
  EXPECT_EQ(raised::by([&] { fresh.renderToWindow(&m_window, nullptr, nullptr); }).message, "No files added to render.");
}

// The class a step's failure is reached through, made to fail there.
ClassFactory refuse() {
  // Serves as a class factory that makes nothing. The out pointer is set to null before the error
  // is returned, as COM expects of a failed creation.
  return [](IUnknown*, REFIID, void** object) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  };
}

// Each row puts one failing class or method in the way of an otherwise good preview and names the
// step and function that must be reported. The step is the library's own text, which can differ
// from the class overridden: the sound renderer's row replaces CLSID_DSoundRender but expects
// CLSID_DefaultDirectSoundRenderer.
TEST_F(JobPreview, EveryFailureNamesItsStepAndFunction) {
  struct Case {
    const char* step;
    const char* function;
    // The two kinds of override have no common base, so both are held as shared_ptr<void>. The
    // pointer made by make_shared still remembers the real type and runs its destructor.
    std::function<std::shared_ptr<void>()> arrange;
  } cases[] = {
      {"CLSID_CaptureGraphBuilder2", "ClipweaveLib::Clipweave::renderToWindow",
       [] { return std::make_shared<ScopedClassOverride>(CLSID_CaptureGraphBuilder2, refuse()); }},
      {"CLSID_VideoMixingRenderer9", "ClipweaveLib::Clipweave::renderToWindow",
       [] { return std::make_shared<ScopedClassOverride>(CLSID_VideoMixingRenderer9, refuse()); }},
      {"CLSID_DefaultDirectSoundRenderer", "ClipweaveLib::Clipweave::renderToWindow",
       [] { return std::make_shared<ScopedClassOverride>(CLSID_DSoundRender, refuse()); }},
      {"AddFilter", "ClipweaveLib::Clipweave::_buildFilterGraph",
       [] { return std::make_shared<stub::RendererOverride>("AddFilter"); }},
      {"SetRenderingMode", "ClipweaveLib::vmrInitialize",
       [] { return std::make_shared<stub::RendererOverride>("SetRenderingMode"); }},
      {"SetVideoPosition", "ClipweaveLib::vmrSetDisplayArea",
       [] { return std::make_shared<stub::RendererOverride>("SetVideoPosition"); }},
      {"GetNativeVideoSize", "ClipweaveLib::vmrGetVideoSize",
       [] { return std::make_shared<stub::RendererOverride>("GetNativeVideoSize"); }},
  };
  for (const Case& c : cases) {
    // Held for the whole round and declared before the job, so it is destroyed after it and the
    // class goes back to normal before the next row.
    const std::shared_ptr<void> standIn = c.arrange();
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    const raised::Report report = raised::by([&] { job.renderToWindow(&m_window, nullptr, nullptr); });
    // Compares the first line alone, which is the step; the text of the error code follows it.
    // Without a line break find gives npos and substr takes the whole message.
    EXPECT_EQ(report.message.substr(0, report.message.find('\n')), c.step);
    EXPECT_EQ(report.function, c.function) << c.step;
    job.cleanUp();  // what was built so far goes
  }
}

// With 12 x 20 pixels no room is left for a picture. The render method must still succeed and give
// the renderer an empty rectangle, not raise an error.
TEST_F(JobPreview, AWindowTooSmallForAnyAreaGivesAnEmptyOne) {
  CWnd tiny;
  tiny.Attach(plainWindow(12, 20));
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
  job.renderToWindow(&tiny, nullptr, nullptr);
  IBaseFilterPtr renderer;
  ASSERT_EQ(registeredGraph()->FindFilterByName(L"Video Renderer", &renderer), S_OK);
  RECT destination;
  IVMRWindowlessControl9Ptr(renderer)->GetVideoPosition(nullptr, &destination);
  EXPECT_TRUE(IsRectEmpty(&destination));
  job.cleanUp();
  // The job has been cleaned up by now, so its renderer is done with this window before the window
  // goes.
  DestroyWindow(tiny.Detach());
}

}  // namespace
