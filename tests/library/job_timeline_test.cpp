// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <Clipweave/Clipweave.h>
#include <platform/des/xml2dex.h>

#include "library/raised.h"
#include "library/stub_media_detector.h"
#include "library/stub_timeline.h"
#include "picture_depths.h"
#include "test_media.h"
#include "timeline_xml.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
using ClipweaveLib::MediaFile;

// One second in the timeline's units of 100 ns.
constexpr std::int64_t kSecond = 10'000'000;

// With the defaults of 0 and 0 the whole file is taken.
InputFile input(const std::string& name, double start = 0, double end = 0) {
  return InputFile(testing_media::wpath(name), start, end);
}
// Asks the file itself for its longest stream, so that the expected sums don't rest on lengths
// written down here.
std::int64_t lengthOf(const std::string& name) { return MediaFile(input(name)).getMaximumStreamLength(); }

using testing_media::madeWithFfmpeg;

// A picture shorter than its sound.
std::string audioLongerThanVideo() {
  // 2 s of pictures and 3 s of sound, so a length taken from the wrong stream is off by a whole
  // second.
  return madeWithFfmpeg("longer_audio.mov", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                                            "sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:v mjpeg "
                                            "-c:a pcm_s16le");
}
// Sound before pictures: the kinds of stream of h264_aac.mp4 the other way round.
std::string audioFirst() {
  // The streams are copied, not encoded again, and only their order changes; a refusal of this
  // file can't come from another format.
  return madeWithFfmpeg("audio_first.mkv", "-i " + testing_media::path("h264_aac.mp4") + " -map 0:a -map 0:v -c copy");
}
// A planar YUV picture.
std::string planarYuv() {
  // yuv420p stores 12 bits a pixel, the depth that EveryRefusalGivesItsMessage expects to be
  // refused.
  return madeWithFfmpeg("yuv.avi", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v rawvideo -pix_fmt yuv420p");
}
// Pictures of another size, sound at the MP4's own rate.
std::string largerPicture() {
  return madeWithFfmpeg("larger.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:v libx264 "
                                      "-preset ultrafast -c:a aac");
}

// Uncompressed pictures of `size` stored as `pixels`, a fifth of a second.
std::string uncompressed(const std::string& size, const std::string& pixels) {
  // Pixel format and size are both part of the file name, so that different pictures don't share a
  // file. 0.2 s at 25 frames a second is 5 frames.
  return madeWithFfmpeg(pixels + "_" + size + ".avi", "-f lavfi -i testsrc=size=" + size +
                                                          ":rate=25:duration=0.2 -c:v rawvideo -pix_fmt " + pixels);
}

// An XML writer that writes nothing.
class FailingXmlWriter final : public CUnknown, public IXml2Dex {
 public:
  FailingXmlWriter() : CUnknown(L"failing XML writer", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Answers IXml2Dex and leaves IUnknown to the base class, so the object is created normally
    // and the failure comes from WriteXML, not from a missing interface.
    if (iid == IID_IXml2Dex) return GetInterface(static_cast<IXml2Dex*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP WriteXML(IUnknown*, BSTR* xml) override {
    // The out string is set to null even on failure, so the caller has no stray pointer to free.
    if (xml != nullptr) *xml = nullptr;
    return VFW_E_WRONG_STATE;
  }
  STDMETHODIMP WriteGrfFile(IUnknown*, BSTR) override { return VFW_E_WRONG_STATE; }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A line break at the very end adds no empty line, and an empty text gives no lines at all,
  // hence the tests' checks on the number of lines before they index.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Each file adds end minus start: 2.5 s and 3 s make 5.5 s, or 55,000,000 units. An end of 0 or
// less means the end of the file, but an end past it is not cut down: 0 to 100 counts as 100 s.
// Seconds are cut to whole units, not rounded: 0.00000001 s is 0.1 unit and becomes 0,
// 0.3333333333 s becomes 3,333,333.
TEST(JobTimeline, DurationIsTheSumOfTheTrimmedFiles) {
  TESTING_NEEDS("ffmpeg");
  const std::string longer = audioLongerThanVideo();
  const std::int64_t mp4 = lengthOf("h264_aac.mp4"), avi = lengthOf("mjpeg_pcm.avi"), ts = lengthOf("h264_aac.ts");
  struct Case {
    const char* what;
    std::vector<InputFile> files;
    std::int64_t duration;
  } cases[] = {
      {"trimmed", {input("h264_aac.mp4", 2, 4.5), input("mjpeg_pcm.avi", 1, 4)}, 55 * kSecond / 10},
      {"whole files", {input("h264_aac.mp4"), input("mjpeg_pcm.avi"), input("h264_aac.ts")}, mp4 + avi + ts},
      {"start and end of -1", {input("h264_aac.mp4", -1, -1)}, mp4},
      {"open ends", {input("h264_aac.mp4", 1.5, 0), input("mjpeg_pcm.avi", 0, 2.25)}, mp4 - 15 * kSecond / 10 + 22'500'000},
      {"end beyond the file", {input("h264_aac.mp4", 0, 100)}, 100 * kSecond},
      {"seconds truncated", {input("mjpeg_pcm.avi", 0.00000001, 0.3333333333)}, 3'333'333},
      {"audio longer than video", {InputFile(fromUtf8(longer), 0, 0)}, MediaFile(InputFile(fromUtf8(longer), 0, 0)).getMaximumStreamLength()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clipweave job;
    job.initialize(c.files);
    EXPECT_TRUE(job.initialized());
    EXPECT_EQ(job.getTimelineDuration(), c.duration);
  }
  // Pins the last row to the 3 s of its sound. The row's own expected value comes from
  // getMaximumStreamLength, so by itself it wouldn't show which stream was measured.
  EXPECT_NEAR(double(cases[6].duration), 3.0 * kSecond, 0.05 * kSecond);
}

// Every group holds every file once, in order, at the same slots.
TEST(JobTimeline, OneGroupPerStreamOfTheFirstFileEachNamingEveryFileOnce) {
  TESTING_NEEDS("ffmpeg");
  const std::string longer = audioLongerThanVideo();
  const std::int64_t length = MediaFile(InputFile(fromUtf8(longer), 0, 0)).getMaximumStreamLength();
  const std::int64_t mkv = lengthOf("two_audio.mkv");
  // Stops are running totals: 7 - 2 = 5 s, then 5 + 3 = 8 s. For the second row the first file
  // ends at mkv and the second adds mkv less its first second, giving 2 * mkv - kSecond. Stream
  // numbers count within a kind, so the two audio groups use 0 and 1 although a video stream comes
  // first.
  struct Case {
    const char* what;
    std::vector<InputFile> files;
    std::vector<std::string> groups;   // major type of each group, in order
    std::vector<std::string> streams;  // stream number of each group's sources
    std::vector<std::int64_t> stops;   // timeline stops of the sources in every group
  } cases[] = {
      {"video then audio", {input("h264_aac.mp4", 2, 7), input("mjpeg_pcm.avi", 0, 3)}, {"video", "audio"}, {"0", "0"},
       {5 * kSecond, 8 * kSecond}},
      {"two audio streams of different formats", {input("two_audio.mkv"), input("two_audio.mkv", 1, 0)},
       {"video", "audio", "audio"}, {"0", "0", "1"}, {mkv, 2 * mkv - kSecond}},
      {"audio longer than video", {InputFile(fromUtf8(longer), 0, 0)}, {"video", "audio"}, {"0", "0"}, {length}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clipweave job;
    job.initialize(c.files);
    const std::vector<std::string> lines = linesOf(timeline_xml::read(job.getXML(), "job_groups"));
    ASSERT_FALSE(lines.empty());
    // The timeline must end where its last source stops, at the 25 frames a second of the first
    // file.
    EXPECT_EQ(lines[0], "timeline " + std::to_string(c.stops.back()) + " 25");
    std::vector<std::string> groups;
    std::map<std::string, std::vector<std::string>> sources;  // by group index
    for (const std::string& line : lines) {
      // Both kinds of line start with the kind and the index of the group; what follows depends on
      // the kind. Splitting at spaces works for the file name as well, because it is written in
      // hex.
      std::istringstream words(line);
      std::string kind, index, major, track, start, stop, mediaStart, mediaStop, stream, name;
      words >> kind >> index;
      if (kind == "group") {
        words >> major;
        groups.push_back(major);
      } else if (kind == "source") {
        words >> track >> start >> stop >> mediaStart >> mediaStop >> stream >> name;
        EXPECT_EQ(stream, c.streams[std::stoul(index)]);
        // Stop and name are kept together in the order of the lines, so the comparison below
        // checks order, slot and file in one go.
        sources[index].push_back(stop + " " + name);
      }
    }
    EXPECT_EQ(groups, c.groups);
    // One entry for each group expected: a group that got no source at all would be missing from
    // the map.
    ASSERT_EQ(sources.size(), c.groups.size());
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < c.files.size(); ++k)
      expected.push_back(std::to_string(c.stops[k]) + " " + timeline_xml::hex(toUtf8(c.files[k].filename)));
    for (const auto& [group, placed] : sources) EXPECT_EQ(placed, expected) << "group " << group;
  }
}

// Every field of both group types, for each picture depth the video group can have; rows
// are padded to 4 bytes.
TEST(JobTimeline, GroupTypesAreUncompressedRgbOfTheLargestPictureAndCdAudio) {
  TESTING_NEEDS("ffmpeg");
  for (const picture_depths::Depth& depth : picture_depths::depths()) {
    SCOPED_TRACE(depth.name);
    const std::string file = picture_depths::file(depth);
    ASSERT_FALSE(file.empty());
    Clipweave job;
    job.initialize({InputFile(fromUtf8(file), 0, 1)});
    const std::string xml = timeline_xml::read(job.getXML(), "job_types");
    const std::string w = std::to_string(depth.width), size = std::to_string(depth.imageSize);
    // 400000 units of 100 ns are 1 / 25 s. A format length of 88 is a VIDEOINFOHEADER: 48 bytes
    // ahead of a BITMAPINFOHEADER of 40. Source and target are both the full picture, so nothing
    // is cropped or scaled.
    EXPECT_NE(xml.find("group 0 video 25 false 1\nmediatype 0 avgtimeperframe=400000 bitcount=" +
                       std::to_string(depth.bitCount) + " compression=0 fixedsizesamples=true formatlength=88 " +
                       "height=120 imagesize=" + size + " planes=1 samplesize=" + size + " source=0,0," + w +
                       ",120 subtype=" + toUtf8(guidToString(*depth.subtype)) + " target=0,0," + w +
                       ",120 temporalcompression=false width=" + w + "\n"),
              std::string::npos)
        << xml;
    // 2 channels of 16 bits make a block of 4 bytes, and 44100 blocks a second make 176400 bytes.
    // The format length of 18 is a WAVEFORMATEX with nothing after it.
    EXPECT_NE(xml.find("group 1 audio 25 false 1\nmediatype 1 avgbytespersec=176400 bitspersample=16 blockalign=4 "
                       "channels=2 fixedsizesamples=false formatlength=18 formattag=1 samplesize=1 "
                       "samplespersec=44100 subtype=" +
                       toUtf8(guidToString(MEDIASUBTYPE_PCM)) + " temporalcompression=false\n"),
              std::string::npos)
        << xml;
    // In order: group 1, track 0, timeline 0 to 1 s, media 0 to 1 s, stream 0. The sound is placed
    // at the same slot as the pictures.
    EXPECT_NE(xml.find("source 1 0 0 10000000 0 10000000 0 "), std::string::npos) << xml;
  }
}

// A rate of N × 1000/1001 is kept exact: the group's frame duration is the source's, and the
// timeline and its groups run at 29.97..., not 29 frames a second.
TEST(JobTimeline, AFractionalRateIsTheSourcesOwn) {
  // The rate is 30000 / 1001 = 29.97002997... and a frame lasts 10,000,000 * 1001 / 30000 =
  // 333,666.67 units, stored as 333667. In binary 4.004 s falls just short of 40,040,000 units, so
  // cutting it gives 40,039,999.
  Clipweave job;
  job.initialize({input("ntsc_2997.mp4", 0, 4.004)});
  const std::vector<std::string> lines = linesOf(timeline_xml::read(job.getXML(), "job_ntsc"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "timeline 40039999 29.97002997002997");  // 4.004 s, truncated
  EXPECT_EQ(lines[1], "group 0 video 29.97002997002997 false 1");
  // The 35 characters reach up to and including the space after 333667, so a longer number
  // wouldn't match.
  EXPECT_EQ(lines[2].substr(0, 35), "mediatype 0 avgtimeperframe=333667 ") << lines[2];
}

// By default every later file must have the first file's stream formats; accepting other
// formats, only its kinds of stream in its order, and the groups convert.
TEST(JobTimeline, LaterFilesOfOtherFormatsOnlyWhenAccepted) {
  TESTING_NEEDS("ffmpeg");
  const InputFile larger(fromUtf8(largerPicture()), 0, 0);
  // sameFormats says whether the files pass without acceptOtherFormats. It concerns the decoded
  // streams: files of different codecs pass together in the first row, while size, sound rate,
  // frame rate or depth alone are enough for a refusal.
  struct Case {
    const char* what;
    std::vector<InputFile> files;
    bool sameFormats;
  } cases[] = {
      {"same decoded formats from other codecs", {input("h264_aac.mp4"), input("mjpeg_pcm.avi"), input("h264_aac.ts")}, true},
      {"another picture size", {input("h264_aac.mp4"), larger}, false},
      {"another sample rate", {input("h264_aac.mp4"), input("vp9_opus.webm")}, false},
      {"another frame rate", {input("h264_aac.mp4"), input("dropped_frames.mp4"), input("ntsc_2997.mp4")}, false},
      {"640 x 480 at 16 bits, then 320 x 240 at 32 bits",
       {InputFile(fromUtf8(uncompressed("640x480", "rgb555le")), 0, 0),
        InputFile(fromUtf8(uncompressed("320x240", "bgra")), 0, 0)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clipweave refusing;
    if (c.sameFormats) {
      EXPECT_NO_THROW(refusing.initialize(c.files));
    } else {
      const raised::Report report = raised::by([&] { refusing.initialize(c.files); });
      EXPECT_EQ(report.message, "unexpected stream media type");
      EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::_initializeTimelineGroups");
      // The formats are compared before any file is placed, so a refused job stays as it was.
      // AFailureAfterTheFirstFileLeavesWhatWasBuilt shows the other case.
      EXPECT_FALSE(refusing.initialized());
    }
    Clipweave accepting;
    // Has to be set before initialize, which is where the formats are compared. The same files as
    // above must then pass.
    accepting.acceptOtherFormats(true);
    accepting.initialize(c.files);
    EXPECT_TRUE(accepting.initialized());
  }
  // The video group takes the largest picture.
  Clipweave job;
  job.acceptOtherFormats(true);
  // The second file has the larger picture, so the group must not simply follow the first: 320 *
  // 240 pixels of 3 bytes are 230,400 bytes.
  job.initialize({input("h264_aac.mp4"), larger});
  const std::string xml = timeline_xml::read(job.getXML(), "job_other_formats");
  EXPECT_NE(xml.find("avgtimeperframe=400000 bitcount=24 compression=0 fixedsizesamples=true formatlength=88 "
                     "height=240 imagesize=230400 planes=1 samplesize=230400 source=0,0,320,240 subtype=" +
                     toUtf8(guidToString(MEDIASUBTYPE_RGB24)) + " target=0,0,320,240 temporalcompression=false "
                     "width=320\n"),
            std::string::npos)
      << xml;
  // Streams are matched by kind, in any order: each group takes the stream of its kind that
  // holds its place; a file short of a kind is refused, named with what it lacks.
  Clipweave reordered;
  reordered.acceptOtherFormats(true);
  // The second file has its sound first, and the third has one audio stream more than the first
  // file. Neither is a reason to refuse: a surplus stream finds no group and is left out.
  reordered.initialize({input("h264_aac.mp4"), InputFile(fromUtf8(audioFirst()), 0, 0), input("two_audio.mkv")});
  EXPECT_TRUE(reordered.initialized());
  const std::string path = testing_media::path("video_only.avi");
  // Streams are counted by kind against the first file. In the second row the file that falls
  // short is the third, which shows that the check goes on past the files that match.
  const std::pair<std::vector<InputFile>, std::string> refused[] = {
      {{input("h264_aac.mp4"), input("video_only.avi")},
       path + ": it has no audio stream where the first file has 1"},
      {{input("two_audio.mkv"), input("two_audio.mkv"), input("h264_aac.mp4")},
       testing_media::path("h264_aac.mp4") + ": it has 1 audio stream where the first file has 2"},
      {{input("h264_aac.mp4"), input("tone.wav")},
       testing_media::path("tone.wav") + ": it has no video stream where the first file has 1"},
  };
  for (const auto& [files, message] : refused) {
    Clipweave other;
    other.acceptOtherFormats(true);
    EXPECT_EQ(raised::by([&] { other.initialize(files); }).message, message);
  }
}

TEST(JobTimeline, FileNamesOfAnyBytesReachTheTimelineUnchanged) {
  const auto folder = testing_media::scratch("job_odd_names");
  // Holds characters that are special in XML, a percent sign, two bytes that are not valid UTF-8
  // and two accented letters. The name must survive the way through wide characters and XML and
  // come back byte for byte.
  const std::string name = (folder / "a&b <\"'\xff\xfe> 100% \xc3\xa9t\xc3\xa9.mp4").string();
  std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), name);
  Clipweave job;
  job.initialize({InputFile(fromUtf8(name), 0, 1), InputFile(fromUtf8(name), 1, 2)});
  const std::string xml = timeline_xml::read(job.getXML(), "job_odd_names_xml");
  std::size_t named = 0;
  // The space in front and the line break behind make the whole name match, not part of a longer
  // one. Each search starts one character after the last hit.
  for (std::size_t at = xml.find(" " + timeline_xml::hex(name) + "\n"); at != std::string::npos;
       at = xml.find(" " + timeline_xml::hex(name) + "\n", at + 1))
    ++named;
  EXPECT_EQ(named, 4u) << xml;  // two files in two groups
}

TEST(JobTimeline, TheTimelineReportsToTheJobsErrorLog) {
  std::wstring seen;
  const DebugSink previous = setDebugSink([&](std::wstring_view text) { seen += text; });
  Clipweave job;
  // The start of 7 s lies after the end of 2 s. Both numbers are in range by themselves, so the
  // timeline is what refuses them, when the file is placed.
  const raised::Report report = raised::by([&] { job.initialize({input("h264_aac.mp4", 7, 2)}); });
  // Put back before the checks, as the sink refers to the local `seen`. raised::by has caught the
  // exception by now, so this line is reached.
  setDebugSink(previous);
  EXPECT_EQ(report.message, raised::step("SetStartStop", "The parameter is incorrect. (0x80070057)"));
  EXPECT_EQ(report.function, "ClipweaveLib::Group::add");
  EXPECT_EQ(seen, L"\n\nErrorString = The stop time lies before the start time.\nErrorCode = 2\nhresult = 0x80070057\n\n");
  EXPECT_FALSE(job.initialized());
}

// Files are placed one after another with no undoing: the first has added its second to the
// timeline when the start of the next proves not to be a number.
TEST(JobTimeline, AFailureAfterTheFirstFileLeavesWhatWasBuilt) {
  Clipweave job;
  EXPECT_EQ(raised::by([&] { job.initialize({input("h264_aac.mp4", 0, 1), input("h264_aac.mp4", NAN, 0)}); }).message,
            "out of range 'start'");
  EXPECT_TRUE(job.initialized());  // files were placed: eFilesAdded
  EXPECT_EQ(job.getTimelineDuration(), kSecond);
}

TEST(JobTimeline, EveryRefusalGivesItsMessage) {
  TESTING_NEEDS("ffmpeg");
  const std::string wrongState = "The operation could not be performed because the filter is in the wrong state. (0x80040227)";
  const std::vector<InputFile> good = {input("h264_aac.mp4", 0, 1)};
  // Returns a function with its own copy of the files. The job is made when that function runs,
  // inside raised::by, so an exception can't escape while the table is being filled.
  const auto initializing = [](std::vector<InputFile> files) {
    return [files] {
      Clipweave job;
      job.initialize(files);
    };
  };
  const auto trim = [&](double start, double end) { return initializing({input("h264_aac.mp4", start, end)}); };
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string message;
    std::string function;  // after "ClipweaveLib::"
  };
  // The limits on times follow from 64-bit units: 1e12 s would be 1e19 units and 9.3e11 s would be
  // 9.3e18, both above the maximum of about 9.22e18. 1e9 s is 1e16 units and passes that check,
  // but is 25 billion frames at 25 a second and is refused later, in Group::add.
  const Case cases[] = {
      {"no files", initializing({}), "invalid bitCount", "Clipweave::_getGroupVideoMediaType"},
      {"no video", initializing({input("tone.wav")}), "invalid bitCount", "Clipweave::_getGroupVideoMediaType"},
      {"12-bit pictures", initializing({InputFile(fromUtf8(planarYuv()), 0, 0)}), "invalid bitCount",
       "Clipweave::_getGroupVideoMediaType"},
      {"neither audio nor video",
       [&] {
         // The video stream is needed next to the odd one: without it the job would stop earlier,
         // at "invalid bitCount", and not reach the check of the stream kinds.
         stub::Override detector({{{1, CMediaType(&MEDIATYPE_Stream)}, {1, stub::video(8, 8, 400000)}}, ""});
         initializing({InputFile(L"x", 0, 0)})();
       },
       "unrecognized stream media type", "Clipweave::_initializeTimelineGroups"},
      {"stream count", initializing({input("h264_aac.mp4"), input("video_only.avi")}), "invalid number of streams",
       "Clipweave::_initializeTimelineGroups"},
      {"stream kinds", initializing({input("h264_aac.mp4"), InputFile(fromUtf8(audioFirst()), 0, 0)}),
       "unexpected stream media type", "Clipweave::_initializeTimelineGroups"},
      {"job ended",
       [&] {
         Clipweave job;
         // cleanUp ends even a job that was never used, and an ended job takes no more files.
         job.cleanUp();
         job.initialize(good);
       },
       "Can't add files since rendering method already selected", "Clipweave::_addMediaFileToTimeline"},
      // Past the render method that refusal wins over any other a file would meet.
      {"render method chosen, then times out of range",
       [&] {
         Clipweave job;
         job.initialize(good);
         job.renderToAVI(fromUtf8((testing_media::scratch("job_refusal") / "out.avi").string()), nullptr, nullptr,
                         nullptr, nullptr);
         job.initialize({input("h264_aac.mp4", NAN, INFINITY)});
       },
       "Can't add files since rendering method already selected", "Clipweave::_addMediaFileToTimeline"},
      {"no timeline",
       [&] {
         // An empty factory makes the class look unregistered, unlike one that runs and returns an
         // error.
         ScopedClassOverride none(CLSID_AMTimeline, ClassFactory());
         initializing(good)();
       },
       raised::step("CLSID_AMTimeline", "Class not registered. (0x80040154)"), "Clipweave::initialize"},
      {"frame rate refused",
       [&] {
         stub::TimelineOverride timeline("SetDefaultFPS");
         initializing(good)();
       },
       raised::step("SetDefaultFPS", wrongState), "Clipweave::initialize"},
      {"no error log interface",
       [&] {
         stub::TimelineOverride timeline("IID_IAMSetErrorLog");
         initializing(good)();
       },
       raised::step("IID_IAMSetErrorLog", "No such interface supported. (0x80004002)"), "Clipweave::_setErrorLog"},
      {"error log refused",
       [&] {
         stub::TimelineOverride timeline("put_ErrorLog");
         initializing(good)();
       },
       raised::step("put_ErrorLog", wrongState), "Clipweave::_setErrorLog"},
      {"duration",
       [&] {
         // The fault waits for GetDuration: initialize gets through with this timeline and only
         // reading the length fails.
         stub::TimelineOverride timeline("GetDuration");
         Clipweave job;
         job.initialize(good);
         job.getTimelineDuration();
       },
       raised::step("GetDuration", wrongState), "Clipweave::getTimelineDuration"},
      {"XML not written",
       [&] {
         Clipweave job;
         job.initialize(good);
         // Replaced after initialize, so the job is built as usual and getXML is the one call that
         // meets the failing writer.
         ScopedClassOverride failing(CLSID_Xml2Dex, &createObject<FailingXmlWriter>);
         job.getXML();
       },
       raised::step("WriteXML", wrongState), "Clipweave::getXML"},
      {"no XML writer",
       [&] {
         Clipweave job;
         job.initialize(good);
         ScopedClassOverride none(CLSID_Xml2Dex, ClassFactory());
         job.getXML();
       },
       raised::step("CLSID_Xml2Dex", "Class not registered. (0x80040154)"), "Clipweave::getXML"},
      {"XML before any timeline", [] { Clipweave().getXML(); }, "No render method has been selected.", "Clipweave::getXML"},
      {"start not a number", trim(NAN, 0), "out of range 'start'", "Clipweave::_addMediaFilesToTimeline"},
      {"start infinite", trim(INFINITY, 0), "out of range 'start'", "Clipweave::_addMediaFilesToTimeline"},
      {"start minus infinity", trim(-INFINITY, 0), "out of range 'start'", "Clipweave::_addMediaFilesToTimeline"},
      {"start too large", trim(1e12, 0), "out of range 'start'", "Clipweave::_addMediaFilesToTimeline"},
      {"end not a number", trim(0, NAN), "out of range 'end'", "Clipweave::_addMediaFilesToTimeline"},
      {"end infinite", trim(0, INFINITY), "out of range 'end'", "Clipweave::_addMediaFilesToTimeline"},
      {"end too large", trim(0, 9.3e11), "out of range 'end'", "Clipweave::_addMediaFilesToTimeline"},
      {"end beyond any frame count", trim(0, 1e9), "out of range 'end'", "Group::add"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const raised::Report report = raised::by(c.action);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.function, "ClipweaveLib::" + c.function);
    // rfind at position 0 asks whether the path starts with this folder, so the place reported is
    // in the library's sources and relative, not in this test.
    EXPECT_EQ(report.file.rfind("source/Clipweave/", 0), 0u) << report.file;
    EXPECT_TRUE(report.hasLine);
  }
}

// A fresh job has no timeline, and getTimelineDuration goes through the empty pointer, which
// throws _com_error. getXML on such a job gives the library's own message instead, as the table
// above shows.
TEST(JobTimeline, ReadingAFreshJobsDurationRaisesTheComError) {
  Clipweave job;
  try {
    job.getTimelineDuration();
    FAIL() << "no throw";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), E_POINTER);
  }
}

}  // namespace
