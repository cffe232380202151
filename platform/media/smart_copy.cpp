// SPDX-License-Identifier: LGPL-2.1-or-later
#include "smart_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "copy_plan.h"
#include "copy_run.h"
#include "probe.h"
#include "rgb_to_yuv.h"
#include "slice_team.h"

namespace media {
namespace {

// Timestamps in a stream's own time base round; half a millisecond absorbs that (as the reader).
constexpr REFERENCE_TIME kSlack = 5'000;
constexpr AVRational kHundredNs{1, 10'000'000};
// A clip's packets are read to the first keyframe this far past its end: every packet shown
// before that point has been seen then.
constexpr REFERENCE_TIME kScanPast = 10'000'000;
constexpr std::size_t kProbesAtOnce = 8;
// The prefix size that samples from start codes are written with, as MP4 muxers write them.
constexpr int kCopiedLengthSize = 4;

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring rateText(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return widen(s);
}

std::wstring codecText(AVCodecID codec) {
  if (codec == AV_CODEC_ID_H264) return L"H.264";
  if (codec == AV_CODEC_ID_HEVC) return L"HEVC";
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  std::string name = d != nullptr ? d->name : "an unknown codec";
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return widen(name);
}

AVRational rateOf(double fps) {
  // N x 1000/1001 as the exact fraction.
  const double thousandths = fps * 1001.0;
  if (std::abs(thousandths - std::round(thousandths / 1000.0) * 1000.0) < 0.5 && std::round(fps) != fps)
    return {int(std::round(thousandths)), 1001};
  return av_d2q(fps, 1 << 20);
}

// Chroma format and depth of a pixel layout.
void layoutOf(AVPixelFormat pixels, int& chroma, int& depth) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixels);
  depth = d != nullptr ? d->comp[0].depth : 8;
  chroma = d == nullptr ? 1 : d->nb_components == 1 ? 0 : d->log2_chroma_w == 1 ? (d->log2_chroma_h == 1 ? 1 : 2) : 3;
}

}  // namespace

namespace {

// The programme's own pictures: the group's size, 4:2:0, coloured as its RGB is made into YUV.
StretchSettings programmeCoderOf(const SmartCopy::Plan& plan) {
  StretchSettings s;
  s.codec = plan.settings.codec;
  s.width = plan.picture.width;
  s.height = plan.picture.height;
  s.rate = rateOf(plan.fps);
  const bool hd = untaggedMatrix(plan.picture.height) == YuvMatrix::bt709;
  s.primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  s.transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  s.matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  s.sampleAspect = {std::max(plan.picture.pixelAspectX, 1), std::max(plan.picture.pixelAspectY, 1)};
  s.quality = plan.settings.quality;
  s.preset = plan.settings.preset;
  return s;
}

// The picture on screen at `mediaTime` among `times`, as the reader picks it.
int pickIndex(const std::vector<REFERENCE_TIME>& times, REFERENCE_TIME mediaTime) {
  const auto it = std::upper_bound(times.begin(), times.end(), mediaTime + kSlack);
  return std::max(0, int(it - times.begin()) - 1);
}

}  // namespace

