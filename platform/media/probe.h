// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening an input file and describing its streams as the platform's media types.
#pragma once
#include <string>
#include <vector>

#include "../baseclasses/media_type.h"
#include "av_handles.h"
#include "picture_orientation.h"

namespace media {

// One audio or video stream of a file, as the render engine delivers it once decoded.
struct StreamDescription {
  int streamIndex = -1;       // index among the container's streams
  CMediaType mediaType;       // the decoded format
  double lengthSeconds = 0;   // the stream's own length, from its first timestamp
  double framesPerSecond = 0; // video only; 0 when unknown
  // Video only: how the pictures are shown. The media type's size is the displayed one, turned.
  Orientation orientation;
  int pixelAspectX = 1, pixelAspectY = 1;  // of the stored pixels, width to height
  std::string colour;                      // matrix, range and transfer, for people to read
  std::string codec;                       // FFmpeg's name of the coded pictures: "h264", "hevc" ...
};

// Demuxers copy a file's colour and field tags as they find them (Matroska takes any number,
// MPEG-2's decoder any byte) and decoders hand them on to every picture: a number past its
// enumeration's last value is made "unspecified" before anything reads it as that enumeration.
// openInput does so for every stream it opens.
void keepKnownTags(AVCodecParameters& parameters);
void keepKnownTags(AVFrame& picture);

// Opens `path` (a wide file name, UTF-8 on disk) and reads its stream parameters. The result
// code says why a file cannot be used: not found, a directory, not a media file, ...
HRESULT openInput(const std::wstring& path, InputFormat& input);

// The audio and video streams of an opened input, in container order. Subtitle, data,
// timecode and attached-picture streams are not streams of the programme.
std::vector<StreamDescription> describeStreams(const AVFormatContext& input);

// The streams of the file at `path` as describeStreams gives them. One job inspects each file
// several times (its front end, the job, the render engine), and an inspection decodes a few
// pictures: what was learnt of a file is remembered while the file is unchanged (the same
// file, size and times of change) and given again.
HRESULT inspectFile(const std::wstring& path, std::vector<StreamDescription>& streams);

// Whether video stream `streamNumber` (among the file's video streams) is shown, turned
// upright, at `width` x `height`; if so, `x` to `y` is the shape of its pixels as shown.
bool shownPixelAspect(const std::wstring& path, int streamNumber, int width, int height, int& x, int& y);

// The result code for an FFmpeg error number.
HRESULT resultFromAvError(int error);

}  // namespace media
