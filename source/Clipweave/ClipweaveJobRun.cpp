// SPDX-License-Identifier: LGPL-2.1-or-later
// The job's run control: running and stopping the graph, its events, and the registered
// window messages that carry them to the caller's window.
#include <Clipweave/ClipweaveJob.h>

#include <platform/com/com.h>
#include <platform/des/xml2dex.h>
#include <platform/win32/window.h>

#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {
namespace {

// Registered when the library loads; every module gets the same numbers for the same names.
const UINT UWM_ShowMessage = RegisterWindowMessageW(L"UWM_ShowMessage_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
// Given to the graph by _enableEventNotification, which posts it when events are waiting.
// Registered messages lie between 0xC000 and 0xFFFF, so the cast to long there loses nothing.
const UINT UWM_GraphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
const UINT UWM_Completed = RegisterWindowMessageW(L"UWM_Completed_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
const UINT UWM_FileCompleted = RegisterWindowMessageW(L"UWM_FileCompleted_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");

}  // namespace

// Does nothing for a job already running or finished. Otherwise the order matters: the state
// becomes eRendering and notification is switched on before the graph runs, and the diagnostic
// graph file is written while the graph is still stopped.
void Clipweave::startRendering(CWnd* notificationWindow) {
  if (m_state >= eRendering) return;
  m_notificationWindow = notificationWindow;
  if (m_state < eRenderMethodSelected) CLIPWEAVE_RAISE("Render method not selected.");
  _changeState(eRendering);
  _enableEventNotification();
  if (const std::wstring graphFile = _diagnosticsFile(L"debug.Clipweave.grf"); !graphFile.empty())
    _writeFilterGraph(graphFile);
  _startRendering();
}

void Clipweave::_startRendering() {
  // Through the smart pointer: a job without a graph raises _com_error with E_POINTER.
  CLIPWEAVE_CHECK(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_mediaControl)),
                  "IID_IMediaControl");
  // Run returns without waiting for the end of the render; completion arrives later as a graph
  // event.
  CLIPWEAVE_CHECK(m_mediaControl->Run(), "Run");
}

// Dropping the control interface makes a repeated call harmless, and so is a call before the graph
// was run.
void Clipweave::_stopRendering() {
  if (!m_mediaControl) return;
  CLIPWEAVE_CHECK(m_mediaControl->Stop(), "Stop");
  m_mediaControl = nullptr;
}

// Without a window the job gets no event interface, and getEventCodes then returns nothing.
void Clipweave::_enableEventNotification() {
  if (m_notificationWindow == nullptr) return;
  CLIPWEAVE_CHECK(m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_mediaEvent)),
                  "IMediaEventEx");
  CLIPWEAVE_CHECK(m_mediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(m_notificationWindow->GetSafeHwnd()),
                                                long(UWM_GraphNotify), 0),
                  "SetNotifyWindow");
}

void Clipweave::_disableEventNotification() {
  if (m_notificationWindow == nullptr || !m_mediaEvent) return;
  // A null window handle ends the notifications; the release that follows makes later
  // getEventCodes calls return at once.
  CLIPWEAVE_CHECK(m_mediaEvent->SetNotifyWindow(0, 0, 0), "SetNotifyWindow");
  m_mediaEvent = nullptr;
}

// Appends the waiting codes to the caller's vector without clearing it, holding the lock until the
// queue is empty.
void Clipweave::getEventCodes(std::vector<long>& eventCodes) {
  CSingleLock lock(&m_lock, true);
  if (!m_mediaEvent) return;
  while (true) {
    long code = 0;
    LONG_PTR first = 0, second = 0;
    // A timeout of 0 means no waiting: an empty queue answers E_ABORT, which is the normal way out
    // of the loop.
    const HRESULT hr = m_mediaEvent->GetEvent(&code, &first, &second, 0);
    if (hr == S_OK) eventCodes.push_back(code);
    // Events may carry allocated parameters. Only the code is kept, so they are freed at once.
    if (SUCCEEDED(hr)) m_mediaEvent->FreeEventParams(code, first, second);
    if (hr == E_ABORT) return;
    if (FAILED(hr)) CLIPWEAVE_CHECK(hr, "GetEvent");
  }
}

// Drains the queue and acts on the codes in order; finished jobs ignore late notifications.
// Completion and abort both stop the graph and detach the window before the state changes.
void Clipweave::onGraphNotify(std::vector<long>& eventCodes, unsigned int wParam, long) {
  if (m_state > eRendering) return;
  getEventCodes(eventCodes);
  for (long code : eventCodes) {
    switch (code) {
      case EC_COMPLETE:
        _stopRendering();
        _disableEventNotification();
        _changeState(eCompleted);
        break;
      case EC_USERABORT:
      case EC_ERRORABORT:
        _stopRendering();
        _disableEventNotification();
        _changeState(eCancelled);
        break;
      case EC_AudioFileComplete:
      case EC_VideoFileComplete:
        // The notification's wParam travels on as the lParam of the posted message.
        _postMessage(UWM_FileCompleted, 0, long(wParam));
        break;
      default:
        break;
    }
  }
}

// Drops the message silently if there is no window or it has been destroyed.
void Clipweave::_postMessage(unsigned int message, unsigned int wParam, long lParam) {
  if (m_notificationWindow == nullptr || !IsWindow(m_notificationWindow->GetSafeHwnd())) return;
  PostMessageW(m_notificationWindow->GetSafeHwnd(), message, wParam, lParam);
}

void Clipweave::_postString(const wchar_t* text) {
  if (text == nullptr || m_notificationWindow == nullptr || !IsWindow(m_notificationWindow->GetSafeHwnd())) return;
  // Posting returns before the text is read, so the window gets its own heap copy. Once the post
  // succeeds, the receiver owns the string and has to delete it.
  auto* copy = new std::wstring(text);
  if (!PostMessageW(m_notificationWindow->GetSafeHwnd(), UWM_ShowMessage, reinterpret_cast<WPARAM>(copy), 0))
    delete copy;  // nobody will receive it
}

void Clipweave::_writeFilterGraph(const std::wstring& fileName) {
  if (!m_graph) CLIPWEAVE_RAISE("undefined filter graph");
  IXml2DexPtr writer;
  CLIPWEAVE_CHECK(writer.CreateInstance(CLSID_Xml2Dex, nullptr, CLSCTX_ALL), "CLSID_Xml2Dex");
  // The graph file must not overwrite an input either, so the name is tested before anything is
  // written.
  CLIPWEAVE_CHECK(_checkOutputIsNoInput(fileName), "graph file");
  CLIPWEAVE_CHECK(writer->WriteGrfFile(m_graph, _bstr_t(fileName)), "WriteGrfFile");
}

}  // namespace ClipweaveLib
