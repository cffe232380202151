// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <platform/com/unknown_base.h>
#include <platform/com/com.h>
#include <platform/com/injected_fault.h>
#include <platform/des/timeline.h>

// Interfaces are declared at global scope, where their IID trait lives.
DECLARE_INTERFACE_IID(ICounter, "0b7ad2a1-6f47-4c55-9a61-3f0d3c1f5a10");
// Two unrelated interfaces on one object let the tests query from one to the other and compare
// identities.
struct ICounter : IUnknown {
  STDMETHOD_(int, value)() PURE;
};
DECLARE_INTERFACE_IID(INamed, "0b7ad2a1-6f47-4c55-9a61-3f0d3c1f5a11");
struct INamed : IUnknown {
  STDMETHOD_(const wchar_t*, name)() PURE;
};

namespace {

// Counts the living Counter objects, so a reference never released shows as a count that stays
// above zero.
int g_alive = 0;

class Counter final : public CUnknown, public ICounter, public INamed {
 public:
  Counter() : CUnknown(L"Counter", nullptr) { ++g_alive; }
  ~Counter() override { --g_alive; }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The cast picks the base whose method table the caller expects; ICounter and INamed each
    // carry their own IUnknown, so the two pointers differ. A query for IUnknown itself falls
    // through to CUnknown, which gives one identity for both.
    if (iid == IID_ICounter) return GetInterface(static_cast<ICounter*>(this), object);
    if (iid == IID_INamed) return GetInterface(static_cast<INamed*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP_(int) value() override { return 7; }
  STDMETHODIMP_(const wchar_t*) name() override { return L"counter"; }
};

constexpr CLSID CLSID_Counter = makeGuid("{0b7ad2a1-6f47-4c55-9a61-3f0d3c1f5a12}");

// Release returns the count that is left, so the pair reads the current count without changing it.
ULONG references(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST(ComPtr, CallingThroughAnEmptyPointerThrowsComErrorWithEPointer) {
  ICounterPtr empty;
  try {
    empty->value();
    // Reached only if the call did not throw.
    FAIL() << "no throw";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), E_POINTER);
  }
}

TEST(ComPtr, CreateInstanceQueriesAndReferencesAreBalanced) {
  ScopedClassOverride registration(CLSID_Counter, &createObject<Counter>);
  {
    ICounterPtr counter;
    ASSERT_EQ(counter.CreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL), S_OK);
    EXPECT_EQ(counter->value(), 7);
    EXPECT_EQ(references(counter), 1u);

    INamedPtr named(counter);  // a query from another interface
    ASSERT_TRUE(named);
    EXPECT_EQ(references(counter), 2u);
    EXPECT_STREQ(named->name(), L"counter");

    ICounterPtr copy = counter;
    // Moving hands over the reference of copy: counter, named and moved make three, and clearing
    // named leaves two.
    ICounterPtr moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(references(counter), 3u);
    named = nullptr;
    EXPECT_EQ(references(counter), 2u);

    // Every interface answers the same identity.
    IUnknownPtr a(counter), b(moved);
    INamed* viaNamed = nullptr;
    ASSERT_EQ(moved->QueryInterface(IID_INamed, reinterpret_cast<void**>(&viaNamed)), S_OK);
    IUnknownPtr c(viaNamed);
    // The raw pointer owns the reference its query added, so it is released by hand; c has taken
    // its own by then.
    viaNamed->Release();
    EXPECT_EQ(a.GetInterfacePtr(), b.GetInterfacePtr());
    EXPECT_EQ(a.GetInterfacePtr(), c.GetInterfacePtr());
    EXPECT_EQ(g_alive, 1);
  }
  // The registration is still in place here, so this also shows that it keeps no object alive.
  EXPECT_EQ(g_alive, 0);
}

