// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "../baseclasses/formats.h"
#include "picture_colour.h"
#include "../win32/text.h"

namespace media {
namespace {

HRESULT resultFromErrno(int error) {
  switch (error) {
    case ENOENT: return HRESULT_FILE_NOT_FOUND;
    case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case EISDIR: return HRESULT_DIRECTORY;
    case ENAMETOOLONG: return HRESULT_INVALID_NAME;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return HRESULT_READ_FAULT;
  }
}

// Audio or video that is part of the programme (cover art is not), decodable or not.
bool isAudioOrVideo(const AVStream& stream) {
  const AVMediaType kind = stream.codecpar->codec_type;
  return (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) &&
         !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isProgrammeStream(const AVStream& stream) {
  const AVCodecParameters& p = *stream.codecpar;
  if (!isAudioOrVideo(stream) || avcodec_find_decoder(p.codec_id) == nullptr) return false;
  if (p.codec_type == AVMEDIA_TYPE_VIDEO) return p.width > 0 && p.height > 0;
  return p.sample_rate > 0 && p.ch_layout.nb_channels > 0;
}

// The rate the pictures are meant to come at. A camera that drops frames in low light writes
// timestamps on its nominal grid (25, 30, 60) with gaps, and averages less: the nominal rate,
// the coarsest grid the timestamps lie on, is the one to show such a stream at, holding a
// picture across each gap so that none is lost. It counts where it is plausible: a picture
// rate, not below the average (which a short stream's count over its length overshoots by
// up to a frame). Otherwise the average holds.
AVRational pictureRateOf(const AVStream& stream) {
  constexpr double kHighestNominal = 240;
  const AVRational average = stream.avg_frame_rate, nominal = stream.r_frame_rate;
  const bool haveAverage = average.num > 0 && average.den > 0;
  const bool haveNominal = nominal.num > 0 && nominal.den > 0 && av_q2d(nominal) <= kHighestNominal;
  if (!haveNominal) return haveAverage ? average : AVRational{0, 1};
  return !haveAverage || av_q2d(nominal) > 0.9 * av_q2d(average) ? nominal : average;
}

// A time base of milliseconds (FLV, Matroska) leaves only an approximate rate: 29.97 is read
// as 989/33, 59.94 as 19001/317. Such a rate within 0.03 % of a rate cameras record at is
// that rate (29.97 and 30 lie 0.1 % apart).
AVRational nominalRateOf(const AVStream& stream) {
  const AVRational rate = pictureRateOf(stream);
  const bool coarse = stream.time_base.num > 0 && stream.time_base.den / stream.time_base.num <= 10'000;
  if (rate.num <= 0 || rate.den <= 0 || !coarse) return rate;
  const double value = av_q2d(rate);
  const auto near = [&](double nominal) { return std::fabs(value - nominal) < 3e-4 * nominal; };
  for (const int n : {24, 30, 48, 60, 120, 240})
    if (near(n * 1000.0 / 1001)) return AVRational{n * 1000, 1001};
  if (const long whole = std::lround(value); whole > 0 && near(double(whole))) return AVRational{int(whole), 1};
  return rate;
}

double frameRateOf(const AVStream& stream) {
  const AVRational rate = nominalRateOf(stream);
  return rate.num > 0 ? av_q2d(rate) : 0;
}

// To the nearest unit (29.97 is 333,667), but a whole rate rounded down, so that the whole
// frames a second read back from it (10^7 / time, truncated) are its own: 15 and 60 frames a
// second are 666,666 and 166,666, not 14 and 59.
REFERENCE_TIME averageTimePerFrame(const AVStream& stream) {
  const AVRational rate = nominalRateOf(stream);
  if (rate.num <= 0) return 0;
  return av_rescale_rnd(10'000'000, rate.den, rate.num, rate.den == 1 ? AV_ROUND_DOWN : AV_ROUND_NEAR_INF);
}

// Matroska keeps each track's length in a "DURATION" tag, "HH:MM:SS.nnnnnnnnn".
double taggedLength(const AVStream& stream) {
  const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
  int hours = 0, minutes = 0;
  double secondsPart = 0;
  if (tag == nullptr || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &secondsPart) != 3) return 0;
  return hours * 3600.0 + minutes * 60.0 + secondsPart;
}

// A header may claim anything; a length past this (68 years) is a broken field, not a length,
// and would overflow the library's 100 ns times.
constexpr double kLongestLength = 2147483648.0;

bool plausibleLength(double seconds) { return std::isfinite(seconds) && seconds > 0 && seconds < kLongestLength; }

// How late the stream starts in the file, in seconds: lengths that count from the file's
// start (Matroska's tags, a file's whole length, ASF's stream lengths) hold it, and a
// stream's media time counts from its own first timestamp.
double lateStartOf(const AVFormatContext& input, const AVStream& stream) {
  if (stream.start_time == AV_NOPTS_VALUE) return 0;
  const double start = double(stream.start_time) * av_q2d(stream.time_base);
  const double fileStart = input.start_time != AV_NOPTS_VALUE ? double(input.start_time) / AV_TIME_BASE : 0;
  return start > fileStart ? start - fileStart : 0;
}

double lengthOf(const AVFormatContext& input, const AVStream& stream) {
  const double late = lateStartOf(input, stream);
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    double stated = double(stream.duration) * av_q2d(stream.time_base);
    if (std::strcmp(input.iformat->name, "asf") == 0 && stated > late) stated -= late;
    if (plausibleLength(stated)) return stated;
  }
  if (const double tagged = taggedLength(stream) - late; plausibleLength(tagged)) return tagged;
  // AVI leaves PCM's duration unset but counts its samples.
  const AVCodecParameters& p = *stream.codecpar;
  if (p.codec_type == AVMEDIA_TYPE_AUDIO && stream.nb_frames > 0 && stream.time_base.num == 1 &&
      stream.time_base.den == p.sample_rate) {
    if (const double counted = double(stream.nb_frames) / p.sample_rate; plausibleLength(counted)) return counted;
  }
  if (input.duration != AV_NOPTS_VALUE && input.duration > 0) {
    if (const double whole = double(input.duration) / AV_TIME_BASE - late; plausibleLength(whole)) return whole;
  }
  return 0;
}

struct VideoLayout {
  GUID subtype;
  WORD bitCount;
  DWORD compression;
};

// Video stored uncompressed is reported as stored; everything else as decoded RGB.
VideoLayout videoLayoutOf(const AVCodecParameters& p) {
  const auto format = static_cast<AVPixelFormat>(p.format);
  if (p.codec_id == AV_CODEC_ID_RAWVIDEO) {
    switch (format) {
      case AV_PIX_FMT_BGR24: return {MEDIASUBTYPE_RGB24, 24, BI_RGB};
      case AV_PIX_FMT_BGR0: return {MEDIASUBTYPE_RGB32, 32, BI_RGB};
      case AV_PIX_FMT_BGRA: return {MEDIASUBTYPE_ARGB32, 32, BI_RGB};
      case AV_PIX_FMT_RGB555LE: return {MEDIASUBTYPE_RGB555, 16, BI_RGB};
      case AV_PIX_FMT_RGB565LE: return {MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS};
      case AV_PIX_FMT_YUV420P: return {MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0')};
      case AV_PIX_FMT_YUYV422: return {MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')};
      case AV_PIX_FMT_UYVY422: return {MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')};
      default: break;
    }
  }
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
    return {MEDIASUBTYPE_ARGB32, 32, BI_RGB};
  return {MEDIASUBTYPE_RGB24, 24, BI_RGB};
}

Orientation orientationOf(const AVStream& stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  return media::orientationOf(reinterpret_cast<const std::int32_t*>(matrix));
}

AVRational pixelAspectOf(const AVStream& stream) {
  AVRational sar = stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio : stream.codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) return {1, 1};
  av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 16);
  return sar;
}

// "BT.709 limited", "BT.2020 limited, HLG", "BT.601 limited (untagged)".
std::string colourText(const AVCodecParameters& p) {
  const PictureColour colour = colourOf(p.color_space, p.color_range, AVPixelFormat(p.format), p.height);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(p.format));
  if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) return "RGB";
  std::string text;
  switch (colour.matrix) {
    case AVCOL_SPC_BT709: text = "BT.709"; break;
    case AVCOL_SPC_FCC: text = "FCC"; break;
    case AVCOL_SPC_SMPTE240M: text = "SMPTE 240M"; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: text = "BT.2020"; break;
    default: text = "BT.601"; break;
  }
  text += colour.fullRange ? " full" : " limited";
  if (p.color_trc == AVCOL_TRC_SMPTE2084) text += ", PQ";
  if (p.color_trc == AVCOL_TRC_ARIB_STD_B67) text += ", HLG";
  if (p.color_space == AVCOL_SPC_UNSPECIFIED) text += " (untagged)";
  return text;
}

