// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CombineFilesDLG.h"

#include <exception>

namespace {

// Runs a combination job from a modal dialog and turns what the job reports into list lines,
// counters and a progress bar. _combineFiles builds a job and its two callbacks, connects them for
// preview or file output and starts rendering; from then on results arrive as window messages.
// Progress and text messages carry a heap object that the handler, or the reclaim function
// registered with it, must delete. m_combine doubles as the sign that a run exists, so each caller
// of _cleanUp tests it first. Clean-up deletes the job before the callbacks, because the job may
// still call them.
const UINT UWM_GraphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
const UINT UWM_PercentCompleted = RegisterWindowMessageW(UWM_PERCENT_COMPLETED_NAME);
const UINT UWM_ShowMessage = RegisterWindowMessageW(L"UWM_ShowMessage_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");

// What the two owning messages carry, freed when the dialog is gone before they arrive.
void reclaimProgressInfo(WPARAM wParam) { delete reinterpret_cast<ProgressInfo*>(wParam); }
void reclaimString(WPARAM wParam) { delete reinterpret_cast<std::wstring*>(wParam); }

// The numbering has gaps, so a code is looked up and never used as an index; _getEventName
// supplies a text for those not listed.
const std::map<long, std::wstring> kEventNames{
    {1, L"EC_COMPLETE"},
    {2, L"EC_USERABORT"},
    {3, L"EC_ERRORABORT"},
    {4, L"EC_TIME"},
    {5, L"EC_REPAINT"},
    {6, L"EC_STREAM_ERROR_STOPPED"},
    {7, L"EC_STREAM_ERROR_STILLPLAYING"},
    {8, L"EC_ERROR_STILLPLAYING"},
    {9, L"EC_PALETTE_CHANGED"},
    {10, L"EC_VIDEO_SIZE_CHANGED"},
    {11, L"EC_QUALITY_CHANGE"},
    {12, L"EC_SHUTTING_DOWN"},
    {13, L"EC_CLOCK_CHANGED"},
    {14, L"EC_PAUSED"},
    {16, L"EC_OPENING_FILE"},
    {17, L"EC_BUFFERING_DATA"},
    {18, L"EC_FULLSCREEN_LOST"},
    {19, L"EC_ACTIVATE"},
    {20, L"EC_NEED_RESTART"},
    {21, L"EC_WINDOW_DESTROYED"},
    {22, L"EC_DISPLAY_CHANGED"},
    {23, L"EC_STARVATION"},
    {24, L"EC_OLE_EVENT"},
    {25, L"EC_NOTIFY_WINDOW"},
    {26, L"EC_STREAM_CONTROL_STOPPED"},
    {27, L"EC_STREAM_CONTROL_STARTED"},
    {28, L"EC_END_OF_SEGMENT"},
    {29, L"EC_SEGMENT_STARTED"},
    {30, L"EC_LENGTH_CHANGED"},
    {31, L"EC_DEVICE_LOST"},
    {32, L"EC_SAMPLE_NEEDED"},
    {33, L"EC_PROCESSING_LATENCY"},
    {34, L"EC_SAMPLE_LATENCY"},
    {35, L"EC_SCRUB_TIME"},
    {36, L"EC_STEP_COMPLETE"},
    {48, L"EC_TIMECODE_AVAILABLE"},
    {49, L"EC_EXTDEVICE_MODE_CHANGE"},
    {50, L"EC_STATE_CHANGE"},
    {80, L"EC_GRAPH_CHANGED"},
    {81, L"EC_CLOCK_UNSET"},
    {83, L"EC_VMR_RENDERDEVICE_SET"},
    {84, L"EC_VMR_SURFACE_FLIPPED"},
    {85, L"EC_VMR_RECONNECTION_FAILED"},
    {86, L"EC_PREPROCESS_COMPLETE"},
    {87, L"EC_CODECAPI_EVENT"},
    {ClipweaveLib::EC_AudioFileComplete, L"EC_AudioFileComplete"},
    {ClipweaveLib::EC_VideoFileComplete, L"EC_VideoFileComplete"},
};

}  // namespace

CCombineFilesDLG::CCombineFilesDLG(QWidget* parent)
    : CDialog(findDialogTemplate(IDD), parent), m_eventNames(kEventNames) {
  onClicked(IDC_REPEAT, &CCombineFilesDLG::OnRepeat);
  onSelChange(IDC_MESSAGES, &CCombineFilesDLG::OnSelchangeMessages);
  onMessage(UWM_GraphNotify, &CCombineFilesDLG::OnGraphNotify);
  // The third argument frees the record of a message that is never handled; the handler frees it
  // otherwise. The graph notification needs none because it carries no owned pointer.
  onMessage(UWM_PercentCompleted, &CCombineFilesDLG::OnPercentCompleted, &reclaimProgressInfo);
  onMessage(UWM_ShowMessage, &CCombineFilesDLG::OnShowMessage, &reclaimString);
}

