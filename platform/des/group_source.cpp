// SPDX-License-Identifier: LGPL-2.1-or-later
#include "group_source.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "../baseclasses/formats.h"
#include "../dshow/media_seeking.h"
#include "../media/probe.h"
#include "../media/programme.h"

namespace des {
namespace {

std::vector<media::Clip> clipsOf(const GroupModel& group) {
  std::vector<media::Clip> clips;
  for (const SourceModel& s : group.sources)
    clips.push_back({s.mediaName, int(s.streamNumber), s.start, s.stop, s.mediaStart, s.mediaStop});
  return clips;
}

// Streaming thread: FillBuffer and OnThreadStartPlay. The programme is made anew for each run
// (its decoding ahead starts then) and let go once the run's thread has ended. The application
// thread's Inactive cancels the decoding ahead under m_programmeLock, which guards the
// programme pointers against the streaming thread's making them.
class GroupStream final : public CSourceStream {
 public:
  GroupStream(CSource* filter, const GroupModel& group, REFERENCE_TIME duration)
      : CSourceStream(L"Output", filter), m_live(group.live), m_type(group.mediaType), m_clips(clipsOf(group)),
        m_fps(group.outputFps), m_duration(duration), m_video(group.mediaType.majortype == MEDIATYPE_Video),
        m_preview(group.previewMode) {
    if (m_video) {
      statePixelAspect();
      m_i420Type = i420Of(m_type);
    }
  }

  // The thread ends before the programme it reads goes.
  ~GroupStream() override { Inactive(); }

  // A streaming thread waiting for a picture made ahead returns at once, not when it is made.
  HRESULT Inactive() override {
    {
      std::lock_guard lock(m_programmeLock);
      if (m_pictures) m_pictures->cancel();
    }
    const HRESULT hr = CSourceStream::Inactive();
    std::unique_ptr<media::VideoProgramme> pictures;
    std::unique_ptr<media::AudioProgramme> sound;
    {
      std::lock_guard lock(m_programmeLock);
      pictures = std::move(m_pictures);
      sound = std::move(m_sound);
    }
    return hr;  // the readers close here, the thread being gone
  }

  // Stopped only: the next run starts with the frame period that holds `position`.
  HRESULT seek(REFERENCE_TIME position) {
    if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
    m_first = media::FrameGrid(m_fps, m_duration).frameAt(position);
    return S_OK;
  }
  REFERENCE_TIME duration() const { return m_duration; }
  REFERENCE_TIME position() const { return media::FrameGrid(m_fps, m_duration).start(m_first); }