HRESULT SmartCopy::Plan::probe(const Clip& clip, ClipPlan& plan) const {
  const std::size_t slash = clip.file.find_last_of(L'/');
  plan.name = slash == std::wstring::npos ? clip.file : clip.file.substr(slash + 1);
  InputFormat input;
  HRESULT hr = openInput(clip.file, input);
  if (FAILED(hr)) return hr;
  int seen = 0;
  const StreamDescription* description = nullptr;
  const std::vector<StreamDescription> streams = describeStreams(*input);
  for (const StreamDescription& d : streams)
    if (d.mediaType.majortype == MEDIATYPE_Video && seen++ == clip.streamNumber) description = &d;
  if (description == nullptr) return VFW_E_NOT_FOUND;
  AVStream& stream = *input->streams[description->streamIndex];
  const AVCodecParameters& p = *stream.codecpar;
  plan.streamIndex = stream.index;
  const AVCodecID wanted = settings.codec == NalCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  const auto refuse = [&](std::wstring reason) {
    plan.reason = std::move(reason);
    return S_OK;
  };
  const NalCodec codec = settings.codec;
  if (p.codec_id != wanted) return refuse(L"it is " + codecText(p.codec_id) + L", not " + codecText(wanted));
  if (!description->orientation.upright()) return refuse(L"it is turned by its display matrix");
  if (p.width != picture.width || p.height != picture.height)
    return refuse(L"its pictures are " + std::to_wstring(p.width) + L"x" + std::to_wstring(p.height) +
                  L", the programme's " + std::to_wstring(picture.width) + L"x" + std::to_wstring(picture.height));
  AVRational own{description->pixelAspectX, description->pixelAspectY}, kept{std::max(picture.pixelAspectX, 1),
                                                                             std::max(picture.pixelAspectY, 1)};
  av_reduce(&kept.num, &kept.den, kept.num, kept.den, 1 << 16);
  if (av_cmp_q(own, kept) != 0)
    return refuse(L"its pixels are " + std::to_wstring(own.num) + L":" + std::to_wstring(own.den) +
                  L" wide, the programme's " + std::to_wstring(kept.num) + L":" + std::to_wstring(kept.den));
  // HEVC codes fields as pictures of their own, two samples a frame.
  if (codec == NalCodec::Hevc && interlaced(p.field_order)) return refuse(L"it is interlaced");
  if (p.extradata == nullptr || !readCodecData(codec, {p.extradata, std::size_t(p.extradata_size)}, plan.framing))
    return refuse(L"its stream carries no parameter sets apart from its pictures");
  const auto pixels = AVPixelFormat(p.format);
  if (!StretchCoder::takes(codec, pixels))
    return refuse(L"its pictures are " + widen(av_get_pix_fmt_name(pixels) ? av_get_pix_fmt_name(pixels) : "of an unknown layout") +
                  L", which cannot be coded to match");
  if (plan.framing.lengthSize > 0) {
    plan.codecData.assign(p.extradata, p.extradata + p.extradata_size);
  } else {
    // Start codes (an MPEG-TS from a camcorder): its samples are written length-prefixed, under
    // a record of its parameter sets.
    int chroma = 1, depth = 8;
    layoutOf(pixels, chroma, depth);
    plan.codecData = makeCodecData(codec, plan.framing.parameterSets, kCopiedLengthSize, chroma, depth);
    if (plan.codecData.empty()) return refuse(L"its stream carries no parameter sets apart from its pictures");
  }

  StretchSettings& s = plan.coder;
  s.codec = codec;
  s.width = p.width;
  s.height = p.height;
  s.pixels = pixels;
  s.rate = rateOf(fps);
  s.primaries = p.color_primaries;
  s.transfer = p.color_trc;
  s.matrix = p.color_space;
  s.range = p.color_range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  s.chromaLocation = p.chroma_location;
  s.sampleAspect = own;
  s.fieldOrder = interlaced(p.field_order) ? p.field_order : AV_FIELD_PROGRESSIVE;
  s.profile = p.profile;
  s.level = p.level;
  s.quality = settings.quality;
  s.preset = settings.preset;

  // Media time 0 is the stream's first timestamp, as the reader counts.
  std::int64_t zero = 0;
  if (stream.start_time != AV_NOPTS_VALUE)
    zero = stream.start_time;
  else if (input->start_time != AV_NOPTS_VALUE)
    zero = av_rescale_q(input->start_time, AV_TIME_BASE_Q, stream.time_base);
  const auto timeOf = [&](std::int64_t pts) { return av_rescale_q(pts - zero, stream.time_base, kHundredNs); };
  for (unsigned i = 0; i < input->nb_streams; ++i)
    input->streams[i]->discard = int(i) == stream.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  // From the keyframe at or before the cut to a little past its end.
  const std::int64_t from = zero + av_rescale_q(std::max<REFERENCE_TIME>(0, clip.mediaStart), kHundredNs, stream.time_base);
  Packet packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  if (const HRESULT hr = readKeyframeBefore(*input, stream.index, from, *packet); hr != S_OK)
    return FAILED(hr) ? hr : refuse(L"it has no keyframe before the cut");
  const REFERENCE_TIME scanEnd = clip.mediaStop + kScanPast;
  std::vector<std::pair<REFERENCE_TIME, int>> shown;
  for (bool read = false;; read = true) {
    const int error = read ? av_read_frame(input.get(), packet.get()) : 0;
    if (error == AVERROR_EOF) break;
    if (error < 0) return resultFromAvError(error);
    if (packet->stream_index != stream.index) {
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->pts == AV_NOPTS_VALUE) {
      av_packet_unref(packet.get());
      return refuse(L"its pictures have no presentation times");
    }
    const REFERENCE_TIME time = timeOf(packet->pts);
    if (time > scanEnd && (packet->flags & AV_PKT_FLAG_KEY) != 0) {
      av_packet_unref(packet.get());
      break;
    }
    const std::vector<NalUnit> units = splitSample({packet->data, std::size_t(packet->size)}, plan.framing.lengthSize);
    bool refresh = false, cleanRandomAccess = false;
    for (NalUnit unit : units) {
      refresh = refresh || isInstantRefresh(codec, nalType(codec, unit));
      cleanRandomAccess = cleanRandomAccess || isCleanRandomAccess(codec, nalType(codec, unit));
    }
    if ((packet->flags & AV_PKT_FLAG_DISCARD) == 0) shown.emplace_back(time, int(plan.pts.size()));
    plan.pts.push_back(packet->pts);
    plan.refresh.push_back(refresh && !units.empty());
    plan.cleanRandomAccess.push_back(cleanRandomAccess);
    plan.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    plan.largestPacket = std::max(plan.largestPacket, std::size_t(packet->size));
    av_packet_unref(packet.get());
  }
  std::sort(shown.begin(), shown.end());
  const std::size_t n = plan.pts.size();
  plan.presentation.assign(n, -1);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && shown[i].first <= shown[i - 1].first) return refuse(L"two of its pictures have the same time");
    plan.times.push_back(shown[i].first);
    plan.decodeOf.push_back(shown[i].second);
    plan.presentation[std::size_t(shown[i].second)] = int(i);
  }
  if (plan.times.size() < 2) return refuse(L"it has too few pictures");
  // Frame rate: the pictures a frame period apart on average, each within a quarter period of
  // where a steady rate puts it (a camera's clock jitters; a dropped picture is a whole period).
  const double period = 1e7 / fps;
  std::size_t last = 1;
  while (last + 1 < plan.times.size() && plan.times[last + 1] <= scanEnd) ++last;
  const double step = double(plan.times[last] - plan.times[0]) / double(last);
  for (std::size_t i = 1; i <= last; ++i)
    if (std::abs(double(plan.times[i] - plan.times[i - 1]) - step) > step / 4) return refuse(L"it has a variable frame rate");
  if (std::abs(step - period) > period / 2000)
    return refuse(L"it plays at " + rateText(1e7 / step) + L" frames a second, the programme at " + rateText(fps));
  // Clean cuts: every packet before is shown before every packet after.
  plan.clean.assign(n + 1, false);
  std::vector<int> minAfter(n + 1, INT32_MAX);
  for (std::size_t d = n; d-- > 0;)
    minAfter[d] = plan.presentation[d] < 0 ? minAfter[d + 1] : std::min(minAfter[d + 1], plan.presentation[d]);
  int maxBefore = -1;
  for (std::size_t d = 0; d <= n; ++d) {
    plan.clean[d] = maxBefore < minAfter[d];
    if (d < n) maxBefore = std::max(maxBefore, plan.presentation[d]);
  }
  return S_OK;
}

