// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures as the file means them: converted by the file's own colour matrix and range,
// turned upright by its display matrix, at its pixel aspect. Each output is judged against
// ffmpeg's own conversion of the same source, never against an earlier output of ours.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// The first frames that ffmpeg makes of `input` (its arguments: the file and any filters) as
// 24-bit BGR, top row first.
std::string bgrFrames(const std::string& input, int frames = 3) {
  return commandOutput("ffmpeg -nostdin -v error -i " + input + " -frames:v " + std::to_string(frames) +
                       " -f rawvideo -pix_fmt bgr24 -");
}

std::string probe(const std::string& file, const std::string& entries) {
  std::string text = commandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
                                   " -of csv=p=0 '" + file + "'");
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

// The largest difference in levels between two pictures of the same size, and where.
testing::AssertionResult withinLevels(const std::string& ours, const std::string& reference, int levels) {
  if (ours.empty() || ours.size() != reference.size())
    return testing::AssertionFailure() << ours.size() << " bytes of pictures where ffmpeg gives " << reference.size();
  int worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int difference = std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(reference[i])));
    if (difference > worst) worst = difference, at = i;
  }
  if (worst <= levels) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "byte " << at << " is " << int(std::uint8_t(ours[at])) << " where ffmpeg has "
                                     << int(std::uint8_t(reference[at])) << " (" << worst << " levels)";
}

std::string renderWhole(const std::vector<InputFile>& files, const std::string& name, bool compressed = false) {
  const std::string output = (testing_media::scratch("picture-" + name) / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);  // a later file of another size
  job.initialize(files);
  job.renderToAVI(fromUtf8(output), compressed ? &combination::videoCompressor : nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job);
  EXPECT_TRUE(outcome.ended);
  job.cleanUp();
  return output;
}