  // The group's type first; pictures also come as 4:2:0, for an encoder that codes that
  // (their matrix is the one players read an untagged picture of their height in).
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type != nullptr && (*type == m_type || (m_i420Type.IsValid() && *type == m_i420Type)) ? S_OK
                                                                                               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position == 0) {
      *type = m_type;
      return S_OK;
    }
    if (position == 1 && m_i420Type.IsValid()) {
      *type = m_i420Type;
      return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
  }
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 4L);
    request->cbBuffer = std::max(request->cbBuffer, long(m_video ? CurrentMediaType().lSampleSize : bufferSize()));
    request->cbAlign = std::max(request->cbAlign, 16L);
    return S_OK;
  }

 protected:
  // The pictures keep the pixels of the first clip shown at the group's size, non-square ones
  // too (a DVD's), so that nothing is scaled; the type says their shape in its pixels per
  // metre, where a multiplexer finds it. Square pixels leave the type as it was.
  void statePixelAspect() {
    if (m_type.cbFormat < sizeof(VIDEOINFOHEADER) || m_type.pbFormat == nullptr) return;
    auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(m_type.pbFormat)->bmiHeader;
    const int width = bmi.biWidth, height = std::abs(bmi.biHeight);
    for (const media::Clip& clip : m_clips) {
      int x = 1, y = 1;
      if (!media::shownPixelAspect(clip.file, clip.streamNumber, width, height, x, y)) continue;
      if (x != y) {
        bmi.biXPelsPerMeter = y;  // wide pixels: fewer to the metre across
        bmi.biYPelsPerMeter = x;
      }
      return;
    }
  }

  // The group's pictures as 4:2:0 of the same size and shape; none for odd sides.
  static CMediaType i420Of(const CMediaType& rgb) {
    if (rgb.cbFormat < sizeof(VIDEOINFOHEADER) || rgb.pbFormat == nullptr) return CMediaType();
    const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(rgb.pbFormat);
    const LONG width = info.bmiHeader.biWidth, height = std::abs(info.bmiHeader.biHeight);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return CMediaType();
    CMediaType type(rgb);
    type.SetSubtype(&MEDIASUBTYPE_I420);
    auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    bmi.biHeight = height;  // rows top-down, as 4:2:0 always is
    bmi.biBitCount = 12;
    bmi.biCompression = MAKEFOURCC('I', '4', '2', '0');
    bmi.biSizeImage = DWORD(width * height / 2 * 3);
    type.SetSampleSize(bmi.biSizeImage);
    return type;
  }

  HRESULT OnThreadStartPlay() override {
    m_next = m_first;
    BOOL preview = FALSE;
    if (m_live && SUCCEEDED(m_live->GetPreviewMode(&preview))) m_preview = preview != FALSE;
    std::unique_ptr<media::VideoProgramme> pictures;
    std::unique_ptr<media::AudioProgramme> sound;
    try {
      if (m_video) {
        const CMediaType& type = CurrentMediaType();
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        media::PictureFormat picture{info->bmiHeader.biWidth, std::abs(info->bmiHeader.biHeight),
                                     info->bmiHeader.biBitCount, type.subtype == MEDIASUBTYPE_RGB565};
        picture.i420 = type.subtype == MEDIASUBTYPE_I420;
        if (info->bmiHeader.biXPelsPerMeter > 0 && info->bmiHeader.biYPelsPerMeter > 0) {
          picture.pixelAspectX = info->bmiHeader.biYPelsPerMeter;
          picture.pixelAspectY = info->bmiHeader.biXPelsPerMeter;
        }
        pictures = std::make_unique<media::VideoProgramme>(m_clips, picture, m_fps, m_duration, m_preview, m_first);
      } else {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(m_type.pbFormat);
        const media::SoundFormat format{int(wave->nSamplesPerSec), int(wave->nChannels)};
        sound = std::make_unique<media::AudioProgramme>(m_clips, format, m_fps, m_duration);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::lock_guard lock(m_programmeLock);
    if (StopRequested() && pictures) pictures->cancel();
    m_pictures = std::move(pictures);
    m_sound = std::move(sound);
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    const media::FrameGrid& grid = m_video ? m_pictures->grid() : m_sound->grid();
    if (m_next >= grid.count()) return S_FALSE;
    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    long length;
    if (m_video) {
      length = m_pictures->format().size();
      if (sample->GetSize() < length) return VFW_E_BUFFER_OVERFLOW;
      // A preview late for its clock skips the frame: the look-ahead drops what is passed over.
      const bool skip = lateForPreview(grid.start(m_next + 1));
      sample->SetPreroll(skip);
      if (!skip) hr = drawPicture(sample, buffer, length);
    } else {
      length = long(m_sound->samplesIn(m_next)) * m_sound->format().bytesPerFrame();
      if (sample->GetSize() < length) return VFW_E_BUFFER_OVERFLOW;
      hr = m_sound->fill(m_next, reinterpret_cast<std::int16_t*>(buffer));
    }
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = grid.start(m_next), stop = grid.start(m_next + 1);
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(length);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(m_next == m_first);
    ++m_next;
    return S_OK;
  }

 private:
  // The picture made ahead goes downstream as it is, lent to the sample, where the sample
  // takes a loan; otherwise it is copied.
  HRESULT drawPicture(IMediaSample* sample, BYTE* buffer, long length) {
    IMediaSampleLendingPtr lending;
    sample->QueryInterface(IID_IMediaSampleLending, reinterpret_cast<void**>(&lending));
    if (!lending) return m_pictures->draw(m_next, buffer);
    IUnknown* owner = nullptr;
    const std::uint8_t* data = nullptr;
    HRESULT hr = m_pictures->lend(m_next, &owner, &data);
    if (hr == S_FALSE) {
      media::drawBlack(m_pictures->format(), buffer);
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    hr = lending->Lend(const_cast<BYTE*>(data), length, owner);
    owner->Release();
    return hr;
  }

  // Preview: a frame whose period the clock has already passed is not drawn. It still goes
  // downstream, marked preroll, so that renderers drop it and every sample count stays whole.
  bool lateForPreview(REFERENCE_TIME stop) {
    REFERENCE_TIME now = 0;
    return m_preview && SUCCEEDED(m_filter->StreamTime(&now)) && now >= stop;
  }

  int bufferSize() const {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(m_type.pbFormat);
    const double fps = m_fps > 0 ? m_fps : 25.0;
    return (int(wave->nSamplesPerSec / fps) + 2) * wave->nBlockAlign;
  }

  const IAMTimelineGroupPtr m_live;
  const CMediaType m_type;
  CMediaType m_i420Type;  // the same pictures as 4:2:0; none (not valid) for odd sides
  const std::vector<media::Clip> m_clips;
  const double m_fps;
  const REFERENCE_TIME m_duration;
  const bool m_video;
  bool m_preview;  // late frames may be skipped and pictures made ahead keep to the clock; read
                   // from m_live as each run starts
  long m_first = 0;  // the frame period a run starts with; set while stopped
  long m_next = 0;   // the frame period to deliver next
  std::mutex m_programmeLock;
  std::unique_ptr<media::VideoProgramme> m_pictures;  // written under m_programmeLock
  std::unique_ptr<media::AudioProgramme> m_sound;
};

// Seeks for the graph, which stops it first: a run then starts at the frame of the new place.
class GroupSource final : public CSource, public IMediaSeeking {
 public:
  GroupSource(const GroupModel& group, REFERENCE_TIME duration)
      : CSource(L"Group source", nullptr, CLSID_GroupSource) {
    m_stream = static_cast<GroupStream*>(AddPin(std::make_unique<GroupStream>(this, group, duration)));
  }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP GetCapabilities(DWORD* capabilities) override {
    if (capabilities == nullptr) return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  STDMETHODIMP GetDuration(LONGLONG* duration) override { return give(duration, m_stream->duration()); }
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return give(stop, m_stream->duration()); }
  // Where the next run starts.
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
    std::lock_guard lock(FilterLock());
    return give(current, m_stream->position());
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current == nullptr || stop == nullptr) return E_POINTER;
    GetCurrentPosition(current);
    return GetStopPosition(stop);
  }
  // Absolute positions of the start alone.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) return E_NOTIMPL;
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (how != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
    if (current == nullptr) return E_POINTER;
    std::lock_guard lock(FilterLock());
    return m_stream->seek(*current);
  }

 private:
  static HRESULT give(LONGLONG* out, LONGLONG value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  GroupStream* m_stream = nullptr;
};

}  // namespace

IBaseFilter* createGroupSource(const GroupModel& group, REFERENCE_TIME duration) {
  auto* source = new (std::nothrow) GroupSource(group, duration);
  if (source == nullptr) return nullptr;
  IBaseFilter* filter = nullptr;
  source->NonDelegatingAddRef();
  source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  source->NonDelegatingRelease();
  return filter;
}

}  // namespace des
