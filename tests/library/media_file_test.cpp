// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include <Clipweave/Clipweave.h>

#include "library/stub_media_detector.h"
#include "test_media.h"

namespace {

using ClipweaveLib::InputFile;
using ClipweaveLib::MediaFile;
using ClipweaveLib::MediaFiles;

// Checks how a MediaFile reads its streams through a media detector and how a MediaFiles list
// combines the results. Some tests open real clips; the others put a stub detector in place for
// their scope, so it has to be declared before the file is inspected. Failing calls run through
// failureOf, which turns a std::runtime_error into its text, gives a fixed phrase when nothing is
// thrown and lets other exceptions through; messageOf then cuts off the source location.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

// The report's first lines, up to the "file: " line.
std::string messageOf(const std::string& report) { return report.substr(0, report.find("file: ")); }

TEST(MediaFile, InspectsARealFile) {
  const MediaFile file(InputFile(testing_media::wpath("two_audio.mkv"), 0.5, 1.5));
  ASSERT_EQ(file.getStreamCount(), 3);
  EXPECT_EQ(file.getInputFile().start, 0.5);
  // Lengths are in units of 100 ns, so 2e7 is 2 seconds and the slack of 4e5 is 40 ms, one frame
  // at 25 fps. The range from 0.5 to 1.5 given above does not shorten the measured length.
  EXPECT_NEAR(double(file.getMaximumStreamLength()), 2e7, 4e5);
  EXPECT_EQ(file.getMaximumFPS(), 25);
  const ClipweaveLib::VideoInformation info = file.getMaximumVideoInformation();
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 120);
  EXPECT_EQ(info.bitCount, 24);
  EXPECT_EQ(info.fps, 25);
  EXPECT_EQ(file.getFrameLength(), 0);
  // The two audio streams differ in format: still the first and second audio stream.
  EXPECT_EQ(file.getStreamNumber(0), 0);
  EXPECT_EQ(file.getStreamNumber(1), 0);
  EXPECT_EQ(file.getStreamNumber(2), 1);
}

TEST(MediaFile, CopiesAreDeep) {
  MediaFile file(InputFile(testing_media::wpath("tone.wav"), 0, 0));
  file.setFrameLength(50);
  MediaFile copy = file;
  // Assigning the object to itself must leave it whole: the checks below still find its frame
  // length and its stream.
  copy = copy;
  EXPECT_EQ(copy.getFrameLength(), 50);
  ASSERT_EQ(copy.getStreamCount(), 1);
  // Different addresses with equal contents show that the format block was duplicated, so neither
  // file depends on the other's memory.
  EXPECT_NE(copy.getStreamInformation(0).mediaType.pbFormat, file.getStreamInformation(0).mediaType.pbFormat);
  EXPECT_EQ(copy.getStreamInformation(0).mediaType, file.getStreamInformation(0).mediaType);
  EXPECT_EQ(copy.getMaximumVideoInformation().width, 0);  // audio only
}

TEST(MediaFile, StreamNumbersCountStreamsOfTheSameMajorType) {
  stub::Override detector({{{1, stub::video(8, 8, 400000)}, {1, stub::audio(44100, 2)}, {1, stub::audio(44100, 2)},
                            {1, stub::video(8, 8, 400000)}}});
  const MediaFile file(InputFile(L"x", 0, 0));
  // Video, audio, audio, video number as 0, 0, 1, 1: each major type has its own count, and the
  // audio in between does not restart the video count.
  EXPECT_EQ(file.getStreamNumber(0), 0);
  EXPECT_EQ(file.getStreamNumber(1), 0);
  EXPECT_EQ(file.getStreamNumber(2), 1);
  EXPECT_EQ(file.getStreamNumber(3), 1);
}

