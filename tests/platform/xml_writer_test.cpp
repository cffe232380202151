// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/com/com.h>
#include <platform/des/timeline.h>
#include <platform/des/xml2dex.h>
#include <platform/win32/text.h>

#include "platform/timeline_builder.h"
#include "timeline_xml.h"

namespace {

using timeline_builder::audioType;
using timeline_builder::Builder;
using timeline_builder::videoType;

// Tests the XML written for a timeline by reading it back. xmlOf writes it, timeline_xml::read
// turns it into plain lines of text, and the tests compare these with lines put together by hand.
// File names appear there as hexadecimal bytes, so names that are not valid text can be compared
// too. The last test covers the writer's answers to arguments it cannot use.
const std::string kPcm = "{00000001-0000-0010-8000-00AA00389B71}";   // MEDIASUBTYPE_PCM
const std::string kRgb24 = "{A3F7C9A2-5D41-4A0E-9A57-2F4F8E2C5D03}";  // MEDIASUBTYPE_RGB24

std::wstring xmlOf(IAMTimeline* timeline) {
  IXml2DexPtr writer;
  EXPECT_EQ(writer.CreateInstance(CLSID_Xml2Dex), S_OK);
  // GetAddress lets this object take over the string that the writer hands out, and free it.
  _bstr_t xml;
  EXPECT_EQ(writer->WriteXML(timeline, xml.GetAddress()), S_OK);
  return xml.str();
}

TEST(XmlWriter, AnyFileNameComesBackByteForByte) {
  // File names as the file system holds them: bytes, not always UTF-8.
  const std::vector<std::string> names = {
      "plain.avi",
      "a&b<c>\"d'e>f.avi",
      "\xc3\xbc" "ber \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac.mp4",  // über 日本 🎬
      "100%25 and % alone.avi",
      "tab\there\nnew\rline.avi",
      "control \x01\x1f\x7f.avi",
      "not utf-8 \xff\xfe \xc3( \xed\xa0\x80.avi",  // stray bytes, a cut sequence, a surrogate
      "noncharacter \xef\xbf\xbe.avi",             // U+FFFE, which XML cannot hold
      "]]> <!-- --> &amp;.avi",
  };
  Builder b;
  IAMTimelineObjPtr track = b.track(b.group(audioType()));
  // The sources follow one another at ten units each, so nine names make a timeline of 90.
  std::string expected = "timeline " + std::to_string(names.size() * 10) +
                         " 25\ngroup 0 audio 25 false 1\nmediatype 0 avgbytespersec=176400 bitspersample=16 blockalign=4"
                         " channels=2 fixedsizesamples=true formatlength=18 formattag=1 samplesize=1 samplespersec=44100"
                         " subtype=" + kPcm + " temporalcompression=false\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each name gets its own slot and stream number, so a swapped pair would show: the second one
    // runs from 10 to 20 as stream 1.
    const REFERENCE_TIME start = REFERENCE_TIME(i) * 10;
    b.source(track, start, start + 10, fromUtf8(names[i]), long(i), 0, 10);
    // The expected hex comes from the original bytes, not from the wide string, so the comparison
    // covers the conversion in both directions.
    expected += "source 0 0 " + std::to_string(start) + " " + std::to_string(start + 10) + " 0 10 " +
                std::to_string(i) + " " + timeline_xml::hex(names[i]) + "\n";
  }
  EXPECT_EQ(timeline_xml::read(xmlOf(b.timeline), "xml_names"), expected);
}

TEST(XmlWriter, WritesGroupsTracksAndSourcesInOrder) {
  Builder b;
  b.timeline->SetDefaultFPS(29.97);
  IAMTimelineObjPtr video = b.group(videoType(64, 48, 24));
  // Changed between the two groups: the first keeps 29.97, while the second and the timeline
  // itself show 25.
  b.timeline->SetDefaultFPS(25);
  IAMTimelineObjPtr audio = b.group(audioType(22050, 1));
  IAMTimelineGroupPtr(audio)->SetPreviewMode(TRUE);
  IAMTimelineObjPtr lower = b.track(video);
  IAMTimelineObjPtr upper = b.track(video);
  // Added before the source that starts at 0, yet written after it, because sources come out by
  // start time.
  b.source(lower, 50, 90, L"b", 1, 5, 45);
  b.source(lower, 0, 50, L"a", 0, 0, 50);
  b.source(upper, 20, 30, L"c", 0, 7, 17);
  // A track without sources still counts: the audio group shows 1 track and no source lines.
  b.track(audio);  // empty
  // A source line holds group, track, start, stop, media start, media stop, stream and name.
  // "source 0 1 20 30 7 17 0 63" is thus the source on the second video track, with 63 as the hex
  // code of the letter c.
  EXPECT_EQ(timeline_xml::read(xmlOf(b.timeline), "xml_order"),
            "timeline 90 25\n"
            "group 0 video 29.97 false 2\n"
            "mediatype 0 avgtimeperframe=400000 bitcount=24 compression=0 fixedsizesamples=true formatlength=88"
            " height=48 imagesize=0 planes=1 samplesize=1 source=0,0,0,0 subtype=" + kRgb24 +
                " target=0,0,0,0 temporalcompression=false width=64\n"
            "source 0 0 0 50 0 50 0 61\n"
            "source 0 0 50 90 5 45 1 62\n"
            "source 0 1 20 30 7 17 0 63\n"
            "group 1 audio 25 true 1\n"
            "mediatype 1 avgbytespersec=44100 bitspersample=16 blockalign=2 channels=1 fixedsizesamples=true"
            " formatlength=18 formattag=1 samplesize=1 samplespersec=22050 subtype=" + kPcm +
                " temporalcompression=false\n");
}

TEST(XmlWriter, RefusesWhatIsNotATimelineOrNotAGraph) {
  IXml2DexPtr writer;
  ASSERT_EQ(writer.CreateInstance(CLSID_Xml2Dex), S_OK);
  Builder b;
  // A marker that is not null and is never followed; finding null afterwards proves that the
  // refused call cleared the output.
  BSTR xml = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(writer->WriteXML(b.timeline, nullptr), E_POINTER);
  EXPECT_EQ(writer->WriteXML(nullptr, &xml), E_POINTER);
  EXPECT_EQ(xml, nullptr);
  // The writer itself serves as an object that exists but is no timeline.
  EXPECT_EQ(writer->WriteXML(writer, &xml), E_NOINTERFACE);
  // Even a proper timeline is refused here, since this method wants a graph.
  EXPECT_EQ(writer->WriteGrfFile(b.timeline, _bstr_t(L"x.grf")), E_NOINTERFACE);
  EXPECT_EQ(writer->WriteGrfFile(nullptr, _bstr_t(L"x.grf")), E_POINTER);
}

}  // namespace
