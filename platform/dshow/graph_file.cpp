// SPDX-License-Identifier: LGPL-2.1-or-later
#include "graph_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../baseclasses/formats.h"
#include "../win32/text.h"
#include "write_errors.h"

namespace {

// Writes a picture of a filter graph as Graphviz DOT text. writeGraphFile first has readGraph take
// a snapshot of the filters and their pins, then dot turns it into nodes and edges, with describe
// and subtypeName wording the connection labels. The output file is opened only after that, so a
// graph that cannot be enumerated leaves an existing file untouched. Nodes and ports are named by
// their positions in the snapshot, which therefore must not be reordered between the node pass and
// the edge pass.
std::string subtypeName(const GUID& subtype) {
  static const std::map<std::wstring, const char*> names{
      {guidToString(MEDIASUBTYPE_RGB24), "RGB24"},   {guidToString(MEDIASUBTYPE_RGB32), "RGB32"},
      {guidToString(MEDIASUBTYPE_ARGB32), "ARGB32"}, {guidToString(MEDIASUBTYPE_RGB555), "RGB555"},
      {guidToString(MEDIASUBTYPE_RGB565), "RGB565"}, {guidToString(MEDIASUBTYPE_Avi), "AVI"},
      {guidToString(MEDIASUBTYPE_PCM), "PCM"},       {guidToString(MEDIASUBTYPE_MSADPCM), "MS ADPCM"},
      {guidToString(MEDIASUBTYPE_IEEE_FLOAT), "float"},
  };
  auto it = names.find(guidToString(subtype));
  if (it != names.end()) return it->second;
  // A FourCC subtype differs from this base in Data1 alone, so the remaining fields decide whether
  // it is one.
  const GUID base = fourccGuid(0);
  bool fourcc = true;
  for (int i = 0; i < 8; ++i) fourcc = fourcc && subtype.Data4[i] == base.Data4[i];
  fourcc = fourcc && subtype.Data2 == base.Data2 && subtype.Data3 == base.Data3;
  // Values that fit in 16 bits, such as wave format tags, would yield zero characters, so they are
  // shown as a GUID instead.
  if (fourcc && subtype.Data1 > 0xFFFF) {
    std::string text(4, ' ');
    // Lowest byte first: 0x34504D46 gives 46, 4D, 50, 34, which reads "FMP4".
    for (int i = 0; i < 4; ++i) text[i] = char((subtype.Data1 >> (8 * i)) & 0xFF);
    return text;
  }
  return toUtf8(guidToString(subtype));
}

// "Video RGB24 160x120 25 fps", "Audio PCM 44100 Hz 16-bit 2 ch", ...
std::string describe(const AM_MEDIA_TYPE& type) {
  std::ostringstream text;
  if (type.majortype == MEDIATYPE_Video) {
    text << "Video " << subtypeName(type.subtype);
    // The format block is read only if its kind and length both fit; otherwise the label ends
    // after the subtype.
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      text << ' ' << info.bmiHeader.biWidth << 'x' << info.bmiHeader.biHeight;
      // Frame time is in 100 ns units: 400000 gives 25 fps. Zero means no stated rate and would
      // divide by zero.
      if (info.AvgTimePerFrame > 0) text << ' ' << 10'000'000.0 / double(info.AvgTimePerFrame) << " fps";
    }
  } else if (type.majortype == MEDIATYPE_Audio) {
    text << "Audio " << subtypeName(type.subtype);
    if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMATEX)) {
      const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
      text << ' ' << wave.nSamplesPerSec << " Hz " << wave.wBitsPerSample << "-bit " << wave.nChannels << " ch";
    }
  } else if (type.majortype == MEDIATYPE_Stream) {
    text << "Stream " << subtypeName(type.subtype);
  } else {
    text << toUtf8(guidToString(type.majortype)) << ' ' << subtypeName(type.subtype);
  }
  return text.str();
}

