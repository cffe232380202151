// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio compressors from 16-bit PCM: "Microsoft ADPCM" and "CCITT A-Law", members of the
// audio compressor category.
#include <cstring>
#include <vector>

#include "../../baseclasses/formats.h"
#include "../../com/class_registry.h"
#include "../../media/audio_encoder.h"
#include "compressors.h"
#include "../device_enumerator.h"
#include "../transform_filter.h"

namespace {

// Two filters encode 16-bit PCM into ADPCM or A-Law, both through AudioCompressor, which differs
// only in the codec it is given. outputType builds the one output type, and GetOutputType and
// CheckTransform both rely on it, so the type offered is the type accepted. While streaming,
// StartStreaming opens the encoder, Transform and EndOfStreaming feed and flush it, and the
// packets come back through sink(), which stamps and delivers them. StopStreaming drops the
// encoder, so the flush has to come before it.
const WAVEFORMATEX* waveOf(const CMediaType& type) {
  // Null for a format block that is of another kind or too short to hold the header, so callers
  // can cast and test in one step. The pointer leads into the type's own block and is good only
  // while that block lives.
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// The output type an encoder for `in` makes.
HRESULT outputType(media::AudioCodec codec, const CMediaType& in, CMediaType* out) {
  // `in` must carry a WAVEFORMATEX, as the types that pass CheckInputType do.
  const WAVEFORMATEX* source = waveOf(in);
  // Opened only to be asked for its tag, sizes and codec data; it encodes nothing and goes away on
  // return.
  media::AudioEncoder encoder;
  HRESULT hr = encoder.open(codec, int(source->nSamplesPerSec), source->nChannels);
  if (FAILED(hr)) return hr;
  const std::vector<std::uint8_t> extra = encoder.codecData();
  *out = CMediaType(&MEDIATYPE_Audio);
  const GUID subtype = fourccGuid(DWORD(encoder.formatTag()));
  out->SetSubtype(&subtype);
  out->SetFormatType(&FORMAT_WaveFormatEx);
  // The codec data follows the header in the same block, and cbSize counts those extra bytes
  // alone, not the header.
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(out->AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra.size())));
  if (wave == nullptr) return E_OUTOFMEMORY;
  wave->wFormatTag = WORD(encoder.formatTag());
  wave->nChannels = source->nChannels;
  wave->nSamplesPerSec = source->nSamplesPerSec;
  wave->nAvgBytesPerSec = DWORD(encoder.bytesPerSecond());
  wave->nBlockAlign = WORD(encoder.blockAlign());
  wave->wBitsPerSample = WORD(encoder.bitsPerSample());
  wave->cbSize = WORD(extra.size());
  if (!extra.empty()) std::memcpy(out->pbFormat + sizeof(WAVEFORMATEX), extra.data(), extra.size());
  out->SetSampleSize(wave->nBlockAlign);
  return S_OK;
}

// The streaming thread encodes under the transform's stream lock; the encoder and the running
// sample count belong to it from StartStreaming to StopStreaming.
class AudioCompressor : public CTransformFilter {
 public:
  AudioCompressor(const wchar_t* name, REFCLSID clsid, media::AudioCodec codec)
      : CTransformFilter(name, nullptr, clsid, false), m_codec(codec) {}

  HRESULT CheckInputType(const CMediaType* type) override {
    const WAVEFORMATEX* wave = waveOf(*type);
    // The null test stands before the reads through wave, and the encoder is asked last, once the
    // input is known to be 16-bit PCM.
    return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM && wave != nullptr &&
                   wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 &&
                   media::AudioEncoder::accepts(m_codec, int(wave->nSamplesPerSec), wave->nChannels)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetOutputType(int position, CMediaType* type) override {
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller must compare with it and not just test
    // for failure.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return outputType(m_codec, m_input.CurrentMediaType(), type);
  }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    CMediaType expected;
    if (FAILED(outputType(m_codec, *in, &expected))) return VFW_E_TYPE_NOT_ACCEPTED;
    // The output has to equal the type built from this input; another rate or channel count is
    // refused.
    return expected == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    const WAVEFORMATEX* wave = waveOf(m_output.CurrentMediaType());
    // An ADPCM buffer has to hold at least one whole block. For A-Law the floor is 4096 bytes a
    // channel, so 8192 for stereo.
    const long block = wave->wFormatTag == WAVE_FORMAT_ADPCM ? wave->nBlockAlign : 4096L * wave->nChannels;
    // Both values are only raised, so a larger request already made stands.
    request->cBuffers = std::max(request->cBuffers, 8L);
    request->cbBuffer = std::max(request->cbBuffer, block);
    return S_OK;
  }

