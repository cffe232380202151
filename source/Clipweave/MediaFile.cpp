// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MediaFile.h"

#include <cstring>

#include <platform/baseclasses/formats.h>
#include <platform/com/com.h>
#include <platform/des/media_det.h>

#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {
namespace {

// Picture areas compare in 64 bits so that no size overflows.
std::int64_t areaOf(const VideoInformation& info) { return std::int64_t(info.width) * info.height; }

// Understands only a video type whose format block is a VIDEOINFOHEADER. Anything else returns all
// zeros, so such a stream counts as 0 fps and as area 0 when the maxima are taken.
VideoInformation videoInformationOf(const CMediaType& type) {
  VideoInformation info;
  // The size test comes before the copy below, which would otherwise read past the end of a
  // shorter block.
  if (!(type.majortype == MEDIATYPE_Video) || !(type.formattype == FORMAT_VideoInfo) ||
      type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr)
    return info;
  VIDEOINFOHEADER header;
  // Copied out rather than cast in place, because a byte pointer promises no alignment for the
  // header.
  std::memcpy(&header, type.pbFormat, sizeof header);
  const BITMAPINFOHEADER& bmi = header.bmiHeader;
  if (bmi.biWidth > info.width) info.width = bmi.biWidth;
  // The fields start at 0, so a negative value never gets in: a biHeight of -480 leaves the
  // height, and with it the area, at 0.
  if (bmi.biHeight > info.height) info.height = bmi.biHeight;
  if (bmi.biBitCount > info.bitCount) info.bitCount = bmi.biBitCount;
  info.timePerFrame = header.AvgTimePerFrame > 0 ? header.AvgTimePerFrame : 0;
  // An unknown frame duration (0) leaves the rate at 0 rather than dividing by it.
  if (header.AvgTimePerFrame > 0) {
    // Integer division drops the fraction: 400,000 gives 25, and 333,667 gives 29 rather than
    // 29.97. A frame longer than one second gives 0.
    const auto fps = static_cast<std::int32_t>(std::int64_t(10'000'000) / header.AvgTimePerFrame);
    if (fps > info.fps) info.fps = fps;
  }
  return info;
}

// The detector's length in seconds as 100 ns units; a length it could not make sense of
// (not a number, negative, beyond 64 bits) is unknown, 0, rather than undefined.
std::int64_t lengthIn100ns(double seconds) {
  const double units = seconds * 10'000'000;
  // Comparisons with NaN are false, so the negated test catches it too. The upper bound lies just
  // under 2^63, which keeps the cast defined; 2.5 seconds become 25,000,000 units.
  if (!(units > 0 && units < 9.2e18)) return 0;
  return static_cast<std::int64_t>(units);
}

}  // namespace

MediaFile::MediaFile() : m_frameLength(0) {}

// Delegating first sets the frame length to 0, a member that initialize leaves alone.
MediaFile::MediaFile(const InputFile& inputFile) : MediaFile() { initialize(inputFile); }

void MediaFile::initialize(const InputFile& inputFile) {
  if (inputFile.filename.empty()) CLIPWEAVE_RAISE("filename.empty()");
  if (&inputFile != &m_inputFile) m_inputFile = inputFile;

  IMediaDetPtr detector;
  CLIPWEAVE_CHECK(detector.CreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL), "CLSID_MediaDet");
  CLIPWEAVE_CHECK(detector->put_Filename(_bstr_t(m_inputFile.filename)), "put_Filename");
  // A count that stays negative is treated as no streams: the vector is sized to 0 and the loop
  // does not run.
  long count = -1;
  CLIPWEAVE_CHECK(detector->get_OutputStreams(&count), "get_OutputStreams");

  // The old streams are gone from here on, so a detector call that fails later leaves the entries
  // not yet reached at their defaults.
  m_streams.clear();
  m_streams.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  for (long i = 0; i < count; ++i) {
    // The detector answers for its current stream, so the selection must precede the length and
    // type queries.
    CLIPWEAVE_CHECK(detector->put_CurrentStream(i), "put_CurrentStream");
    double seconds = 0;
    CLIPWEAVE_CHECK(detector->get_StreamLength(&seconds), "get_StreamLength");
    // A fresh object per pass, because the detector fills in a format block that CMediaType frees
    // when it is destroyed.
    CMediaType reported;
    CLIPWEAVE_CHECK(detector->get_StreamMediaType(&reported), "get_StreamMediaType");
    StreamInformation& stream = m_streams[std::size_t(i)];
    stream.length = lengthIn100ns(seconds);
    stream.mediaType = reported;
    stream.videoInformation = videoInformationOf(stream.mediaType);
  }
}

