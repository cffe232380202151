// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound encoders: "AAC encoder" (libavcodec's own) and "Opus encoder" (libopus, at
// 48 kHz), from 16-bit PCM.
#include <memory>

#include "../../baseclasses/coded_format.h"
#include "../../com/class_registry.h"
#include "../../media/codec_encoder.h"
#include "../device_enumerator.h"
#include "../transform_filter.h"
#include "encoder_settings.h"
#include "streaming_encoder.h"

namespace {

// Serves two codecs with one filter class, each codec described by a constant entry that supplies
// its name, class id, format tag and encoder. While an output type is being worked out, a
// short-lived encoder is opened to learn what the coded format looks like. StartStreaming then
// opens the lasting one with settings built the same way, Transform feeds it PCM, and
// EndOfStreaming flushes it. The output type, buffer sizes and start all read the input pin's
// current type, so an accepted input must be in place first.
struct SoundCodec {
  const wchar_t* name;
  CLSID clsid;
  WORD tag;
  const char* encoder;  // libavcodec's name
};

// Null unless the format block is declared as, and large enough for, a WAVEFORMATEX. The result
// points into the type's own block, so it must not outlive it.
const WAVEFORMATEX* waveOf(const CMediaType& type) {
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// The streaming thread converts and hands sound to the encoder under the transform's stream
// lock; the encoder's thread delivers the coded blocks. The settings are the filter lock's.
class SoundEncoder final : public CTransformFilter, public EncoderSettings {
 public:
  explicit SoundEncoder(const SoundCodec& codec)
      : CTransformFilter(codec.name, nullptr, codec.clsid, false), EncoderSettings(static_cast<CBaseFilter&>(*this)), m_codec(codec) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IEncoderSettings) return GetInterface(static_cast<IEncoderSettings*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckInputType(const CMediaType* type) override {
    const WAVEFORMATEX* wave = waveOf(*type);
    // The null test comes before the field tests, which read through the pointer. Sixteen bits are
    // required because Transform passes the bytes on as int16_t.
    return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM && wave != nullptr &&
                   wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 && wave->nChannels > 0 &&
                   wave->nChannels <= 8 && wave->nSamplesPerSec > 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    const WAVEFORMATEX& source = *waveOf(m_input.CurrentMediaType());
    media::CodecEncoder encoder;
    const media::AudioEncoding settings = encoding(source);
    // Opened only to be asked for its codec data, rate and bit rate; no sound is fed to it, and
    // its unit callback discards whatever it gets.
    if (HRESULT hr = encoder.open(settings, [](const media::CodecEncoder::Unit&) { return S_OK; }); FAILED(hr)) return hr;
    const std::vector<std::uint8_t> extra = encoder.codecData();
    *type = CMediaType(&MEDIATYPE_Audio);
    const GUID subtype = fourccGuid(m_codec.tag);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetVariableSize();
    // The codec data follows the structure directly in the same block, and cbSize gives its
    // length.
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra.size())));
    if (wave == nullptr) return E_OUTOFMEMORY;
    *wave = WAVEFORMATEX{};
    wave->wFormatTag = m_codec.tag;
    wave->nChannels = source.nChannels;
    // The encoder's rate, not the source's: Opus is coded at 48 kHz even from 44.1 kHz sound.
    wave->nSamplesPerSec = DWORD(encoder.codedSampleRate());
    // Bits to bytes: 128,000 bit/s becomes 16,000.
    wave->nAvgBytesPerSec = DWORD(encoder.bitRate() / 8);
    wave->nBlockAlign = 1;
    wave->cbSize = WORD(extra.size());
    if (!extra.empty()) std::memcpy(type->pbFormat + sizeof(WAVEFORMATEX), extra.data(), extra.size());
    return S_OK;
  }

  // Compares channel counts but not sample rates, since the coded rate may differ from the
  // source's.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    const WAVEFORMATEX* a = waveOf(*in);
    const WAVEFORMATEX* b = waveOf(*out);
    return a != nullptr && b != nullptr && out->subtype == fourccGuid(m_codec.tag) && b->wFormatTag == m_codec.tag &&
                   a->nChannels == b->nChannels
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    // The sound runs ahead where the pictures are slow to start (copy mode codes its first
    // stretch meanwhile), the multiplexer holding what it codes: some 40 s of it, as a block
    // each. A block holds a packet: AAC's at most 768 bytes a channel, Opus's 1,275 a stream.
    const WAVEFORMATEX& source = *waveOf(m_input.CurrentMediaType());
    request->cBuffers = std::max(request->cBuffers, 2048L);
    // Stereo asks for 1536 * 2 + 512 = 3584 bytes; a larger request already made is kept.
    request->cbBuffer = std::max(request->cbBuffer, long(1536 * source.nChannels + 512));
    return S_OK;
  }

  HRESULT StartStreaming() override {
    const WAVEFORMATEX& source = *waveOf(m_input.CurrentMediaType());
    // Transform divides by this, so it must be set before any sample arrives.
    m_channels = source.nChannels;
    return m_encoder.start(encoding(source), m_output, true);
  }

  HRESULT StopStreaming() override {
    m_encoder.stop();
    return S_OK;
  }

  HRESULT Transform(IMediaSample* sample) override {
    media::CodecEncoder& encoder = m_encoder.take(sample);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Two bytes per channel: 4096 bytes of stereo are 1024 sample frames. A trailing partial frame
    // is dropped by the division.
    const int frames = sample->GetActualDataLength() / (2 * m_channels);
    return encoder.encodeSound(reinterpret_cast<const std::int16_t*>(data), frames);
  }

  HRESULT EndOfStreaming() override { return m_encoder.flush(); }

 private:
  // Used for both the trial open and the real one, so the advertised type fits the coded stream as
  // long as the bit rate stays the same between them.
  media::AudioEncoding encoding(const WAVEFORMATEX& source) {
    std::lock_guard lock(m_filterLock);
    media::AudioEncoding settings;
    settings.codec = m_codec.encoder;
    settings.sampleRate = int(source.nSamplesPerSec);
    settings.channels = source.nChannels;
    settings.bitRate = m_bitRate;
    return settings;
  }

  // A reference, so the entry must outlive the filter; the constants below have static lifetime.
  const SoundCodec& m_codec;
  StreamingEncoder m_encoder;
  int m_channels = 0;
};

const SoundCodec kAac{L"AAC encoder", CLSID_AacEncoder, WAVE_FORMAT_AAC, "aac"};
const SoundCodec kOpus{L"Opus encoder", CLSID_OpusEncoder, WAVE_FORMAT_OPUS, "libopus"};

// Taking the codec as a template argument gives each one a plain creation function, with no room
// needed in its signature for the codec.
template <const SoundCodec& codec>
HRESULT create(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* filter = new (std::nothrow) SoundEncoder(codec);
  if (filter == nullptr) return E_OUTOFMEMORY;
  // Holds the filter across the query. If the query fails, the Release below drops the last
  // reference and the filter goes with it.
  filter->AddRef();
  const HRESULT hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}

ClassRegistration aac(CLSID_AacEncoder, &create<kAac>);
ClassRegistration opus(CLSID_OpusEncoder, &create<kOpus>);
DeviceRegistration aacListing(CLSID_AudioCompressorCategory, L"AAC encoder", CLSID_AacEncoder);
DeviceRegistration opusListing(CLSID_AudioCompressorCategory, L"Opus encoder", CLSID_OpusEncoder);

}  // namespace
