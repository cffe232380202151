// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ClipweaveJob.h"

#include <cmath>
#include <cstring>

#include <platform/baseclasses/formats.h>
#include <platform/com/com.h>
#include <platform/des/xml2dex.h>
#include <platform/win32/text.h>

#include <Clipweave/ErrorLog.h>
#include <Clipweave/MessageList.h>
#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {
namespace {

// The output rate when the largest picture's rate is unknown or below one frame a second:
// any player shows it, and slower pictures are simply repeated.
constexpr std::int32_t kFallbackFps = 25;

// Seconds as a reference time, truncated toward zero; false when the result does not fit.
bool toReferenceTime(double seconds, std::int64_t& time) {
  const double units = seconds * 10'000'000.0;
  if (!std::isfinite(units) || units >= 9223372036854775808.0 || units < -9223372036854775808.0) return false;
  time = static_cast<std::int64_t>(units);
  return true;
}

}  // namespace

Clipweave::Clipweave()
    : m_notificationWindow(nullptr), m_videoWindow(nullptr), m_state(eUninitialised), m_acceptOtherFormats(false),
      m_diagnosticsFolder(L".") {}

Clipweave::~Clipweave() {
  try {
    cleanUp();
  } catch (...) {
    // Nothing may leave a destructor; the members are released all the same.
  }
}

void Clipweave::_changeState(eClassState state) { m_state = state; }

bool Clipweave::initialized() const { return m_state >= eInitialised; }

void Clipweave::acceptOtherFormats(bool accept) { m_acceptOtherFormats = accept; }

void Clipweave::setDiagnosticsFolder(const std::wstring& folder) { m_diagnosticsFolder = folder; }

std::wstring Clipweave::_diagnosticsFile(const wchar_t* name) const {
  if (m_diagnosticsFolder.empty()) return {};
  if (m_diagnosticsFolder == L".") return name;
  if (m_diagnosticsFolder.back() == L'/') return m_diagnosticsFolder + name;
  return m_diagnosticsFolder + L"/" + name;
}

void Clipweave::cancel() {
  CSingleLock lock(&m_lock, true);
  if (m_state <= eRendering) {
    _stopRendering();
    _changeState(eCancelled);
  }
}

void Clipweave::cleanUp() {
  CSingleLock lock(&m_lock, true);
  _stopRendering();
  _disableEventNotification();
  _cleanUpRenderEngine();
  if (m_state <= eRendering) {
    _changeState(eCompleted);
    if (const std::wstring log = _diagnosticsFile(L"Clipweave.log");
        !log.empty() && SUCCEEDED(_checkOutputIsNoInput(log)))
      writeLogFile(log);
  }
}

void Clipweave::initialize(const std::vector<InputFile>& inputFiles) {
  {
    CSingleLock lock(&g_messagesLock, true);
    g_messages.clear();
  }
  MediaFiles files;
  files.initialize(inputFiles);
  const CMediaType audioType = _getGroupAudioMediaType();
  const CMediaType videoType = _getGroupVideoMediaType(files);
  const double fps = _getFPS(videoType);

  CLIPWEAVE_CHECK(m_timeline.CreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_ALL), "CLSID_AMTimeline");
  CLIPWEAVE_CHECK(m_timeline->SetDefaultFPS(fps), "SetDefaultFPS");
  _setErrorLog();
  _initializeTimelineGroups(files, fps, audioType, videoType);
  _addMediaFilesToTimeline(files);
  _changeState(eInitialised);
}

CMediaType Clipweave::_getGroupAudioMediaType() const {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;
  type.SetFormatType(&FORMAT_WaveFormatEx);
  BYTE* format = type.AllocFormatBuffer(sizeof(WAVEFORMATEX));
  if (format == nullptr) CLIPWEAVE_RAISE("AllocFormatBuffer");
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = 2;
  wave.nSamplesPerSec = 44100;
  wave.nAvgBytesPerSec = 176400;
  wave.nBlockAlign = 4;
  wave.wBitsPerSample = 16;
  wave.cbSize = 0;
  std::memcpy(format, &wave, sizeof wave);
  return type;
}