TEST(MediaFile, VideoInformationFromTheFormatBlock) {
  struct Case {
    CMediaType type;
    ClipweaveLib::VideoInformation expected;
  } cases[] = {
      {stub::video(320, 240, 333667), {320, 240, 24, 29, 333667}},  // 29.97: the duration tells
      {stub::video(320, 240, 400000, 32), {320, 240, 32, 25, 400000}},
      {stub::video(320, -240, 400000), {320, 0, 24, 25, 400000}},  // top-down
      {stub::video(320, 240, 0), {320, 240, 24, 0, 0}},            // unknown frame duration
      {stub::audio(44100, 2), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    stub::Override detector({{{2.5, c.type}}});
    const MediaFile file(InputFile(L"x", 0, 0));
    const auto info = file.getStreamInformation(0).videoInformation;
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.height, c.expected.height);
    EXPECT_EQ(info.bitCount, c.expected.bitCount);
    EXPECT_EQ(info.fps, c.expected.fps);
    EXPECT_EQ(info.timePerFrame, c.expected.timePerFrame);
    EXPECT_EQ(file.getStreamInformation(0).length, 25'000'000);
  }
  // A format block too short to be a video info header is not read.
  CMediaType cut = stub::video(320, 240, 400000);
  // A VIDEOINFOHEADER takes 88 bytes; 40 bytes end before the frame duration and the bitmap
  // header, so the width would lie outside the block.
  cut.ReallocFormatBuffer(40);
  stub::Override detector({{{1, cut}}});
  EXPECT_EQ(MediaFile(InputFile(L"x", 0, 0)).getStreamInformation(0).videoInformation.width, 0);
}

TEST(MediaFile, LargestPictureWinsWholeAndTiesKeepTheEarlier) {
  // The areas are 20,000, 20,000 and 15,000, so the first two tie and the first is kept with its
  // own depth and rate. The third is the smallest picture but has the highest rate, 10,000,000 /
  // 100,000 = 100, which shows that the maximum rate is found separately.
  stub::Override detector({{{1, stub::video(200, 100, 400000, 24)}, {1, stub::video(100, 200, 333667, 32)},
                            {1, stub::video(150, 100, 100000, 8)}}});
  const MediaFile file(InputFile(L"x", 0, 0));
  const auto largest = file.getMaximumVideoInformation();
  EXPECT_EQ(largest.width, 200);
  EXPECT_EQ(largest.bitCount, 24);
  EXPECT_EQ(largest.fps, 25);
  EXPECT_EQ(file.getMaximumFPS(), 100);  // the largest rate, whichever stream has it

  MediaFiles files;
  files.push_back(file);
  files.push_back(file);
  EXPECT_EQ(files.getMaximumVideoInformation().width, 200);
  EXPECT_EQ(files.getMaximumFPS(), 100);

  // Between files of equal area that differ in everything else, the earlier one's record wins.
  const auto inspected = [](CMediaType type) {
    // The stub lasts only until the lambda returns, so the returned file must hold all it needs
    // from the inspection.
    stub::Override detector({{{1, type}}});
    return MediaFile(InputFile(L"x", 0, 0));
  };
  const MediaFile wide = inspected(stub::video(200, 100, 400000, 24));
  const MediaFile tall = inspected(stub::video(100, 200, 333667, 32));
  // Running both orders proves that position decides, not width, depth or rate.
  for (const bool wideFirst : {true, false}) {
    SCOPED_TRACE(wideFirst ? "wide first" : "tall first");
    MediaFiles tied;
    tied.push_back(wideFirst ? wide : tall);
    tied.push_back(wideFirst ? tall : wide);
    const auto chosen = tied.getMaximumVideoInformation();
    EXPECT_EQ(chosen.width, wideFirst ? 200 : 100);
    EXPECT_EQ(chosen.height, wideFirst ? 100 : 200);
    EXPECT_EQ(chosen.bitCount, wideFirst ? 24 : 32);
    EXPECT_EQ(chosen.fps, wideFirst ? 25 : 29);
  }
}

TEST(MediaFile, AnInputFileConvertsToAMediaFile) {
  static_assert(std::is_convertible_v<const InputFile&, MediaFile>);
  stub::Override detector({{{2, stub::video(8, 8, 400000)}}});
  // Copy initialization compiles only while the converting constructor is not explicit.
  const MediaFile file = InputFile(L"x", 0, 0);
  EXPECT_EQ(file.getStreamCount(), 1);
}

