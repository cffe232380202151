// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_MediaDet: inspects a file once at put_Filename and answers from what it learnt.
#include <vector>

#include "../com/injected_fault.h"
#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "../media/probe.h"
#include "../win32/text.h"
#include "media_det.h"

namespace {

// Used by one thread at a time, as a detector belongs to its caller.
class MediaDetector final : public CUnknown, public IMediaDet, public IMediaDetPicture {
 public:
  MediaDetector() : CUnknown(L"MediaDet", nullptr) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Both interfaces derive from IUnknown separately, so the cast picks which base subobject the
    // caller receives.
    if (iid == IID_IMediaDet) return GetInterface(static_cast<IMediaDet*>(this), object);
    if (iid == IID_IMediaDetPicture) return GetInterface(static_cast<IMediaDetPicture*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // The old file's results go first, before the argument is looked at. A null name or a file that
  // fails inspection therefore leaves the detector without a file, not with the previous one.
  // Success selects stream 0.
  STDMETHODIMP put_Filename(BSTR filename) override {
    PLATFORM_FAULT_POINT("IMediaDet::put_Filename");
    m_filename.clear();
    m_streams.clear();
    m_current = 0;
    if (filename == nullptr) return E_POINTER;
    // A BSTR carries its own length, which is used here instead of searching for a terminator; a
    // null was turned away above because std::wstring cannot be built from one.
    const std::wstring name(filename, SysStringLen(filename));
    if (const HRESULT hr = media::inspectFile(name, m_streams); FAILED(hr)) return hr;
    // Set last, because a non-empty name is what get_OutputStreams and put_CurrentStream take as
    // proof that inspection succeeded.
    m_filename = name;
    return S_OK;
  }

  // Without an inspected file this succeeds with an empty string. The caller owns the BSTR and
  // frees it with SysFreeString.
  STDMETHODIMP get_Filename(BSTR* filename) override {
    if (filename == nullptr) return E_POINTER;
    *filename = SysAllocStringLen(m_filename.data(), UINT(m_filename.size()));
    return *filename != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP get_OutputStreams(long* count) override {
    PLATFORM_FAULT_POINT("IMediaDet::get_OutputStreams");
    if (count == nullptr) return E_POINTER;
    // Tells "no file" apart from a file without audio or video, which succeeds with a count of 0.
    if (m_filename.empty()) return E_INVALIDARG;
    *count = long(m_streams.size());
    return S_OK;
  }

  STDMETHODIMP get_CurrentStream(long* index) override {
    if (index == nullptr) return E_POINTER;
    *index = m_current;
    return S_OK;
  }

  STDMETHODIMP put_CurrentStream(long index) override {
    PLATFORM_FAULT_POINT("IMediaDet::put_CurrentStream");
    // With two streams, 0 and 1 are accepted and 2 is refused; a refusal keeps the earlier
    // selection.
    if (m_filename.empty() || index < 0 || index >= long(m_streams.size())) return E_INVALIDARG;
    m_current = index;
    return S_OK;
  }

  STDMETHODIMP get_StreamType(GUID* majorType) override {
    if (majorType == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    *majorType = stream->mediaType.majortype;
    return S_OK;
  }

  STDMETHODIMP get_StreamLength(double* seconds) override {
    PLATFORM_FAULT_POINT("IMediaDet::get_StreamLength");
    if (seconds == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    *seconds = stream->lengthSeconds;
    return S_OK;
  }

  STDMETHODIMP get_StreamMediaType(AM_MEDIA_TYPE* type) override {
    PLATFORM_FAULT_POINT("IMediaDet::get_StreamMediaType");
    if (type == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    // The caller gets its own copy of the format block, so the record stays valid after another
    // file is opened here.
    return CopyMediaType(type, &stream->mediaType);
  }

  STDMETHODIMP get_FrameRate(double* framesPerSecond) override {
    if (framesPerSecond == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    *framesPerSecond = stream->framesPerSecond;
    return S_OK;
  }

  STDMETHODIMP get_Rotation(long* degrees, BOOL* mirrored) override {
    if (degrees == nullptr || mirrored == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    *degrees = stream->orientation.degrees();
    *mirrored = stream->orientation.mirrored ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHODIMP get_PixelAspect(long* x, long* y) override {
    if (x == nullptr || y == nullptr) return E_POINTER;
    const media::StreamDescription* stream = current();
    if (stream == nullptr) return E_INVALIDARG;
    *x = stream->pixelAspectX;
    *y = stream->pixelAspectY;
    return S_OK;
  }

  // The stream is looked up before copyText checks the pointer, so a null `text` with no current
  // stream gives E_INVALIDARG, not E_POINTER.
  STDMETHODIMP get_Colour(BSTR* text) override {
    const media::StreamDescription* stream = current();
    return stream == nullptr ? E_INVALIDARG : copyText(stream->colour, text);
  }

  STDMETHODIMP get_Codec(BSTR* name) override {
    const media::StreamDescription* stream = current();
    return stream == nullptr ? E_INVALIDARG : copyText(stream->codec, name);
  }

 private:
  static HRESULT copyText(const std::string& utf8, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    const std::wstring wide = fromUtf8(utf8);
    *text = SysAllocStringLen(wide.data(), UINT(wide.size()));
    // Empty text still allocates a valid BSTR, so null here means that memory ran out.
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The stream the getters answer about, or null when there is none. The range check also covers
  // the empty list, where m_current is 0 and the size is 0. The pointer leads into m_streams and
  // is good only until the next put_Filename.
  const media::StreamDescription* current() const {
    return m_current >= 0 && m_current < long(m_streams.size()) ? &m_streams[m_current] : nullptr;
  }

  std::wstring m_filename;  // empty until a file was inspected
  std::vector<media::StreamDescription> m_streams;
  // Index into m_streams; it stays 0 even while the list is empty, so it must be read through
  // current().
  long m_current = 0;
};

// A namespace-scope object: its constructor runs during static initialisation and links the class
// id to the factory function.
ClassRegistration registration(CLSID_MediaDet, &createObject<MediaDetector>);

}  // namespace
