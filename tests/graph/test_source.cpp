// SPDX-License-Identifier: LGPL-2.1-or-later
#include "test_source.h"

#include <algorithm>

#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

namespace testing_graph {
namespace {

// Provides a source filter that makes its own pictures and sound, so that graphs can be tested
// without media files. videoStream and audioStream each describe a stream by its type, timing,
// size and a fill function; createTestSource turns a list of them into one filter with a pin for
// each. A pin first uses its description to agree on type and buffers, then its streaming thread
// numbers the samples and has each filled from its number alone, so every run gives the same data.
const CLSID CLSID_TestSource = makeGuid("cc5dbd52-e325-4d54-8168-764333661dff");

class TestSourceFilter;

// The streaming thread runs FillBuffer; the rest is set before the graph runs.
class TestPin final : public CSourceStream {
 public:
  TestPin(const wchar_t* name, CSource* filter, TestStream stream) : CSourceStream(name, filter), m_stream(std::move(stream)) {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    const auto& also = m_stream.alsoTypes;
    return *type == m_stream.type || std::find(also.begin(), also.end(), *type) != also.end() ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Position 0 is the main type and the others follow: with two of them, position 2 gives
  // alsoTypes[1] and position 3 ends the list.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0 || position > int(m_stream.alsoTypes.size())) return VFW_S_NO_MORE_ITEMS;
    *type = position == 0 ? m_stream.type : m_stream.alsoTypes[std::size_t(position - 1)];
    return S_OK;
  }
  // The request is only ever raised, so a larger one from downstream stands.
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 4L);
    request->cbBuffer = std::max(request->cbBuffer, m_stream.bytes);
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    // Numbering starts again with each play, so a graph stopped and run again gets sample 0 at
    // time 0.
    m_next = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // A negative count never ends. Otherwise S_FALSE ends the stream, but with stallAtEnd it is
    // held back until a stop is requested, so that downstream sees a source gone silent rather
    // than finished.
    if (m_stream.count >= 0 && m_next >= m_stream.count) {
      while (m_stream.stallAtEnd && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return S_FALSE;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (m_stream.fill) m_stream.fill(m_next, data, m_stream.bytes);
    sample->SetActualDataLength(m_stream.bytes);
    // Times come from the sample's number, without gaps: at a duration of 400'000, sample 3 runs
    // from 1'200'000 to 1'600'000.
    REFERENCE_TIME start = m_next * m_stream.duration, stop = start + m_stream.duration;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++m_next;
    return S_OK;
  }

 private:
  TestStream m_stream;
  long m_next = 0;
};

class TestSourceFilter final : public CSource {
 public:
  explicit TestSourceFilter(std::vector<TestStream> streams) : CSource(L"TestSource", nullptr, CLSID_TestSource) {
    int n = 0;
    for (TestStream& stream : streams) {
      const std::wstring name = L"Out " + std::to_wstring(++n);
      AddPin(std::make_unique<TestPin>(name.c_str(), this, std::move(stream)));
    }
  }
};

}  // namespace

TestStream videoStream(int width, int height, long count, REFERENCE_TIME duration, int bits) {
  TestStream s;
  s.type = CMediaType(&MEDIATYPE_Video);
  s.type.SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
  s.type.SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(s.type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->AvgTimePerFrame = duration;
  info->bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, WORD(bits), BI_RGB, dibImageSize(width, height, WORD(bits)), 0, 0, 0, 0};
  s.type.SetSampleSize(info->bmiHeader.biSizeImage);
  s.count = count;
  s.duration = duration;
  s.bytes = long(info->bmiHeader.biSizeImage);
  // The size of a picture one row high is the stride, with the row's padding counted in.
  const long stride = long(dibImageSize(width, 1, WORD(bits)));
  s.fill = [=](long index, BYTE* data, long) {
    for (int row = 0; row < height; ++row) {  // row 0 is the picture's bottom
      // The upper half is always white and the lower half tells the picture's number, which
      // repeats after 200: picture 205 has level 5. An upside-down picture therefore shows at
      // once.
      const BYTE level = row >= height / 2 ? 255 : BYTE(index % 200);
      std::memset(data + row * stride, level, std::size_t(stride));
    }
  };
  return s;
}

TestStream audioStream(int rate, int channels, long count, int samplesPerChunk) {
  TestStream s;
  s.type = CMediaType(&MEDIATYPE_Audio);
  s.type.SetSubtype(&MEDIASUBTYPE_PCM);
  s.type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(s.type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *wave = {WAVE_FORMAT_PCM, WORD(channels), DWORD(rate), DWORD(rate * channels * 2), WORD(channels * 2), 16, 0};
  s.type.SetSampleSize(wave->nBlockAlign);
  s.count = count;
  // The product is made in 64 bits, as 1024 samples times 10'000'000 would overflow an int. The
  // division rounds down: 1024 samples at 44100 Hz last 232'199 units.
  s.duration = REFERENCE_TIME(samplesPerChunk) * 10'000'000 / rate;
  s.bytes = samplesPerChunk * channels * 2;
  // A ramp that runs on across chunks, the same in all channels: it starts at -10000, rises by 37
  // a sample and wraps before 10000, so a lost or repeated chunk breaks the pattern.
  s.fill = [=](long index, BYTE* data, long) {
    auto* samples = reinterpret_cast<std::int16_t*>(data);
    for (int i = 0; i < samplesPerChunk; ++i)
      for (int c = 0; c < channels; ++c)
        samples[i * channels + c] = std::int16_t(((index * samplesPerChunk + i) * 37) % 20000 - 10000);
  };
  return s;
}

IBaseFilterPtr createTestSource(std::vector<TestStream> streams) {
  auto* filter = new TestSourceFilter(std::move(streams));
  return IBaseFilterPtr(static_cast<IBaseFilter*>(filter));
}

}  // namespace testing_graph
