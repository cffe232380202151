// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_VideoMixingRenderer9, windowless: the input's streaming thread waits until stream time
// reaches each sample's start, then scales the picture into the destination rectangle and
// presents it to the clipping window. A sample whose whole period has already passed is
// dropped instead, and counted.
#include "video_renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "../../com/class_registry.h"
#include "../../com/injected_fault.h"
#include "../../baseclasses/formats.h"
#include "../../media/picture_scaler.h"
#include "../../win32/presentation.h"
#include "../base_pin.h"

namespace {

using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;
// Waits are cut into slices no longer than this, so a clock that runs slower or faster than
// the system's (the sound device's) is looked at again soon.
constexpr auto kSlice = std::chrono::milliseconds(20);

class VideoRenderer;

class VideoInput final : public CBaseInputPin {
 public:
  explicit VideoInput(VideoRenderer* renderer);
  HRESULT CheckMediaType(const CMediaType* type) override {
    return media::PictureScaler::canRead(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP BeginFlush() override;

 private:
  VideoRenderer* m_renderer;
};

// The application thread configures it and changes its state; the input's streaming thread
// renders. m_lock guards the configuration, the cue, the statistics and m_lastStop; the
// streaming thread waits on m_changed, which every state change and flush signals. The
// scaler and the picture buffer are the streaming thread's.
class VideoRenderer final : public CBaseFilter,
                            public IVMRFilterConfig9,
                            public IVMRWindowlessControl9,
                            public IQualProp {
 public:
  VideoRenderer() : CBaseFilter(L"VideoMixingRenderer9", nullptr, CLSID_VideoMixingRenderer9), m_input(this) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IVMRFilterConfig9) return GetInterface(static_cast<IVMRFilterConfig9*>(this), object);
    if (iid == IID_IVMRWindowlessControl9) return GetInterface(static_cast<IVMRWindowlessControl9*>(this), object);
    if (iid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &m_input : nullptr; }

  STDMETHODIMP Stop() override {
    std::lock_guard lock(m_filterLock);
    const HRESULT hr = CBaseFilter::Stop();
    wake();
    forget();
    return hr;
  }

  STDMETHODIMP Pause() override {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped) {
      std::lock_guard guard(m_lock);
      m_cued = false;
      m_posterShown = false;
      m_windowGone = false;
      m_lastStop = 0;
      m_drawn = m_dropped = 0;
      m_offsetSum = m_offsetSquares = 0;
    }
    const HRESULT hr = CBaseFilter::Pause();
    wake();
    return hr;
  }

  STDMETHODIMP Run(REFERENCE_TIME start) override {
    std::lock_guard lock(m_filterLock);
    const HRESULT hr = CBaseFilter::Run(start);
    wake();
    return hr;
  }