CCombineFilesDLG::~CCombineFilesDLG() {
  // Clean-up can throw, and an exception must not leave a destructor, so it runs inside the error
  // reporter.
  if (m_combine != nullptr) AfxReportErrors([this] { _cleanUp(); });
}

void CCombineFilesDLG::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MESSAGES, m_messageList);
  DDX_Control(pDX, IDC_ELAPSED_TIME, m_elapsedTimeEdit);
  DDX_Control(pDX, IDC_VIDEO_FRAMES, m_videoFramesEdit);
  DDX_Control(pDX, IDC_MEDIA_TIME, m_mediaTimeEdit);
  DDX_Control(pDX, IDC_AUDIO_BYTES, m_audioBytesEdit);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_REPEAT, m_repeatButton);
  DDX_Text(pDX, IDC_ELAPSED_TIME, m_elapsedTime);
  DDX_Text(pDX, IDC_MEDIA_TIME, m_mediaTime);
  DDX_Text(pDX, IDC_VIDEO_FRAMES, m_videoFrames);
  DDX_Text(pDX, IDC_AUDIO_BYTES, m_audioBytes);
}

BOOL CCombineFilesDLG::OnInitDialog() {
  CDialog::OnInitDialog();
  _combineFiles();
  m_repeatButton.EnableWindow(!m_running);
  return TRUE;
}

void CCombineFilesDLG::_combineFiles() {
  try {
    // A repeat still holds the finished run's job and callbacks. Clearing them first also empties
    // m_callbacks, so that indexes 0 and 1 below mean the new pair.
    if (m_combine != nullptr) _cleanUp();
    m_combine = new ClipweaveLib::Clipweave();
    m_combine->initialize(std::vector<ClipweaveLib::InputFile>(m_files.begin(), m_files.end()));
    m_messageList.ResetContent();
    m_progress.SetRange(0, 98);
    m_progress.SetPos(0);
    m_progress.SetStep(1);
    // _showProgress writes either the video fields or the audio field, so clearing the display
    // takes one call of each kind.
    ProgressInfo cleared{};
    cleared.isVideo = true;
    _showProgress(cleared);
    cleared.isVideo = false;
    _showProgress(cleared);
    // The timeline counts in units of 100 nanoseconds, so 50,000,000 becomes 5.0 seconds, the unit
    // of the sample times the callbacks compare it with.
    const double duration = double(m_combine->getTimelineDuration()) / 10000000.0;
    // Video goes in first: the render calls below pick the callbacks by position.
    m_callbacks.push_back(new MyCallback(this, true, duration));
    m_callbacks.push_back(new MyCallback(this, false, duration));
    if (m_preview) {
      m_combine->renderToWindow(GetDlgItemWindow(IDC_PREVIEW_AREA), m_callbacks[0], m_callbacks[1]);
    } else {
      m_combine->renderToAVI(m_outputFileName.wide(), &CCombineFilesDLG::_getVideoCompressionFilter,
                             &CCombineFilesDLG::_getAudioCompressionFilter, m_callbacks[0], m_callbacks[1]);
    }
    if (m_showXML) {
      CString text;
      text.Format(L"XML timeline \n\n %ls", m_combine->getXML().c_str());
      AfxMessageBox(text, MB_OK);
    }
    // Set before the start, so that a completion handled while rendering starts is not overwritten
    // afterwards. The button state is then taken from the flag again.
    m_running = true;
    m_combine->startRendering(this);
    m_repeatButton.EnableWindow(!m_running);
  } catch (const std::exception& error) {
    AfxMessageBox(CString(QString::fromUtf8(error.what())), MB_OK);
    // The close is posted, not made here, because this can run inside OnInitDialog, before the
    // dialog has finished opening.
    PostMessage(WM_CLOSE);
  } catch (const _com_error& error) {
    // Not a standard exception, but as fatal to the run: said the same way.
    AfxMessageBox(CString(error.ErrorMessage()), MB_OK);
    PostMessage(WM_CLOSE);
  }
}

void CCombineFilesDLG::_cleanUp() {
  // A failing clean-up still deletes the job, then the callbacks: the job's destructor stops
  // whatever the clean-up left running, so no callback is deleted while a graph may call it.
  std::exception_ptr failure;
  try {
    m_combine->cleanUp();
  } catch (...) {
    failure = std::current_exception();
  }
  delete m_combine;  // its destructor stops what clean-up left running
  // From here on the null pointer makes late graph notifications and further clean-up attempts do
  // nothing.
  m_combine = nullptr;
  for (MyCallback* callback : m_callbacks) delete callback;
  m_callbacks.clear();
  m_running = false;
  // Rethrown last, when the members already describe a dialog without a run, so a caller that
  // handles the error finds a consistent state.
  if (failure) std::rethrow_exception(failure);
}