TEST(MediaFile, FileWithoutStreams) {
  // With no streams to compare, the maxima stay at zero and nothing is thrown.
  stub::Override detector({});
  const MediaFile file(InputFile(L"x", 0, 0));
  EXPECT_EQ(file.getStreamCount(), 0);
  EXPECT_EQ(file.getMaximumFPS(), 0);
  EXPECT_EQ(file.getMaximumStreamLength(), 0);
  EXPECT_EQ(file.getMaximumVideoInformation().width, 0);
}

TEST(MediaFile, EachFailingStepIsReportedByName) {
  for (const char* step : {"put_Filename", "get_OutputStreams", "put_CurrentStream", "get_StreamLength",
                           "get_StreamMediaType"}) {
    stub::Script script{{{1, stub::audio(44100, 2)}, {1, stub::audio(44100, 2)}}, step, VFW_E_NOT_FOUND, 1};
    stub::Override detector(script);
    // The object is built before the failing call so that it outlives the exception; the last
    // check in the loop shows that the input file is stored even when a step fails.
    MediaFile file;
    const std::string report = failureOf([&] { file.initialize(InputFile(L"x", 0, 0)); });
    EXPECT_EQ(messageOf(report), std::string("msg: ") + step +
                                     "\nHRESULT: An object or name was not found. (0x80040216)\n\n\n");
    EXPECT_NE(report.find("\nfunction: ClipweaveLib::MediaFile::initialize\nline: "), std::string::npos);
    EXPECT_NE(report.find("file: source/Clipweave/MediaFile.cpp\n"), std::string::npos);
    EXPECT_EQ(file.getInputFile().filename, L"x");
  }
  // An empty class factory makes creating the detector itself fail, so the message names the class
  // instead of a method.
  ScopedClassOverride noDetector(CLSID_MediaDet, ClassFactory());
  EXPECT_EQ(messageOf(failureOf([] { MediaFile(InputFile(L"x", 0, 0)); })),
            "msg: CLSID_MediaDet\nHRESULT: Class not registered. (0x80040154)\n\n\n");
}

TEST(MediaFile, RefusesAnEmptyNameAndAnIndexOutOfRange) {
  MediaFile file;
  // The whole report is compared here. Only its line number is taken from another run of the same
  // failure, so edits to the library source do not break the test. No HRESULT line appears,
  // because the name is rejected before a COM call fails.
  EXPECT_EQ(failureOf([&] { file.initialize(InputFile()); }),
            "msg: filename.empty()\nfile: source/Clipweave/MediaFile.cpp\n"
            "function: ClipweaveLib::MediaFile::initialize\nline: " +
                failureOf([&] { file.initialize(InputFile()); }).substr(
                    failureOf([&] { file.initialize(InputFile()); }).rfind("line: ") + 6));
  // The file was never filled, so even index 0 is out of range. The report names
  // getStreamInformation, since getStreamNumber leaves the range check to it.
  for (int index : {-1, 0}) {
    const std::string report = failureOf([&] { file.getStreamNumber(index); });
    EXPECT_EQ(messageOf(report), "msg: out of range stream index\n");
    EXPECT_NE(report.find("function: ClipweaveLib::MediaFile::getStreamInformation\n"), std::string::npos);
  }
}

TEST(MediaFile, MissingFileReportsPutFilename) {
  const std::string report =
      failureOf([] { MediaFile(InputFile(testing_media::wpath("does-not-exist.mp4"), 0, 0)); });
  EXPECT_EQ(messageOf(report),
            "msg: put_Filename\nHRESULT: The system cannot find the file specified. (0x80070002)\n\n\n");
}

TEST(MediaFiles, InspectsInOrderAndKeepsThoseBeforeAFailure) {
  MediaFiles files;
  files.initialize({InputFile(testing_media::wpath("tone.wav"), 0, 0),
                    InputFile(testing_media::wpath("h264_aac.mp4"), 1, 4)});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].getStreamCount(), 2);
  EXPECT_EQ(files.getMaximumVideoInformation().width, 160);
  // The second call replaces the earlier two entries: the tone is inspected and kept, then the
  // empty name throws, which leaves one.
  EXPECT_THROW(files.initialize({InputFile(testing_media::wpath("tone.wav"), 0, 0), InputFile()}),
               std::runtime_error);
  EXPECT_EQ(files.size(), 1u);
}

}  // namespace
