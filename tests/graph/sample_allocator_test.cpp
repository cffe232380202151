// SPDX-License-Identifier: LGPL-2.1-or-later
// The pooled allocator: samples aligned as asked and zeroed, and memory lent to a sample kept
// by it until it goes back to the pool, then given back to its owner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include <platform/dshow/media_sample.h>

namespace {

// Checks the pooled allocator from outside: committed() builds a pool, one test looks at the
// alignment and content of its buffers, and the other lends outside memory to a sample and follows
// it back to its owner. The owner only counts references, starting at 1 and never deleting itself,
// so it can live on the stack and its count shows who still holds it.
class Owner final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  std::atomic<ULONG> references{1};
};

// Commit comes last because buffers can be had only from a committed allocator. The checks are
// EXPECT since ASSERT cannot be used in a function that returns a value.
IMemAllocatorPtr committed(long buffers, long size, long align) {
  IMemAllocatorPtr allocator;
  EXPECT_EQ(S_OK, CreateMemoryAllocator(&allocator));
  ALLOCATOR_PROPERTIES request{buffers, size, align, 0}, actual{};
  EXPECT_EQ(S_OK, allocator->SetProperties(&request, &actual));
  EXPECT_EQ(S_OK, allocator->Commit());
  return allocator;
}

TEST(SampleAllocator, SamplesAreAlignedAsAskedAndStartZeroed) {
  for (long align : {1L, 64L, 8192L}) {
    SCOPED_TRACE(align);
    IMemAllocatorPtr allocator = committed(3, 1000, align);
    std::vector<IMediaSamplePtr> samples(3);
    for (IMediaSamplePtr& sample : samples) {
      ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
      BYTE* data = nullptr;
      ASSERT_EQ(S_OK, sample->GetPointer(&data));
      // 64 bytes is the least alignment expected: a request for 1 must still give 64, while 8192
      // must give 8192.
      EXPECT_EQ(0u, std::uintptr_t(data) % std::uintptr_t(std::max(align, 64L)));
      EXPECT_EQ(1000, sample->GetSize());
      EXPECT_EQ(std::vector<BYTE>(1000, 0), std::vector<BYTE>(data, data + 1000));
    }
  }
}

TEST(SampleAllocator, LentMemoryIsKeptUntilTheSampleGoesBack) {
  IMemAllocatorPtr allocator = committed(1, 100, 64);
  std::vector<BYTE> picture(5000, 7);
  Owner owner;
  {
    IMediaSamplePtr sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    BYTE* own = nullptr;
    sample->GetPointer(&own);
    IMediaSampleLendingPtr lending = sample;
    ASSERT_TRUE(lending);
    IUnknownPtr lender;
    EXPECT_EQ(S_FALSE, lending->GetLender(&lender));
    ASSERT_EQ(S_OK, lending->Lend(picture.data(), long(picture.size()), &owner));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(picture.data(), data);
    EXPECT_EQ(5000, sample->GetSize());
    EXPECT_EQ(S_OK, sample->SetActualDataLength(5000));
    EXPECT_EQ(S_OK, lending->GetLender(&lender));
    EXPECT_EQ(static_cast<IUnknown*>(&owner), lender.GetInterfacePtr());
    // GetLender's reference must go before the count is read: the 2 below is the 1 the owner
    // starts with plus the sample's own.
    lender = nullptr;
    EXPECT_EQ(2u, owner.references.load()) << "the sample holds the owner";
    lending = nullptr;
  }
  EXPECT_EQ(1u, owner.references.load()) << "given back with the sample";
  IMediaSamplePtr again;
  // The pool has a single buffer, so this call depends on the scope above having released the
  // sample.
  ASSERT_EQ(S_OK, allocator->GetBuffer(&again, nullptr, nullptr, 0));
  EXPECT_EQ(100, again->GetSize()) << "its own memory again";
}

}  // namespace