// Text inside a quoted record label: the record's own characters are escaped.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    // Unescaped, a '|' in a filter's name would split its box in two, and '<' would begin a port
    // name.
    if (std::string_view("{}|<>\"\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Text inside a quoted plain label.
std::string quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Edge labels are not records, so braces and bars can stay as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Holds a reference to the pin, so dot can still query it after the enumerators are gone.
struct PinEntry {
  IPinPtr pin;
  PIN_DIRECTION direction;
  std::string name;
};

struct FilterEntry {
  IBaseFilterPtr filter;
  std::string name;
  std::string clsid;
  std::vector<PinEntry> pins;
};

// `hr` reports only whether the filters could be enumerated. A filter whose name, class or pins
// cannot be read is still listed, with those parts empty.
std::vector<FilterEntry> readGraph(IGraphBuilder* graph, HRESULT& hr) {
  std::vector<FilterEntry> filters;
  IEnumFiltersPtr list;
  hr = graph->EnumFilters(&list);
  if (FAILED(hr)) return filters;
  IBaseFilter* filter = nullptr;
  while (list->Next(1, &filter, nullptr) == S_OK) {
    FilterEntry entry;
    // Next hands over a reference; Attach takes it without adding another, so the entry's
    // destructor balances it.
    entry.filter.Attach(filter);
    FILTER_INFO info{};
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
      entry.name = toUtf8(info.achName);
      // QueryFilterInfo adds a reference to the graph it returns, which has to be given back here;
      // QueryPinInfo below does the same with the filter.
      if (info.pGraph != nullptr) info.pGraph->Release();
    }
    CLSID clsid{};
    if (SUCCEEDED(filter->GetClassID(&clsid))) entry.clsid = toUtf8(guidToString(clsid));
    IEnumPinsPtr pins;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, nullptr) == S_OK) {
        PinEntry p;
        p.pin.Attach(pin);
        pin->QueryDirection(&p.direction);
        PIN_INFO pinInfo{};
        if (SUCCEEDED(pin->QueryPinInfo(&pinInfo))) {
          p.name = toUtf8(pinInfo.achName);
          if (pinInfo.pFilter != nullptr) pinInfo.pFilter->Release();
        }
        entry.pins.push_back(std::move(p));
      }
    }
    filters.push_back(std::move(entry));
  }
  return filters;
}

std::string dot(const std::vector<FilterEntry>& filters) {
  std::ostringstream out;
  out << "digraph FilterGraph {\n  rankdir=LR;\n  node [shape=record, fontname=\"Helvetica\"];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  // Ports are numbered over all the filter's pins, not per direction: with one input followed by
  // one output they are p0 and p1, the same indexes the edge pass uses.
  const auto ports = [](const FilterEntry& filter, PIN_DIRECTION direction) {
    std::string text;
    for (std::size_t i = 0; i < filter.pins.size(); ++i) {
      if (filter.pins[i].direction != direction) continue;
      if (!text.empty()) text += '|';
      text += "<p" + std::to_string(i) + "> " + escape(filter.pins[i].name);
    }
    return text;
  };
  for (std::size_t f = 0; f < filters.size(); ++f) {
    const std::string inputs = ports(filters[f], PINDIR_INPUT), outputs = ports(filters[f], PINDIR_OUTPUT);
    out << "  f" << f << " [label=\"{";
    if (!inputs.empty()) out << '{' << inputs << "}|";
    // Joined with a real newline, which escape() turns into the label's line break; a backslash
    // written here would itself be escaped.
    out << escape(filters[f].name + "\n" + filters[f].clsid);
    if (!outputs.empty()) out << "|{" << outputs << '}';
    out << "}\"];\n";
  }
  for (std::size_t f = 0; f < filters.size(); ++f) {
    for (std::size_t p = 0; p < filters[f].pins.size(); ++p) {
      const PinEntry& pin = filters[f].pins[p];
      IPinPtr peer;
      // Starting from output pins alone draws each connection once. Unconnected pins are passed
      // over.
      if (pin.direction != PINDIR_OUTPUT || FAILED(pin.pin->ConnectedTo(&peer)) || !peer) continue;
      for (std::size_t g = 0; g < filters.size(); ++g)
        for (std::size_t q = 0; q < filters[g].pins.size(); ++q) {
          // The peer is found by comparing interface pointers; one that belongs to no filter in
          // the snapshot gets no edge.
          if (filters[g].pins[q].pin != peer.GetInterfacePtr()) continue;
          AM_MEDIA_TYPE type{};
          std::string label;
          // ConnectionMediaType fills in a copy whose format block the caller must free. If it
          // fails, the edge is still drawn, with an empty label.
          if (SUCCEEDED(pin.pin->ConnectionMediaType(&type))) {
            label = describe(type);
            FreeMediaType(type);
          }
          out << "  f" << f << ":p" << p << " -> f" << g << ":p" << q << " [label=\"" << quote(label) << "\"];\n";
        }
    }
  }
  out << "}\n";
  return out.str();
}

}  // namespace

HRESULT writeGraphFile(IGraphBuilder* graph, const wchar_t* path) {
  if (graph == nullptr || path == nullptr) return E_POINTER;
  if (*path == L'\0') return HRESULT_INVALID_NAME;
  HRESULT hr = S_OK;
  const std::string text = dot(readGraph(graph, hr));
  if (FAILED(hr)) return hr;
  // Never through a link planted under the name.
  const int fd = ::open(toUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  // With O_NOFOLLOW, open fails with ELOOP when the name is a symbolic link; that is reported as
  // access denied.
  if (fd < 0) return resultFromWriteErrno(errno == ELOOP ? EACCES : errno);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    // fdopen takes over the descriptor only on success, so the failure path has to close it
    // itself.
    return E_OUTOFMEMORY;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved now, because fclose may overwrite errno.
  const int error = errno;
  // fclose runs first, so the file is closed even after a short write. It also flushes buffered
  // text, so a full disk may show up only here; an earlier write error takes precedence.
  if (std::fclose(file) != 0 || !written) return resultFromWriteErrno(written ? errno : error);
  return S_OK;
}