CMediaType videoType(const AVStream& stream) {
  const AVCodecParameters& p = *stream.codecpar;
  // A turned picture is as wide as it is stored high.
  const bool swapped = orientationOf(stream).swapsSides();
  const int width = swapped ? p.height : p.width, height = swapped ? p.width : p.height;
  const VideoLayout layout = videoLayoutOf(p);
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&layout.subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetTemporalCompression(false);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (info == nullptr) throw std::bad_alloc();
  info->AvgTimePerFrame = averageTimePerFrame(stream);
  BITMAPINFOHEADER& bmi = info->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = layout.bitCount;
  bmi.biCompression = layout.compression;
  bmi.biSizeImage = layout.compression == BI_RGB || layout.compression == BI_BITFIELDS
                        ? dibImageSize(width, height, layout.bitCount)
                        : DWORD(std::int64_t(width) * height * layout.bitCount / 8);
  type.SetSampleSize(bmi.biSizeImage);
  return type;
}

// PCM is reported as stored; compressed sound decodes to 16-bit.
WORD pcmBitsOf(const AVCodecParameters& p) {
  switch (p.codec_id) {
    case AV_CODEC_ID_PCM_U8: return 8;
    case AV_CODEC_ID_PCM_S16LE: return 16;
    case AV_CODEC_ID_PCM_S24LE: return 24;
    case AV_CODEC_ID_PCM_S32LE: return 32;
    default: return 16;
  }
}

