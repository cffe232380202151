// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <platform/baseclasses/baseclasses.h>

namespace {

// Pins down CMediaType as a value: its defaults, the ownership of its format block, what equality
// compares, and the sizes of the format structures. The copy and equality tests start from
// videoType, whose width lies inside the format block, so changing it shows whether that block is
// shared or compared.
CMediaType videoType(LONG width) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_RGB24);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biWidth = width;
  return type;
}

TEST(MediaType, DefaultIsZeroWithSampleSizeOneAndFixedSamples) {
  CMediaType type;
  EXPECT_TRUE(type.majortype == GUID_NULL);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_TRUE(type.bFixedSizeSamples);
  EXPECT_FALSE(type.bTemporalCompression);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType original = videoType(320);
  CMediaType copy = original;
  ASSERT_NE(copy.pbFormat, original.pbFormat);
  EXPECT_EQ(copy, original);
  reinterpret_cast<VIDEOINFOHEADER*>(original.pbFormat)->bmiHeader.biWidth = 640;
  EXPECT_NE(copy, original);

  AM_MEDIA_TYPE* created = CreateMediaType(&copy);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(CMediaType(*created), copy);
  // Pairs with CreateMediaType, which allocated both the structure and its format block.
  DeleteMediaType(created);
}

TEST(MediaType, EqualityIgnoresSampleSizeAndFlags) {
  CMediaType a = videoType(320), b = videoType(320);
  b.SetSampleSize(12345);
  b.SetTemporalCompression(true);
  b.SetVariableSize();
  EXPECT_EQ(a, b);
  b.SetSubtype(&MEDIASUBTYPE_RGB32);
  EXPECT_NE(a, b);
  CMediaType shorter = videoType(320);
  // One byte less than the full header, so the length of the block has to count in the comparison
  // too.
  shorter.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
  EXPECT_NE(a, shorter);
}

TEST(MediaType, FormatSizesMatchTheirWireLayout) {
  EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  // The fields add up to 18 bytes; without packing, the 4-byte members would round the structure
  // up to 20.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(dibImageSize(3, 2, 24), 24u);  // 9 bytes a row, padded to 12
}

}  // namespace
