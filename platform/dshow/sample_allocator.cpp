// SPDX-License-Identifier: LGPL-2.1-or-later
// The pooled allocator behind every output pin: all buffers are made at Commit, so the
// streaming path never allocates.
#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "../com/unknown_base.h"
#include "media_sample.h"

namespace {

class SampleAllocator;

// A sample of the pool. Whoever holds it uses it from one thread at a time; its last Release
// hands it back to the pool.
class PooledSample final : public IMediaSample, public IMediaSampleLending {
 public:
  PooledSample(SampleAllocator* owner, BYTE* buffer, long size)
      : m_owner(owner), m_own(buffer), m_ownSize(size), m_buffer(buffer), m_size(size) {}
  ~PooledSample() {
    clearType();
    endLoan();
  }

  void reset() {
    m_actual = 0;
    m_timeValid = m_stopValid = m_mediaTimeValid = false;
    m_sync = m_preroll = m_discontinuity = false;
    clearType();
    m_references = 1;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
      *object = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IID_IMediaSampleLending) {
      *object = static_cast<IMediaSampleLending*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
  }
  STDMETHODIMP_(long) GetSize() override { return m_size; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start == nullptr) return E_POINTER;
    if (!m_timeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    if (stop != nullptr) *stop = m_stopValid ? m_stop : m_start + 1;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    m_timeValid = start != nullptr;
    m_stopValid = start != nullptr && stop != nullptr;
    if (start != nullptr) m_start = *start;
    if (m_stopValid) m_stop = *stop;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL sync) override {
    m_sync = sync != FALSE;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL preroll) override {
    m_preroll = preroll != FALSE;
    return S_OK;
  }
  STDMETHODIMP_(long) GetActualDataLength() override { return m_actual; }
  STDMETHODIMP SetActualDataLength(long length) override {
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    if (m_type == nullptr) return S_FALSE;
    *type = CreateMediaType(m_type);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    clearType();
    if (type == nullptr) return S_OK;
    m_type = CreateMediaType(type);
    return m_type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override {
    m_discontinuity = discontinuity != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!m_mediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
  }
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    m_mediaTimeValid = start != nullptr && stop != nullptr;
    if (m_mediaTimeValid) m_mediaStart = *start, m_mediaStop = *stop;
    return S_OK;
  }

  STDMETHODIMP Lend(BYTE* data, long size, IUnknown* owner) override {
    if (data == nullptr || owner == nullptr) return E_POINTER;
    if (size < m_actual) return VFW_E_BUFFER_OVERFLOW;
    owner->AddRef();
    endLoan();
    m_lender = owner;
    m_buffer = data;
    m_size = size;
    return S_OK;
  }
  STDMETHODIMP GetLender(IUnknown** owner) override {
    if (owner == nullptr) return E_POINTER;
    *owner = m_lender;
    if (m_lender == nullptr) return S_FALSE;
    m_lender->AddRef();
    return S_OK;
  }

  // On the way back to the pool: the memory lent goes back to its owner.
  void endLoan() {
    if (m_lender == nullptr) return;
    std::exchange(m_lender, nullptr)->Release();
    m_buffer = m_own;
    m_size = m_ownSize;
  }

 private:
  void clearType() {
    if (m_type != nullptr) DeleteMediaType(m_type);
    m_type = nullptr;
  }

