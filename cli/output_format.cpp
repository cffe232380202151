// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <platform/win32/text.h>

namespace {

using Description = ClipweaveLib::OutputDescription;

// "192k", "4M", "2500000": bits per second.
bool readRate(const std::string& text, std::int64_t& rate) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would refuse a good
  // number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Written as a negation so that NaN is refused too; "inf" gets past here and fails the upper
  // limit below.
  if (end == text.c_str() || errno != 0 || !(value > 0)) return false;
  double scale = 1;
  // The suffixes are decimal: "192k" is 192,000 and "4M" is 4,000,000. Stepping over the letter
  // lets the next test refuse anything after it, such as "4Mb".
  if (*end == 'k' || *end == 'K') scale = 1e3, ++end;
  else if (*end == 'M' || *end == 'm') scale = 1e6, ++end;
  // The limit is checked before the conversion, since casting a double too large for the integer
  // type is undefined.
  if (*end != '\0' || value * scale > 1e10) return false;
  rate = std::int64_t(value * scale);
  // A fraction such as "0.5" truncates to 0, which in OutputFormat means no rate was given, so it
  // is refused.
  return rate > 0;
}

// Any other name, or none, is an AVI, as every output was before the other containers.
Description::Container containerOf(const std::wstring& output) {
  const std::size_t dot = output.rfind(L'.');
  const std::size_t slash = output.rfind(L'/');
  // A dot before the last slash belongs to a folder: "my.clips/out" has no extension and is an
  // AVI.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return Description::Container::AVI;
  std::string extension = toUtf8(output.substr(dot + 1));
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // of non-ASCII UTF-8 can be as plain char.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  if (extension == "mp4" || extension == "m4v") return Description::Container::MP4;
  if (extension == "mov") return Description::Container::MOV;
  if (extension == "mkv") return Description::Container::Matroska;
  if (extension == "webm") return Description::Container::WebM;
  return Description::Container::AVI;
}

// Takes codec names and ffmpeg's encoder names alike, in lower case only. An empty result is how
// the option parser recognises a bad name.
std::optional<Description::Video> videoOf(const std::string& name) {
  if (name == "h264" || name == "libx264") return Description::Video::H264;
  if (name == "hevc" || name == "h265" || name == "libx265") return Description::Video::HEVC;
  if (name == "av1" || name == "libsvtav1") return Description::Video::AV1;
  if (name == "vp9" || name == "libvpx-vp9") return Description::Video::VP9;
  if (name == "mpeg4") return Description::Video::MPEG4;
  if (name == "rawvideo") return Description::Video::Uncompressed;
  return std::nullopt;
}

std::optional<Description::Audio> audioOf(const std::string& name) {
  if (name == "aac") return Description::Audio::AAC;
  if (name == "opus" || name == "libopus") return Description::Audio::Opus;
  if (name == "pcm" || name == "pcm_s16le") return Description::Audio::PCM;
  if (name == "adpcm" || name == "adpcm_ms") return Description::Audio::ADPCM;
  return std::nullopt;
}

}  // namespace

// Quality is compared with 0 inclusive because -1 is its unset mark: "-crf 0" counts as given.
bool OutputFormat::given() const {
  return !videoCodec.empty() || !audioCodec.empty() || quality >= 0 || !preset.empty() || videoBitRate > 0 ||
         audioBitRate > 0;
}

int parseOutputFormatOption(int argc, char** argv, int& i, OutputFormat& format, std::string& problem) {
  const std::string arg = argv[i];
  // Leaves i and problem untouched, so parseOptions can go on to try its own options.
  if (arg != "-c:v" && arg != "-c:a" && arg != "-crf" && arg != "-preset" && arg != "-b:v" && arg != "-b:a") return 0;
  if (i + 1 >= argc) {
    problem = arg + " needs a value";
    return -1;
  }
  const std::string value = argv[++i];
  if (arg == "-c:v") {
    // The comma sets the problem first and then yields -1 as the result; the refusals below work
    // the same way.
    if (!videoOf(value)) return problem = "unknown video codec " + value + " (h264, hevc, av1, vp9, mpeg4, rawvideo)", -1;
    format.videoCodec = value;
  } else if (arg == "-c:a") {
    if (!audioOf(value)) return problem = "unknown audio codec " + value + " (aac, opus, pcm, adpcm)", -1;
    format.audioCodec = value;
  } else if (arg == "-crf") {
    char* end = nullptr;
    const long quality = std::strtol(value.c_str(), &end, 10);
    // The end tests refuse an empty value and "23x". A number too large for long comes back as the
    // largest long, so the range test catches it before the cast to int.
    if (end == value.c_str() || *end != '\0' || quality < 0 || quality > 63)
      return problem = "-crf takes a whole number from 0 to 63, not " + value, -1;
    format.quality = int(quality);
  } else if (arg == "-preset") {
    if (value.empty()) return problem = "-preset needs a name", -1;
    format.preset = value;
  } else {
    std::int64_t rate = 0;
    if (!readRate(value, rate)) return problem = arg + " takes a bit rate such as 4M or 192k, not " + value, -1;
    (arg == "-b:v" ? format.videoBitRate : format.audioBitRate) = rate;
  }
  return 1;
}

bool describeCopy(const OutputFormat& format, Description& description, std::string& problem) {
  description.copy = true;
  // Replaces the container's default codec, so the container must already be settled by
  // describeOutput.
  if (format.videoCodec.empty()) description.video = Description::Video::H264;
  // H.264 serves as a probe of the container itself, so that a .webm output is blamed on the
  // container and not on the codec.
  if (!Description::copies(description.container, Description::Video::H264)) {
    problem = std::string("--copy writes MP4, MOV or Matroska (.mp4, .m4v, .mov, .mkv), not ") +
              Description::name(description.container);
    return false;
  }
  if (!Description::copies(description.container, description.video)) {
    problem = std::string("--copy copies H.264 or HEVC, not ") + Description::name(description.video);
    return false;
  }
  return true;
}

bool describeOutput(const std::wstring& output, const OutputFormat& format, bool compress, Description& description,
                    std::string& problem) {
  const Description::Container container = containerOf(output);
  // Replaces the whole description, clearing a copy flag set earlier.
  description = Description::forContainer(container);
  if (container == Description::Container::AVI) {
    // As ever: uncompressed, or MPEG-4 and Microsoft ADPCM with --compress.
    description.video = compress ? Description::Video::MPEG4 : Description::Video::Uncompressed;
    description.audio = compress ? Description::Audio::ADPCM : Description::Audio::PCM;
  }
  // Dereferenced without a check because the option parser stores only names that videoOf knows;
  // the audio name below relies on audioOf likewise. A named codec also overrides --compress: with
  // "-c:v rawvideo" an AVI gets uncompressed video and ADPCM sound.
  if (!format.videoCodec.empty()) description.video = *videoOf(format.videoCodec);
  if (!format.audioCodec.empty()) description.audio = *audioOf(format.audioCodec);
  // Unset values pass through as their marks: -1, an empty name and 0.
  description.quality = format.quality;
  description.preset = fromUtf8(format.preset);
  description.videoBitRate = format.videoBitRate;
  description.audioBitRate = format.audioBitRate;
  // Video is tested first, so when neither codec fits, the message names the video one.
  const char* refused = !Description::carries(description.container, description.video)   ? Description::name(description.video)
                        : !Description::carries(description.container, description.audio) ? Description::name(description.audio)
                                                                                           : nullptr;
  if (refused != nullptr) {
    problem = std::string("the ") + Description::name(description.container) + " container cannot hold " + refused;
    return false;
  }
  return true;
}
