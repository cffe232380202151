// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copy_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "../baseclasses/coded_format.h"
#include "../dshow/media_seeking.h"
#include "../media/probe.h"
#include "../media/copy_run.h"

namespace des {
namespace {

// Streaming thread: FillBuffer and OnThreadStartPlay. Each run starts at the programme's first
// picture. The application thread's Inactive cancels the run under m_runLock, which guards
// the run pointer against the streaming thread's making it.
class CopyStream final : public CSourceStream {
 public:
  CopyStream(CSource* filter, std::unique_ptr<media::SmartCopy> copy, CMediaType type)
      : CSourceStream(L"Output", filter), m_copy(std::move(copy)), m_type(std::move(type)) {}
  // Runs while m_copy and m_run still exist; the members are destroyed only after this body.
  ~CopyStream() override { Inactive(); }

  // Cancels the run first, so that a streaming thread inside it need not finish its work before
  // the base class ends the thread. The lock is not held across the base call, because
  // OnThreadStartPlay takes it on that thread.
  HRESULT Inactive() override {
    {
      std::lock_guard lock(m_runLock);
      if (m_run) m_run->cancel();
    }
    const HRESULT hr = CSourceStream::Inactive();
    std::unique_ptr<media::CopyRun> run;
    {
      std::lock_guard lock(m_runLock);
      // Only the pointer moves under the lock; the run itself is destroyed on return, with the
      // lock free.
      run = std::move(m_run);
    }
    return hr;
  }

  HRESULT CheckMediaType(const CMediaType* type) override {
    return type != nullptr && *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 4L);  // as many as a group of pictures
    // The largest sample is known because createCopySource plans the copy before it makes this
    // pin. A buffer smaller than a picture makes FillBuffer fail.
    request->cbBuffer = std::max(request->cbBuffer, long(m_copy->format().largestSample));
    return S_OK;
  }

 protected:
  HRESULT OnThreadStartPlay() override {
    std::unique_ptr<media::CopyRun> run;
    try {
      // Started outside the lock, so that Inactive does not wait for it.
      run = m_copy->start();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::lock_guard lock(m_runLock);
    // Inactive cannot cancel a run that is not yet in m_run, so a stop asked for in the meantime
    // is acted on here, before the run is published.
    if (StopRequested()) run->cancel();
    m_run = std::move(run);
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    // Reads m_run without the lock: this same thread set it, and Inactive takes it away only after
    // the thread has ended. A result other than S_OK, S_FALSE included, goes back unchanged with
    // the sample untouched.
    HRESULT hr = m_run->next(m_sample);
    if (hr != S_OK) return hr;
    // Checked before the copy, which would otherwise write past the sample's buffer.
    if (long(m_sample.data.size()) > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE* buffer = nullptr;
    if (FAILED(hr = sample->GetPointer(&buffer))) return hr;
    std::memcpy(buffer, m_sample.data.data(), m_sample.data.size());
    sample->SetActualDataLength(long(m_sample.data.size()));
    sample->SetSyncPoint(m_sample.key);
    sample->SetTime(&m_sample.start, &m_sample.stop);
    // Samples arrive in decoding order, so the decoding time travels beside the presentation
    // times, as both ends of the media time.
    sample->SetMediaTime(&m_sample.decode, &m_sample.decode);
    sample->SetDiscontinuity(m_first);
    m_first = false;
    return S_OK;
  }

 private:
  const std::unique_ptr<media::SmartCopy> m_copy;
  const CMediaType m_type;
  std::mutex m_runLock;
  std::unique_ptr<media::CopyRun> m_run;  // written under m_runLock
  media::CodedSample m_sample;            // the streaming thread's
  bool m_first = true;
};

// Says the programme's length, so that the graph can tell how far a run has come. A run
// always starts at the programme's first picture: copied pictures need theirs before them.
class CopySource final : public CSource, public IMediaSeeking {
 public:
  CopySource(std::unique_ptr<media::SmartCopy> copy, CMediaType type, REFERENCE_TIME duration)
      : CSource(L"Copy source", nullptr, CLSID_CopySource), m_duration(duration) {
    AddPin(std::make_unique<CopyStream>(this, std::move(copy), std::move(type)));
  }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override {
    // No CanSeek flag is among these: positions can be read, but a run cannot be made to start
    // elsewhere.
    if (capabilities == nullptr) return E_POINTER;
    *capabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  STDMETHODIMP GetDuration(LONGLONG* duration) override { return give(duration, m_duration); }
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return give(stop, m_duration); }
  // The place where a run starts, not how far the present one has come.
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override { return give(current, 0); }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current == nullptr || stop == nullptr) return E_POINTER;
    *current = 0;
    *stop = m_duration;
    return S_OK;
  }
  // The start alone, and only to the programme's start.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
    // A stop position is refused even when it equals the programme's end.
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) return E_NOTIMPL;
    // The mask drops modifier bits, leaving just the kind of positioning to compare.
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (how != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
    if (current == nullptr) return E_POINTER;
    // Nothing is stored, since a run starts at 0 anyway: 0 or -5 succeeds, while 1 gives
    // E_NOTIMPL.
    return *current <= 0 ? S_OK : E_NOTIMPL;
  }

