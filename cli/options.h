// The command line: what to combine, how, and into which file.
#pragma once
#include <string>
#include <vector>

#include <Clipweave/InputFile.h>

#include "overwrite.h"

inline constexpr const char* kUsage =
    "usage: clipweave -o OUT.avi [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "                 [--xml] [--compress] [-y | -n] [--debug-files DIR]\n"
    "       clipweave --preview [-s START] [-e END] FILE [[-s START] [-e END] FILE]...\n"
    "       clipweave --inspect FILE...\n"
    "       clipweave --help | --version\n"
    "\n"
    "Joins the files end to end into one AVI: uncompressed RGB video of the largest input\n"
    "picture and 44,100 Hz 16-bit stereo PCM.\n"
    "\n"
    "  -o OUT.avi   the output file\n"
    "  -s SECONDS   where the next file's use begins (default: its beginning)\n"
    "  -e SECONDS   where the next file's use ends (default: its end)\n"
    "  -y           replace an existing output without asking\n"
    "  -n           never replace an existing output\n"
    "               (with neither: ask on a terminal, refuse elsewhere)\n"
    "  --debug-files DIR\n"
    "               write the graph file and log file into DIR, and say where errors arose\n"
    "  --xml        print the timeline as XML first\n"
    "  --compress   compress: MPEG-4 video and Microsoft ADPCM sound\n"
    "  --preview    play the programme in a window, with sound, instead of writing it:\n"
    "               Space pauses and resumes, Escape or q stops\n"
    "  --inspect    print the audio and video streams of each file instead\n"
    "  --help       print this text\n"
    "  --version    print the version\n";

struct Options {
  std::wstring output;
  std::vector<ClipweaveLib::InputFile> files;
  bool showXml = false;
  bool compress = false;
  bool inspect = false;
  bool preview = false;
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
