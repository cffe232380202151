// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: what to combine, how, and into which file.
#pragma once
#include <string>
#include <vector>

#include <Clipweave/InputFile.h>

#include "output_format.h"
#include "overwrite.h"

inline constexpr const char* kUsage =
    "usage: clipweave -o OUT [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "                 [--xml] [--compress] [--copy] [-c:v CODEC] [-c:a CODEC] [-crf N] [-preset P]\n"
    "                 [-b:v RATE] [-b:a RATE] [-y | -n] [-q] [-progress FILE|-]\n"
    "                 [--debug-files DIR]\n"
    "       clipweave --preview [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "       clipweave --inspect FILE...\n"
    "       clipweave --help | --version\n"
    "\n"
    "Joins the files end to end into one file at the largest input picture's size, with\n"
    "44,100 Hz stereo sound; an AVI holds uncompressed RGB and 16-bit PCM.\n"
    "\n"
    "  -o OUT       the output file: .avi, .mp4, .m4v, .mov, .mkv or .webm\n"
    "  -s TIME      where the next file's use begins (default: its beginning)\n"
    "  -e TIME      where the next file's use ends (default: its end; an end past the\n"
    "               file's length is its end)\n"
    "  -y           replace an existing output without asking\n"
    "  -n           never replace an existing output\n"
    "               (with neither: ask on a terminal, refuse elsewhere)\n"
    "  --debug-files DIR\n"
    "               write the graph file and log file into DIR, and say where errors arose\n"
    "  --xml        print the timeline as XML first\n"
    "  --compress   compress an AVI: MPEG-4 video and Microsoft ADPCM sound\n"
    "  --copy       copy H.264 or HEVC pictures into an MP4, MOV or MKV as they are, coding\n"
    "               again only those around each cut (and clips that cannot be copied)\n"
    "  -c:v CODEC   h264, hevc, av1, vp9, mpeg4 or rawvideo (default: by container)\n"
    "  -c:a CODEC   aac, opus, pcm or adpcm (default: by container)\n"
    "  -crf N, -preset NAME, -b:v RATE, -b:a RATE\n"
    "               the coder's quality, speed and bit rates, as ffmpeg spells them\n"
    "  --preview    play the programme in a window, with sound, instead of writing it:\n"
    "               Space pauses and resumes, Escape or q stops\n"
    "  --inspect    print the audio and video streams of each file instead\n"
    "  -q           quiet: no progress line and no notes, only errors\n"
    "  -progress FILE|-\n"
    "               write key=value progress blocks to FILE or standard output\n"
    "  --help       print this text\n"
    "  --version    print the version\n"
    "\n"
    "TIME is [-][HH:]MM:SS[.m...] or seconds, as ffmpeg takes it: 90, 1:30 and 00:01:30.0\n"
    "are the same.\n"
    "\n"
    "Examples:\n"
    "  clipweave -o trip.mp4 a.mp4 b.mov                       H.264 + AAC, ready to share\n"
    "  clipweave -o trip.mp4 -crf 23 -preset fast a.mp4 b.mov  smaller, sooner\n"
    "  clipweave -o trip.webm a.mp4 b.mov                      VP9 + Opus, for the web\n"
    "  clipweave -o trip.mkv -c:v hevc -c:a opus a.mp4 b.mov   also av1, vp9, mpeg4, rawvideo\n"
    "  clipweave -o trip.mp4 --copy -s 4 a.mp4 b.mp4           no loss, at copying speed\n"
    "  clipweave -o cut.avi -s 1:05 -e 1:30 a.mp4              uncompressed AVI of a cut\n";

struct Options {
  std::wstring output;
  std::vector<ClipweaveLib::InputFile> files;
  bool showXml = false;
  bool compress = false;
  bool copy = false;  // --copy: the pictures copied where a cut allows
  bool inspect = false;
  bool preview = false;
  bool quiet = false;    // -q
  std::string progress;  // -progress: a file name, "-" for standard output, empty for none
  // The output's format; settled from the output's name once all options are read.
  OutputFormat format;
  ClipweaveLib::OutputDescription description;
  Overwrite overwrite = Overwrite::Ask;
  std::string debugFolder;  // empty: no diagnostic files
};

enum class ParseResult { Ok, Help, Version, Bad };

// Refused before anything is written or shown: a programme of no length would make an AVI
// without a picture and report success.
inline constexpr const char* kNothingToJoin =
    "nothing to join: the files have no length (empty, or a length that cannot be read)\n";

// Fills `options` from the arguments; on Bad, `problem` says what is wrong (or is empty).
ParseResult parseOptions(int argc, char** argv, Options& options, std::string& problem);

// Prints the streams of each file; the library error propagates.
int inspect(const std::vector<ClipweaveLib::InputFile>& files);
