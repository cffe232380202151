// SPDX-License-Identifier: LGPL-2.1-or-later
// The AAC encoder's sound, coded in chunks on several threads, against one libavcodec encoder
// given the same sound: the same packets' times and codec data, the same quality at the seams
// as anywhere else, the same size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <platform/media/codec_encoder.h>

namespace {

constexpr int kRate = 48'000;
constexpr int kFrame = 1024;
constexpr int kChunk = 256;  // frames of a chunk of the coder's
constexpr AVRational kHundredNs{1, 10'000'000};

struct Coded {
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<REFERENCE_TIME> start, stop, decode;
  std::vector<std::uint8_t> codecData;
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const auto& unit : data) total += unit.size();
    return total;
  }
};

// Interleaved 16-bit sound: a tone a channel and, with `clicks`, a sharp click at each of
// those frames (its start, plus `offset` samples) that makes the coder switch to short windows.
std::vector<std::int16_t> sound(int channels, int samples, const std::vector<int>& clickFrames = {}, int offset = 0) {
  std::vector<std::int16_t> out(std::size_t(samples) * std::size_t(channels));
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      out[std::size_t(i) * std::size_t(channels) + std::size_t(c)] =
          std::int16_t(6000 * std::sin(2 * M_PI * (330 + 110 * c) * i / kRate));
  // A burst at full scale from nothing: the attack the coder meets with short windows.
  for (const int frame : clickFrames) {
    const int at = frame * kFrame + offset;
    for (int i = 0; i < 256 && at + i < samples; ++i)
      for (int c = 0; c < channels; ++c)
        out[std::size_t(at + i) * std::size_t(channels) + std::size_t(c)] =
            std::int16_t(26000 * std::sin(2 * M_PI * 1500 * i / kRate));
  }
  return out;
}

// Through the encoder under test, given in uneven blocks as the graph gives them.
Coded chunked(int channels, const std::vector<std::int16_t>& pcm) {
  Coded coded;
  media::CodecEncoder encoder;
  EXPECT_EQ(encoder.open(media::AudioEncoding{"aac", kRate, channels, 192'000},
                         [&](const media::CodecEncoder::Unit& unit) {
                           coded.data.emplace_back(unit.data, unit.data + unit.size);
                           coded.start.push_back(unit.start);
                           coded.stop.push_back(unit.stop);
                           coded.decode.push_back(unit.decode);
                           return S_OK;
                         }),
            S_OK);
  const int samples = int(pcm.size()) / channels;
  for (int at = 0, block = 0; at < samples; ++block) {
    const int n = std::min(samples - at, 700 + 900 * (block % 3));
    EXPECT_EQ(encoder.encodeSound(pcm.data() + std::size_t(at) * std::size_t(channels), n), S_OK);
    at += n;
  }
  EXPECT_EQ(encoder.flush(), S_OK);
  coded.codecData = encoder.codecData();
  return coded;
}

float sample(const std::vector<std::int16_t>& pcm, int channels, int i, int c) {
  return float(pcm[std::size_t(i) * std::size_t(channels) + std::size_t(c)]) / 32768.0f;
}

// One libavcodec encoder, as the encoder was before it coded in chunks.
Coded single(int channels, const std::vector<std::int16_t>& pcm) {
  Coded coded;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = kRate;
  c->time_base = {1, kRate};
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&c->ch_layout, channels);
  c->bit_rate = 192'000;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_GE(avcodec_open2(c, codec, nullptr), 0);
  coded.codecData.assign(c->extradata, c->extradata + c->extradata_size);
  AVPacket* packet = av_packet_alloc();
  const int samples = int(pcm.size()) / channels;
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) >= 0) {
      coded.data.emplace_back(packet->data, packet->data + packet->size);
      coded.start.push_back(av_rescale_q(packet->pts, c->time_base, kHundredNs));
      coded.stop.push_back(av_rescale_q(packet->pts + packet->duration, c->time_base, kHundredNs));
      coded.decode.push_back(av_rescale_q(packet->dts, c->time_base, kHundredNs));
      av_packet_unref(packet);
    }
  };
  for (int at = 0; at < samples; at += kFrame) {
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = std::min(kFrame, samples - at);
    frame->format = c->sample_fmt;
    frame->sample_rate = kRate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    av_frame_get_buffer(frame, 0);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < frame->nb_samples; ++i)
        reinterpret_cast<float*>(frame->extended_data[ch])[i] = sample(pcm, channels, at + i, ch);
    frame->pts = at;
    EXPECT_GE(avcodec_send_frame(c, frame), 0);
    av_frame_free(&frame);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return coded;
}

