// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <functional>

#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/media_det.h>

#include "test_media.h"

namespace {

// Checks what a media detector reports about a file: its streams in order, their formats and
// lengths, the frame rate, the stored name and the code a bad file fails with. Tests open files
// through openDetector, which returns the detector and passes out the result of put_Filename for
// the test to judge. Once a file is open, put_CurrentStream selects the stream that
// get_StreamLength and get_StreamMediaType describe, so it has to come first. The parameterised
// suite compares fixtures with tables of ExpectedStream, while other tests make or alter files in
// a scratch folder.
struct ExpectedStream {
  // Decides which group of fields below is compared; the other group is not read and keeps its
  // zeros.
  bool video;
  double seconds;
  int width = 0, height = 0, bits = 0;  // video
  REFERENCE_TIME timePerFrame = 0;
  int rate = 0, channels = 0;           // audio, 16-bit
};

struct DetectorCase {
  const char* file;
  std::vector<ExpectedStream> streams;
};

// The result of put_Filename goes out unchecked because some tests want a failure. GoogleTest's
// ASSERT macros need a function returning void, so the creation is checked with EXPECT.
IMediaDetPtr openDetector(const std::wstring& file, HRESULT& result) {
  IMediaDetPtr detector;
  EXPECT_EQ(detector.CreateInstance(CLSID_MediaDet), S_OK);
  result = detector->put_Filename(_bstr_t(file));
  return detector;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectorCase; without it a failing case is printed as raw bytes.
void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.file; }

class DetectorReports : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(DetectorReports, StreamsInOrderWithDecodedFormatsAndTrueLengths) {
  const DetectorCase& c = GetParam();
  HRESULT hr;
  IMediaDetPtr detector = openDetector(testing_media::wpath(c.file), hr);
  ASSERT_EQ(hr, S_OK);
  // No stream count can be -1, so a call that returned S_OK without writing the count would still
  // be caught.
  long count = -1;
  ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
  // Has to stop the test on a mismatch, since the loop uses the reported count to index the
  // expected streams.
  ASSERT_EQ(count, long(c.streams.size()));
  for (long i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const ExpectedStream& e = c.streams[std::size_t(i)];
    ASSERT_EQ(detector->put_CurrentStream(i), S_OK);
    double seconds = 0;
    ASSERT_EQ(detector->get_StreamLength(&seconds), S_OK);
    // Within a frame; encoded sound may carry up to two codec frames of padding.
    EXPECT_NEAR(seconds, e.seconds, e.video ? 0.04 : 0.05);
    // Declared inside the loop, so each stream fills a fresh type, whose format block is freed at
    // the end of the pass.
    CMediaType type;
    ASSERT_EQ(detector->get_StreamMediaType(&type), S_OK);
    if (e.video) {
      ASSERT_TRUE(type.majortype == MEDIATYPE_Video);
      // The format type and size must be right before pbFormat may be read as a VIDEOINFOHEADER,
      // hence ASSERT here and EXPECT for the values after the cast.
      ASSERT_TRUE(type.formattype == FORMAT_VideoInfo);
      ASSERT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER));
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      EXPECT_EQ(info->bmiHeader.biWidth, e.width);
      EXPECT_EQ(info->bmiHeader.biHeight, e.height);
      EXPECT_EQ(info->bmiHeader.biBitCount, e.bits);
      EXPECT_EQ(info->AvgTimePerFrame, e.timePerFrame);
      EXPECT_EQ(info->dwBitRate, 0u);
      EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB24);
    } else {
      ASSERT_TRUE(type.majortype == MEDIATYPE_Audio);
      ASSERT_TRUE(type.subtype == MEDIASUBTYPE_PCM);
      ASSERT_TRUE(type.formattype == FORMAT_WaveFormatEx);
      const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
      EXPECT_EQ(wave->nSamplesPerSec, DWORD(e.rate));
      EXPECT_EQ(wave->nChannels, e.channels);
      EXPECT_EQ(wave->wBitsPerSample, 16);
      // A block is one 16-bit sample for each channel: 4 bytes in stereo, 2 for the mono track of
      // two_audio.mkv.
      EXPECT_EQ(wave->nBlockAlign, 2 * e.channels);
    }
  }
}

