// SPDX-License-Identifier: LGPL-2.1-or-later
// The video renderer helpers and the preview's layout: the placement rule, the display areas
// and every failure step text, through stand-in renderers.
#include <gtest/gtest.h>

#include <Clipweave/Clipweave.h>
#include <Clipweave/DisplayAreas.h>
#include <VMR/VMR.h>

#include "library/raised.h"
#include "library/stub_renderer.h"
#include "preview_support.h"

namespace {

using ClipweaveLib::vmrGetVideoSize;
using ClipweaveLib::vmrInitialize;
using ClipweaveLib::vmrSetDisplayArea;

// Checks how a picture is placed in an area, how areas are shared out among videos, and which step
// and function a failing renderer helper reports. The tests are tables of cases: the placement and
// failure tests drive the helpers with stub::Renderer, which answers with a chosen native size,
// records the destinations it is given or fails one named step. Display areas are computed without
// any renderer. Expected rectangles are exact, so a change in rounding shows as a failure.
TEST(VideoPlacement, NeverEnlargedShrunkToFitCentredAtTheTop) {
  struct Case {
    SIZE native;
    // Third case: 640 x 480 in an area of 400 x 200 would be 300 high at full width, so the height
    // becomes 200 and the width 200 * 640 / 480 = 266; half of the spare 134 puts the left edge at
    // 10 + 67 = 77. When the spare width is odd, the larger half is on the left: 300 - 225 = 75
    // gives 38 left and 37 right.
    RECT area, destination;
  } cases[] = {
      {{320, 240}, {0, 0, 600, 400}, {140, 0, 460, 240}},   // native size, centred, at the top
      {{640, 480}, {0, 0, 320, 400}, {0, 0, 320, 240}},     // landscape: the width first
      {{640, 480}, {10, 20, 410, 220}, {77, 20, 343, 220}}, // too high by width: the height then
      {{480, 640}, {0, 0, 300, 300}, {38, 0, 263, 300}},    // portrait: the height first
      {{160, 120}, {5, 5, 165, 125}, {5, 5, 165, 125}},     // exactly the area
      {{160, 120}, {8, 16, 8, 16}, {8, 16, 8, 16}},         // an empty area: an empty destination
      {{160, 120}, {8, 16, 2, 10}, {8, 16, 8, 16}},         // an inverted one too, no division by zero
      {{0, 0}, {0, 0, 100, 100}, {50, 0, 50, 0}},           // no picture
      {{20000, 10}, {0, 0, 100, 100}, {0, 0, 100, 0}},      // products that would overflow 32 bits
  };
  for (const Case& c : cases) {
    // The inner renderer can be null because a native size other than 0 x 0 makes the stub answer
    // size and position calls itself. The no-picture case therefore gets 0 x 1 here and tests
    // vmrPlacement directly.
    auto* stub = new stub::Renderer(nullptr, "", c.native.cx == 0 ? SIZE{0, 1} : c.native);
    // This holds the only counted reference, so the raw stub pointer is valid just as long as
    // renderer lives.
    IBaseFilterPtr renderer(static_cast<IBaseFilter*>(stub));
    if (c.native.cx == 0) {
      EXPECT_EQ(CRect(ClipweaveLib::vmrPlacement(c.native, c.area)), CRect(c.destination));
      continue;
    }
    vmrSetDisplayArea(renderer, &c.area);
    // One position call is expected per placement; the assertion also guards the index below.
    ASSERT_EQ(stub->positions.size(), 1u);
    EXPECT_EQ(CRect(stub->positions[0]), CRect(c.destination))
        << c.native.cx << " x " << c.native.cy << " in " << c.area.left << ", " << c.area.top << ", " << c.area.right
        << ", " << c.area.bottom;
  }
}

TEST(VideoPlacement, AskingWhatIsNoVideoMixingRenderer) {
  IBaseFilterPtr grabber;
  ASSERT_EQ(grabber.CreateInstance(CLSID_SampleGrabber), S_OK);
  // Sevens make any write to the sizes visible.
  SIZE native{7, 7}, aspect{7, 7};
  EXPECT_EQ(vmrGetVideoSize(grabber, &native, &aspect), S_FALSE);
  EXPECT_EQ(native.cx, 7) << "left untouched";
  const RECT area{0, 0, 100, 100};
  const raised::Report report = raised::by([&] { vmrSetDisplayArea(grabber, &area); });
  EXPECT_EQ(report.message.substr(0, report.message.find('\n')), "IID_IVMRFilterConfig9");
  EXPECT_EQ(report.function, "ClipweaveLib::vmrSetDisplayArea");

  IBaseFilterPtr empty;
  EXPECT_EQ(vmrGetVideoSize(empty, &native, &aspect), S_FALSE);
  // The refusal must come before the window is used, since vmrInitialize gets a null one.
  // ADD_FAILURE, unlike FAIL, does not return, so the second helper is still tried.
  for (const auto& call : std::vector<std::function<void()>>{[&] { vmrInitialize(empty, nullptr); },
                                                               [&] { vmrSetDisplayArea(empty, &area); }}) {
    try {
      call();
      ADD_FAILURE() << "an empty renderer is refused";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), E_POINTER);
    }
  }
}