// The signal to noise ratio of each frame of the decoded stream against the source, in dB;
// the stream's priming dropped, as its container's edit list says.
std::vector<double> frameSnr(const Coded& coded, int channels, const std::vector<std::int16_t>& pcm) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = kRate;
  av_channel_layout_default(&c->ch_layout, channels);
  c->extradata = static_cast<std::uint8_t*>(av_mallocz(coded.codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, coded.codecData.data(), coded.codecData.size());
  c->extradata_size = int(coded.codecData.size());
  EXPECT_GE(avcodec_open2(c, codec, nullptr), 0);
  std::vector<std::vector<float>> decoded{std::size_t(channels)};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const auto& unit : coded.data) {
    av_new_packet(packet, int(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    EXPECT_GE(avcodec_send_packet(c, packet), 0);
    av_packet_unref(packet);
    while (avcodec_receive_frame(c, frame) >= 0)
      for (int ch = 0; ch < channels; ++ch) {
        const auto* from = reinterpret_cast<const float*>(frame->extended_data[ch]);
        decoded[std::size_t(ch)].insert(decoded[std::size_t(ch)].end(), from, from + frame->nb_samples);
      }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  const int samples = int(pcm.size()) / channels;
  std::vector<double> snr;
  for (int at = 0; at < samples; at += kFrame) {
    double signal = 0, noise = 0;
    for (int ch = 0; ch < channels; ++ch)
      for (int i = at; i < std::min(samples, at + kFrame); ++i) {
        const double source = sample(pcm, channels, i, ch);
        const std::size_t out = std::size_t(i + kFrame);
        const double got = out < decoded[std::size_t(ch)].size() ? decoded[std::size_t(ch)][out] : 0.0;
        signal += source * source;
        noise += (got - source) * (got - source);
      }
    snr.push_back(10 * std::log10((signal + 1e-12) / (noise + 1e-12)));
  }
  return snr;
}

struct Case {
  const char* name;
  int channels;
  int samples;
  std::vector<int> clicks;  // frames with a click
  int clickOffset;
};

// A click at each seam of a long sound's chunks (`step` frames from it), and as many
// mid-chunk.
std::vector<int> clicksAtSeams(int chunks, int step) {
  std::vector<int> frames;
  for (int k = 1; k < chunks; ++k) frames.insert(frames.end(), {k * kChunk + step, k * kChunk - kChunk / 2 + step});
  return frames;
}

class SoundCoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(SoundCoderTest, JoinsAsOneEncoderWouldAtTheSameQuality) {
  const Case& test = GetParam();
  const std::vector<std::int16_t> pcm = sound(test.channels, test.samples, test.clicks, test.clickOffset);
  const Coded joined = chunked(test.channels, pcm);
  const Coded one = single(test.channels, pcm);

  ASSERT_EQ(joined.data.size(), one.data.size());
  EXPECT_EQ(joined.start, one.start);
  EXPECT_EQ(joined.stop, one.stop);
  EXPECT_EQ(joined.decode, one.decode);
  EXPECT_EQ(joined.codecData, one.codecData);
  // Within a few per cent of one encoder's size.
  EXPECT_NEAR(double(joined.bytes()) / double(one.bytes()), 1.0, 0.03);

  // The frames by each seam (which may move by two) no worse than the coder's worst elsewhere,
  // where the same clicks are mid-chunk: its quality drifts with its rate control, one
  // encoder's too, so one frame is not compared with one encoder's of it.
  const std::vector<double> snr = frameSnr(joined, test.channels, pcm);
  double worst = 1000, worstElsewhere = 1000;
  for (std::size_t i = 1; i + 1 < snr.size(); ++i) {  // the first is the coder's start, the last may be partial
    const bool nearSeam = i >= kChunk - 3 && (i + 3) % kChunk <= 5;
    double& mark = nearSeam ? worst : worstElsewhere;
    mark = std::min(mark, snr[i]);
  }
  if (worst < 1000 && worstElsewhere < 1000) {
    EXPECT_GT(worst, worstElsewhere - 1.0) << "the worst frame by a seam, against the worst elsewhere";
  }
}

const int kLong = 4 * kChunk * kFrame + 333;  // four chunks and a short frame: three seams

INSTANTIATE_TEST_SUITE_P(
    Sounds, SoundCoderTest,
    ::testing::Values(Case{"ToneStereo", 2, kLong, {}, 0}, Case{"ClicksOnSeams", 2, kLong, clicksAtSeams(4, 0), 0},
                      Case{"ClicksBeforeSeams", 2, kLong, clicksAtSeams(4, -1), 700},
                      Case{"ClicksAfterSeams", 2, kLong, clicksAtSeams(4, 1), 100},
                      Case{"ClicksOnSeams51", 6, kLong, clicksAtSeams(4, 0), 512},
                      Case{"ClicksBeforeSeams51", 6, kLong, clicksAtSeams(4, -1), 0},
                      Case{"FewFrames", 2, 5 * kFrame + 17, {2}, 0}, Case{"OneChunk", 2, kChunk * kFrame, {}, 0},
                      Case{"OneChunkAndAFrame", 2, (kChunk + 1) * kFrame, {kChunk}, 0},
                      Case{"TwoChunksShortLast", 6, (kChunk + 4) * kFrame + 1, {kChunk / 2, kChunk}, 0},
                      Case{"Mono", 1, 3 * kChunk * kFrame - 5, clicksAtSeams(3, 0), 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Stopped mid-run, by the destructor with chunks in flight, or by a sink that fails: each
// returns soon, and nothing reaches the sink after.
TEST(SoundCoderStopTest, TheDestructorWithWorkInFlightStopsItAndDeliversNothingAfter) {
  const std::vector<std::int16_t> pcm = sound(2, 40 * kRate);
  for (const int given : {3 * kChunk * kFrame, 6 * kChunk * kFrame, 40 * kRate}) {
    std::atomic<bool> gone{false};
    std::atomic<int> late{0}, units{0};
    {
      auto encoder = std::make_unique<media::CodecEncoder>();
      ASSERT_EQ(encoder->open(media::AudioEncoding{"aac", kRate, 2, 0},
                              [&](const media::CodecEncoder::Unit&) {
                                if (gone) ++late;
                                ++units;
                                return S_OK;
                              }),
                S_OK);
      for (int at = 0; at < given; at += 4800)
        ASSERT_EQ(encoder->encodeSound(pcm.data() + std::size_t(at) * 2, std::min(4800, given - at)), S_OK);
      encoder.reset();
      gone = true;
    }
    EXPECT_EQ(late, 0) << given;
  }
}

TEST(SoundCoderStopTest, ASinkThatFailsMidRunIsTheRunsFailure) {
  const std::vector<std::int16_t> pcm = sound(2, 20 * kRate);
  int units = 0;
  media::CodecEncoder encoder;
  ASSERT_EQ(encoder.open(media::AudioEncoding{"aac", kRate, 2, 0},
                         [&](const media::CodecEncoder::Unit&) { return ++units > 300 ? E_FAIL : S_OK; }),
            S_OK);
  HRESULT hr = S_OK;
  for (int at = 0; at < 20 * kRate && SUCCEEDED(hr); at += 4800)
    hr = encoder.encodeSound(pcm.data() + std::size_t(at) * 2, 4800);
  if (SUCCEEDED(hr)) hr = encoder.flush();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(units, 301);
}

}  // namespace