TEST(ComPtr, UnknownClassAndMissingInterfaceFail) {
  ICounterPtr counter;
  // Nothing is registered under this class until the override below.
  EXPECT_EQ(counter.CreateInstance(CLSID_Counter), REGDB_E_CLASSNOTREG);
  ScopedClassOverride registration(CLSID_Counter, &createObject<Counter>);
  ICounterPtr made;
  ASSERT_EQ(made.CreateInstance(CLSID_Counter), S_OK);
  // A value other than null, to show that a failed query clears the pointer.
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(made->QueryInterface(makeGuid("0b7ad2a1-6f47-4c55-9a61-3f0d3c1f5aff"), reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(ClassRegistry, AnOverrideLastsForItsScopeAndRestoresTheEarlierFactory) {
  ScopedClassOverride outer(CLSID_Counter, &createObject<Counter>);
  {
    // Hides the outer factory until the block ends; the creation after it must reach the outer one
    // again.
    ScopedClassOverride inner(CLSID_Counter, [](IUnknown*, REFIID, void** object) {
      *object = nullptr;
      return E_ACCESSDENIED;
    });
    ICounterPtr counter;
    EXPECT_EQ(counter.CreateInstance(CLSID_Counter), E_ACCESSDENIED);
  }
  ICounterPtr counter;
  EXPECT_EQ(counter.CreateInstance(CLSID_Counter), S_OK);
}

// An injected fault fails exactly the occurrence it names, once, and nothing after it ends.
TEST(InjectedFault, FailsTheNamedOccurrenceOnceAndNothingElse) {
  ScopedClassOverride registered(CLSID_Counter, &createObject<Counter>);
  {
    // Occurrences count from 0, so 1 lets the first creation through and fails the second.
    const ScopedFault fault(FaultKind::Creation, CLSID_Counter, E_OUTOFMEMORY, 1);
    ICounterPtr first, second, third;
    EXPECT_EQ(first.CreateInstance(CLSID_Counter), S_OK);
    EXPECT_FALSE(fault.fired());
    EXPECT_EQ(second.CreateInstance(CLSID_Counter), E_OUTOFMEMORY);
    EXPECT_FALSE(second);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(third.CreateInstance(CLSID_Counter), S_OK);
  }
  ICounterPtr counter;
  ASSERT_EQ(counter.CreateInstance(CLSID_Counter), S_OK);
  {
    // A query fails on any object for that interface only; others answer as usual.
    const ScopedFault fault(FaultKind::Query, iidOf<INamed>(), E_NOINTERFACE);
    INamed* named = reinterpret_cast<INamed*>(1);
    EXPECT_EQ(counter->QueryInterface(iidOf<INamed>(), reinterpret_cast<void**>(&named)), E_NOINTERFACE);
    EXPECT_EQ(named, nullptr);
    // The fault was used up by the query above, so the same query now succeeds.
    EXPECT_TRUE(INamedPtr(counter));
  }
  {
    // A call fault: the platform method of that name returns the code instead of running.
    IAMTimelinePtr timeline;
    ASSERT_EQ(timeline.CreateInstance(CLSID_AMTimeline), S_OK);
    const ScopedFault fault("IAMTimeline::SetDefaultFPS", VFW_E_WRONG_STATE);
    EXPECT_EQ(timeline->SetDefaultFPS(30), VFW_E_WRONG_STATE);
    EXPECT_EQ(timeline->SetDefaultFPS(30), S_OK);
  }
  // The one left is counter; first and third released theirs when their block ended.
  EXPECT_EQ(g_alive, 1) << "nothing made around a fault is left behind";
}

TEST(ComStartUp, FirstInitializeIsSOkLaterOnesSFalse) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // S_FALSE is a success too and needs its own CoUninitialize, hence two below.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

TEST(Bstr, KeepsLengthAndEmbeddedNulls) {
  // The length is passed because a search for the terminator would stop after the first letter.
  BSTR text = SysAllocStringLen(L"a\0b", 3);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(text[2], L'b');
  // A terminator follows the counted characters and is not part of the length.
  EXPECT_EQ(text[3], L'\0');
  SysFreeString(text);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  _bstr_t wrapped(std::wstring_view(L"x\0y", 3));
  EXPECT_EQ(wrapped.length(), 3u);
  _bstr_t copy = wrapped;
  EXPECT_EQ(copy.str(), std::wstring(L"x\0y", 3));
}

TEST(Variant, ClearFreesWhatItOwns) {
  ScopedClassOverride registration(CLSID_Counter, &createObject<Counter>);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UNKNOWN;
  IUnknownPtr counter;
  ASSERT_EQ(counter.CreateInstance(CLSID_Counter), S_OK);
  // Detach gives up the reference without releasing it, leaving the VARIANT as sole owner.
  // VariantClear then destroys the object; a pointer that kept its reference would release it a
  // second time.
  value.punkVal = counter.Detach();
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(g_alive, 0);
}

TEST(ErrorText, KnownCodesHaveTextUnknownOnesNone) {
  wchar_t text[160];
  EXPECT_GT(AMGetErrorTextW(E_POINTER, text, 160), 0u);
  EXPECT_STREQ(text, L"Invalid pointer.");
  EXPECT_EQ(AMGetErrorTextW(static_cast<HRESULT>(0x8BADF00D), text, 160), 0u);
  wchar_t small[5];
  // Five places hold four characters and the terminator, and the returned length leaves the
  // terminator out.
  EXPECT_EQ(AMGetErrorTextW(E_POINTER, small, 5), 4u);  // cut to fit, terminated
  EXPECT_STREQ(small, L"Inva");
}

TEST(Guid, ParsesTextAndPrintsItBack) {
  constexpr GUID g = makeGuid("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
  // Checked at compile time, so makeGuid must stay usable in constant expressions; Data4[7] is the
  // last pair of digits in the text.
  static_assert(g.Data1 == 0x33D9A761 && g.Data4[7] == 0x86);
  EXPECT_EQ(guidToString(g), L"{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
  EXPECT_FALSE(g == GUID_NULL);
}

}  // namespace