CMediaType Clipweave::_getGroupVideoMediaType(const MediaFiles& files) const {
  const VideoInformation info = _getVideoInformation(files);
  const GUID* subtype = info.bitCount == 16   ? &MEDIASUBTYPE_RGB555
                        : info.bitCount == 24 ? &MEDIASUBTYPE_RGB24
                        : info.bitCount == 32 ? &MEDIASUBTYPE_ARGB32
                                              : nullptr;
  if (subtype == nullptr) CLIPWEAVE_RAISE("invalid bitCount");
  // Rows of an uncompressed RGB picture are padded to 4 bytes, as every reader expects.
  const DWORD imageSize = dibImageSize(info.width, info.height, WORD(info.bitCount));

  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(subtype);
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = imageSize;
  type.SetFormatType(&FORMAT_VideoInfo);
  BYTE* format = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
  if (format == nullptr) CLIPWEAVE_RAISE("AllocFormatBuffer");
  VIDEOINFOHEADER header{};
  header.rcSource = RECT{0, 0, info.width, info.height};
  header.rcTarget = RECT{0, 0, info.width, info.height};
  // A rate of N × 1000/1001 keeps the source's own duration: a whole number of frames a second
  // would drop one frame in every thousand and one.
  header.AvgTimePerFrame = fractionalRateNumerator(info.timePerFrame) > 0
                               ? info.timePerFrame
                               : std::int64_t(10'000'000) / (info.fps > 0 ? info.fps : kFallbackFps);
  BITMAPINFOHEADER& bmi = header.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = info.width;
  bmi.biHeight = info.height;
  bmi.biPlanes = 1;
  bmi.biBitCount = WORD(info.bitCount);
  bmi.biCompression = BI_RGB;
  bmi.biSizeImage = imageSize;
  std::memcpy(format, &header, sizeof header);
  return type;
}

VideoInformation Clipweave::_getVideoInformation(const MediaFiles& files) const {
  return files.getMaximumVideoInformation();
}

// Whole frames a second, truncated, but for the rates N × 1000/1001, which stay exact.
double Clipweave::_getFPS(const CMediaType& videoType) const {
  VIDEOINFOHEADER header;
  std::memcpy(&header, videoType.Format(), sizeof header);
  if (const std::int64_t numerator = fractionalRateNumerator(header.AvgTimePerFrame); numerator > 0)
    return double(numerator) / 1001.0;
  return double(std::int64_t(10'000'000) / header.AvgTimePerFrame);
}

void Clipweave::_initializeTimelineGroups(const MediaFiles& files, double fps, const CMediaType& audioType,
                                          const CMediaType& videoType) {
  m_groups.clear();
  if (files.empty()) return;
  const MediaFile& first = files.front();
  std::vector<CMediaType> firstTypes;
  for (int i = 0; i < first.getStreamCount(); ++i) {
    firstTypes.push_back(first.getStreamInformation(i).mediaType);
    m_groups.emplace_back();
    const GUID& major = firstTypes.back().majortype;
    const CMediaType* groupType = major == MEDIATYPE_Audio   ? &audioType
                                  : major == MEDIATYPE_Video ? &videoType
                                                             : nullptr;
    if (groupType == nullptr) CLIPWEAVE_RAISE("unrecognized stream media type");
    m_groups.back().initialize(*groupType, m_timeline, fps);
  }
  // Group i takes the n-th stream of its kind of every file, n being its stream's place
  // among the first file's streams of that kind.
  m_groupStreamNumbers.clear();
  for (int i = 0; i < first.getStreamCount(); ++i) m_groupStreamNumbers.push_back(first.getStreamNumber(i));
  for (std::size_t k = 1; k < files.size(); ++k) {
    if (m_acceptOtherFormats) {
      // Each group converts its sources to its own type: a later file needs only streams of
      // the first file's kinds, in whatever order.
      if (const std::string differs = _kindsOfStreamDiffer(first, files[k]); !differs.empty())
        CLIPWEAVE_RAISE(differs.c_str());
      continue;
    }
    if (files[k].getStreamCount() != static_cast<int>(m_groups.size())) CLIPWEAVE_RAISE("invalid number of streams");
    for (int j = 0; j < files[k].getStreamCount(); ++j)
      if (!(files[k].getStreamInformation(j).mediaType == firstTypes[std::size_t(j)]))
        CLIPWEAVE_RAISE("unexpected stream media type");
  }
}

