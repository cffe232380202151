// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Clipweave/Clipweave.h>

#include "time_syntax.h"

// Turns the command line into an Options and prints the stream list for --inspect. Parsing is one
// pass from left to right: times from -s and -e wait in local variables until a file name takes
// them, so their place among the files matters. Checks across options follow the pass.
// describeOutput then builds the description from the output's name, and describeCopy amends it,
// so the two must keep that order. inspect opens each input, has describe word each stream, and
// adds describePicture's text for video.
ParseResult parseOptions(int argc, char** argv, Options& options, std::string& problem) {
  double start = 0, end = 0;
  bool pendingTimes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i onto the value, so the loop's own step then passes it. The value may begin with a
    // dash, which lets "-progress -" work. Null means the arguments ran out, with the problem
    // already set.
    const auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        problem = arg + " needs " + what;
        return nullptr;
      }
      return argv[++i];
    };
    // Returns at once: later arguments go unread, but a mistake before this one has already been
    // reported.
    if (arg == "--help" || arg == "-h") return ParseResult::Help;
    if (arg == "--version") return ParseResult::Version;
    if (arg == "--xml") {
      options.showXml = true;
    } else if (arg == "--compress") {
      options.compress = true;
    } else if (arg == "--copy") {
      options.copy = true;
    } else if (arg == "--inspect") {
      options.inspect = true;
    } else if (arg == "--preview") {
      options.preview = true;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "-progress") {
      const char* target = value("a file name or -");
      if (target == nullptr) return ParseResult::Bad;
      options.progress = target;
    } else if (const int used = parseOutputFormatOption(argc, argv, i, options.format, problem); used != 0) {
      // A result of 1 needs nothing more, since the helper has already moved i onto the value it
      // read. A negative one comes with its problem set.
      if (used < 0) return ParseResult::Bad;
    } else if (arg == "-y" || arg == "-n") {
      // The last one given wins: "-y -n" leaves Never.
      options.overwrite = arg == "-y" ? Overwrite::Always : Overwrite::Never;
    } else if (arg == "--debug-files") {
      const char* folder = value("a folder");
      if (folder == nullptr) return ParseResult::Bad;
      options.debugFolder = folder;
    } else if (arg == "-o") {
      const char* name = value("a file name");
      if (name == nullptr) return ParseResult::Bad;
      if (!options.output.empty()) {
        problem = "one output only: -o is given twice";
        return ParseResult::Bad;
      }
      options.output = fromUtf8(name);
    } else if (arg == "-s" || arg == "-e") {
      const char* text = value("a time");
      if (text == nullptr) return ParseResult::Bad;
      // The time counts microseconds, and the division below makes seconds: 1:30 is 90,000,000
      // here and is kept as 90.0.
      const std::optional<std::int64_t> time = parseTime(text);
      if (!time) {
        problem = "not a time: " + std::string(text) + " (give [-][HH:]MM:SS[.m...] or seconds)";
        return ParseResult::Bad;
      }
      if (*time < 0) {
        problem = arg + " takes no negative time: " + std::string(text);
        return ParseResult::Bad;
      }
      (arg == "-s" ? start : end) = double(*time) / 1e6;
      // A flag of its own, because "-s 0" leaves start looking as if nothing had been given.
      pendingTimes = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      // A lone "-" does not come here: it is one character long and is taken as a file name.
      problem = "unknown option " + arg;
      return ParseResult::Bad;
    } else {
      if (arg == "--") {
        // "--" covers just the argument after it: in "-- -a.avi -q" the file is "-a.avi" and -q is
        // still an option. With nothing after it, the loop ends.
        if (++i >= argc) break;
      }
      // An end of 0 stands for none, so it is not compared. "-s 10 -e 5" and "-s 4 -e 4" are both
      // refused.
      if (end > 0 && end <= start) {
        problem = "the end of " + std::string(argv[i]) + " is not after its start";
        return ParseResult::Bad;
      }
      options.files.emplace_back(fromUtf8(argv[i]), start, end);
      // Times serve one file: "-s 5 a.mp4 b.mp4" cuts a.mp4 and uses b.mp4 from its beginning.
      start = end = 0;
      pendingTimes = false;
    }
  }
  // Catches times after the last file, as in "a.mp4 -s 5", which would otherwise be dropped
  // without a word.
  if (pendingTimes) {
    problem = "-s and -e apply to the file that follows them";
    return ParseResult::Bad;
  }
  // Bad with no message set here, which the header allows for.
  if (options.files.empty()) return ParseResult::Bad;
  if (options.preview && !options.output.empty()) {
    problem = "--preview plays in a window: it writes no file, so give no -o";
    return ParseResult::Bad;
  }
  if (!options.inspect && !options.preview && options.output.empty()) {
    problem = "no output file: give -o OUT.avi";
    return ParseResult::Bad;
  }
  if (!options.output.empty() && !describeOutput(options.output, options.format, options.compress, options.description, problem))
    return ParseResult::Bad;
  if (options.copy && !describeCopy(options.format, options.description, problem)) return ParseResult::Bad;
  return ParseResult::Ok;
}

