// SPDX-License-Identifier: LGPL-2.1-or-later
// Arbitrary bytes as a media file: the platform's media detector, then the library's
// inspection of the same file. Either may refuse the file; neither may crash, hang or leak,
// and what they report must hold together.
#include <cmath>
#include <stdexcept>

#include <Clipweave/Clipweave.h>
#include <platform/des/media_det.h>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_input::require;
  const std::wstring name = fromUtf8(fuzz_input::writeFile("input", data, size).string());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    IMediaDetPtr detector;
    require(detector.CreateInstance(CLSID_MediaDet) == S_OK, "the detector is made");
    long streams = -1;
    if (SUCCEEDED(detector->put_Filename(_bstr_t(name.c_str()))) && SUCCEEDED(detector->get_OutputStreams(&streams))) {
      require(streams >= 0, "a stream count");
      for (long i = 0; i < streams; ++i) {
        require(SUCCEEDED(detector->put_CurrentStream(i)), "every reported stream can be chosen");
        GUID major;
        double seconds = -1, rate = -1;
        CMediaType type;
        detector->get_StreamType(&major);
        if (SUCCEEDED(detector->get_StreamLength(&seconds))) require(std::isfinite(seconds) && seconds >= 0, "a length");
        detector->get_FrameRate(&rate);
        if (SUCCEEDED(detector->get_StreamMediaType(&type)))
          require(type.cbFormat == 0 || type.pbFormat != nullptr, "a format block where one is announced");
      }
      require(FAILED(detector->put_CurrentStream(streams)), "no stream past the count");
    }
  }
  try {
    const ClipweaveLib::MediaFile file(ClipweaveLib::InputFile(name, 0, 0));
    for (const ClipweaveLib::StreamInformation& stream : file.getStreamsInformation())
      require(stream.length >= 0, "a stream length");
    file.getMaximumFPS();
    file.getMaximumVideoInformation();
  } catch (const std::runtime_error&) {
    // A refusal with the library error is what a broken file should get.
  }
  CoUninitialize();
  return 0;
}
