// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_FileWriter: writes the byte stream it receives into a file, each sample at the offset
// its start time gives. The file is started on leaving Stopped and takes its name at the end
// of the stream or on Stop, unless a write failed or the graph abandoned the run; otherwise
// it is thrown away and whatever had the name stays as it was.
#include "file_writer.h"

#include <cstdint>
#include <cwchar>
#include <mutex>

#include "../../com/class_registry.h"
#include "../../com/task_memory.h"
#include "../../win32/debug_output.h"
#include "../../win32/text.h"
#include "../base_pin.h"
#include "output_file.h"

namespace {

class FileWriter;

class FileWriterInput final : public CBaseInputPin, public IFileWriterInput {
 public:
  explicit FileWriterInput(FileWriter* writer);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IFileWriterInput) return GetInterface(static_cast<IFileWriterInput*>(this), object);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP WriteAt(LONGLONG offset, const BYTE* data, LONG size) override;
  STDMETHODIMP WriteLaterAt(LONGLONG offset, const BYTE* data, LONG size, IUnknown* keeper) override;
  STDMETHODIMP ReadAt(LONGLONG offset, BYTE* data, LONG size, LONG* read) override;

 private:
  FileWriter* m_writer;
};

// The upstream streaming thread writes and ends the stream under m_fileLock, which also
// guards the file; the application thread opens and closes the file under it too.
class FileWriter final : public CBaseFilter, public IFileSinkFilter, public IStopsAfterUpstream,
                         public IAbandonsOutput {
 public:
  FileWriter() : CBaseFilter(L"FileWriter", nullptr, CLSID_FileWriter), m_input(this) {}
  ~FileWriter() override { closeFile(false); }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    if (iid == IID_IStopsAfterUpstream) return GetInterface(static_cast<IStopsAfterUpstream*>(this), object);
    if (iid == IID_IAbandonsOutput) return GetInterface(static_cast<IAbandonsOutput*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &m_input : nullptr; }

  STDMETHODIMP SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (file == nullptr) return E_POINTER;
    std::lock_guard lock(m_filterLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_file = file;
    return S_OK;
  }

  STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) override {
    if (file == nullptr) return E_POINTER;
    std::lock_guard lock(m_filterLock);
    *file = nullptr;
    if (type != nullptr) *type = AM_MEDIA_TYPE{};
    if (m_file.empty()) return E_FAIL;
    if (const HRESULT hr = copyToTaskMemory(m_file, file); FAILED(hr)) return hr;
    if (type != nullptr && m_input.IsConnected()) return CopyMediaType(type, &m_input.CurrentMediaType());
    return S_OK;
  }

  STDMETHODIMP Pause() override {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped) {
      const HRESULT hr = openFile();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }

  STDMETHODIMP Stop() override {
    std::lock_guard lock(m_filterLock);
    const HRESULT hr = CBaseFilter::Stop();
    closeFile(!m_abandoned);
    m_abandoned = false;
    return hr;
  }

  STDMETHODIMP Abandon() override {
    std::lock_guard lock(m_filterLock);
    if (!IsStopped()) m_abandoned = true;
    return S_OK;
  }

  HRESULT write(IMediaSample* sample) {
    REFERENCE_TIME offset = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&offset, &stop));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    return write(timed ? offset : -1, data, std::size_t(sample->GetActualDataLength()));
  }

  // At `offset`, or where the last write ended when it is negative; `keeper`, when there is
  // one, lets the write happen later.
  HRESULT write(std::int64_t offset, const BYTE* data, std::size_t size, IUnknown* keeper = nullptr) {
    std::lock_guard lock(m_fileLock);
    if (!m_output.isOpen()) return VFW_E_WRONG_STATE;
    return reported(keeper != nullptr ? m_output.writeLater(offset, data, size, keeper)
                                      : m_output.write(offset, data, size));
  }

  HRESULT read(std::int64_t offset, BYTE* data, std::size_t size, std::size_t* read) {
    std::lock_guard lock(m_fileLock);
    if (!m_output.isOpen()) return VFW_E_WRONG_STATE;
    return reported(m_output.read(offset, data, size, read));
  }

  HRESULT EndOfStream(CBaseInputPin* pin) override {
    {
      std::lock_guard lock(m_fileLock);
      if (const HRESULT hr = reported(m_output.close()); FAILED(hr)) return hr;
    }
    return CBaseFilter::EndOfStream(pin);  // a renderer: EC_COMPLETE
  }

 private:
  HRESULT openFile() {
    if (m_file.empty()) return HRESULT_INVALID_NAME;
    std::lock_guard lock(m_fileLock);
    m_failureReported = false;
    return m_output.open(toUtf8(m_file));
  }

  // A run stopped before its end keeps what it wrote, as a whole file, unless abandoned.
  void closeFile(bool keep) {
    std::lock_guard lock(m_fileLock);
    if (!keep)
      m_output.discard();
    else if (const HRESULT hr = m_output.close(); FAILED(hr)) {
      // Stopping, the graph hears of no failure: the debugger output says it.
      wchar_t text[160] = L"", line[256];
      AMGetErrorTextW(hr, text, 160);
      std::swprintf(line, 256, L"FileWriter: the file could not be finished: %ls (0x%08x)\n", text, unsigned(hr));
      OutputDebugStringW(line);
    }
  }

  // Under m_fileLock: a failure goes to the graph once, however many calls return it.
  HRESULT reported(HRESULT hr) {
    if (FAILED(hr) && !m_failureReported) {
      m_failureReported = true;
      NotifyStreamingError(hr);
    }
    return hr;
  }

  FileWriterInput m_input;
  std::wstring m_file;  // guarded by the filter lock
  bool m_abandoned = false;  // guarded by the filter lock

  std::mutex m_fileLock;
  OutputFile m_output;
  bool m_failureReported = false;
};

FileWriterInput::FileWriterInput(FileWriter* writer) : CBaseInputPin(L"in", writer), m_writer(writer) {}

STDMETHODIMP FileWriterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_writer->write(sample);
}

STDMETHODIMP FileWriterInput::WriteAt(LONGLONG offset, const BYTE* data, LONG size) {
  if (data == nullptr && size > 0) return E_POINTER;
  if (offset < 0 || size < 0) return E_INVALIDARG;
  if (const HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  return m_writer->write(offset, data, std::size_t(size));
}

STDMETHODIMP FileWriterInput::WriteLaterAt(LONGLONG offset, const BYTE* data, LONG size, IUnknown* keeper) {
  if ((data == nullptr && size > 0) || keeper == nullptr) return E_POINTER;
  if (offset < 0 || size < 0) return E_INVALIDARG;
  if (const HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  return m_writer->write(offset, data, std::size_t(size), keeper);
}

STDMETHODIMP FileWriterInput::ReadAt(LONGLONG offset, BYTE* data, LONG size, LONG* read) {
  if ((data == nullptr && size > 0) || read == nullptr) return E_POINTER;
  *read = 0;
  if (offset < 0 || size < 0) return E_INVALIDARG;
  if (const HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  std::size_t got = 0;
  const HRESULT hr = m_writer->read(offset, data, std::size_t(size), &got);
  *read = LONG(got);
  return hr;
}

ClassRegistration registration(CLSID_FileWriter, &createObject<FileWriter>);

}  // namespace
