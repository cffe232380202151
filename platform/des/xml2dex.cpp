// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_Xml2Dex: writes a timeline as XML of our own design.
//
//   <timeline defaultfps= duration=>
//     <group index= outputfps= previewmode= tracks=>
//       <mediatype majortype= subtype= formattype= .../>
//       <track index=><source start= stop= mediastart= mediastop= stream= name=/></track>
//     </group>
//   </timeline>
//
// Times are in 100-nanosecond units. XML cannot carry every character a file name may hold,
// so names are written with '%', control characters, characters outside XML's range and
// bytes that are not UTF-8 (U+DC80..U+DCFF) as %HH of their bytes on disk: decoding the
// escapes of a parsed name gives the file name's bytes back.
#include <charconv>
#include <cstring>

#include "../com/injected_fault.h"
#include "../baseclasses/formats.h"
#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "../dshow/graph_file.h"
#include "../win32/text.h"
#include "timeline_model.h"
#include "xml2dex.h"

namespace {

using des::GroupModel;
using des::SourceModel;
using des::TimelineModel;

// The cast makes the value unsigned, so a negative wchar_t turns into a huge code and the last
// test catches it. The whole surrogate range is covered, not just the part that stands for raw
// bytes. '%' has to be included, or a literal percent sign in a name would read back as the start
// of an escape.
bool needsEscape(wchar_t c) {
  const auto code = static_cast<char32_t>(c);
  return c == L'%' || code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
         code > 0x10FFFF;
}

// Works one character at a time and only on what needsEscape picks; markup characters such as '&'
// pass through here and are left to XmlText::attribute. Example: "50%.avi" becomes "50%25.avi", as
// '%' is the byte 0x25.
std::wstring encodeName(const std::wstring& name) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring encoded;
  for (wchar_t c : name) {
    if (!needsEscape(c)) {
      encoded += c;
      continue;
    }
    // One character can yield several bytes, each written as its own %HH. The unsigned type
    // matters: a signed byte from 0x80 up would shift to a negative index into kHex.
    for (unsigned char byte : toUtf8(std::wstring_view(&c, 1))) {
      encoded += L'%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

// Builds the document by appending. Each open must be followed by its attributes and then by
// either closeEmpty, or endOpening, the children and close. Nothing checks this order, and a
// missing close leaves all later lines indented too far.
class XmlText {
 public:
  // Leaves the tag without its '>' so that attributes can still be appended. The indentation uses
  // the depth before it is raised: an element inside two others gets four spaces.
  void open(const wchar_t* element) {
    m_text.append(m_depth * 2, L' ').append(L"<").append(element);
    ++m_depth;
  }
  // Values stand in double quotes, so an apostrophe needs no escape. The name is written as given
  // and must already be valid XML.
  void attribute(const wchar_t* name, const std::wstring& value) {
    m_text.append(L" ").append(name).append(L"=\"");
    for (wchar_t c : value) {
      switch (c) {
        case L'&': m_text += L"&amp;"; break;
        case L'<': m_text += L"&lt;"; break;
        case L'>': m_text += L"&gt;"; break;
        case L'"': m_text += L"&quot;"; break;
        default: m_text += c;
      }
    }
    m_text += L'"';
  }
  // Callers cast their integers to long long because a plain long would fit this overload, the
  // bool one and the double one equally well, and the call would not compile.
  void attribute(const wchar_t* name, long long value) { attribute(name, std::to_wstring(value)); }
  // The explicit std::wstring is needed: a bare literal pointer converts to bool more readily than
  // to a string, so the call would pick this same overload and recurse without end.
  void attribute(const wchar_t* name, bool value) { attribute(name, std::wstring(value ? L"true" : L"false")); }
  void attribute(const wchar_t* name, double value) {
    char digits[32];
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double, whatever the locale: 25.0 gives "25" and 29.97 gives "29.97". The longest such text
    // has 24 characters, so the buffer suffices.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    attribute(name, std::wstring(digits, end));
  }
  void endOpening() { m_text += L">\n"; }
  // Takes back the depth that open added, since no close follows for an element without children.
  void closeEmpty() {
    m_text += L"/>\n";
    --m_depth;
  }
  void close(const wchar_t* element) {
    // Lowered before the indentation is written, so that the end tag lines up with its opening
    // tag.
    --m_depth;
    m_text.append(m_depth * 2, L' ').append(L"</").append(element).append(L">\n");
  }
  std::wstring& text() { return m_text; }

 private:
  std::wstring m_text = L"<?xml version=\"1.0\"?>\n";
  std::size_t m_depth = 0;
};

void writeMediaType(XmlText& xml, const CMediaType& type) {
  xml.open(L"mediatype");
  // Only the two common major types get a word; any other is written as its GUID, as the subtype
  // and format type are in every case.
  xml.attribute(L"majortype", type.majortype == MEDIATYPE_Video   ? std::wstring(L"video")
                              : type.majortype == MEDIATYPE_Audio ? std::wstring(L"audio")
                                                                  : guidToString(type.majortype));
  xml.attribute(L"subtype", guidToString(type.subtype));
  xml.attribute(L"formattype", guidToString(type.formattype));
  xml.attribute(L"fixedsizesamples", type.bFixedSizeSamples != FALSE);
  xml.attribute(L"temporalcompression", type.bTemporalCompression != FALSE);
  xml.attribute(L"samplesize", static_cast<long long>(type.lSampleSize));
  xml.attribute(L"formatlength", static_cast<long long>(type.cbFormat));
  const auto rectangle = [](const RECT& r) {
    return std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
           std::to_wstring(r.bottom);
  };
  // The format type alone does not prove the block's size, so both are tested before the copy; a
  // shorter block would be read past its end. A type that passes neither branch keeps just the
  // general attributes. Bytes after the fixed header are not written, though formatlength still
  // counts them.
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    xml.attribute(L"source", rectangle(info.rcSource));
    xml.attribute(L"target", rectangle(info.rcTarget));
    xml.attribute(L"avgtimeperframe", static_cast<long long>(info.AvgTimePerFrame));
    xml.attribute(L"width", static_cast<long long>(info.bmiHeader.biWidth));
    // The sign is kept: a negative height marks a top-down image.
    xml.attribute(L"height", static_cast<long long>(info.bmiHeader.biHeight));
    xml.attribute(L"planes", static_cast<long long>(info.bmiHeader.biPlanes));
    xml.attribute(L"bitcount", static_cast<long long>(info.bmiHeader.biBitCount));
    xml.attribute(L"compression", static_cast<long long>(info.bmiHeader.biCompression));
    xml.attribute(L"imagesize", static_cast<long long>(info.bmiHeader.biSizeImage));
  } else if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    xml.attribute(L"formattag", static_cast<long long>(wave.wFormatTag));
    xml.attribute(L"samplespersec", static_cast<long long>(wave.nSamplesPerSec));
    xml.attribute(L"channels", static_cast<long long>(wave.nChannels));
    xml.attribute(L"avgbytespersec", static_cast<long long>(wave.nAvgBytesPerSec));
    xml.attribute(L"blockalign", static_cast<long long>(wave.nBlockAlign));
    xml.attribute(L"bitspersample", static_cast<long long>(wave.wBitsPerSample));
  }
  xml.closeEmpty();
}

void writeSource(XmlText& xml, const SourceModel& source) {
  xml.open(L"source");
  xml.attribute(L"start", static_cast<long long>(source.start));
  xml.attribute(L"stop", static_cast<long long>(source.stop));
  xml.attribute(L"mediastart", static_cast<long long>(source.mediaStart));
  xml.attribute(L"mediastop", static_cast<long long>(source.mediaStop));
  xml.attribute(L"stream", static_cast<long long>(source.streamNumber));
  // Two layers of escaping, in this order: "a&b%.avi" becomes "a&b%25.avi" in encodeName and
  // "a&amp;b%25.avi" in attribute. A reader undoes them in reverse, the XML parser first and the
  // %HH afterwards.
  xml.attribute(L"name", encodeName(source.mediaName));
  xml.closeEmpty();
}

void writeGroup(XmlText& xml, const GroupModel& group, std::size_t index) {
  xml.open(L"group");
  xml.attribute(L"index", static_cast<long long>(index));
  xml.attribute(L"outputfps", group.outputFps);
  xml.attribute(L"previewmode", group.previewMode);
  xml.attribute(L"tracks", static_cast<long long>(group.trackCount));
  xml.endOpening();
  writeMediaType(xml, group.mediaType);
  // Goes by track number rather than by source, so a track without sources still appears: with
  // three tracks and sources on 0 and 2, track 1 is written empty. Within a track the sources keep
  // their order in group.sources.
  for (long track = 0; track < group.trackCount; ++track) {
    xml.open(L"track");
    xml.attribute(L"index", static_cast<long long>(track));
    xml.endOpening();
    for (const SourceModel& source : group.sources)
      if (source.track == track) writeSource(xml, source);
    xml.close(L"track");
  }
  xml.close(L"group");
}

std::wstring toXml(const TimelineModel& model) {
  XmlText xml;
  xml.open(L"timeline");
  xml.attribute(L"defaultfps", model.defaultFps);
  xml.attribute(L"duration", static_cast<long long>(model.duration));
  xml.endOpening();
  for (std::size_t g = 0; g < model.groups.size(); ++g) writeGroup(xml, model.groups[g], g);
  xml.close(L"timeline");
  // text() returns a reference to the member, so the move hands over the buffer without copying
  // the whole document; xml is not used afterwards.
  return std::move(xml.text());
}

class Xml2Dex final : public CUnknown, public IXml2Dex {
 public:
  Xml2Dex() : CUnknown(L"Xml2Dex", nullptr) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IXml2Dex) return GetInterface(static_cast<IXml2Dex*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP WriteXML(IUnknown* timeline, BSTR* xml) override {
    PLATFORM_FAULT_POINT("IXml2Dex::WriteXML");
    // The result is cleared before any other work, so a caller that gets an error finds null and
    // has nothing to free.
    if (xml == nullptr) return E_POINTER;
    *xml = nullptr;
    TimelineModel model;
    // The timeline is read completely into a plain model first; a failure here returns before any
    // text is built.
    HRESULT hr = des::readTimeline(timeline, model);
    if (FAILED(hr)) return hr;
    const std::wstring text = toXml(model);
    *xml = SysAllocStringLen(text.data(), UINT(text.size()));
    return *xml != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The graph file describes a filter graph, which this writer does not read yet.
  STDMETHODIMP WriteGrfFile(IUnknown* graph, BSTR filename) override {
    PLATFORM_FAULT_POINT("IXml2Dex::WriteGrfFile");
    if (graph == nullptr || filename == nullptr) return E_POINTER;
    // The typed pointer stays empty when the object is no graph builder, which becomes
    // E_NOINTERFACE below.
    IGraphBuilderPtr builder(graph);
    if (!builder) return E_NOINTERFACE;
    return writeGraphFile(builder, std::wstring(filename, SysStringLen(filename)).c_str());
  }
};

// A namespace-scope object: its constructor ties the class id to the factory during static
// initialisation, with no call needed in this file.
ClassRegistration registration(CLSID_Xml2Dex, &createObject<Xml2Dex>);

}  // namespace
