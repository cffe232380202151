// SPDX-License-Identifier: LGPL-2.1-or-later
// Prints what the library reports about each file as one JSON object per line.
#include <Clipweave/Clipweave.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints one line per file named on the command line, with its streams or the error met. For each
// argument, report opens the file as a MediaFile, appends an object per stream to the line and
// prints it at the end; errors it catches become a key of that line, so the next file still gets
// its turn. Strings pass through jsonString, which escapes quotes, backslashes and control
// characters and leaves other UTF-8 bytes as they are.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a signed char would make bytes from 0x80 negative and send them to the
  // control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void report(const std::wstring& name) {
  std::string line = "{\"file\": " + jsonString(toUtf8(name));
  try {
    const ClipweaveLib::MediaFile file(ClipweaveLib::InputFile(name, 0.0, 0.0));
    // Added only once the file has opened, so a file that fails to open has just its name and the
    // error.
    line += ", \"streams\": [";
    for (int i = 0; i < file.getStreamCount(); ++i) {
      const ClipweaveLib::StreamInformation s = file.getStreamInformation(i);
      char text[512];
      if (s.mediaType.majortype == MEDIATYPE_Video) {
        VIDEOINFOHEADER info;
        std::memcpy(&info, s.mediaType.pbFormat, sizeof info);
        std::snprintf(text, sizeof text,
                      "{\"type\": \"video\", \"length\": %lld, \"width\": %d, \"height\": %d, \"bitCount\": %d,"
                      " \"fps\": %d, \"avgTimePerFrame\": %lld, \"streamNumber\": %d}",
                      (long long)s.length, s.videoInformation.width, s.videoInformation.height,
                      s.videoInformation.bitCount, s.videoInformation.fps, (long long)info.AvgTimePerFrame,
                      file.getStreamNumber(i));
      } else {
        // A stream that is not video is taken as audio, its format block starting with a
        // WAVEFORMATEX.
        WAVEFORMATEX wave;
        std::memcpy(&wave, s.mediaType.pbFormat, sizeof wave);
        std::snprintf(text, sizeof text,
                      "{\"type\": \"audio\", \"length\": %lld, \"rate\": %u, \"channels\": %u, \"bits\": %u,"
                      " \"streamNumber\": %d}",
                      (long long)s.length, unsigned(wave.nSamplesPerSec), unsigned(wave.nChannels),
                      unsigned(wave.wBitsPerSample), file.getStreamNumber(i));
      }
      line += (i ? ", " : "") + std::string(text);
    }
    line += "]";
  } catch (const std::exception& error) {
    line += ", \"error\": " + jsonString(error.what());
  } catch (const _com_error& error) {
    char code[16];
    // E_POINTER, for example, prints as 80004003.
    std::snprintf(code, sizeof code, "%08x", unsigned(error.Error()));
    line += ", \"comError\": \"" + std::string(code) + "\"";
  }
  std::printf("%s}\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A failed start must not be balanced by CoUninitialize, hence the early return.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  for (int i = 1; i < argc; ++i) report(fromUtf8(argv[i]));
  CoUninitialize();
  return 0;
}