namespace {

std::string describe(const ClipweaveLib::StreamInformation& stream) {
  char text[160];
  // Lengths are in units of 100 ns: 15,000,000 prints as 1.500 s.
  const double seconds = double(stream.length) / 1e7;
  const CMediaType& type = stream.mediaType;
  if (type.majortype == MEDIATYPE_Video) {
    const ClipweaveLib::VideoInformation& v = stream.videoInformation;
    char rate[32];
    // A positive result is a numerator over 1001: 30000 prints as 29.97. Otherwise the
    // whole-number rate is printed.
    if (const std::int64_t fractional = fractionalRateNumerator(v.timePerFrame); fractional > 0)
      std::snprintf(rate, sizeof rate, "%.2f", double(fractional) / 1001);
    else
      std::snprintf(rate, sizeof rate, "%d", v.fps);
    std::snprintf(text, sizeof text, "video %dx%d, %d-bit, %s fps, %.3f s", v.width, v.height, v.bitCount, rate,
                  seconds);
  } else if (type.majortype == MEDIATYPE_Audio && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    // Copied out because the format block is a plain byte pointer with no promise of alignment.
    // The size test above keeps the copy inside the block; audio with a shorter block is listed as
    // "other".
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    std::snprintf(text, sizeof text, "audio %u Hz, %u channels, %u-bit, %.3f s", unsigned(wave.nSamplesPerSec),
                  unsigned(wave.nChannels), unsigned(wave.wBitsPerSample), seconds);
  } else {
    std::snprintf(text, sizeof text, "other, %.3f s", seconds);
  }
  return text;
}

// How stream `index`'s pictures are shown: ", rotated 90°, pixel aspect 64:45, BT.709 limited".
std::string describePicture(const std::wstring& file, long index) {
  // A failure up to the picture interface gives an empty text, so the stream's line simply lacks
  // these details. After that, each property is left out on its own if it cannot be read.
  IMediaDetPtr detector;
  if (FAILED(detector.CreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL)) ||
      FAILED(detector->put_Filename(_bstr_t(file))) || FAILED(detector->put_CurrentStream(index)))
    return {};
  IMediaDetPicturePtr picture;
  if (FAILED(detector.QueryInterface(IID_IMediaDetPicture, picture))) return {};
  std::string text;
  long degrees = 0, x = 1, y = 1;
  BOOL mirrored = FALSE;
  if (SUCCEEDED(picture->get_Rotation(&degrees, &mirrored)) && (degrees != 0 || mirrored))
    text += ", rotated " + std::to_string(degrees) + "\u00b0" + (mirrored ? " and mirrored" : "");
  if (SUCCEEDED(picture->get_PixelAspect(&x, &y)) && x != y)
    text += ", pixel aspect " + std::to_string(x) + ":" + std::to_string(y);
  BSTR colour = nullptr;
  if (SUCCEEDED(picture->get_Colour(&colour)) && colour != nullptr) {
    // A BSTR carries its own length, and the caller must free one it was handed.
    text += ", " + toUtf8(std::wstring(colour, SysStringLen(colour)));
    SysFreeString(colour);
  }
  return text;
}

}  // namespace

int inspect(const std::vector<ClipweaveLib::InputFile>& files) {
  for (const ClipweaveLib::InputFile& input : files) {
    // Opened before the name is printed, so a file whose opening throws gets no heading, while the
    // files before it are already listed.
    const ClipweaveLib::MediaFile file(input);
    std::printf("%s\n", toUtf8(input.filename).c_str());
    for (int i = 0; i < file.getStreamCount(); ++i) {
      const ClipweaveLib::StreamInformation stream = file.getStreamInformation(i);
      std::string text = describe(stream);
      // The same i picks the stream in MediaFile and in the detector, so both must number streams
      // alike.
      if (stream.mediaType.majortype == MEDIATYPE_Video) text += describePicture(input.filename, i);
      std::printf("  stream %d: %s\n", i, text.c_str());
    }
  }
  return 0;
}