HRESULT readKeyframeBefore(AVFormatContext& input, int streamIndex, std::int64_t pts, AVPacket& packet) {
  const auto firstKeyframe = [&]() -> HRESULT {
    while (true) {
      const int error = av_read_frame(&input, &packet);
      if (error == AVERROR_EOF) return S_FALSE;
      if (error < 0) return resultFromAvError(error);
      if (packet.stream_index == streamIndex && (packet.flags & AV_PKT_FLAG_KEY) != 0 && packet.pts != AV_NOPTS_VALUE)
        return S_OK;
      av_packet_unref(&packet);
    }
  };
  HRESULT hr = av_seek_frame(&input, streamIndex, pts, AVSEEK_FLAG_BACKWARD) >= 0 ? firstKeyframe() : S_FALSE;
  if (hr == S_OK && packet.pts <= pts) return S_OK;
  if (FAILED(hr)) return hr;
  av_packet_unref(&packet);
  if (av_seek_frame(&input, streamIndex, 0, AVSEEK_FLAG_BYTE) < 0) return VFW_E_INVALID_FILE_FORMAT;
  hr = firstKeyframe();
  if (hr == S_OK && packet.pts > pts) {
    av_packet_unref(&packet);
    return S_FALSE;
  }
  return hr;
}

namespace {

// Whether a copy can start at packet d, and how many packets after it it leaves out: a keyframe
// shown before everything after it leaves none; an HEVC clean random access picture may be
// followed by its leading pictures (an open group of pictures), shown before it and perhaps
// referring to pictures before it, which come first after it in decoding order and are left
// out, the stretch before it coding their places. -1: no copy starts there.
int leadingPictures(const ClipPlan& plan, std::size_t d) {
  if (!plan.refresh[d] || !plan.clean[d]) return -1;
  if (plan.clean[d + 1]) return 0;
  if (!plan.cleanRandomAccess[d]) return -1;
  std::size_t e = d + 1;
  while (e < plan.pts.size() && plan.presentation[e] >= 0 && plan.presentation[e] < plan.presentation[d]) ++e;
  return plan.clean[e] ? int(e - d - 1) : -1;
}

}  // namespace