  HRESULT StartStreaming() override {
    const WAVEFORMATEX* wave = waveOf(m_input.CurrentMediaType());
    m_rate = int(wave->nSamplesPerSec);
    m_channels = wave->nChannels;
    // Each run counts from zero, and clearing m_started makes the next Transform take a new base
    // time.
    m_samplesOut = 0;
    m_started = false;
    m_encoder = std::make_unique<media::AudioEncoder>();
    return m_encoder->open(m_codec, m_rate, m_channels);
  }

  HRESULT StopStreaming() override {
    m_encoder.reset();
    return S_OK;
  }

  HRESULT Transform(IMediaSample* sample) override {
    if (!m_started) {
      REFERENCE_TIME start = 0, stop = 0;
      // Only the first sample of a run sets the base, or zero if it has no time. Later input times
      // are not read, as output times come from the sample count.
      m_base = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : 0;
      m_started = true;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // A frame is one 16-bit sample for each channel: 4096 bytes of stereo are 4096 / (2 * 2) =
    // 1024 frames.
    const int frames = sample->GetActualDataLength() / (2 * m_channels);
    return m_encoder->encode(reinterpret_cast<const std::int16_t*>(data), frames, sink());
  }

  // Input the encoder still holds at the end goes out through the same sink, so its times carry on
  // from the last packet.
  HRESULT EndOfStreaming() override { return m_encoder->flush(sink()); }

 private:
  media::AudioEncoder::PacketSink sink() {
    // The lambda captures this, so it must not outlive the filter.
    return [this](const std::uint8_t* data, std::size_t size, int samples) {
      // Times come from the running total, not from summed durations, so rounding does not build
      // up and each packet starts where the last one stopped. At 44100 Hz, three packets of 1000
      // samples end at 680272, while three rounded durations of 226757 would give 680271.
      REFERENCE_TIME start = m_base + m_samplesOut * 10'000'000 / m_rate;
      m_samplesOut += samples;
      REFERENCE_TIME stop = m_base + m_samplesOut * 10'000'000 / m_rate;
      return m_output.DeliverCopy(data, size, true, &start, &stop);
    };
  }

  media::AudioCodec m_codec;
  std::unique_ptr<media::AudioEncoder> m_encoder;
  int m_rate = 0, m_channels = 0;
  std::int64_t m_samplesOut = 0;
  REFERENCE_TIME m_base = 0;
  bool m_started = false;
};

// The default constructor binds name, class id and codec, so that createObject can make the filter
// without arguments.
struct MsAdpcmCompressor final : AudioCompressor {
  MsAdpcmCompressor() : AudioCompressor(L"Microsoft ADPCM", CLSID_MsAdpcmCompressor, media::AudioCodec::MsAdpcm) {}
};
struct ALawCompressor final : AudioCompressor {
  ALawCompressor() : AudioCompressor(L"CCITT A-Law", CLSID_ALawCompressor, media::AudioCodec::ALaw) {}
};

ClassRegistration adpcm(CLSID_MsAdpcmCompressor, &createObject<MsAdpcmCompressor>);
ClassRegistration alaw(CLSID_ALawCompressor, &createObject<ALawCompressor>);
// Listed in this order, so that finding "Microsoft ADPCM" really searches.
DeviceRegistration alawListing(CLSID_AudioCompressorCategory, L"CCITT A-Law", CLSID_ALawCompressor);
DeviceRegistration adpcmListing(CLSID_AudioCompressorCategory, L"Microsoft ADPCM", CLSID_MsAdpcmCompressor);

}  // namespace