TEST(VideoPlacement, EveryFailureNamesItsStep) {
  CWnd window;
  window.Attach(preview_support::plainWindow(640, 480));
  const RECT area{0, 0, 320, 240};
  struct Case {
    const char* failing;
    const char* function;  // which helper is called
    const char* raisedBy;
  } cases[] = {
      {"IID_IVMRFilterConfig9", "vmrInitialize", "ClipweaveLib::vmrInitialize"},
      {"SetRenderingMode", "vmrInitialize", "ClipweaveLib::vmrInitialize"},
      {"IID_IVMRWindowlessControl9", "vmrInitialize", "ClipweaveLib::vmrInitialize"},
      {"SetVideoClippingWindow", "vmrInitialize", "ClipweaveLib::vmrInitialize"},
      {"SetBorderColor", "vmrInitialize", "ClipweaveLib::vmrInitialize"},
      {"IID_IVMRWindowlessControl9", "vmrGetVideoSize", "ClipweaveLib::vmrGetVideoSize"},
      {"GetNativeVideoSize", "vmrGetVideoSize", "ClipweaveLib::vmrGetVideoSize"},
      {"second IID_IVMRWindowlessControl9", "vmrSetDisplayArea", "ClipweaveLib::vmrSetDisplayArea"},
      {"SetVideoPosition", "vmrSetDisplayArea", "ClipweaveLib::vmrSetDisplayArea"},
  };
  for (const Case& c : cases) {
    // With 160 x 120 the stub answers size and position calls itself, so the unconnected real
    // renderer cannot fail them first.
    IBaseFilterPtr renderer = stub::makeRenderer(c.failing, SIZE{160, 120});
    SIZE native, aspect;
    const std::string function = c.function;
    const raised::Report report = raised::by([&] {
      if (function == "vmrInitialize") vmrInitialize(renderer, &window);
      if (function == "vmrGetVideoSize") vmrGetVideoSize(renderer, &native, &aspect);
      if (function == "vmrSetDisplayArea") vmrSetDisplayArea(renderer, &area);
    });
    std::string step = c.failing;
    // "second " only tells the stub which query to fail; the reported step is the bare interface
    // name, so the seven characters are cut off.
    if (step.rfind("second ", 0) == 0) step = step.substr(7);
    EXPECT_EQ(report.message.substr(0, report.message.find('\n')), step) << c.failing << " in " << c.function;
    EXPECT_EQ(report.function, c.raisedBy) << c.failing;
    EXPECT_EQ(report.file, "source/VMR/VMR.cpp");
  }
  // Detach first, so that the CWnd no longer holds the handle when the window goes.
  DestroyWindow(window.Detach());
}

TEST(DisplayAreas, OneAreaPerVideoInAGridInsideTheMargins) {
  struct Case {
    RECT client;
    int count;
    // Margins are 8 at the sides and 16 above and below. Five videos in 640 x 480 use three
    // columns of (640 - 16) / 3 = 208 and two rows of (480 - 32) / 2 = 224. Each area ends one
    // short of the next, so the first runs from 8 to 215 and the second starts at 216. Division
    // rounds down: 333 wide gives columns of 158.
    std::vector<CRect> areas;
  } cases[] = {
      {{0, 0, 640, 480}, 0, {}},
      {{0, 0, 640, 480}, 1, {{8, 16, 631, 463}}},
      {{0, 0, 640, 480}, 2, {{8, 16, 319, 463}, {320, 16, 631, 463}}},
      {{0, 0, 640, 480}, 3, {{8, 16, 319, 239}, {320, 16, 631, 239}, {8, 240, 319, 463}}},
      {{0, 0, 640, 480}, 4, {{8, 16, 319, 239}, {320, 16, 631, 239}, {8, 240, 319, 463}, {320, 240, 631, 463}}},
      {{0, 0, 640, 480},
       5,
       {{8, 16, 215, 239}, {216, 16, 423, 239}, {424, 16, 631, 239}, {8, 240, 215, 463}, {216, 240, 423, 463}}},
      {{0, 0, 333, 250}, 3, {{8, 16, 165, 124}, {166, 16, 323, 124}, {8, 125, 165, 233}}},
      // Under the margins: empty areas, never inverted.
      {{0, 0, 10, 20}, 2, {{8, 16, 8, 16}, {8, 16, 8, 16}}},
      {{0, 0, 16, 32}, 1, {{8, 16, 8, 16}}},
  };
  for (const Case& c : cases) {
    const std::deque<CRect> areas = ClipweaveLib::videoDisplayAreas(c.client, c.count);
    ASSERT_EQ(areas.size(), c.areas.size()) << c.count << " videos";
    for (std::size_t i = 0; i < areas.size(); ++i) {
      EXPECT_EQ(areas[i], c.areas[i]) << c.count << " videos in " << c.client.right << " x " << c.client.bottom
                                      << ", area " << i;
      EXPECT_GE(areas[i].Width(), 0);
      EXPECT_GE(areas[i].Height(), 0);
    }
  }
}

}  // namespace