// The frames of one clip: copied between its first clean keyframe and its last clean cut, coded
// before and after; coded whole where no copy can be.
void SmartCopy::Plan::planPiece(std::size_t index, long first, long end) {
  const Clip& clip = clips[index];
  ClipPlan& plan = clipPlans[index];
  const auto whole = [&](RunKind kind) {
    runs.push_back(Run{kind, first, end, index});
    plan.coded += end - first;
  };
  if (!plan.reason.empty()) return whole(RunKind::CodeProgramme);
  // The pictures the programme shows, as the reader picks them.
  const REFERENCE_TIME firstTime = clip.mediaStart + (grid.start(first) - clip.start);
  REFERENCE_TIME shift = 0;
  {
    const int on = pickIndex(plan.times, firstTime);
    REFERENCE_TIME shown = firstTime;
    if (plan.times[std::size_t(on)] + kSlack >= firstTime)
      shown = plan.times[std::size_t(on)];
    else if (std::size_t(on) + 1 < plan.times.size())
      shown = plan.times[std::size_t(on) + 1];
    if (shown > firstTime && shown - firstTime < grid.start(first + 1) - grid.start(first)) shift = shown - firstTime;
  }
  std::vector<int> picks;
  for (long f = first; f < end; ++f) picks.push_back(pickIndex(plan.times, clip.mediaStart + (grid.start(f) - clip.start) + shift));
  // The longest stretch of frames that shows consecutive pictures (a picture held is not copied).
  long bestFrom = 0, bestLength = 0;
  for (long j = 0, from = 0; j < long(picks.size()); ++j) {
    if (j > 0 && picks[std::size_t(j)] != picks[std::size_t(j) - 1] + 1) from = j;
    if (j - from + 1 > bestLength) bestFrom = from, bestLength = j - from + 1;
  }
  const int pa = picks.empty() ? 0 : picks[std::size_t(bestFrom)];
  const int pb = pa + int(bestLength);
  // The first clean keyframe inside, and the last clean cut after it with nothing unshown between.
  int da = -1, leftOut = 0;
  for (int p = pa; p < pb && da < 0; ++p) {
    const int d = plan.decodeOf[std::size_t(p)];
    if (const int leading = leadingPictures(plan, std::size_t(d)); leading >= 0) da = d, leftOut = leading;
  }
  int db = -1;
  if (da >= 0) {
    int shownBefore = 0;  // pictures shown among packets [da, d), the leading ones left out
    for (int d = da; d <= int(plan.pts.size()); ++d) {
      if (d > da && d <= da + leftOut) continue;
      if (d > da && plan.clean[std::size_t(d)] && plan.presentation[std::size_t(da)] + shownBefore <= pb) db = d;
      if (d == int(plan.pts.size()) || plan.presentation[std::size_t(d)] < 0) break;
      if (plan.presentation[std::size_t(da)] + ++shownBefore > pb) break;
    }
  }
  if (da < 0 || db <= da) {
    plan.reason = L"it has no clean keyframe inside the cut";
    runs.push_back(Run{RunKind::CodeSource, first, end, index, 0, 0, shift});
    plan.coded += end - first;
    return;
  }
  const long copyFirst = first + bestFrom + (plan.presentation[std::size_t(da)] - pa);
  const long copyEnd = copyFirst + (db - da - leftOut);
  if (copyFirst > first) runs.push_back(Run{RunKind::CodeSource, first, copyFirst, index, 0, 0, shift});
  runs.push_back(Run{RunKind::Copy, copyFirst, copyEnd, index, da, db, 0, leftOut});
  if (copyEnd < end) runs.push_back(Run{RunKind::CodeSource, copyEnd, end, index, 0, 0, shift});
  plan.copied += copyEnd - copyFirst;
  plan.coded += (end - first) - (copyEnd - copyFirst);
  for (int d = da, copied = 0; d < db; ++d) {
    if (d > da && d <= da + leftOut) continue;
    delay = std::max<long>(delay, copied++ - (plan.presentation[std::size_t(d)] - plan.presentation[std::size_t(da)]));
  }
}