struct PictureCase {
  const char* name;
  const char* make;       // ffmpeg's arguments that make the source (the file name follows)
  const char* reference;  // ffmpeg's filters for its own conversion of the source
  const char* size;       // of the output, as ffprobe shows it
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Sharp-edged test patterns, coded by x264 and x265; the references convert with the same
// libswscale settings ffmpeg's own scale filter uses, by the matrix each file means.
constexpr const char* kToneMapped =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
    "format=yuv420p,scale=in_color_matrix=bt709 -filter_threads 1";
const PictureCase kPictures[] = {
    {"bt709_tagged.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 0.2 -vf setparams=colorspace=bt709:range=tv -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=bt709", "1280,720"},
    {"untagged_720.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=bt709", "1280,720"},
    {"untagged_576.mp4", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=bt601", "720,576"},
    {"bt709_full.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=bt709:range=pc -c:v libx264 -pix_fmt yuvj420p",
     "scale=in_color_matrix=bt709:in_range=pc", "320,240"},
    {"bt601_full.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=smpte170m:range=pc -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=bt601:in_range=pc", "320,240"},
    {"smpte240m.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=smpte240m:range=tv -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=smpte240m", "320,240"},
    {"fcc.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=fcc:range=tv -c:v libx264 -pix_fmt yuv420p",
     "scale=in_color_matrix=fcc", "320,240"},
    {"bt2020_10bit.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=bt2020nc:color_primaries=bt2020:color_trc=bt2020-10:range=tv -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le",
     "scale=in_color_matrix=bt2020:flags=bilinear+accurate_rnd+full_chroma_int", "320,240"},
    {"bt709_10bit_422.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=bt709:range=tv -c:v libx264 -pix_fmt yuv422p10le",
     "scale=in_color_matrix=bt709:flags=bilinear+accurate_rnd+full_chroma_int", "320,240"},
    // High dynamic range, as phones record: tone-mapped to BT.709 by the usual zscale and
    // tonemap chain (its slices run on one thread: tonemap's threaded result depends on them).
    {"hdr_hlg.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=bt2020nc:color_primaries=bt2020:color_trc=arib-std-b67:range=tv -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le",
     kToneMapped, "320,240"},
    {"hdr_pq.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -vf setparams=colorspace=bt2020nc:color_primaries=bt2020:color_trc=smpte2084:range=tv -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le",
     kToneMapped, "320,240"},
};

class PictureColour : public ::testing::TestWithParam<PictureCase> {};

// Every frame of the file, whole, within 2 levels of ffmpeg's conversion by its own matrix.
TEST_P(PictureColour, ConvertedByTheFilesOwnMatrixAndRange) {
  const PictureCase& c = GetParam();
  const std::string source = testing_media::madeWithFfmpeg(c.name, c.make);
  const std::string output = renderWhole({InputFile(fromUtf8(source), 0, 0)}, c.name);
  EXPECT_EQ(probe(output, "width,height"), c.size);
  EXPECT_TRUE(withinLevels(bgrFrames("'" + output + "'", 5), bgrFrames("'" + source + "' -vf " + c.reference, 5), 2));
}

INSTANTIATE_TEST_SUITE_P(Matrices, PictureColour, ::testing::ValuesIn(kPictures),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

const char* const kPatches[] = {"red", "lime", "blue", "white", "black", "0x808080", "0x404040", "0xC0C0C0"};

// Eight flat patches of primaries and greys, four across and two down, made by ffmpeg in
// `pixels` and tagged with `colorspace` and `range`.
std::string patchSource(const std::string& name, int width, int height, const std::string& pixels,
                        const std::string& colorspace, const std::string& range) {
  const int patchWidth = width / 4 / 2 * 2, patchHeight = height / 2 / 2 * 2;
  std::string boxes;
  for (int i = 0; i < 8; ++i)
    boxes += ",drawbox=x=" + std::to_string(i % 4 * patchWidth) + ":y=" + std::to_string(i / 4 * patchHeight) +
             ":w=" + std::to_string(patchWidth) + ":h=" + std::to_string(patchHeight) + ":t=fill:c=" + kPatches[i];
  return testing_media::madeWithFfmpeg(name, "-f lavfi -i color=c=black:size=" + std::to_string(width) + "x" +
                                                 std::to_string(height) + ":rate=25 -t 0.2 -vf format=yuv444p" + boxes +
                                                 ",setparams=colorspace=" + colorspace + ":range=" + range +
                                                 " -c:v libx264 -qp 0 -pix_fmt " + pixels);
}

// Each patch's middle, a 4x4 block clear of the codec's blur at its edges, in two BGR pictures
// of `width` x `height`: within `levels` of each other.
void expectPatchesWithin(const std::string& ours, const std::string& reference, int width, int height, int levels) {
  ASSERT_EQ(ours.size(), std::size_t(width) * height * 3);
  ASSERT_EQ(reference.size(), ours.size());
  const int patchWidth = width / 4 / 2 * 2, patchHeight = height / 2 / 2 * 2;
  for (int i = 0; i < 8; ++i) {
    std::string a, b;
    const int x0 = i % 4 * patchWidth + patchWidth / 2 - 2, y0 = i / 4 * patchHeight + patchHeight / 2 - 2;
    for (int y = y0; y < y0 + 4; ++y) {
      const std::size_t at = (std::size_t(y) * width + x0) * 3;
      a += ours.substr(at, 12);
      b += reference.substr(at, 12);
    }
    EXPECT_TRUE(withinLevels(a, b, levels)) << kPatches[i];
  }
}

// Flat patches of primaries and greys through the compressed AVI, read back as players read
// an untagged MPEG-4 file (BT.601 below 720 lines, BT.709 from 720 up): each patch's middle
// within 2 levels of ffmpeg's conversion of the source by its own matrix.
struct CodedCase {
  const char* name;
  int width, height;
  const char* matrix;  // the source's, and the one the output is read in
};

void PrintTo(const CodedCase& c, std::ostream* os) { *os << c.name; }

const CodedCase kCoded[] = {{"sd_576", 720, 576, "bt601"}, {"hd_720", 1280, 720, "bt709"}, {"hd_1080", 1920, 1080, "bt709"}};

class PictureCoded : public ::testing::TestWithParam<CodedCase> {};

TEST_P(PictureCoded, PrimariesAndGreysAsPlayersReadThem) {
  const CodedCase& c = GetParam();
  const std::string colorspace = std::string(c.matrix) == "bt709" ? "bt709" : "smpte170m";
  const std::string source =
      patchSource(std::string("patches_") + c.name + ".mp4", c.width, c.height, "yuv444p", colorspace, "tv");
  const std::string output = renderWhole({InputFile(fromUtf8(source), 0, 0)}, std::string("coded-") + c.name, true);
  const std::string scale = std::string(" -vf scale=in_color_matrix=") + c.matrix;
  expectPatchesWithin(bgrFrames("'" + output + "'" + scale, 1), bgrFrames("'" + source + "'" + scale, 1), c.width,
                      c.height, 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureCoded, ::testing::ValuesIn(kCoded),
                         [](const auto& info) { return std::string(info.param.name); });

// H.264 in MP4 codes the programme's 4:2:0 (BT.709 from 720 lines up, BT.601 below): a source
// in the programme's matrix is scaled or copied as it is, whatever its range, depth or chroma,
// and one in another matrix is coded again. Read back by the file's tags, each patch's middle
// within 2 levels of ffmpeg's conversion of the source by its own matrix.
struct SharedCase {
  const char* name;
  int width, height;
  const char* pixels;
  const char* colorspace;  // setparams' name of the source's matrix
  const char* range;       // "tv" or "pc"
  const char* matrix;      // libswscale's name of it
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

const SharedCase kShared[] = {
    {"hd_own_format", 1280, 720, "yuv420p", "bt709", "tv", "bt709"},
    {"hd_bt601", 1280, 720, "yuv420p", "smpte170m", "tv", "bt601"},
    {"sd_bt709", 640, 360, "yuv420p", "bt709", "tv", "bt709"},
    {"hd_full_range", 1280, 720, "yuvj420p", "bt709", "pc", "bt709"},
    {"hd_10bit_422", 1280, 720, "yuv422p10le", "bt709", "tv", "bt709"},
};

class PictureShared : public ::testing::TestWithParam<SharedCase> {};

TEST_P(PictureShared, PrimariesAndGreysByTheFilesTags) {
  const SharedCase& c = GetParam();
  const std::string source =
      patchSource(std::string("shared_") + c.name + ".mp4", c.width, c.height, c.pixels, c.colorspace, c.range);
  const std::string output = (testing_media::scratch(std::string("picture-shared-") + c.name) / "out.mp4").string();
  Clipweave job;
  job.initialize({InputFile(fromUtf8(source), 0, 0)});
  ClipweaveLib::OutputDescription description = ClipweaveLib::OutputDescription::forContainer(
      ClipweaveLib::OutputDescription::Container::MP4);
  description.quality = 4;
  description.preset = L"ultrafast";
  job.renderToFile(fromUtf8(output), description, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job);
  EXPECT_TRUE(outcome.ended);
  job.cleanUp();
  EXPECT_EQ(probe(output, "color_range,color_space"), c.height >= 720 ? "tv,bt709" : "tv,smpte170m");
  const std::string range = std::string(c.range) == "pc" ? ":in_range=pc" : "";
  expectPatchesWithin(bgrFrames("'" + output + "'", 1),
                      bgrFrames("'" + source + "' -vf scale=in_color_matrix=" + c.matrix + range, 1), c.width, c.height,
                      2);
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureShared, ::testing::ValuesIn(kShared),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone's pictures, stored 320x180 with a display matrix, come out upright at their
// displayed size, as ffmpeg turns them, mirrored ones included.
struct TurnCase {
  const char* name;
  const char* rotate;  // the "rotate" tag that ffmpeg's muxer turns into a display matrix
  const char* size;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class PictureTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(PictureTurn, UprightAtTheDisplayedSize) {
  const TurnCase& c = GetParam();
  const std::string stored = testing_media::madeWithFfmpeg(
      "stored_320x180.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p");
  const std::string source = testing_media::madeWithFfmpeg(
      c.name, "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=" + std::string(c.rotate));
  // ffmpeg's own decode turns the pictures by the display matrix.
  const std::string output = renderWhole({InputFile(fromUtf8(source), 0, 0)}, c.name);
  EXPECT_EQ(probe(output, "width,height"), c.size);
  EXPECT_TRUE(withinLevels(bgrFrames("'" + output + "'", 5), bgrFrames("'" + source + "'", 5), 2));
}

INSTANTIATE_TEST_SUITE_P(DisplayMatrix, PictureTurn,
                         ::testing::Values(TurnCase{"turned_90.mp4", "90", "180,320"},
                                           TurnCase{"turned_180.mp4", "180", "320,180"},
                                           TurnCase{"turned_270.mp4", "270", "180,320"}),
                         [](const auto& info) { return std::string("by_") + info.param.rotate; });

// A 16:9 PAL DVD's interlaced pictures: kept line for line at 720x576, their 64:45 pixels
// recorded in the AVI, and a later square-pixel 4:3 file pillarboxed at its display aspect
// into those pixels (540 of the 720 columns), its lines unscaled.
TEST(PictureAspect, AnamorphicInterlacedKeptAndLaterFileAtItsDisplayAspect) {
  const std::string dvd = testing_media::madeWithFfmpeg(
      "dvd_16x9.mpg", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.2 -vf setsar=64/45,setfield=tff "
                      "-flags +ildct+ilme -c:v mpeg2video -b:v 6M -f vob");
  const std::string square = testing_media::madeWithFfmpeg(
      "square_640x480.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p");
  const std::string output = renderWhole({InputFile(fromUtf8(dvd), 0, 0), InputFile(fromUtf8(square), 0, 0)}, "dvd");
  EXPECT_EQ(probe(output, "width,height,sample_aspect_ratio,display_aspect_ratio"), "720,576,64:45,16:9");
  EXPECT_TRUE(withinLevels(bgrFrames("'" + output + "'", 5), bgrFrames("'" + dvd + "'", 5), 2));
  // The second file's first frame, after the DVD's five.
  const std::string ours = commandOutput("ffmpeg -nostdin -v error -i '" + output +
                                         "' -vf 'select=eq(n\\,5)' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
  const std::string reference = bgrFrames("'" + square + "' -vf scale=540:576:flags=bilinear,pad=720:576:90:0", 1);
  EXPECT_TRUE(withinLevels(ours, reference, 2));
  // The files people share say the same of their pixels, in the stream and the container.
  for (const auto container : {ClipweaveLib::OutputDescription::Container::MP4, ClipweaveLib::OutputDescription::Container::Matroska}) {
    const std::string shared = (testing_media::scratch("picture-dvd-shared") /
                                (container == ClipweaveLib::OutputDescription::Container::MP4 ? "out.mp4" : "out.mkv"))
                                   .string();
    Clipweave job;
    job.initialize({InputFile(fromUtf8(dvd), 0, 0)});
    job.renderToFile(fromUtf8(shared), ClipweaveLib::OutputDescription::forContainer(container), nullptr, nullptr);
    EXPECT_TRUE(combination::run(job).ended);
    EXPECT_EQ(probe(shared, "width,height,sample_aspect_ratio,display_aspect_ratio"), "720,576,64:45,16:9") << shared;
    const std::string stream = commandOutput("ffprobe -v error -select_streams v:0 -show_frames -read_intervals %+#1 "
                                             "-show_entries frame=sample_aspect_ratio -of csv=p=0 '" + shared + "'");
    EXPECT_EQ(stream.substr(0, 5), "64:45") << shared;
  }
}

}  // namespace
