// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture encoders: "H.264 encoder" (libx264), "HEVC encoder" (libx265), "AV1 encoder"
// (libsvtav1) and "VP9 encoder" (libvpx-vp9), from bottom-up RGB24 or, preferred, 4:2:0.
#include <memory>

#include "../../baseclasses/coded_format.h"
#include "../../com/class_registry.h"
#include "../../media/codec_encoder.h"
#include "../device_enumerator.h"
#include "../transform_filter.h"
#include "encoder_settings.h"
#include "streaming_encoder.h"

namespace {

// Four codecs share one transform filter class: a constant record for each supplies the filter's
// name, CLSID, FOURCC and libavcodec encoder, and create binds one record to one factory function.
// While types are agreed, GetOutputType opens a short-lived encoder only to learn the codec's
// headers; StartStreaming starts the lasting one, and both take their settings from encoding().
// Transform then checks each picture's length and hands it over, EndOfStreaming flushes what is
// held back and StopStreaming ends the run.
struct PictureCodec {
  const wchar_t* name;
  CLSID clsid;
  DWORD fourcc;
  const char* encoder;  // libavcodec's name
};

// Null unless the format block is a whole VIDEOINFOHEADER. The pointer goes into the type's own
// block, so it lasts only as long as that block does.
const BITMAPINFOHEADER* bitmapOf(const CMediaType& type) {
  if (!(type.formattype == FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
}

// The streaming thread converts and hands pictures to the encoder under the transform's
// stream lock; the encoder's thread delivers the coded ones. The settings are the filter
// lock's and are copied into the encoder as the graph leaves Stopped.
class PictureEncoder final : public CTransformFilter, public EncoderSettings {
 public:
  explicit PictureEncoder(const PictureCodec& codec)
      : CTransformFilter(codec.name, nullptr, codec.clsid, false), EncoderSettings(static_cast<CBaseFilter&>(*this)), m_codec(codec) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IEncoderSettings) return GetInterface(static_cast<IEncoderSettings*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckInputType(const CMediaType* type) override {
    const BITMAPINFOHEADER* bmi = bitmapOf(*type);
    if (!(type->majortype == MEDIATYPE_Video) || bmi == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    // Subtype and bitmap header must agree, because Transform later picks its path by the subtype
    // alone and its sizes by the header.
    const bool rgb24 = type->subtype == MEDIASUBTYPE_RGB24 && bmi->biCompression == BI_RGB && bmi->biBitCount == 24;
    const bool i420 = type->subtype == MEDIASUBTYPE_I420 && bmi->biCompression == MAKEFOURCC('I', '4', '2', '0') &&
                      bmi->biBitCount == 12;
    // RGB bottom-up only, and sizes 4:2:0 sampling can take.
    return (rgb24 || i420) && bmi->biHeight > 0 && bmi->biWidth > 0 && bmi->biWidth % 2 == 0 && bmi->biHeight % 2 == 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // 4:2:0 is what the codecs code: taken as it comes, it is neither converted nor rounded twice.
  HRESULT GetInputType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = CMediaType(&MEDIATYPE_Video);
    // Only a hint to the other side: with no format block it gives no size, and CheckInputType
    // would refuse it as it stands. RGB24 is still taken when upstream offers it.
    type->SetSubtype(&MEDIASUBTYPE_I420);
    return S_OK;
  }

  // The codec's headers go into the type, so an encoder is opened to make them.
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    // Needs a connected input: the cast holds because CheckInputType lets through nothing but a
    // full VIDEOINFOHEADER.
    const auto& source = *reinterpret_cast<const VIDEOINFOHEADER*>(m_input.CurrentMediaType().pbFormat);
    media::CodecEncoder encoder;
    const media::VideoEncoding settings = encoding(source);
    // This encoder is never given a picture, so its callback has nothing to pass on. A codec that
    // cannot be opened fails here, while connecting.
    if (HRESULT hr = encoder.open(settings, [](const media::CodecEncoder::Unit&) { return S_OK; }); FAILED(hr)) return hr;
    const std::vector<std::uint8_t> extra = encoder.codecData();
    *type = CMediaType(&MEDIATYPE_Video);
    const GUID subtype = fourccGuid(m_codec.fourcc);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_CodedVideo);
    type->SetTemporalCompression(true);
    type->SetVariableSize();
    // The headers follow the fixed struct in the same block: 40 bytes of them make it
    // sizeof(CODEDVIDEOINFO) + 40 long, with cbCodecData 40.
    auto* info = reinterpret_cast<CODEDVIDEOINFO*>(type->AllocFormatBuffer(ULONG(sizeof(CODEDVIDEOINFO) + extra.size())));
    if (info == nullptr) return E_OUTOFMEMORY;
    *info = CODEDVIDEOINFO{};
    info->hdr.AvgTimePerFrame = source.AvgTimePerFrame;
    // Copied whole to keep the size and the pixels per metre; the fields that describe raw
    // pictures are then overwritten.
    info->hdr.bmiHeader = source.bmiHeader;
    info->hdr.bmiHeader.biCompression = m_codec.fourcc;
    info->hdr.bmiHeader.biBitCount = 12;
    info->hdr.bmiHeader.biSizeImage = 0;
    // The flag the encoder is given decides here too, so type and encoder agree: 1280x720 is
    // stated as BT.709, 720x576 as BT.601.
    info->dwColours = settings.hd ? CODED_COLOURS_BT709 : CODED_COLOURS_BT601;
    info->cbCodecData = DWORD(extra.size());
    if (!extra.empty()) std::memcpy(type->pbFormat + sizeof(CODEDVIDEOINFO), extra.data(), extra.size());
    return S_OK;
  }

  // Nothing here scales, so both sides must have the same width and height.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    const BITMAPINFOHEADER* a = bitmapOf(*in);
    if (a == nullptr || !(out->formattype == FORMAT_CodedVideo) || out->cbFormat < sizeof(CODEDVIDEOINFO))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& b = reinterpret_cast<const CODEDVIDEOINFO*>(out->pbFormat)->hdr.bmiHeader;
    return out->subtype == fourccGuid(m_codec.fourcc) && b.biCompression == m_codec.fourcc && a->biWidth == b.biWidth &&
                   a->biHeight == b.biHeight
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    const BITMAPINFOHEADER* bmi = bitmapOf(m_input.CurrentMediaType());
    request->cBuffers = std::max(request->cBuffers, 8L);
    // A floor, which a larger request overrides. A 1920x1080 4:2:0 picture whose biSizeImage is
    // 3110400 asks for 3175936 bytes.
    request->cbBuffer = std::max(request->cbBuffer, long(bmi->biSizeImage) + 65536);
    return S_OK;
  }

  HRESULT StartStreaming() override {
    const auto& source = *reinterpret_cast<const VIDEOINFOHEADER*>(m_input.CurrentMediaType().pbFormat);
    return m_encoder.start(encoding(source), m_output, false);
  }

  HRESULT StopStreaming() override {
    m_encoder.stop();
    return S_OK;
  }

  // There is no output sample here: success means the picture was handed over, not that a coded
  // one came out.
  HRESULT Transform(IMediaSample* sample) override {
    media::CodecEncoder& encoder = m_encoder.take(sample);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const BITMAPINFOHEADER* bmi = bitmapOf(m_input.CurrentMediaType());
    if (m_input.CurrentMediaType().subtype == MEDIASUBTYPE_I420) {
      // 1920x1080 needs 3110400 bytes. The even sizes CheckInputType insists on keep the halving
      // exact.
      if (sample->GetActualDataLength() < long(bmi->biWidth) * bmi->biHeight / 2 * 3) return VFW_E_BUFFER_UNDERFLOW;
      return encoder.encodePicture(data);
    }
    if (sample->GetActualDataLength() < long(dibImageSize(bmi->biWidth, bmi->biHeight, 24))) return VFW_E_BUFFER_UNDERFLOW;
    // A DIB one row high gives the stride with its padding: 638 pixels are 1914 bytes, padded to
    // 1916.
    return encoder.encodePicture(data, dibImageSize(bmi->biWidth, 1, 24));
  }

  // Encoders may hold pictures back to look ahead, and no later Transform would push these out.
  HRESULT EndOfStreaming() override { return m_encoder.flush(); }

 private:
  // The lock makes quality, bit rate and preset one consistent set. The pixel aspect is the two
  // resolutions swapped: 3000 across and 4000 down give 4:3; if either is not positive, the
  // default stays.
  media::VideoEncoding encoding(const VIDEOINFOHEADER& source) {
    std::lock_guard lock(m_filterLock);
    media::VideoEncoding settings;
    settings.codec = m_codec.encoder;
    settings.width = source.bmiHeader.biWidth;
    settings.height = source.bmiHeader.biHeight;
    settings.timePerFrame = source.AvgTimePerFrame;
    settings.quality = m_quality;
    settings.bitRate = m_bitRate;
    settings.preset = m_preset;
    settings.hd = settings.height >= 720;
    // Wide pixels are fewer to the metre across, as the group states them.
    if (source.bmiHeader.biXPelsPerMeter > 0 && source.bmiHeader.biYPelsPerMeter > 0)
      settings.aspectX = source.bmiHeader.biYPelsPerMeter, settings.aspectY = source.bmiHeader.biXPelsPerMeter;
    return settings;
  }

  // Not a copy: the record must outlive the filter, as the constants below do.
  const PictureCodec& m_codec;
  StreamingEncoder m_encoder;
};

const PictureCodec kH264{L"H.264 encoder", CLSID_H264Encoder, FOURCC_H264, "libx264"};
const PictureCodec kHevc{L"HEVC encoder", CLSID_HevcEncoder, FOURCC_HEVC, "libx265"};
const PictureCodec kAv1{L"AV1 encoder", CLSID_Av1Encoder, FOURCC_AV01, "libsvtav1"};
const PictureCodec kVp9{L"VP9 encoder", CLSID_Vp9Encoder, FOURCC_VP90, "libvpx-vp9"};

// The record travels as a template argument, since a plain function pointer has no room for it.
template <const PictureCodec& codec>
HRESULT create(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* filter = new (std::nothrow) PictureEncoder(codec);
  if (filter == nullptr) return E_OUTOFMEMORY;
  // Holds the filter through QueryInterface. Afterwards the caller's reference keeps it alive, or,
  // if the interface was refused, Release lets it go.
  filter->AddRef();
  const HRESULT hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}

// These objects exist for their constructors, which register the factories as the module loads.
ClassRegistration h264(CLSID_H264Encoder, &create<kH264>);
ClassRegistration hevc(CLSID_HevcEncoder, &create<kHevc>);
ClassRegistration av1(CLSID_Av1Encoder, &create<kAv1>);
ClassRegistration vp9(CLSID_Vp9Encoder, &create<kVp9>);
// The listing's name and CLSID repeat those in the codec's record and must be changed together
// with them.
DeviceRegistration h264Listing(CLSID_VideoCompressorCategory, L"H.264 encoder", CLSID_H264Encoder);
DeviceRegistration hevcListing(CLSID_VideoCompressorCategory, L"HEVC encoder", CLSID_HevcEncoder);
DeviceRegistration av1Listing(CLSID_VideoCompressorCategory, L"AV1 encoder", CLSID_Av1Encoder);
DeviceRegistration vp9Listing(CLSID_VideoCompressorCategory, L"VP9 encoder", CLSID_Vp9Encoder);

}  // namespace
