// SPDX-License-Identifier: LGPL-2.1-or-later
// The output file's format on the command line: the container from the output's name and the
// codecs and quality from ffmpeg's options, -c:v, -c:a, -crf, -preset, -b:v and -b:a.
#pragma once
#include <cstdint>
#include <string>

#include <Clipweave/OutputDescription.h>

inline constexpr const char* kOutputFormatUsage =
    "Output formats, from the output's name: .mp4, .m4v, .mov, .mkv (H.264 video and AAC\n"
    "sound), .webm (VP9 and Opus), and any other name an AVI (uncompressed, or --compress).\n"
    "  -c:v CODEC   h264, hevc, av1, vp9, mpeg4 or rawvideo\n"
    "  -c:a CODEC   aac, opus, pcm or adpcm\n"
    "  -crf N       constant quality (H.264: 18, lower is better)\n"
    "  -preset P    encoder speed (H.264, HEVC: ultrafast ... medium ... veryslow)\n"
    "  -b:v RATE    video bit rate instead of constant quality, as 4M or 2500k\n"
    "  -b:a RATE    audio bit rate (AAC: 192k)\n"
    "  e.g. clipweave -o trip.mp4 a.mp4 b.mov          H.264 CRF 18 and AAC 192k\n"
    "       clipweave -o trip.webm -crf 28 a.mp4       VP9 and Opus\n"
    "       clipweave -o trip.mkv -c:v hevc -preset slow a.mp4\n";

struct OutputFormat {
  std::string videoCodec, audioCodec;  // as given, empty for the container's default
  int quality = -1;
  std::string preset;
  std::int64_t videoBitRate = 0, audioBitRate = 0;
  bool given() const;  // any of the options
};

// When argv[i] is one of the options, reads it and its value (moving i on) and returns 1, or
// -1 with `problem` set for a bad value; 0 for any other argument.
int parseOutputFormatOption(int argc, char** argv, int& i, OutputFormat& format, std::string& problem);

// Sets `description` to copy (--copy): H.264 unless `format` names HEVC; false with `problem`
// for a container or codec that copied pictures cannot go into.
bool describeCopy(const OutputFormat& format, ClipweaveLib::OutputDescription& description, std::string& problem);

// The description for `output` and `format`: the container from the name's extension (any
// other is an AVI); false with `problem` for a pairing the container cannot hold. `--compress` keeps its meaning for AVI.
bool describeOutput(const std::wstring& output, const OutputFormat& format, bool compress,
                    ClipweaveLib::OutputDescription& description, std::string& problem);