void CCombineFilesDLG::OnRepeat() {
  if (m_running) return;
  _combineFiles();
  m_repeatButton.EnableWindow(!m_running);
}

void CCombineFilesDLG::OnOK() {
  // A failing clean-up is reported and the dialog still closes.
  if (m_combine != nullptr) AfxReportErrors([this] { _cleanUp(); });
  CDialog::OnOK();
}

void CCombineFilesDLG::OnDestroy() {
  CDialog::OnDestroy();
  // Covers ways of closing that bypass OnOK; after OnOK the pointer is already null and nothing
  // happens.
  if (m_combine != nullptr) AfxReportErrors([this] { _cleanUp(); });
}

LRESULT CCombineFilesDLG::OnGraphNotify(WPARAM wParam, LPARAM lParam) {
  // A notification queued before clean-up can still arrive after it, when there is no job to ask.
  if (m_combine == nullptr) return 0;
  std::vector<long> eventCodes;
  m_combine->onGraphNotify(eventCodes, static_cast<unsigned int>(wParam), static_cast<long>(lParam));
  // One notification can yield several events, or none.
  for (long code : eventCodes) {
    const int line = m_messageList.AddString(CString(_getEventName(code)));
    if (m_followMessages) m_messageList.SetCurSel(line);
    if (code == EC_COMPLETE) {
      m_running = false;
      m_repeatButton.EnableWindow(true);
    }
  }
  return 0;
}

std::wstring CCombineFilesDLG::_getEventName(long code) const {
  auto name = m_eventNames.find(code);
  if (name != m_eventNames.end()) return name->second;
  CString text;
  // Narrowing to 32 bits first keeps a negative code at eight digits where long is wider: -1
  // prints as 0xffffffff.
  text.Format(L"unknown code (0x%lx)", static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return text.wide();
}

LRESULT CCombineFilesDLG::OnShowMessage(WPARAM wParam, LPARAM) {
  auto* message = reinterpret_cast<std::wstring*>(wParam);
  if (message == nullptr) return 0;
  // The text is copied before the string it came from is deleted; this handler owns that string.
  const CString text(*message);
  delete message;
  const int line = m_messageList.AddString(text);
  if (m_followMessages) m_messageList.SetCurSel(line);
  return 0;
}

LRESULT CCombineFilesDLG::OnPercentCompleted(WPARAM wParam, LPARAM) {
  auto* info = reinterpret_cast<ProgressInfo*>(wParam);
  if (info == nullptr) return 0;
  _showProgress(*info);
  delete info;
  return 0;
}

void CCombineFilesDLG::_showProgress(const ProgressInfo& info) {
  if (info.isVideo) {
    m_elapsedTime = CTimeSpan(info.elapsed).Format("%H:%M:%S");
    m_mediaTime.Format(L"%.2f sec", info.sampleTime);
    m_videoFrames.Format(L"%li frames", info.frames);
    // The last sample's time can exceed the duration, which would give more than 100 percent.
    m_progress.SetPos(info.percent > 100 ? 100 : info.percent);
  } else {
    m_audioBytes.Format(L"%li bytes", info.bytes);
  }
  // Writes out all four texts; those not changed above keep their previous value, so video and
  // audio reports do not erase each other.
  UpdateData(false);
}

void CCombineFilesDLG::OnSelchangeMessages() {
  const int selected = m_messageList.GetCurSel();
  const int count = m_messageList.GetCount();
  // Selecting the first or last line resumes following, and a line in between stops it so that it
  // can be read. In an empty list the selection -1 equals count - 1, so following stays on.
  m_followMessages = selected == 0 || selected == count - 1;
}

IBaseFilterPtr CCombineFilesDLG::_getVideoCompressionFilter() {
  IBaseFilterPtr filter;
  // Each call creates a new encoder instance. A failure raises the library error, which
  // _combineFiles shows before closing the dialog.
  CLIPWEAVE_CHECK(filter.CreateInstance(CLSID_ffdshowVideoEncoder, nullptr, CLSCTX_ALL), "CLSID_ffdshowVideoEncoder");
  return filter;
}

IBaseFilterPtr CCombineFilesDLG::_getAudioCompressionFilter() {
  // Yields null when no compressor has this name, and raises _com_error when the category is
  // empty; _combineFiles catches that type separately.
  return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
}