// How `later`'s kinds of stream differ from the first file's, named: "b.avi: it has no audio
// stream where the first file has 1"; empty when it has each kind the first has, and no other.
// More streams of a kind are fine (the first goes to the group); a kind the first file lacks
// has no group, so its sound or pictures would be dropped without a word.
std::string Clipweave::_kindsOfStreamDiffer(const MediaFile& first, const MediaFile& later) const {
  const auto count = [](const MediaFile& file, const GUID& major) {
    int n = 0;
    for (int i = 0; i < file.getStreamCount(); ++i) n += file.getStreamInformation(i).mediaType.majortype == major;
    return n;
  };
  for (const auto& [major, kind] : {std::pair{MEDIATYPE_Video, "video"}, std::pair{MEDIATYPE_Audio, "audio"}}) {
    const int wanted = count(first, major), had = count(later, major);
    const std::string name = toUtf8(later.getInputFile().filename);
    if (wanted == 0 && had > 0)
      return name + ": it has " + (had == 1 ? std::string("an ") + kind + " stream" : std::to_string(had) + " " + kind + " streams") +
             " where the first file has none";
    if (had >= wanted) continue;
    const std::string have = had == 0 ? std::string("no") : std::to_string(had);
    return name + ": it has " + have + " " + kind + " stream" + (had > 1 ? "s" : "") + " where the first file has " +
           std::to_string(wanted);
  }
  return {};
}

void Clipweave::_addMediaFilesToTimeline(const MediaFiles& files) {
  for (const MediaFile& file : files) {
    const InputFile input = file.getInputFile();
    // Times of 0 or less mean the file's own beginning and end; anything converted must fit.
    std::int64_t start = 0, end = -1;
    const bool startFits = std::isfinite(input.start) && (input.start <= 0 || toReferenceTime(input.start, start));
    const bool endFits = std::isfinite(input.end) && (input.end <= 0 || toReferenceTime(input.end, end));
    // Once a render method is chosen no file is taken, whatever its times; that refusal comes first.
    if (m_state <= eFilesAdded) {
      if (!startFits) CLIPWEAVE_RAISE("out of range 'start'");
      if (!endFits) CLIPWEAVE_RAISE("out of range 'end'");
    }
    _addMediaFileToTimeline(file, start, end);
  }
}

void Clipweave::_addMediaFileToTimeline(const MediaFile& file, std::int64_t start, std::int64_t end) {
  if (m_state > eFilesAdded) CLIPWEAVE_RAISE("Can't add files since rendering method already selected");
  for (std::size_t i = 0; i < m_groups.size(); ++i)
    m_groups[i].add(file,
                    m_acceptOtherFormats ? m_groupStreamNumbers[i] : file.getStreamNumber(static_cast<int>(i)),
                    start, end);
  _changeState(eFilesAdded);
}

void Clipweave::_setErrorLog() {
  IAMErrorLogPtr created;
  CLIPWEAVE_CHECK(createObject<ErrorLog>(nullptr, IID_IAMErrorLog, reinterpret_cast<void**>(&created)), "ErrorLog");
  m_errorLog = created;
  IAMSetErrorLogPtr setter;
  CLIPWEAVE_CHECK(m_timeline->QueryInterface(IID_IAMSetErrorLog, reinterpret_cast<void**>(&setter)),
                  "IID_IAMSetErrorLog");
  CLIPWEAVE_CHECK(setter->put_ErrorLog(m_errorLog), "put_ErrorLog");
}

std::int64_t Clipweave::getTimelineDuration() {
  CSingleLock lock(&m_lock, true);
  REFERENCE_TIME duration = 0;
  CLIPWEAVE_CHECK(m_timeline->GetDuration(&duration), "GetDuration");
  return duration;
}

// The guard refuses only a job without a timeline; the XML may be read from the moment the
// timeline is built.
std::wstring Clipweave::getXML() {
  CSingleLock lock(&m_lock, true);
  if (m_state == eUninitialised) CLIPWEAVE_RAISE("No render method has been selected.");
  IXml2DexPtr writer;
  CLIPWEAVE_CHECK(writer.CreateInstance(CLSID_Xml2Dex, nullptr, CLSCTX_ALL), "CLSID_Xml2Dex");
  _bstr_t xml;
  CLIPWEAVE_CHECK(writer->WriteXML(m_timeline, xml.GetAddress()), "WriteXML");
  return xml.GetBSTR() != nullptr ? std::wstring(xml.GetBSTR()) : std::wstring();
}

}  // namespace ClipweaveLib