CMediaType audioType(const AVStream& stream) {
  const AVCodecParameters& p = *stream.codecpar;
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (wave == nullptr) throw std::bad_alloc();
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = WORD(p.ch_layout.nb_channels);
  wave->nSamplesPerSec = DWORD(p.sample_rate);
  wave->wBitsPerSample = pcmBitsOf(p);
  wave->nBlockAlign = WORD(wave->nChannels * wave->wBitsPerSample / 8);
  wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nBlockAlign;
  wave->cbSize = 0;
  type.SetSampleSize(wave->nBlockAlign);
  return type;
}

}  // namespace

HRESULT resultFromAvError(int error) {
  if (error >= 0) return S_OK;
  if (error == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (error == AVERROR_INVALIDDATA) return VFW_E_INVALID_FILE_FORMAT;
  if (error == AVERROR_EOF) return VFW_E_FILE_TOO_SHORT;
  if (error == AVERROR_DECODER_NOT_FOUND || error == AVERROR_DEMUXER_NOT_FOUND) return VFW_E_UNKNOWN_FILE_TYPE;
  if (error == AVERROR(ENOSPC)) return HRESULT_DISK_FULL;
  if (error == AVERROR(EIO)) return HRESULT_READ_FAULT;
  if (error == AVERROR_EXIT) return E_ABORT;
  if (error < 0 && error > -4096) return resultFromErrno(-error);
  return E_FAIL;
}

HRESULT openInput(const std::wstring& path, InputFormat& input) {
  input.reset();
  if (path.empty()) return HRESULT_INVALID_NAME;
  const std::string name = toUtf8(path);
  struct stat status{};
  if (::stat(name.c_str(), &status) != 0) return resultFromErrno(errno);
  if (S_ISDIR(status.st_mode)) return HRESULT_DIRECTORY;
  if (!S_ISREG(status.st_mode)) return VFW_E_UNKNOWN_FILE_TYPE;
  if (status.st_size == 0) return VFW_E_FILE_TOO_SHORT;

  // Failures are reported through result codes; some decoders log a damaged picture as fatal.
  av_log_set_level(AV_LOG_PANIC);
  // A "file:" URL keeps names with colons or a leading "-" from being read as protocols.
  const std::string url = "file:" + name;

  // Recognise the format first, so that a damaged file of a known format can be told from
  // one that is no media file at all.
  AVIOContext* io = nullptr;
  int error = avio_open(&io, url.c_str(), AVIO_FLAG_READ);
  if (error < 0) return resultFromAvError(error);
  const AVInputFormat* format = nullptr;
  const int score = av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, 0);
  avio_closep(&io);
  if (score < AVPROBE_SCORE_RETRY || format == nullptr) return VFW_E_UNKNOWN_FILE_TYPE;

  AVFormatContext* context = nullptr;
  error = avformat_open_input(&context, url.c_str(), format, nullptr);
  if (error < 0) return error == AVERROR_INVALIDDATA || error == AVERROR_EOF ? VFW_E_INVALID_FILE_FORMAT
                                                                             : resultFromAvError(error);
  InputFormat opened(context);
  error = avformat_find_stream_info(context, nullptr);
  if (error < 0) return resultFromAvError(error);
  for (unsigned i = 0; i < context->nb_streams; ++i) keepKnownTags(*context->streams[i]->codecpar);

  // A guess from a few bytes with nothing usable behind it is not a media file; neither is
  // one whose only sound and pictures cannot be decoded.
  bool usable = false, audioOrVideo = false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    usable = usable || isProgrammeStream(*context->streams[i]);
    audioOrVideo = audioOrVideo || isAudioOrVideo(*context->streams[i]);
  }
  if (!usable && (audioOrVideo || score < AVPROBE_SCORE_EXTENSION))
    return VFW_E_UNKNOWN_FILE_TYPE;
  input = std::move(opened);
  return S_OK;
}