// REFERENCE_TIME counts 100 ns units, so 400000 is 40 ms, one frame at 25 a second.
const ExpectedStream kVideo25(double seconds) { return {true, seconds, 160, 120, 24, 400000}; }
const ExpectedStream kAudio(double seconds, int rate = 44100, int channels = 2) {
  // Values are assigned by position: the four zeros fill width, height, bits and timePerFrame, so
  // that rate and channels land in their own fields.
  return {false, seconds, 0, 0, 0, 0, rate, channels};
}

// A frame of 1001/30000 s is 333666.67 units of 100 ns, held as 333667; one of 1001/24000 s is
// 417083.33, held as 417083.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DetectorReports,
    ::testing::Values(DetectorCase{"h264_aac.mp4", {kVideo25(5), kAudio(5)}},
                      DetectorCase{"vp9_opus.webm", {kVideo25(3), kAudio(3, 48000)}},
                      DetectorCase{"mjpeg_pcm.avi", {kVideo25(6), kAudio(6)}},
                      // MPEG-TS timestamps start at 1.4 s; the length is still the stream's own.
                      DetectorCase{"h264_aac.ts", {kVideo25(2), kAudio(2)}},
                      // The timecode track is not a stream of the programme.
                      DetectorCase{"mpeg4_mp3.mov", {kVideo25(2), kAudio(2)}},
                      DetectorCase{"two_audio.mkv", {kVideo25(2), kAudio(2), kAudio(2, 22050, 1)}},
                      DetectorCase{"tone.wav", {kAudio(2)}},
                      DetectorCase{"video_only.avi", {kVideo25(2)}},
                      // Rates of N × 1000/1001 keep their rounded frame duration.
                      DetectorCase{"ntsc_2997.mp4", {{true, 4.004, 160, 120, 24, 333667}, kAudio(4.004)}},
                      DetectorCase{"film_23976.mkv", {{true, 3.003, 160, 120, 24, 417083}, kAudio(3.003, 48000)}},
                      // Every third frame missing: 25 frames a second nominal, 16.78 on average.
                      DetectorCase{"dropped_frames.mp4", {kVideo25(5.96), kAudio(6)}}),
    [](const auto& info) {
      // GoogleTest wants unique test names of letters, digits and underscores. The extension is
      // kept, so h264_aac.mp4 and h264_aac.ts become h264_aac_mp4 and h264_aac_ts rather than
      // clashing.
      std::string name = info.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A variable rate is reported at the rate its timestamps lie on where the container knows one,
// a constant rate as it is.
TEST(Detector, FrameRateIsTheNominalRateOfAVariableRateStream) {
  TESTING_NEEDS("ffmpeg");
  const auto folder = testing_media::scratch("detector_rates");
  // Every other frame of 50 a second kept: the timestamps lie on a grid of 25.
  const std::string halved = (folder / "halved.mp4").string();
  // The filter keeps frames 0, 2, 4 and so on, 40 ms apart. The backslash stops the comma inside
  // mod() from ending the filter, and vfr stops ffmpeg from filling the gaps with repeated frames.
  ASSERT_TRUE(testing_media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=50:duration=2 -vf "
                                    "select='not(mod(n\\,2))' -fps_mode vfr -c:v libx264 -preset ultrafast " + halved));
  const std::pair<std::wstring, double> cases[] = {
      {testing_media::wpath("dropped_frames.mp4"), 25},
      {testing_media::wpath("ntsc_2997.mp4"), 30000.0 / 1001},
      {testing_media::wpath("film_23976.mkv"), 24000.0 / 1001},
      {testing_media::wpath("h264_aac.ts"), 25},
      {fromUtf8(halved), 25},
  };
  for (const auto& [file, rate] : cases) {
    HRESULT hr;
    IMediaDetPtr detector = openDetector(file, hr);
    ASSERT_EQ(hr, S_OK) << toUtf8(file);
    double reported = 0;
    ASSERT_EQ(detector->get_FrameRate(&reported), S_OK);
    // Tight enough to tell the exact fraction from a rounded one: 30000/1001 is 29.97002997, so
    // 29.97, or 10,000,000 / 333667, would miss by about 0.00003.
    EXPECT_NEAR(reported, rate, 1e-9) << toUtf8(file);
  }
}

