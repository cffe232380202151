// SPDX-License-Identifier: LGPL-2.1-or-later
// What inspection learns about an input file: its streams, their lengths and media types.
#pragma once
#include <cstdint>
#include <vector>

#include <Clipweave/Export.h>
#include <Clipweave/InputFile.h>
#include <platform/baseclasses/media_type.h>

namespace ClipweaveLib {

// A video stream's picture in brief; all zero for anything else.
struct CLIPWEAVE_API VideoInformation {
  std::int32_t width = 0;
  std::int32_t height = 0;  // 0 for a top-down picture
  std::int32_t bitCount = 0;
  std::int32_t fps = 0;     // whole frames per second, truncated
  // The source's own frame duration in 100-nanosecond units, 0 when unknown: it tells a rate
  // of 29.97 (333,667) from one of 29, which `fps` cannot.
  std::int64_t timePerFrame = 0;
};

struct CLIPWEAVE_API StreamInformation {
  std::int64_t length = 0;  // 100-nanosecond units
  CMediaType mediaType;     // as the media detector reports it
  VideoInformation videoInformation;
};

class CLIPWEAVE_API MediaFile {
 public:
  MediaFile();
  MediaFile(const InputFile& inputFile);  // inspects it; not explicit, so an InputFile converts

  // Inspects the file with the media detector and replaces everything but the frame length.
  void initialize(const InputFile& inputFile);

  int getStreamCount() const;
  StreamInformation getStreamInformation(int index) const;
  std::vector<StreamInformation> getStreamsInformation() const;
  // The stream's position among the file's streams of its major type, counting from 0.
  int getStreamNumber(int index) const;
  std::int32_t getMaximumFPS() const;
  std::int64_t getMaximumStreamLength() const;
  VideoInformation getMaximumVideoInformation() const;  // of the largest picture
  std::int32_t getFrameLength() const;
  void setFrameLength(std::int32_t frameLength);
  InputFile getInputFile() const;

 private:
  InputFile m_inputFile;
  std::vector<StreamInformation> m_streams;  // index i is the detector's stream i
  std::int32_t m_frameLength;                // at the group's frame rate; set by the group
};

class CLIPWEAVE_API MediaFiles : public std::vector<MediaFile> {
 public:
  // One inspected MediaFile per input file, in order. The first failure propagates and
  // leaves the files inspected before it.
  void initialize(const std::vector<InputFile>& inputFiles);
  std::int32_t getMaximumFPS() const;
  VideoInformation getMaximumVideoInformation() const;
};

}  // namespace ClipweaveLib