std::vector<StreamDescription> describeStreams(const AVFormatContext& input) {
  std::vector<StreamDescription> streams;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream& stream = *input.streams[i];
    if (!isProgrammeStream(stream)) continue;
    StreamDescription description;
    description.streamIndex = int(i);
    description.lengthSeconds = lengthOf(input, stream);
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      description.mediaType = videoType(stream);
      description.framesPerSecond = frameRateOf(stream);
      description.orientation = orientationOf(stream);
      const AVRational sar = pixelAspectOf(stream);
      description.pixelAspectX = sar.num;
      description.pixelAspectY = sar.den;
      description.colour = colourText(*stream.codecpar);
      description.codec = avcodec_get_name(stream.codecpar->codec_id);
    } else {
      description.mediaType = audioType(stream);
    }
    streams.push_back(std::move(description));
  }
  return streams;
}

}  // namespace media

namespace media {
namespace {

// What makes a file the same file as when it was inspected.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified, changed;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool identify(const std::string& name, FileIdentity& identity) {
  struct stat status{};
  if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  return true;
}

struct Inspected {
  FileIdentity identity;
  std::vector<StreamDescription> streams;
};

// A job's files, a few dozen at most; past that the memory starts again.
constexpr std::size_t kFilesRemembered = 64;
std::mutex inspectedLock;
std::map<std::wstring, Inspected> inspected;

}  // namespace

HRESULT inspectFile(const std::wstring& path, std::vector<StreamDescription>& streams) {
  streams.clear();
  const std::string name = toUtf8(path);
  FileIdentity before{};
  const bool known = identify(name, before);
  if (known) {
    std::lock_guard lock(inspectedLock);
    if (const auto it = inspected.find(path); it != inspected.end() && it->second.identity == before) {
      streams = it->second.streams;
      return S_OK;
    }
  }
  InputFormat input;
  if (const HRESULT hr = openInput(path, input); FAILED(hr)) return hr;
  streams = describeStreams(*input);
  // Only what was read from a file that stood still while it was read is remembered.
  FileIdentity after{};
  if (known && identify(name, after) && after == before) {
    std::lock_guard lock(inspectedLock);
    if (inspected.size() >= kFilesRemembered) inspected.clear();
    inspected[path] = {before, streams};
  }
  return S_OK;
}

bool shownPixelAspect(const std::wstring& path, int streamNumber, int width, int height, int& x, int& y) {
  x = y = 1;
  std::vector<StreamDescription> streams;
  if (FAILED(inspectFile(path, streams))) return false;
  int number = 0;
  for (const StreamDescription& stream : streams) {
    if (!(stream.mediaType.majortype == MEDIATYPE_Video) || number++ != streamNumber) continue;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(stream.mediaType.pbFormat);
    if (info->bmiHeader.biWidth != width || std::abs(info->bmiHeader.biHeight) != height) return false;
    const bool swapped = stream.orientation.swapsSides();
    x = swapped ? stream.pixelAspectY : stream.pixelAspectX;
    y = swapped ? stream.pixelAspectX : stream.pixelAspectY;
    return true;
  }
  return false;
}

namespace {

template <typename Tag>
void keepKnown(Tag& tag, int count, Tag unspecified) {
  static_assert(sizeof(Tag) == sizeof(int));
  int value;
  std::memcpy(&value, &tag, sizeof value);
  if (value < 0 || value >= count) tag = unspecified;
}

}  // namespace

void keepKnownTags(AVCodecParameters& p) {
  keepKnown(p.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  keepKnown(p.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  keepKnown(p.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  keepKnown(p.color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  keepKnown(p.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  keepKnown(p.field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
}

void keepKnownTags(AVFrame& f) {
  keepKnown(f.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  keepKnown(f.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  keepKnown(f.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  keepKnown(f.colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  keepKnown(f.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

}  // namespace media
