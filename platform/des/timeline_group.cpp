// SPDX-License-Identifier: LGPL-2.1-or-later
// The group node: a media type, a frame grid, a preview flag and its tracks.
#include <cstring>

#include "../com/injected_fault.h"
#include "../baseclasses/formats.h"
#include "timeline_group.h"
#include "timeline_node.h"

namespace des {
namespace {

// Implements the group node, which takes only media types it can deliver and keeps its tracks as
// an ordered list of children. A new group fixes its frame rate from the shared context, and the
// tracks and sources below it find that rate by asking up through their parents. Tracks come in
// through VTrackInsBefore, where freeNode vets the node and adopt stores it. A bad type, insert
// position or node is reported to the timeline's error log as well as returned, while null
// pointers and a bad GetVTrack index only give a result code.
struct VideoSubtype {
  const GUID* subtype;
  WORD bitCount;
};
// Two pairs of subtypes share a bit count, so the depth alone cannot tell them apart. The subtype
// picks the row, and the header's depth must then agree with it: RGB24 with a biBitCount of 32 is
// refused.
constexpr VideoSubtype kVideoSubtypes[] = {
    {&MEDIASUBTYPE_RGB555, 16}, {&MEDIASUBTYPE_RGB565, 16}, {&MEDIASUBTYPE_RGB24, 24},
    {&MEDIASUBTYPE_RGB32, 32},  {&MEDIASUBTYPE_ARGB32, 32},
};

// What the render engine can deliver: uncompressed RGB pictures or PCM sound.
bool isDeliverable(const AM_MEDIA_TYPE& type) {
  if (type.majortype == MEDIATYPE_Video) {
    // The size test must come before the copy below, which reads a whole VIDEOINFOHEADER. A longer
    // block passes, and its tail is not looked at.
    if (!(type.formattype == FORMAT_VideoInfo) || type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER))
      return false;
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    const BITMAPINFOHEADER& bmi = info.bmiHeader;
    // A negative height, which marks a top-down picture, is refused along with zero. A frame time
    // of 0 passes. Since BI_RGB is required, an RGB565 type described with BI_BITFIELDS is refused
    // too.
    if (bmi.biWidth <= 0 || bmi.biHeight <= 0 || info.AvgTimePerFrame < 0 || bmi.biCompression != BI_RGB) return false;
    for (const VideoSubtype& known : kVideoSubtypes)
      if (type.subtype == *known.subtype) return bmi.biBitCount == known.bitCount;
    return false;
  }
  if (type.majortype == MEDIATYPE_Audio) {
    if (!(type.subtype == MEDIASUBTYPE_PCM) || !(type.formattype == FORMAT_WaveFormatEx) ||
        type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX))
      return false;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    // The block size must match the other fields: 16-bit stereo needs 2 * 16 / 8 = 4 bytes, 8-bit
    // mono needs 1.
    return wave.wFormatTag == WAVE_FORMAT_PCM && wave.nChannels > 0 && wave.nSamplesPerSec > 0 &&
           (wave.wBitsPerSample == 8 || wave.wBitsPerSample == 16) &&
           wave.nBlockAlign == wave.nChannels * wave.wBitsPerSample / 8;
  }
  return false;
}

class TimelineGroup final : public TimelineNode, public IAMTimelineGroup, public IAMTimelineComp {
 public:
  // The context is copied to the base and not moved, because the initialiser of m_outputFps still
  // reads the parameter afterwards.
  explicit TimelineGroup(std::shared_ptr<TimelineContext> context)
      : TimelineNode(L"TimelineGroup", TIMELINE_MAJOR_TYPE_GROUP, context), m_outputFps(context->defaultFps) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMTimelineGroup) return GetInterface(static_cast<IAMTimelineGroup*>(this), object);
    if (iid == IID_IAMTimelineComp) return GetInterface(static_cast<IAMTimelineComp*>(this), object);
    return TimelineNode::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    PLATFORM_FAULT_POINT("IAMTimelineGroup::SetMediaType");
    if (type == nullptr) return E_POINTER;
    if (!isDeliverable(*type))
      return context().refuse(VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE,
                              L"A group delivers uncompressed RGB video or PCM audio only.");
    return m_mediaType.Set(*type);
  }

  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return CopyMediaType(type, &m_mediaType);
  }

  STDMETHODIMP SetPreviewMode(BOOL preview) override {
    PLATFORM_FAULT_POINT("IAMTimelineGroup::SetPreviewMode");
    m_previewMode = preview != FALSE;
    return S_OK;
  }

  STDMETHODIMP GetPreviewMode(BOOL* preview) override {
    if (preview == nullptr) return E_POINTER;
    *preview = m_previewMode ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHODIMP GetOutputFPS(double* framesPerSecond) override {
    if (framesPerSecond == nullptr) return E_POINTER;
    *framesPerSecond = m_outputFps;
    return S_OK;
  }

  STDMETHODIMP VTrackInsBefore(IAMTimelineObj* track, long priority) override {
    PLATFORM_FAULT_POINT("IAMTimelineComp::VTrackInsBefore");
    // With 3 tracks, -1 to 3 are accepted: 0 puts the track in front, while 3 and -1 both append
    // it.
    if (priority < -1 || priority > long(children().size()))
      return context().refuse(E_INVALIDARG, DEX_ERROR_INVALID_NODE, L"There is no track position of that priority.");
    TimelineNode* node = nullptr;
    HRESULT hr = freeNode(track, TIMELINE_MAJOR_TYPE_TRACK, context(), &node);
    if (FAILED(hr)) return hr;
    adopt(*node, priority == -1 ? children().size() : std::size_t(priority));
    return S_OK;
  }

  STDMETHODIMP VTrackGetCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    *count = long(children().size());
    return S_OK;
  }

  STDMETHODIMP GetVTrack(IAMTimelineObj** track, long priority) override {
    if (track == nullptr) return E_POINTER;
    *track = nullptr;
    if (priority < 0 || priority >= long(children().size())) return E_INVALIDARG;
    // GetInterface adds a reference for the caller to release; the group keeps its own.
    return GetInterface(children()[std::size_t(priority)], reinterpret_cast<void**>(track));
  }

  // Ends the climb that TimelineNode::frameRate starts in a source or track. The rate is const, so
  // a later change of the timeline's default does not reach a group that already exists.
  double frameRate() const override { return m_outputFps; }

 private:
  CMediaType m_mediaType;   // empty until set
  const double m_outputFps;
  bool m_previewMode = false;
};

}  // namespace

HRESULT createGroup(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node) {
  return createNode<TimelineGroup>(std::move(context), node);
}

}  // namespace des
