// SPDX-License-Identifier: LGPL-2.1-or-later
// The XML writer on arbitrary source names and times. Whatever the timeline accepted, the
// XML must be well formed and give every file name back byte for byte.
#include <algorithm>
#include <cctype>

#include <QString>
#include <QXmlStreamReader>

#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/timeline.h>
#include <platform/des/xml2dex.h>
#include <platform/win32/text.h>

#include "fuzz_input.h"

namespace {

CMediaType audioType() {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *wave = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  return type;
}

// The bytes a name's %HH escapes stand for, the rest as UTF-8.
std::string unescape(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  std::string bytes;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '%' && i + 2 < utf8.size() && std::isxdigit(utf8[i + 1]) && std::isxdigit(utf8[i + 2])) {
      bytes += char(std::stoi(std::string{utf8[i + 1], utf8[i + 2]}, nullptr, 16));
      i += 2;
    } else {
      bytes += utf8[i];
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_input::require;
  fuzz_input::Reader in(data, size);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    IAMTimelinePtr timeline;
    require(timeline.CreateInstance(CLSID_AMTimeline) == S_OK, "a timeline");
    timeline->SetDefaultFPS(double(in.take<std::uint8_t>() % 120) + in.take<std::uint8_t>() / 256.0);
    IAMTimelineObjPtr group, track;
    timeline->CreateEmptyNode(&group, TIMELINE_MAJOR_TYPE_GROUP);
    CMediaType type = audioType();
    require(IAMTimelineGroupPtr(group)->SetMediaType(&type) == S_OK && timeline->AddGroup(group) == S_OK, "a group");
    timeline->CreateEmptyNode(&track, TIMELINE_MAJOR_TYPE_TRACK);
    require(IAMTimelineCompPtr(group)->VTrackInsBefore(track, -1) == S_OK, "a track");

    std::vector<std::string> expected;  // the bytes of each kept source's name on disk
    for (int n = 0; n < 16 && !in.empty(); ++n) {
      const auto flags = in.take<std::uint8_t>();
      const auto start = in.take<std::int64_t>(), stop = in.take<std::int64_t>();
      const auto mediaStart = in.take<std::int64_t>(), mediaStop = in.take<std::int64_t>();
      const auto stream = long(in.take<std::int32_t>());
      std::string bytes = in.bytes(512);
      bytes.resize(std::strlen(bytes.c_str()));  // no file name holds a zero
      // A name from the file system (bytes), or any wide characters at all.
      std::wstring name;
      if (flags & 1) {
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
          std::uint32_t c;
          std::memcpy(&c, bytes.data() + i, 4);
          if (c == 0) break;
          name += wchar_t(c);
        }
      } else {
        name = fromUtf8(bytes);
        require(toUtf8(name) == bytes, "a file name's bytes survive the wide text");
      }
      IAMTimelineObjPtr source;
      timeline->CreateEmptyNode(&source, TIMELINE_MAJOR_TYPE_SOURCE);
      IAMTimelineSrcPtr src(source);
      if (FAILED(source->SetStartStop(start, stop)) || FAILED(src->SetMediaName(_bstr_t(name.c_str()))) ||
          FAILED(src->SetStreamNumber(stream)) || FAILED(src->SetMediaTimes(mediaStart, mediaStop)) ||
          FAILED(IAMTimelineTrackPtr(track)->SrcAdd(source)))
        continue;
      expected.push_back(toUtf8(name));
    }

    IXml2DexPtr writer;
    require(writer.CreateInstance(CLSID_Xml2Dex) == S_OK, "a writer");
    _bstr_t xml;
    require(writer->WriteXML(timeline, xml.GetAddress()) == S_OK, "the XML is written");
    const std::string text = toUtf8(std::wstring_view(xml.GetBSTR(), xml.length()));
    QXmlStreamReader reader(QByteArray::fromStdString(text));
    std::vector<std::string> written;  // in timeline order, which need not be the order added
    while (!reader.atEnd()) {
      if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("source"))
        written.push_back(unescape(reader.attributes().value(QLatin1String("name")).toString()));
    }
    require(!reader.hasError(), "well-formed XML");
    std::sort(expected.begin(), expected.end());
    std::sort(written.begin(), written.end());
    require(written == expected, "every source is written, its file name byte for byte");
  }
  CoUninitialize();
  return 0;
}