int MediaFile::getStreamCount() const { return static_cast<int>(m_streams.size()); }

StreamInformation MediaFile::getStreamInformation(int index) const {
  if (index < 0 || index >= getStreamCount()) CLIPWEAVE_RAISE("out of range stream index");
  return m_streams[std::size_t(index)];
}

std::vector<StreamInformation> MediaFile::getStreamsInformation() const { return m_streams; }

// Counted by major type: a group takes this number as the stream's position among the file's
// streams of its own major type, so two audio streams of different formats are 0 and 1.
int MediaFile::getStreamNumber(int index) const {
  // This call also checks the range of the index, which the loop below relies on.
  const GUID majorType = getStreamInformation(index).mediaType.majortype;
  // Starts at -1 because the stream itself is counted: for audio, video, audio, index 2 gives 1
  // and index 1 gives 0.
  int number = -1;
  for (int j = 0; j <= index; ++j)
    if (m_streams[std::size_t(j)].mediaType.majortype == majorType) ++number;
  return number;
}

std::int32_t MediaFile::getMaximumFPS() const {
  std::int32_t maximum = 0;
  for (const StreamInformation& stream : m_streams)
    if (stream.videoInformation.fps > maximum) maximum = stream.videoInformation.fps;
  return maximum;
}

std::int64_t MediaFile::getMaximumStreamLength() const {
  std::int64_t maximum = 0;
  for (const StreamInformation& stream : m_streams)
    if (stream.length > maximum) maximum = stream.length;
  return maximum;
}

VideoInformation MediaFile::getMaximumVideoInformation() const {
  VideoInformation largest;
  // Only a strictly larger area replaces the choice, so the first of equal pictures wins, and
  // without a measurable picture the result stays all zero.
  for (const StreamInformation& stream : m_streams)
    if (areaOf(stream.videoInformation) > areaOf(largest)) largest = stream.videoInformation;
  return largest;
}

std::int32_t MediaFile::getFrameLength() const { return m_frameLength; }
void MediaFile::setFrameLength(std::int32_t frameLength) { m_frameLength = frameLength; }
InputFile MediaFile::getInputFile() const { return m_inputFile; }

void MediaFiles::initialize(const std::vector<InputFile>& inputFiles) {
  clear();
  for (const InputFile& inputFile : inputFiles) push_back(MediaFile(inputFile));
}

std::int32_t MediaFiles::getMaximumFPS() const {
  std::int32_t maximum = 0;
  for (const MediaFile& file : *this)
    if (file.getMaximumFPS() > maximum) maximum = file.getMaximumFPS();
  return maximum;
}

// The winner is taken whole, not field by field: 1920x1080 at 24 fps beats 1280x720 at 60, and the
// result then says 24 while getMaximumFPS says 60.
VideoInformation MediaFiles::getMaximumVideoInformation() const {
  VideoInformation largest;
  for (const MediaFile& file : *this) {
    const VideoInformation candidate = file.getMaximumVideoInformation();
    if (areaOf(candidate) > areaOf(largest)) largest = candidate;
  }
  return largest;
}

}  // namespace ClipweaveLib
