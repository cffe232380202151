// clipweave: the command line front end.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <Clipweave/Clipweave.h>

namespace {

constexpr const char* kUsage =
    "usage: clipweave --inspect FILE...\n"
    "       clipweave --help | --version\n"
    "\n"
    "  --inspect   print the audio and video streams of each file\n"
    "  --help      print this text\n"
    "  --version   print the version\n";

std::string describe(const ClipweaveLib::StreamInformation& stream) {
  char text[160];
  const double seconds = double(stream.length) / 1e7;
  const CMediaType& type = stream.mediaType;
  if (type.majortype == MEDIATYPE_Video) {
    const ClipweaveLib::VideoInformation& v = stream.videoInformation;
    std::snprintf(text, sizeof text, "video %dx%d, %d-bit, %d fps, %.3f s", v.width, v.height, v.bitCount, v.fps,
                  seconds);
  } else if (type.majortype == MEDIATYPE_Audio && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    std::snprintf(text, sizeof text, "audio %u Hz, %u channels, %u-bit, %.3f s", unsigned(wave.nSamplesPerSec),
                  unsigned(wave.nChannels), unsigned(wave.wBitsPerSample), seconds);
  } else {
    std::snprintf(text, sizeof text, "other, %.3f s", seconds);
  }
  return text;
}

int inspect(const std::vector<std::wstring>& files) {
  for (const std::wstring& name : files) {
    const ClipweaveLib::MediaFile file(ClipweaveLib::InputFile(name, 0.0, 0.0));
    std::printf("%s\n", toUtf8(name).c_str());
    for (int i = 0; i < file.getStreamCount(); ++i)
      std::printf("  stream %d: %s\n", i, describe(file.getStreamInformation(i)).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("clipweave %s\n", CLIPWEAVE_VERSION);
    return 0;
  }
  if (args[0] != "--inspect" || args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::wstring> files;
  for (std::size_t i = 1; i < args.size(); ++i) files.push_back(fromUtf8(args[i]));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    return inspect(files);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clipweave: %s", error.what());
    return 1;
  } catch (const _com_error& error) {
    std::fprintf(stderr, "clipweave: %s\n", toUtf8(error.ErrorMessage()).c_str());
    return 1;
  }
}