TEST(Detector, SubtitleAndCoverArtStreamsAreNotReported) {
  TESTING_NEEDS("ffmpeg");
  const auto folder = testing_media::scratch("detector_extra_streams");
  testing_media::writeBytes(folder / "s.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  const std::string mkv = (folder / "subtitled.mkv").string(), mp3 = (folder / "cover.mp3").string();
  ASSERT_TRUE(testing_media::ffmpeg("-i " + testing_media::path("mjpeg_pcm.avi") + " -i " +
                                    (folder / "s.srt").string() + " -map 0 -map 1 -c copy " + mkv));
  // The single png frame is a video stream by type; the attached_pic disposition is what marks it
  // as cover art.
  ASSERT_TRUE(testing_media::ffmpeg("-i " + testing_media::path("tone.wav") +
                                    " -f lavfi -i color=red:s=32x32:d=1 -map 0 -map 1 -frames:v 1 -c:a libmp3lame"
                                    " -c:v png -disposition:v attached_pic " + mp3));
  // The mkv holds three streams, of which picture and sound count; the mp3 holds two, of which
  // only the sound does.
  for (const auto& [file, expected] : {std::pair{mkv, 2L}, std::pair{mp3, 1L}}) {
    HRESULT hr;
    IMediaDetPtr detector = openDetector(fromUtf8(file), hr);
    ASSERT_EQ(hr, S_OK) << file;
    long count = -1;
    ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
    EXPECT_EQ(count, expected) << file;
  }
}

TEST(Detector, BadFilesFailWithCodesThatSayWhy) {
  const auto folder = testing_media::scratch("detector_bad_files");
  testing_media::writeBytes(folder / "empty.mp4", "");
  std::string noise(64 * 1024, '\0');
  unsigned state = 12345;
  // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps by definition, and
  // the shift takes higher bits because the low bits of such a generator repeat after short
  // periods.
  for (char& ch : noise) ch = char((state = state * 1103515245 + 12345) >> 16);
  testing_media::writeBytes(folder / "noise.avi", noise);
  // An MP4 keeps its index at the end: cut in half, it cannot be read.
  std::ifstream whole(testing_media::path("h264_aac.mp4"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(whole)), {});
  testing_media::writeBytes(folder / "truncated.mp4", bytes.substr(0, bytes.size() / 2));
  std::ifstream avi(testing_media::path("mjpeg_pcm.avi"), std::ios::binary);
  std::string aviBytes((std::istreambuf_iterator<char>(avi)), {});
  // Enough of the start remains for the file to be known as an AVI, so the expected code is an
  // invalid format, not the unknown type that noise gives.
  testing_media::writeBytes(folder / "header_only.avi", aviBytes.substr(0, 300));

  const std::pair<std::string, HRESULT> cases[] = {
      {(folder / "missing.mp4").string(), HRESULT_FILE_NOT_FOUND},
      {(folder / "no_folder" / "x.mp4").string(), HRESULT_FILE_NOT_FOUND},
      {(folder / "empty.mp4").string(), VFW_E_FILE_TOO_SHORT},
      {(folder / "noise.avi").string(), VFW_E_UNKNOWN_FILE_TYPE},
      {(folder / "truncated.mp4").string(), VFW_E_INVALID_FILE_FORMAT},
      {(folder / "header_only.avi").string(), VFW_E_INVALID_FILE_FORMAT},
      {folder.string(), HRESULT_DIRECTORY},
  };
  for (const auto& [file, expected] : cases) {
    HRESULT hr;
    IMediaDetPtr detector = openDetector(fromUtf8(file), hr);
    EXPECT_EQ(hr, expected) << file;
    wchar_t text[160];
    // The function returns the length of the text it wrote, so zero would mean a code that cannot
    // be explained to a user.
    EXPECT_GT(AMGetErrorTextW(hr, text, 160), 0u) << file;
    long count = 0;
    // After a failed open the count itself must fail, so that a bad file cannot pass for one with
    // no streams.
    EXPECT_TRUE(FAILED(detector->get_OutputStreams(&count))) << file;
  }
}

TEST(Detector, FileNamesReachTheFileSystemUnchanged) {
  const auto folder = testing_media::scratch("detector_names");
  // The bytes FF and FE never occur in UTF-8, so that name survives only if the conversion to wide
  // characters and back loses nothing.
  const std::string names[] = {"with blanks.wav", "quote's \"double\".wav", "caf\xC3\xA9 \xE2\x82\xAC.wav",
                               "not utf8 \xFF\xFE.wav", "-leading dash.wav", "colon:name.wav"};
  for (const std::string& name : names) {
    std::filesystem::copy_file(testing_media::path("tone.wav"), folder / name);
    HRESULT hr;
    IMediaDetPtr detector = openDetector(fromUtf8((folder / name).string()), hr);
    EXPECT_EQ(hr, S_OK) << name;
    _bstr_t back;
    ASSERT_EQ(detector->get_Filename(back.GetAddress()), S_OK);
    EXPECT_EQ(toUtf8(back.str()), (folder / name).string());
  }
}

TEST(Detector, StreamIndexOutOfRangeIsRefused) {
  HRESULT hr;
  IMediaDetPtr detector = openDetector(testing_media::wpath("tone.wav"), hr);
  ASSERT_EQ(hr, S_OK);
  // The file has one stream, so 0 is the only valid index; 1 is the first past the end.
  EXPECT_EQ(detector->put_CurrentStream(1), E_INVALIDARG);
  EXPECT_EQ(detector->put_CurrentStream(-1), E_INVALIDARG);
}

}  // namespace

