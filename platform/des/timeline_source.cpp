// SPDX-License-Identifier: LGPL-2.1-or-later
// The source node: a stretch of one stream of a media file at a span of the timeline.
#include <cmath>
#include <cstdint>
#include <limits>

#include "../com/injected_fault.h"
#include "timeline_node.h"
#include "timeline_source.h"

namespace des {
namespace {

constexpr long double kUnitsPerSecond = 10'000'000;

// Boundary `frame` of a grid of `fps` frames per second, in whole units rounded down or up,
// held to the range of a reference time.
REFERENCE_TIME boundary(long double frame, double fps, bool roundUp) {
  // At 30 frames per second boundary 1 lies at 333333.33 units, which gives 333333 rounded down
  // and 333334 rounded up. At 25 it is 400000 either way.
  const long double exact = frame * kUnitsPerSecond / fps;
  const long double whole = roundUp ? std::ceil(exact) : std::floor(exact);
  constexpr auto largest = std::numeric_limits<REFERENCE_TIME>::max();
  // The limit is tested before the cast, because converting a floating value outside the integer's
  // range is undefined. Where long double is no wider than double, `largest` itself rounds up to
  // 2^63, so the test must be >= and not >.
  return whole >= static_cast<long double>(largest) ? largest : static_cast<REFERENCE_TIME>(whole);
}

class TimelineSource final : public TimelineNode, public IAMTimelineSrc {
 public:
  explicit TimelineSource(std::shared_ptr<TimelineContext> context)
      : TimelineNode(L"TimelineSource", TIMELINE_MAJOR_TYPE_SOURCE, std::move(context)) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMTimelineSrc) return GetInterface(static_cast<IAMTimelineSrc*>(this), object);
    return TimelineNode::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    *start = m_start;
    *stop = m_stop;
    return S_OK;
  }

  STDMETHODIMP SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    PLATFORM_FAULT_POINT("IAMTimelineObj::SetStartStop");
    HRESULT hr = checkSpan(context(), start, stop, m_mediaName);
    if (SUCCEEDED(hr) && parent() != nullptr) hr = parent()->admitMove(*this, start, stop);
    if (FAILED(hr)) return hr;
    m_start = start;
    m_stop = stop;
    // The parent reorders its children by the spans they report, so the new times must be stored
    // before this call.
    if (parent() != nullptr) parent()->childMoved();
    return S_OK;
  }

  STDMETHODIMP SetMediaName(BSTR name) override {
    PLATFORM_FAULT_POINT("IAMTimelineSrc::SetMediaName");
    // SysStringLen gives 0 for null, so a null name clears the stored one. Taking the length from
    // the BSTR keeps any embedded null characters.
    m_mediaName.assign(name == nullptr ? L"" : name, SysStringLen(name));
    return S_OK;
  }

  STDMETHODIMP GetMediaName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = SysAllocStringLen(m_mediaName.data(), UINT(m_mediaName.size()));
    // An empty name still yields an allocated BSTR, so null here can only mean that memory ran
    // out.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP SetStreamNumber(long stream) override {
    PLATFORM_FAULT_POINT("IAMTimelineSrc::SetStreamNumber");
    if (stream < 0)
      return context().refuse(E_INVALIDARG, DEX_ERROR_NEGATIVE_STREAM, L"The stream number is negative.", m_mediaName);
    m_streamNumber = stream;
    return S_OK;
  }

  STDMETHODIMP GetStreamNumber(long* stream) override {
    if (stream == nullptr) return E_POINTER;
    *stream = m_streamNumber;
    return S_OK;
  }

  STDMETHODIMP SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    PLATFORM_FAULT_POINT("IAMTimelineSrc::SetMediaTimes");
    HRESULT hr = checkSpan(context(), start, stop, m_mediaName);
    if (FAILED(hr)) return hr;
    m_mediaStart = start;
    m_mediaStop = stop;
    return S_OK;
  }

  STDMETHODIMP GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
  }

  // Rounding the start down and the stop up keeps every whole frame of the span inside it,
  // whatever the rate's frame length in whole units.
  STDMETHODIMP FixMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    PLATFORM_FAULT_POINT("IAMTimelineSrc::FixMediaTimes");
    if (start == nullptr || stop == nullptr) return E_POINTER;
    HRESULT hr = checkSpan(context(), *start, *stop, m_mediaName);
    if (FAILED(hr)) return hr;
    const double fps = frameRate();
    // Gives the number of the nearest frame boundary, with halves going up as times are not
    // negative here. At 25 frames per second, 500000 is frame 1.25 and becomes 1, and 1100000 is
    // 2.75 and becomes 3, so that span turns into 400000 to 1200000.
    const auto frameAt = [&](REFERENCE_TIME t) { return std::round(static_cast<long double>(t) * fps / kUnitsPerSecond); };
    const long double first = frameAt(*start);
    // When both times land on the same frame, the stop below copies the start. Rounding it up
    // separately would leave a span one unit long, such as 333333 to 333334 at 30 frames per
    // second.
    const long double last = frameAt(*stop);
    *start = boundary(first, fps, false);
    *stop = last == first ? *start : boundary(last, fps, true);
    return S_OK;
  }

  // Ends the recursion of TimelineNode::latestStop with the stop on the timeline, not the one in
  // the media.
  REFERENCE_TIME latestStop() const override { return m_stop; }

 private:
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;
  std::wstring m_mediaName;
  long m_streamNumber = 0;
  // The media span may differ in length from the timeline span, as neither setter compares the
  // two.
  REFERENCE_TIME m_mediaStart = 0;
  REFERENCE_TIME m_mediaStop = 0;
};

}  // namespace

HRESULT createSource(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node) {
  return createNode<TimelineSource>(std::move(context), node);
}

}  // namespace des
