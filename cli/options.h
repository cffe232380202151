// The command line: what to combine, how, and into which file.
#pragma once
#include <string>
#include <vector>

#include <Clipweave/InputFile.h>

inline constexpr const char* kUsage =
    "usage: clipweave -o OUT.avi [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "                 [--xml] [--compress] [-q] [-progress FILE|-]\n"
    "       clipweave --preview [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "       clipweave --inspect FILE...\n"
    "       clipweave --help | --version\n"
    "\n"
    "Joins the files end to end into one AVI: uncompressed RGB video of the largest input\n"
    "picture and 44,100 Hz 16-bit stereo PCM.\n"
    "\n"
    "  -o OUT.avi   the output file\n"
    "  -s TIME      where the next file's use begins (default: its beginning)\n"
    "  -e TIME      where the next file's use ends (default: its end; an end past the\n"
    "               file's length is its end)\n"
    "  --xml        print the timeline as XML first\n"
    "  --compress   compress: MPEG-4 video and Microsoft ADPCM sound\n"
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
    "are the same.\n";

struct Options {
  std::wstring output;
  std::vector<ClipweaveLib::InputFile> files;
  bool showXml = false;
  bool compress = false;
  bool inspect = false;
  bool preview = false;
  bool quiet = false;    // -q
  std::string progress;  // -progress: a file name, "-" for standard output, empty for none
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