  // Paused, it is on its way until the first sample (or the end) has come.
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = m_state.load();
    if (*state != State_Paused || !m_input.IsConnected()) return S_OK;
    std::unique_lock lock(m_lock);
    const bool cued = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return m_cued || m_input.AtEndOfStream() || !isPaused(); });
    return cued ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }

  // ---- IVMRFilterConfig9 ----

  STDMETHODIMP SetRenderingMode(DWORD mode) override {
    PLATFORM_FAULT_POINT("IVMRFilterConfig9::SetRenderingMode");
    if (mode != VMR9Mode_Windowless) return E_NOTIMPL;
    std::lock_guard lock(m_filterLock);
    if (m_input.IsConnected()) return VFW_E_WRONG_STATE;
    return S_OK;
  }
  STDMETHODIMP GetRenderingMode(DWORD* mode) override {
    if (mode == nullptr) return E_POINTER;
    *mode = VMR9Mode_Windowless;
    return S_OK;
  }

  // ---- IVMRWindowlessControl9 ----

  STDMETHODIMP GetNativeVideoSize(LONG* width, LONG* height, LONG* aspectWidth, LONG* aspectHeight) override {
    PLATFORM_FAULT_POINT("IVMRWindowlessControl9::GetNativeVideoSize");
    std::lock_guard lock(m_filterLock);
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(m_input.CurrentMediaType().pbFormat)->bmiHeader;
    // Non-square pixels (stated in pixels per metre) are shown at the picture's display
    // aspect: the size is the displayed one, as wide as the height at that aspect.
    LONG w = bmi.biWidth;
    const LONG h = std::abs(bmi.biHeight);
    if (bmi.biXPelsPerMeter > 0 && bmi.biYPelsPerMeter > 0 && bmi.biXPelsPerMeter != bmi.biYPelsPerMeter)
      w = LONG(std::llround(double(w) * bmi.biYPelsPerMeter / bmi.biXPelsPerMeter));
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (aspectWidth != nullptr) *aspectWidth = w;
    if (aspectHeight != nullptr) *aspectHeight = h;
    return S_OK;
  }

  STDMETHODIMP SetVideoPosition(const RECT* source, const RECT* destination) override {
    PLATFORM_FAULT_POINT("IVMRWindowlessControl9::SetVideoPosition");
    if (destination == nullptr) return E_POINTER;
    if (destination->right < destination->left || destination->bottom < destination->top) return E_INVALIDARG;
    if (source != nullptr) {
      // Parts of the picture are not offered: only the whole of it.
      LONG width = 0, height = 0;
      if (FAILED(GetNativeVideoSize(&width, &height, nullptr, nullptr)) || source->left != 0 || source->top != 0 ||
          source->right != width || source->bottom != height)
        return E_INVALIDARG;
    }
    IMediaSamplePtr shown;
    HWND window = nullptr;
    {
      std::lock_guard guard(m_lock);
      const bool moved = !EqualRect(m_destination, *destination);
      m_destination = *destination;
      // Paused, the picture shown moves at once; running, the next one comes soon enough.
      if (moved && isPaused()) shown = m_shown, window = m_window;
    }
    if (shown && window != nullptr && !IsRectEmpty(destination)) {
      media::PictureScaler scaler;
      std::vector<std::uint8_t> picture;
      if (SUCCEEDED(scale(scaler, picture, shown, *destination))) present(window, *destination, picture);
    }
    return S_OK;
  }

  STDMETHODIMP GetVideoPosition(RECT* source, RECT* destination) override {
    if (source != nullptr) {
      LONG width = 0, height = 0;
      GetNativeVideoSize(&width, &height, nullptr, nullptr);
      *source = RECT{0, 0, width, height};
    }
    std::lock_guard guard(m_lock);
    if (destination != nullptr) *destination = m_destination;
    return S_OK;
  }

  STDMETHODIMP SetVideoClippingWindow(HWND window) override {
    PLATFORM_FAULT_POINT("IVMRWindowlessControl9::SetVideoClippingWindow");
    if (!IsWindow(window)) return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    m_window = window;
    return S_OK;
  }

  // The picture always fills its destination, so the border shows only where the caller
  // leaves parts of its window to no renderer; windows start black.
  STDMETHODIMP SetBorderColor(COLORREF colour) override {
    PLATFORM_FAULT_POINT("IVMRWindowlessControl9::SetBorderColor");
    std::lock_guard guard(m_lock);
    m_border = colour;
    return S_OK;
  }
  STDMETHODIMP GetBorderColor(COLORREF* colour) override {
    if (colour == nullptr) return E_POINTER;
    std::lock_guard guard(m_lock);
    *colour = m_border;
    return S_OK;
  }

  // ---- IQualProp ----

  STDMETHODIMP get_FramesDroppedInRenderer(int* frames) override { return read(frames, [&] { return m_dropped; }); }
  STDMETHODIMP get_FramesDrawn(int* frames) override { return read(frames, [&] { return m_drawn; }); }
  STDMETHODIMP get_AvgSyncOffset(int* ms) override {
    return read(ms, [&] { return m_drawn == 0 ? 0 : int(std::lround(m_offsetSum / m_drawn)); });
  }
  STDMETHODIMP get_DevSyncOffset(int* ms) override {
    return read(ms, [&] {
      if (m_drawn == 0) return 0;
      const double mean = m_offsetSum / m_drawn;
      return int(std::lround(std::sqrt(std::max(0.0, m_offsetSquares / m_drawn - mean * mean))));
    });
  }

  // ---- streaming ----

  HRESULT render(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    std::unique_lock lock(m_lock);
    if (timed) m_lastStop = std::max(m_lastStop, stop);
    bool poster = false;  // shown already, at `shownAt`
    RECT shownAt{};
    if (isPaused() && !m_posterShown && sample->IsPreroll() != S_OK) {
      // The first picture of a pause from stop shows at once, before the renderer says it is
      // cued: a paused seek returns with the new place on screen.
      m_posterShown = true;
      const HWND window = m_window;
      const RECT destination = m_destination;
      shownAt = destination;
      lock.unlock();
      if (window != nullptr && !IsRectEmpty(&destination) &&
          SUCCEEDED(scale(m_scaler, m_picture, sample, destination)))
        present(window, destination, m_picture);
      lock.lock();
      if (!IsStopped()) m_shown = sample;
      poster = true;
    }
    m_cued = true;
    m_changed.notify_all();
    REFERENCE_TIME now = start;
    const HRESULT waited = timed ? waitUntil(lock, start, now) : S_OK;
    m_cued = false;
    if (waited != S_OK) return waited == S_FALSE ? S_OK : waited;
    if (sample->IsPreroll() == S_OK || (timed && now >= stop)) {
      ++m_dropped;
      return S_OK;
    }
    const HWND window = m_window;
    const RECT destination = m_destination;
    poster = poster && m_shown.GetInterfacePtr() == sample;
    lock.unlock();
    if (window == nullptr || IsRectEmpty(&destination)) return S_OK;

    // A poster still in place when its time comes is not drawn again.
    if (!poster || !EqualRect(destination, shownAt)) {
      HRESULT hr = scale(m_scaler, m_picture, sample, destination);
      if (FAILED(hr)) return hr;
      if (!present(window, destination, m_picture)) return S_FALSE;
    }
    lock.lock();
    if (!IsStopped()) m_shown = sample;
    ++m_drawn;
    const double offsetMs = double(now - start) / 10'000.0;
    m_offsetSum += offsetMs;
    m_offsetSquares += offsetMs * offsetMs;
    return S_OK;
  }

  // EC_COMPLETE once stream time has passed the last frame's period.
  HRESULT EndOfStream(CBaseInputPin* pin) override {
    {
      std::unique_lock lock(m_lock);
      m_cued = true;
      m_changed.notify_all();
      REFERENCE_TIME now = 0;
      const HRESULT waited = waitUntil(lock, m_lastStop, now);
      if (waited != S_OK) return waited == S_FALSE ? S_OK : waited;
    }
    return CBaseFilter::EndOfStream(pin);
  }

  void wake() {
    std::lock_guard guard(m_lock);
    m_changed.notify_all();
  }

  static bool EqualRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  // Lets go of the picture shown (a flush or stop: its buffer goes back to its allocator).
  void forget() {
    IMediaSamplePtr shown;
    std::lock_guard guard(m_lock);
    shown = std::move(m_shown);
  }

 private:
  HRESULT scale(media::PictureScaler& scaler, std::vector<std::uint8_t>& picture, IMediaSample* sample,
                const RECT& destination) {
    const int width = destination.right - destination.left, height = destination.bottom - destination.top;
    const HRESULT hr = scaler.open(m_input.CurrentMediaType(), width, height);
    if (FAILED(hr)) return hr;
    picture.resize(std::size_t(width) * std::size_t(height) * 4);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    scaler.scale(data, picture.data(), width * 4);
    return S_OK;
  }

  // False when the window is gone: the user closed it, and the run ends, once.
  bool present(HWND window, const RECT& destination, const std::vector<std::uint8_t>& picture) {
    if (PresentPicture(window, destination, picture.data(), (destination.right - destination.left) * 4)) return true;
    std::unique_lock lock(m_lock);
    const bool first = !std::exchange(m_windowGone, true);
    lock.unlock();
    if (first) NotifyEvent(EC_USERABORT, 0, 0);
    return false;
  }

  bool isPaused() const { return m_state.load() == State_Paused; }

  // With m_lock held: S_OK once running and stream time has reached `time` (`now` then holds
  // it); S_FALSE when a flush ends the wait, VFW_E_WRONG_STATE when the filter stops. Without
  // a clock, at once.
  HRESULT waitUntil(std::unique_lock<std::mutex>& lock, REFERENCE_TIME time, REFERENCE_TIME& now) {
    for (;;) {
      if (IsStopped()) return VFW_E_WRONG_STATE;
      if (m_input.IsFlushing()) return S_FALSE;
      if (m_state.load() == State_Running) {
        const HRESULT hr = StreamTime(&now);
        if (hr == VFW_E_NO_CLOCK) {
          now = time;
          return S_OK;
        }
        if (SUCCEEDED(hr)) {
          if (now >= time) return S_OK;
          m_changed.wait_for(lock, std::min<std::chrono::nanoseconds>(Units(time - now), kSlice));
          continue;
        }
      }
      m_changed.wait_for(lock, kSlice);  // paused: held until Run, Stop or a flush
    }
  }

  template <class F>
  HRESULT read(int* out, F value) {
    if (out == nullptr) return E_POINTER;
    std::lock_guard guard(m_lock);
    *out = value();
    return S_OK;
  }

  VideoInput m_input;

  std::mutex m_lock;
  std::condition_variable m_changed;
  HWND m_window = nullptr;
  RECT m_destination{0, 0, 0, 0};
  COLORREF m_border = 0;
  bool m_cued = false;        // a sample waits to be shown
  bool m_windowGone = false;  // EC_USERABORT sent this run
  bool m_posterShown = false;  // this run's first picture, shown while paused
  IMediaSamplePtr m_shown;     // the picture shown last, to place again while paused
  REFERENCE_TIME m_lastStop = 0;
  int m_drawn = 0, m_dropped = 0;
  double m_offsetSum = 0, m_offsetSquares = 0;  // of drawn frames, in milliseconds

  media::PictureScaler m_scaler;
  std::vector<std::uint8_t> m_picture;
};

VideoInput::VideoInput(VideoRenderer* renderer) : CBaseInputPin(L"VMR Input0", renderer), m_renderer(renderer) {}

STDMETHODIMP VideoInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_renderer->render(sample);
}

STDMETHODIMP VideoInput::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_renderer->wake();
  m_renderer->forget();
  return hr;
}

ClassRegistration registration(CLSID_VideoMixingRenderer9, &createObject<VideoRenderer>);

}  // namespace