// The stream's header: the first copied clip's codec data, or the programme coder's.
HRESULT SmartCopy::Plan::decideFormat() {
  CodedStreamFormat& f = format;
  f.width = picture.width;
  f.height = picture.height;
  f.timePerFrame = std::llround(1e7 / fps);
  // A coded picture is at most a little over its raw size (lossless, of noise), a copied one
  // is the source's: the buffers hold the larger, and parameter sets before it.
  const auto rawSize = [](const StretchSettings& s) {
    return std::size_t(std::max(0, av_image_get_buffer_size(s.pixels, s.width, s.height, 1))) * 9 / 8;
  };
  programmeCoder = programmeCoderOf(*this);
  const StretchSettings* lead = &programmeCoder;
  const ClipPlan* leadClip = nullptr;
  for (const Run& run : runs)
    if (run.kind == RunKind::Copy) {
      leadClip = &clipPlans[run.clip];
      lead = &leadClip->coder;
      break;
    }
  f.largestSample = rawSize(programmeCoder);
  for (const ClipPlan& clip : clipPlans)
    if (clip.coder.width > 0) f.largestSample = std::max({f.largestSample, rawSize(clip.coder), clip.largestPacket});
  f.largestSample += 65536;
  if (leadClip != nullptr) {
    f.codecData = leadClip->codecData;
    lengthSize = leadClip->framing.lengthSize > 0 ? leadClip->framing.lengthSize : kCopiedLengthSize;
    headerSets = leadClip->framing.parameterSets;
  } else {
    // A black picture through the programme's coder gives its parameter sets.
    StretchCoder coder;
    HRESULT hr = coder.open(programmeCoder);
    Frame black(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!black || !packet) return E_OUTOFMEMORY;
    black->format = programmeCoder.pixels;
    black->width = programmeCoder.width;
    black->height = programmeCoder.height;
    if (SUCCEEDED(hr) && av_frame_get_buffer(black.get(), 0) < 0) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    const std::ptrdiff_t strides[4]{black->linesize[0], black->linesize[1], black->linesize[2], 0};
    av_image_fill_black(black->data, strides, programmeCoder.pixels, AVCOL_RANGE_MPEG, black->width, black->height);
    if (FAILED(hr = coder.send(black.get(), 0)) || FAILED(hr = coder.send(nullptr, 0))) return hr;
    if ((hr = coder.receive(packet.get())) != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    for (NalUnit unit : splitAnnexB({packet->data, std::size_t(packet->size)}))
      if (isParameterSet(settings.codec, nalType(settings.codec, unit))) headerSets.emplace_back(unit.begin(), unit.end());
    f.codecData = makeCodecData(settings.codec, headerSets, lengthSize, 1, 8);
    if (f.codecData.empty()) return E_UNEXPECTED;
  }
  f.primaries = lead->primaries;
  f.transfer = lead->transfer;
  f.matrix = lead->matrix;
  f.range = lead->range == AVCOL_RANGE_JPEG ? 2 : 1;
  f.aspectX = lead->sampleAspect.num;
  f.aspectY = lead->sampleAspect.den;
  layoutOf(lead->pixels, f.chromaFormat, f.bitDepth);
  const bool topFirst = lead->fieldOrder == AV_FIELD_TT || lead->fieldOrder == AV_FIELD_TB;
  f.fieldOrder = !interlaced(lead->fieldOrder) ? 0 : topFirst ? 1 : 2;
  return S_OK;
}

SmartCopy::SmartCopy(std::vector<Clip> clips, PictureFormat picture, double fps, REFERENCE_TIME duration,
                     CopySettings settings)
    : m_plan(std::make_unique<Plan>(std::move(clips), picture, fps, duration, std::move(settings))) {}
SmartCopy::~SmartCopy() = default;

HRESULT SmartCopy::plan() {
  Plan& p = *m_plan;
  p.clipPlans.assign(p.clips.size(), ClipPlan{});
  p.runs.clear();
  p.delay = 0;
  // Each clip's cut is read on its own, a few at once: opening a file and reading its packets
  // is mostly waiting.
  std::vector<HRESULT> results(p.clips.size(), S_OK);
  SliceTeam(int(std::min(p.clips.size(), kProbesAtOnce)) - 1).run(int(p.clips.size()), [&](int i) {
    try {
      results[std::size_t(i)] = p.probe(p.clips[std::size_t(i)], p.clipPlans[std::size_t(i)]);
    } catch (const std::bad_alloc&) {
      results[std::size_t(i)] = E_OUTOFMEMORY;
    }
  });
  for (const HRESULT hr : results)
    if (FAILED(hr)) return hr;
  // The grid's frames by the clip whose slot holds them, as the programme shows them.
  long f = 0;
  while (f < p.grid.count()) {
    const REFERENCE_TIME t = p.grid.start(f);
    std::size_t clip = SIZE_MAX;
    for (std::size_t i = 0; i < p.clips.size() && clip == SIZE_MAX; ++i)
      if (p.clips[i].start <= t && t < p.clips[i].stop) clip = i;
    long end = f + 1;
    const auto holder = [&](long frame) {
      const REFERENCE_TIME at = p.grid.start(frame);
      for (std::size_t i = 0; i < p.clips.size(); ++i)
        if (p.clips[i].start <= at && at < p.clips[i].stop) return i;
      return SIZE_MAX;
    };
    while (end < p.grid.count() && holder(end) == clip) ++end;
    if (clip == SIZE_MAX)
      p.runs.push_back(Run{RunKind::Black, f, end});
    else
      p.planPiece(clip, f, end);
    f = end;
  }
  return p.decideFormat();
}

std::wstring SmartCopy::report() const {
  std::wstring text;
  for (const ClipPlan& clip : m_plan->clipPlans) {
    if (clip.copied == 0 && !clip.reason.empty())
      text += clip.name + L": coded whole: " + clip.reason + L"\n";
    else
      text += clip.name + L": " + std::to_wstring(clip.copied) + L" pictures copied, " + std::to_wstring(clip.coded) +
              L" coded\n";
  }
  return text;
}

const CodedStreamFormat& SmartCopy::format() const { return m_plan->format; }

std::unique_ptr<CopyRun> SmartCopy::start() const { return std::make_unique<CopyRun>(*m_plan); }

}  // namespace media
