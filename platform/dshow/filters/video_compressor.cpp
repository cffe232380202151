// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_ffdshowVideoEncoder: MPEG-4 Part 2 (FourCC FMP4) from bottom-up RGB24.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "../../baseclasses/formats.h"
#include "../../com/class_registry.h"
#include "../../media/video_encoder.h"
#include "compressors.h"
#include "../device_enumerator.h"
#include "../transform_filter.h"

namespace {

// Takes uncompressed pictures in at one pin and sends coded ones out at the other, keeping the
// sample times in step across two threads. The accepted input type fixes the output type, the
// buffer size and the dimensions the encoder is opened with. While streaming, Transform queues a
// picture's times and then hands its pixels to the encoder. The encoder calls back through sink()
// with a picture number, which finds the queued times again. StartStreaming must come before
// Transform and EndOfStreaming, since it makes the encoder they use.
const BITMAPINFOHEADER* bitmapOf(const CMediaType& type) {
  if (!(type.formattype == FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
}

// The streaming thread hands pictures to the encoder under the transform's stream lock; the
// encoder's own thread delivers the coded ones. m_timesLock guards the times of the pictures
// the encoder holds, which both threads touch from StartStreaming to StopStreaming.
class VideoCompressor final : public CTransformFilter {
 public:
  VideoCompressor() : CTransformFilter(L"ffdshow video encoder", nullptr, CLSID_ffdshowVideoEncoder, false) {}

  HRESULT CheckInputType(const CMediaType* type) override {
    const BITMAPINFOHEADER* bmi = bitmapOf(*type);
    // The null test comes before the header fields are read, and the return below reads through
    // bmi only when rgb24 holds.
    const bool rgb24 = type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 && bmi != nullptr &&
                       bmi->biCompression == BI_RGB && bmi->biBitCount == 24;
    // Bottom-up only, and sizes the encoder's 4:2:0 sampling can take.
    return rgb24 && bmi->biHeight > 0 && bmi->biWidth > 0 && bmi->biWidth % 2 == 0 && bmi->biHeight % 2 == 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Needs an accepted input type: the format block is read as a VIDEOINFOHEADER unchecked, relying
  // on CheckInputType having refused types without one.
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    const CMediaType& in = m_input.CurrentMediaType();
    const auto& source = *reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
    *type = CMediaType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_FMP4);
    type->SetFormatType(&FORMAT_VideoInfo);
    // Not every coded picture is a sync point; sink() passes the encoder's key flag on with each
    // one.
    type->SetTemporalCompression(true);
    type->SetVariableSize();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) return E_OUTOFMEMORY;
    info->AvgTimePerFrame = source.AvgTimePerFrame;
    // Size and bit depth carry over from the input; the compression code is then replaced by the
    // one CheckTransform demands.
    info->bmiHeader = source.bmiHeader;
    info->bmiHeader.biCompression = MAKEFOURCC('F', 'M', 'P', '4');
    info->bmiHeader.biSizeImage = source.bmiHeader.biSizeImage;
    return S_OK;
  }

  // Heights are compared without their sign, so an output type that states the same picture as
  // top-down still matches.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    const BITMAPINFOHEADER* a = bitmapOf(*in);
    const BITMAPINFOHEADER* b = bitmapOf(*out);
    return out->majortype == MEDIATYPE_Video && out->subtype == MEDIASUBTYPE_FMP4 && a != nullptr && b != nullptr &&
                   b->biCompression == MAKEFOURCC('F', 'M', 'P', '4') && a->biWidth == b->biWidth &&
                   std::abs(a->biHeight) == std::abs(b->biHeight)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    const BITMAPINFOHEADER* bmi = bitmapOf(m_input.CurrentMediaType());
    request->cBuffers = std::max(request->cBuffers, 4L);
    // Room for the size the input header states plus 64 KiB: a 320x240 picture stated as 230400
    // bytes asks for 295936. A larger request already made is kept.
    request->cbBuffer = std::max(request->cbBuffer, long(bmi->biSizeImage) + 65536);
    return S_OK;
  }

  HRESULT StartStreaming() override {
    const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(m_input.CurrentMediaType().pbFormat);
    {
      // Emptied before the new encoder exists, so its callbacks find only this run's times, and
      // the first picture queued is again number 0.
      std::lock_guard lock(m_timesLock);
      m_times.clear();
      m_first = 0;
    }
    // MPEG-4 states a picture's size in 13 bits; said plainly rather than as the coder's refusal.
    if (info.bmiHeader.biWidth > 8191 || std::abs(info.bmiHeader.biHeight) > 8191) return CLIPWEAVE_E_MPEG4_TOO_LARGE;
    m_encoder = std::make_unique<media::VideoEncoder>();
    return m_encoder->open(info.bmiHeader.biWidth, info.bmiHeader.biHeight, info.AvgTimePerFrame, sink());
  }

  HRESULT StopStreaming() override {
    m_encoder.reset();
    return S_OK;
  }

  HRESULT Transform(IMediaSample* sample) override {
    Times times{};
    times.valid = SUCCEEDED(sample->GetTime(&times.start, &times.stop));
    {
      // Queued before encode(), because the encoder's thread may deliver the picture before that
      // call returns. A sample without times still gets an entry; otherwise later pictures would
      // be matched with their neighbours' times.
      std::lock_guard lock(m_timesLock);
      m_times.push_back(times);
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const BITMAPINFOHEADER* bmi = bitmapOf(m_input.CurrentMediaType());
    if (sample->GetActualDataLength() < long(dibImageSize(bmi->biWidth, bmi->biHeight, 24))) return VFW_E_BUFFER_UNDERFLOW;
    // The size of an image one row high serves as the distance in bytes between rows.
    return m_encoder->encode(data, dibImageSize(bmi->biWidth, 1, 24));
  }

  // Flushing belongs here, at the end of the stream: StopStreaming just destroys the encoder.
  HRESULT EndOfStreaming() override { return m_encoder->flush(); }

 private:
  struct Times {
    REFERENCE_TIME start, stop;
    bool valid;
  };

  // Runs on the encoder's thread. Entries older than `picture` are dropped first: with 3, 4 and 5
  // queued, picture 5 removes two and leaves its own in front. The lock is released before
  // delivery, so a slow downstream filter does not hold up Transform.
  media::VideoEncoder::PacketSink sink() {
    return [this](const std::uint8_t* data, std::size_t size, bool key, std::int64_t picture) {
      Times times{};
      {
        std::lock_guard lock(m_timesLock);
        while (m_first < picture && !m_times.empty()) m_times.pop_front(), ++m_first;
        // The entry is copied and stays queued until a later picture arrives. A number below
        // m_first finds nothing, and that unit goes out without times.
        if (m_first == picture && !m_times.empty()) times = m_times.front();
      }
      if (times.valid) return m_output.DeliverCopy(data, size, key, &times.start, &times.stop);
      return m_output.DeliverCopy(data, size, key);
    };
  }

  std::unique_ptr<media::VideoEncoder> m_encoder;
  std::mutex m_timesLock;
  std::deque<Times> m_times;  // of the pictures from m_first on
  // Number of the picture at the front of m_times; it must advance with every pop, or times go to
  // the wrong pictures.
  std::int64_t m_first = 0;
};

ClassRegistration registration(CLSID_ffdshowVideoEncoder, &createObject<VideoCompressor>);
DeviceRegistration listing(CLSID_VideoCompressorCategory, L"ffdshow video encoder", CLSID_ffdshowVideoEncoder);

}  // namespace