namespace {

TEST(Detector, EachStreamHasItsOwnLengthWhereTheContainerGivesNone) {
  TESTING_NEEDS("ffmpeg");
  // AVI gives PCM no duration, only a sample count; Matroska keeps lengths in tags.
  const auto folder = testing_media::scratch("detector_own_lengths");
  for (const char* name : {"longer_audio.avi", "longer_audio.mkv"}) {
    const std::string file = (folder / name).string();
    ASSERT_TRUE(testing_media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=44100:duration=3 -c:v mjpeg -c:a pcm_s16le " + file));
    HRESULT hr;
    IMediaDetPtr detector = openDetector(fromUtf8(file), hr);
    ASSERT_EQ(hr, S_OK);
    double seconds[2] = {};
    for (long i = 0; i < 2; ++i) {
      ASSERT_EQ(detector->put_CurrentStream(i), S_OK);
      ASSERT_EQ(detector->get_StreamLength(&seconds[i]), S_OK);
    }
    // The sound runs a second longer than the picture, so one length reported for the whole file
    // would miss one of the two by far more than the tolerance.
    EXPECT_NEAR(seconds[0], 2.0, 0.04) << name;
    EXPECT_NEAR(seconds[1], 3.0, 0.04) << name;
  }
}

}  // namespace

namespace {

// A job inspects each file several times; what was learnt of one is given again only while
// the file is the same.
TEST(Detector, AFileChangedSinceItWasInspectedIsInspectedAgain) {
  const auto folder = testing_media::scratch("detector_changed");
  const auto file = folder / "changing.mp4";
  // Opens a new detector on each call, so anything remembered between calls lies outside the
  // detector. The count stays -1 when the file cannot be opened, as the last case expects.
  const auto streams = [&](HRESULT& hr) {
    long count = -1;
    IMediaDetPtr detector = openDetector(fromUtf8(file.string()), hr);
    if (SUCCEEDED(hr)) detector->get_OutputStreams(&count);
    return count;
  };
  // The order matters, as each change works on the file the one before it left: the mp4 becomes a
  // wav under the same name, then an mp4 again, which is then cut in half.
  const struct {
    const char* what;
    std::function<void()> change;
    HRESULT result;
    long streams;
  } cases[] = {
      {"written over in place",
       [&] {
         std::filesystem::copy_file(testing_media::path("tone.wav"), file, std::filesystem::copy_options::overwrite_existing);
       },
       S_OK, 1},
      {"replaced by a rename",
       [&] {
         std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), folder / "new.mp4");
         std::filesystem::rename(folder / "new.mp4", file);
       },
       S_OK, 2},
      {"cut short", [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); },
       VFW_E_INVALID_FILE_FORMAT, -1},
  };
  std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), file);
  HRESULT hr;
  ASSERT_EQ(streams(hr), 2);
  // The file is untouched since the line above, so a remembered answer must equal a fresh one.
  ASSERT_EQ(streams(hr), 2) << "asked again";
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(streams(hr), c.streams) << c.what;
    // Must follow the check above, whose call to streams sets hr.
    EXPECT_EQ(hr, c.result) << c.what;
  }
}

}  // namespace
