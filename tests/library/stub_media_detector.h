// SPDX-License-Identifier: LGPL-2.1-or-later
// A stand-in media detector for the failure paths and formats that real files never produce.
#pragma once
#include <string>
#include <vector>

#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/media_det.h>

#include "library/hand_out.h"
#include "platform/timeline_builder.h"

namespace stub {

// Gives code that creates a CLSID_MediaDet object a scripted detector, whose streams, lengths,
// media types and failures come from a Script. An Override puts a factory in place, and each
// creation makes a MediaDetector holding its own copy of the script. The caller picks a stream
// with put_CurrentStream, and the per-stream getters then read that entry. The steps that can fail
// ask result for their return code.
struct Stream {
  double seconds = 0;
  CMediaType type;
};

inline CMediaType video(LONG width, LONG height, REFERENCE_TIME timePerFrame, WORD bits = 24) {
  CMediaType type = timeline_builder::videoType(width, height, bits);
  // The unit is 100 ns, so 400000 means 25 frames a second.
  reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame = timePerFrame;
  return type;
}

inline CMediaType audio(DWORD rate, WORD channels) { return timeline_builder::audioType(rate, channels); }

// What the stand-in reports, and which of its calls fails.
struct Script {
  std::vector<Stream> streams;
  std::string failingStep;  // "put_Filename", "get_StreamLength", ...
  HRESULT failure = E_FAIL;
  int failingStream = 0;    // for the per-stream steps
};

class MediaDetector final : public CUnknown, public IMediaDet {
 public:
  explicit MediaDetector(const Script& script) : CUnknown(L"stub", nullptr), m_script(script) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMediaDet) return GetInterface(static_cast<IMediaDet*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP put_Filename(BSTR) override { return result("put_Filename"); }
  STDMETHODIMP get_Filename(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_OutputStreams(long* count) override {
    *count = long(m_script.streams.size());
    return result("get_OutputStreams");
  }
  STDMETHODIMP get_CurrentStream(long* index) override {
    *index = m_current;
    return S_OK;
  }
  STDMETHODIMP put_CurrentStream(long index) override {
    // Stored before the result is judged: with failingStream 1, selecting stream 1 fails and
    // selecting stream 0 succeeds.
    m_current = index;
    return result("put_CurrentStream");
  }
  STDMETHODIMP get_StreamType(GUID* type) override {
    *type = m_script.streams[std::size_t(m_current)].type.majortype;
    return S_OK;
  }
  STDMETHODIMP get_StreamLength(double* seconds) override {
    *seconds = m_script.streams[std::size_t(m_current)].seconds;
    return result("get_StreamLength");
  }
  STDMETHODIMP get_StreamMediaType(AM_MEDIA_TYPE* type) override {
    HRESULT hr = result("get_StreamMediaType");
    // A scripted failure leaves the caller's type untouched; on success the caller gets its own
    // format block and must free it.
    if (FAILED(hr)) return hr;
    return CopyMediaType(type, &m_script.streams[std::size_t(m_current)].type);
  }
  STDMETHODIMP get_FrameRate(double* rate) override {
    *rate = 0;
    return S_OK;
  }

 private:
  HRESULT result(const char* step) const {
    // get_OutputStreams contains "Stream" too but concerns the whole file, so it is excluded. With
    // failingStep "get_StreamLength" and failingStream 1, the call succeeds while stream 0 is
    // current and fails once stream 1 is; put_Filename fails whichever is current.
    const bool perStream = std::string(step).find("Stream") != std::string::npos &&
                           std::string(step) != "get_OutputStreams";
    if (m_script.failingStep == step && (!perStream || m_current == m_script.failingStream))
      return m_script.failure;
    return S_OK;
  }

  Script m_script;
  long m_current = 0;
};

// Puts the stand-in under CLSID_MediaDet while it lives.
class Override {
 public:
  explicit Override(Script script)
      : m_override(CLSID_MediaDet, [script](IUnknown*, REFIID iid, void** object) {
          // The script is captured by value because the factory runs later, when the constructor's
          // argument is gone.
          return handOut(new MediaDetector(script), iid, object);
        }) {}

 private:
  ScopedClassOverride m_override;
};

}  // namespace stub
