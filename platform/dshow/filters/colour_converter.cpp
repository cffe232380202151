// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_Colour: any uncompressed picture layout into bottom-up RGB24 or RGB32 of the same
// size; the graph puts it where two video pins refuse each other.
#include "../../baseclasses/formats.h"
#include "../../com/class_registry.h"
#include "../../media/picture_converter.h"
#include "converters.h"
#include "../transform_filter.h"

namespace {

// The streaming thread converts under the transform's stream lock; the converter belongs to
// it from StartStreaming to StopStreaming.
class ColourConverter final : public CTransformFilter {
 public:
  ColourConverter() : CTransformFilter(L"Colour Space Converter", nullptr, CLSID_Colour, false) {}

  HRESULT CheckInputType(const CMediaType* type) override {
    return media::PictureConverter::canRead(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetOutputType(int position, CMediaType* type) override {
    // RGB24 is offered first and RGB32 second; any other position ends the list.
    if (position < 0 || position > 1) return VFW_S_NO_MORE_ITEMS;
    const auto& source = *reinterpret_cast<const VIDEOINFOHEADER*>(m_input.CurrentMediaType().pbFormat);
    const WORD bits = position == 0 ? 24 : 32;
    *type = CMediaType(&MEDIATYPE_Video);
    type->SetSubtype(position == 0 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
    type->SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) return E_OUTOFMEMORY;
    // A negative biHeight marks a top-down picture. The output is bottom-up, so a source height of
    // -480 becomes 480.
    const LONG width = source.bmiHeader.biWidth, height = std::abs(source.bmiHeader.biHeight);
    info->AvgTimePerFrame = source.AvgTimePerFrame;
    info->bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, bits, BI_RGB, dibImageSize(width, height, bits), 0, 0, 0, 0};
    // This size is read back twice: DecideBufferSize takes it as the least buffer size, and
    // Transform as the length of each picture.
    type->SetSampleSize(info->bmiHeader.biSizeImage);
    return S_OK;
  }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // The probe tries the very open that StartStreaming will make, so a pair of types the
    // converter cannot handle fails at connection and not when streaming starts.
    media::PictureConverter probe;
    return SUCCEEDED(probe.open(*in, *out)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    // Larger values already in the request are kept.
    request->cBuffers = std::max(request->cBuffers, 4L);
    request->cbBuffer = std::max(request->cbBuffer, long(m_output.CurrentMediaType().lSampleSize));
    return S_OK;
  }

  HRESULT StartStreaming() override {
    // A new converter is opened for each run, from the types the two pins hold at that moment.
    m_converter = std::make_unique<media::PictureConverter>();
    return m_converter->open(m_input.CurrentMediaType(), m_output.CurrentMediaType());
  }

  HRESULT StopStreaming() override {
    m_converter.reset();
    return S_OK;
  }

  HRESULT Transform(IMediaSample* sample) override {
    IMediaSamplePtr out;
    // The picture is converted into a buffer of the output pin, not in place, as its size and
    // layout can differ from the input's. The smart pointer gives the buffer back on an early
    // return.
    HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* from = nullptr, *to = nullptr;
    sample->GetPointer(&from);
    out->GetPointer(&to);
    hr = m_converter->convert(from, to);
    if (FAILED(hr)) return hr;
    // An uncompressed picture has a fixed length, whatever the length of the input sample.
    out->SetActualDataLength(long(m_output.CurrentMediaType().lSampleSize));
    REFERENCE_TIME start = 0, stop = 0;
    // The times pass through unchanged; an input without times sets none on the output.
    if (SUCCEEDED(sample->GetTime(&start, &stop))) out->SetTime(&start, &stop);
    // Each picture is complete in itself, so a decoder or renderer can start at it.
    out->SetSyncPoint(TRUE);
    return m_output.Deliver(out);
  }

 private:
  std::unique_ptr<media::PictureConverter> m_converter;
};

ClassRegistration registration(CLSID_Colour, &createObject<ColourConverter>);

}  // namespace