  SampleAllocator* m_owner;
  BYTE* const m_own;
  const long m_ownSize;
  BYTE* m_buffer;  // its own memory or the memory lent
  long m_size;
  IUnknown* m_lender = nullptr;
  std::atomic<ULONG> m_references{0};
  long m_actual = 0;
  REFERENCE_TIME m_start = 0, m_stop = 0;
  LONGLONG m_mediaStart = 0, m_mediaStop = 0;
  bool m_timeValid = false, m_stopValid = false, m_mediaTimeValid = false;
  bool m_sync = false, m_preroll = false, m_discontinuity = false;
  AM_MEDIA_TYPE* m_type = nullptr;
};

// Any thread may take and return samples; m_lock guards the pool, the properties and the
// committed flag, and m_returned wakes takers when a sample comes back or the pool is
// decommitted. Each sample out holds a reference on the allocator.
class SampleAllocator final : public CUnknown, public IMemAllocator {
 public:
  SampleAllocator() : CUnknown(L"SampleAllocator", nullptr) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    long align = request->cbAlign <= 0 ? 1 : request->cbAlign;
    if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES chosen{std::max(1L, request->cBuffers), std::max(1L, request->cbBuffer),
                                std::max(align, 64L), 0};
    if (chosen.cBuffers != m_properties.cBuffers || chosen.cbBuffer != m_properties.cbBuffer) releasePool();
    m_properties = chosen;
    m_propertiesSet = true;
    *actual = m_properties;
    return S_OK;
  }

  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    if (properties == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *properties = m_properties;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    std::lock_guard lock(m_lock);
    if (!m_propertiesSet) return VFW_E_SIZENOTSET;
    if (m_committed) return S_OK;
    if (m_samples.empty()) {
      const std::size_t stride = roundUp(std::size_t(m_properties.cbBuffer), std::size_t(m_properties.cbAlign));
      // Zeroed once, not per sample: bytes a writer skips (row padding) then never carry stale
      // memory. Fresh pages from the system are zero already and take no memory until
      // written, which samples that only carry lent memory never are.
      // Pages are aligned; an alignment past a page takes that much more to start within.
      const std::size_t align = std::size_t(m_properties.cbAlign);
      const std::size_t size = stride * std::size_t(m_properties.cBuffers) + (align > 4096 ? align : 0);
      void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return E_OUTOFMEMORY;
      m_memory = std::unique_ptr<BYTE, Unmap>(static_cast<BYTE*>(block), Unmap{size});
      BYTE* const first = m_memory.get() + (align - std::uintptr_t(m_memory.get()) % align) % align;
      for (long i = 0; i < m_properties.cBuffers; ++i) {
        m_samples.push_back(
            std::make_unique<PooledSample>(this, first + stride * std::size_t(i), m_properties.cbBuffer));
        m_free.push_back(m_samples.back().get());
      }
    }
    m_committed = true;
    return S_OK;
  }

  STDMETHODIMP Decommit() override {
    {
      std::lock_guard lock(m_lock);
      m_committed = false;
    }
    m_returned.notify_all();
    return S_OK;
  }

  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    PooledSample* taken = nullptr;
    {
      std::unique_lock lock(m_lock);
      if (flags & AM_GBF_NOWAIT) {
        if (m_committed && m_free.empty()) return VFW_E_TIMEOUT;
      } else {
        // A taker that found the pool empty waits until half of it is back, so that a
        // producer ahead of its consumer is woken once per half pool, not once per sample.
        if (m_free.empty()) m_returned.wait(lock, [&] { return !m_committed || m_free.size() >= refill(); });
      }
      if (!m_committed) return VFW_E_NOT_COMMITTED;
      taken = m_free.back();
      m_free.pop_back();
      ++m_outstanding;
    }
    NonDelegatingAddRef();  // the pool lives while a sample is out
    taken->reset();
    if (start != nullptr) taken->SetTime(start, stop);
    *sample = taken;
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    bool wake = false;
    {
      std::lock_guard lock(m_lock);
      m_free.push_back(static_cast<PooledSample*>(sample));
      --m_outstanding;
      wake = m_free.size() == refill();
    }
    if (wake) m_returned.notify_all();
    NonDelegatingRelease();
    return S_OK;
  }

 private:
  struct Unmap {
    std::size_t size;
    void operator()(BYTE* p) const { ::munmap(p, size); }
  };
  static std::size_t roundUp(std::size_t value, std::size_t align) { return (value + align - 1) / align * align; }

  std::size_t refill() const { return std::size_t(std::max(1L, m_properties.cBuffers / 2)); }

  void releasePool() {
    m_free.clear();
    m_samples.clear();
    m_memory.reset();
  }

  std::mutex m_lock;
  std::condition_variable m_returned;
  ALLOCATOR_PROPERTIES m_properties{0, 0, 64, 0};
  bool m_propertiesSet = false;
  bool m_committed = false;
  long m_outstanding = 0;
  std::vector<std::unique_ptr<PooledSample>> m_samples;
  std::vector<PooledSample*> m_free;
  std::unique_ptr<BYTE, Unmap> m_memory{nullptr, Unmap{0}};
};

STDMETHODIMP_(ULONG) PooledSample::Release() {
  const ULONG remaining = --m_references;
  if (remaining == 0) {
    endLoan();
    m_owner->ReleaseBuffer(this);
  }
  return remaining;
}

}  // namespace

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  auto* created = new (std::nothrow) SampleAllocator();
  if (created == nullptr) return E_OUTOFMEMORY;
  return created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}