 private:
  static HRESULT give(LONGLONG* out, LONGLONG value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  const REFERENCE_TIME m_duration;
};

// The coded pictures' type: as a picture encoder's output, with the sources' own colours.
CMediaType codedType(const media::CodedStreamFormat& f, DWORD fourcc) {
  CMediaType type(&MEDIATYPE_Video);
  const GUID subtype = fourccGuid(fourcc);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_CodedVideo);
  type.SetTemporalCompression(true);
  type.SetVariableSize();
  // One block holds the fixed structure with the codec data straight after it; 40 bytes of codec
  // data make it 40 bytes longer than CODEDVIDEOINFO.
  auto* info = reinterpret_cast<CODEDVIDEOINFO*>(type.AllocFormatBuffer(ULONG(sizeof(CODEDVIDEOINFO) + f.codecData.size())));
  // The empty type has a null pbFormat, which createCopySource turns into E_OUTOFMEMORY.
  if (info == nullptr) return CMediaType();
  *info = CODEDVIDEOINFO{};
  info->hdr.AvgTimePerFrame = f.timePerFrame;
  BITMAPINFOHEADER& bmi = info->hdr.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = f.width;
  bmi.biHeight = f.height;
  bmi.biPlanes = 1;
  // Average bits per pixel over all planes: at 8 bits, chroma format 1 gives 8 * 3 / 2 = 12,
  // format 2 gives 16 and the others 24; at 10 bits, format 1 gives 15.
  bmi.biBitCount = WORD(f.chromaFormat == 1 ? f.bitDepth * 3 / 2 : f.chromaFormat == 2 ? f.bitDepth * 2 : f.bitDepth * 3);
  bmi.biCompression = fourcc;
  // Any matrix other than 1 counts as BT.601 here; the exact number is kept in dwMatrix.
  info->dwColours = f.matrix == 1 ? CODED_COLOURS_BT709 : CODED_COLOURS_BT601;
  info->cbCodecData = DWORD(f.codecData.size());
  info->dwPrimaries = DWORD(f.primaries);
  info->dwTransfer = DWORD(f.transfer);
  info->dwMatrix = DWORD(f.matrix);
  info->dwRange = DWORD(f.range);
  info->dwAspectX = DWORD(f.aspectX);
  info->dwAspectY = DWORD(f.aspectY);
  info->dwBitDepth = DWORD(f.bitDepth);
  info->dwChromaFormat = DWORD(f.chromaFormat);
  info->dwFieldOrder = DWORD(f.fieldOrder);
  // Must stay within the size allocated above and match cbCodecData, by which a reader finds the
  // end of the data.
  std::memcpy(type.pbFormat + sizeof(CODEDVIDEOINFO), f.codecData.data(), f.codecData.size());
  return type;
}

}  // namespace

HRESULT createCopySource(const GroupModel& group, REFERENCE_TIME duration, const media::CopySettings& settings,
                         IBaseFilter** filter, std::wstring* report) {
  *filter = nullptr;
  const CMediaType& groupType = group.mediaType;
  // The size is checked before the format block is read as a VIDEOINFOHEADER.
  if (!(groupType.majortype == MEDIATYPE_Video) || groupType.cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  const auto& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(groupType.pbFormat)->bmiHeader;
  std::vector<media::Clip> clips;
  for (const SourceModel& s : group.sources)
    clips.push_back({s.mediaName, int(s.streamNumber), s.start, s.stop, s.mediaStart, s.mediaStop});
  // A negative height only marks rows stored top-down, so its absolute value is the picture's
  // height.
  media::PictureFormat picture{bmi.biWidth, std::abs(bmi.biHeight), 24};
  // The programme's pixels are the first clip's shape, as the group source keeps them.
  for (const media::Clip& clip : clips) {
    int x = 1, y = 1;
    // A clip that gives no shape is passed over; if none gives one, the picture keeps its default
    // aspect.
    if (!media::shownPixelAspect(clip.file, clip.streamNumber, picture.width, picture.height, x, y)) continue;
    picture.pixelAspectX = x;
    picture.pixelAspectY = y;
    break;
  }
  const DWORD fourcc = settings.codec == media::NalCodec::H264 ? FOURCC_H264 : FOURCC_HEVC;
  try {
    // The clips are moved away here, so the search for the pixel shape has to come first.
    auto copy = std::make_unique<media::SmartCopy>(std::move(clips), picture, group.outputFps, duration, settings);
    // Planning comes before the report and the format are read, and its failure ends the call with
    // no filter made.
    HRESULT hr = copy->plan();
    if (FAILED(hr)) return hr;
    if (report != nullptr) *report = copy->report();
    CMediaType type = codedType(copy->format(), fourcc);
    if (type.pbFormat == nullptr) return E_OUTOFMEMORY;
    auto* source = new CopySource(std::move(copy), std::move(type), duration);
    // The count starts at 0, so this reference holds the object during the query. On success the
    // query adds the caller's, and the release below takes 2 down to 1; on failure it takes 1 to 0
    // and the filter deletes itself.
    source->NonDelegatingAddRef();
    hr = source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
    source->NonDelegatingRelease();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace des
