// SPDX-License-Identifier: LGPL-2.1-or-later
// findFilterByName and findPin against the real device enumerator and real filters, and
// against stand-ins where only a stand-in can fail.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <Clipweave/Clipweave.h>
#include <platform/dshow/source_stream.h>

using namespace ClipweaveLib;

namespace {

// Has no members except those a test registers, which makes it the empty category as well as the
// place for a broken entry.
const GUID kEmptyCategory = makeGuid("5d0f3c1e-8a44-4c5e-9a57-0b7e6f2d1c01");
const CLSID kUnregistered = makeGuid("5d0f3c1e-8a44-4c5e-9a57-0b7e6f2d1c02");

CLSID classOf(IBaseFilter* filter) {
  // Zeroed first, so a failing GetClassID gives a null class and not a random one.
  CLSID clsid{};
  filter->GetClassID(&clsid);
  return clsid;
}

// The library error's text, or "" when the call did not raise it.
template <class F>
std::string raised(F&& call) {
  // Only the library's runtime_error is caught. A _com_error is not derived from it and would
  // escape, so the two kinds of failure cannot be mixed up.
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// The counterpart for _com_error: returns its code, or S_OK when nothing was thrown. A library
// error passes through and fails the test.
template <class F>
HRESULT comError(F&& call) {
  try {
    call();
  } catch (const _com_error& error) {
    return error.Error();
  }
  return S_OK;
}

class FilterLookup : public ::testing::Test {
 protected:
  // COM must be running before any filter or enumerator is created; TearDown balances this call.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(FilterLookup, FindsMicrosoftAdpcmAmongTheAudioCompressors) {
  IBaseFilterPtr filter = findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
  ASSERT_TRUE(filter);
  EXPECT_EQ(CLSID_MsAdpcmCompressor, classOf(filter));
  // Created ready to add: a graph takes it.
  IGraphBuilderPtr graph;
  ASSERT_GE(graph.CreateInstance(CLSID_FilterGraph), 0);
  EXPECT_EQ(S_OK, graph->AddFilter(filter, L"Audio Compressor"));
  // The category really holds another member.
  EXPECT_TRUE(findFilterByName(L"CCITT A-Law", CLSID_AudioCompressorCategory));
}

// The whole name is compared, with case and without trimming. Prefixes, longer names and the empty
// name all miss.
TEST_F(FilterLookup, OnlyTheExactNameMatches) {
  for (const wchar_t* name : {L"microsoft adpcm", L"Microsoft ADPCM ", L" Microsoft ADPCM", L"Microsoft", L"Microsoft ADPCMs", L""}) {
    SCOPED_TRACE(toUtf8(name));
    EXPECT_FALSE(findFilterByName(name, CLSID_AudioCompressorCategory));
  }
  // Names of another category are not found in this one.
  EXPECT_FALSE(findFilterByName(L"ffdshow video encoder", CLSID_AudioCompressorCategory));
  // Shows that the name does exist, so the miss above comes from the category alone.
  EXPECT_TRUE(findFilterByName(L"ffdshow video encoder", CLSID_VideoCompressorCategory));
}

// The twins differ in their class, which is how the test can tell the one that was picked.
TEST_F(FilterLookup, OfTwoFiltersWithOneNameTheFirstListedWins) {
  ScopedDeviceRegistration first(CLSID_AudioCompressorCategory, L"Twin", CLSID_ALawCompressor);
  ScopedDeviceRegistration second(CLSID_AudioCompressorCategory, L"Twin", CLSID_MsAdpcmCompressor);
  IBaseFilterPtr filter = findFilterByName(L"Twin", CLSID_AudioCompressorCategory);
  ASSERT_TRUE(filter);
  EXPECT_EQ(CLSID_ALawCompressor, classOf(filter));
}

// The system device enumerator reports an empty category as a success with a null enumerator, not
// as a failure code. The error is therefore a _com_error with E_POINTER and not the library's
// runtime_error.
TEST_F(FilterLookup, ACategoryWithoutMembersRaisesComError) {
  EXPECT_EQ(E_POINTER, comError([] { findFilterByName(L"Microsoft ADPCM", kEmptyCategory); }));
}

TEST_F(FilterLookup, FailuresRaiseTheLibraryErrorWithTheirStep) {
  // The name matches, but its class is not registered, so the lookup succeeds and the binding is
  // the step that fails.
  ScopedDeviceRegistration broken(kEmptyCategory, L"Broken", kUnregistered);
  const std::string bind = raised([] { findFilterByName(L"Broken", kEmptyCategory); });
  EXPECT_NE(std::string::npos, bind.find("cannot bind moniker to filter")) << bind;
  EXPECT_NE(std::string::npos, bind.find("Class not registered.")) << bind;
  EXPECT_NE(std::string::npos, bind.find("function: ClipweaveLib::findFilterByName")) << bind;
  EXPECT_NE(std::string::npos, bind.find("file: source/Utility/")) << bind;

  EXPECT_NE(std::string::npos, raised([] { findFilterByName(nullptr, CLSID_AudioCompressorCategory); }).find("NULL pointer"));

  {
    // Makes creating the device enumerator itself fail, the earliest step of the lookup; the
    // report must name the class that could not be had.
    ScopedClassOverride missing(CLSID_SystemDeviceEnum, [](IUnknown*, REFIID, void** object) {
      *object = nullptr;
      return E_OUTOFMEMORY;
    });
    const std::string text = raised([] { findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory); });
    EXPECT_NE(std::string::npos, text.find("CLSID_SystemDeviceEnum")) << text;
  }
}

// ---- findPin ----

class PinLookup : public FilterLookup {
 protected:
  void SetUp() override {
    // The base starts COM, which the CreateInstance calls below need.
    FilterLookup::SetUp();
    ASSERT_GE(grabber.CreateInstance(CLSID_SampleGrabber), 0);
    ASSERT_GE(writer.CreateInstance(CLSID_FileWriter), 0);
  }
  IBaseFilterPtr grabber, writer;
};

TEST_F(PinLookup, FindsAPinByDirectionAndExactName) {
  IPinPtr input = findPin(grabber, PINDIR_INPUT, L"Input");
  ASSERT_TRUE(input);
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  input->QueryDirection(&direction);
  EXPECT_EQ(PINDIR_INPUT, direction);
  EXPECT_TRUE(findPin(grabber, PINDIR_OUTPUT, L"Output"));
  EXPECT_TRUE(grabber);  // the argument is left as it was
}

TEST_F(PinLookup, ReturnsNullWhenNoPinMatches) {
  struct Case {
    // A pointer to the smart pointer, filled with std::addressof: its own operator& would release
    // the filter and give the address of the raw pointer.
    IBaseFilterPtr* filter;
    PIN_DIRECTION direction;
    const wchar_t* name;
  };
  const Case cases[] = {
      {std::addressof(grabber), PINDIR_OUTPUT, L"Input"},  // the name on a pin of the other direction
      {std::addressof(grabber), PINDIR_INPUT, L"input"},
      {std::addressof(grabber), PINDIR_INPUT, L"Input "},
      {std::addressof(grabber), PINDIR_INPUT, L""},
      {std::addressof(writer), PINDIR_OUTPUT, L"in"},      // no output pin at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.name));
    EXPECT_FALSE(findPin(*c.filter, c.direction, c.name));
  }
}

// The filter is checked before the name: with both null, the report is still about the filter.
TEST_F(PinLookup, NullArgumentsRaiseBeforeTheFilterIsAsked) {
  IBaseFilterPtr none;
  for (const wchar_t* name : {L"Input", static_cast<const wchar_t*>(nullptr)}) {
    const std::string text = raised([&] { findPin(none, PINDIR_INPUT, name); });
    EXPECT_NE(std::string::npos, text.find("msg: filter NULL pointer")) << text;
    EXPECT_NE(std::string::npos, text.find("(0x80004003)")) << text;
    EXPECT_NE(std::string::npos, text.find("function: ClipweaveLib::findPin")) << text;
  }
  const std::string text = raised([&] { findPin(grabber, PINDIR_INPUT, nullptr); });
  EXPECT_NE(std::string::npos, text.find("msg: pin NULL pointer")) << text;
}

// A filter whose pins fail where a real one never does.
class FailingPin final : public CBasePin {
 public:
  FailingPin(CBaseFilter* filter, HRESULT direction, HRESULT info)
      : CBasePin(L"Failing", filter, PINDIR_INPUT), m_direction(direction), m_info(info) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    // A failing code replaces the answer; any success code falls through to the real pin.
    return FAILED(m_direction) ? m_direction : CBasePin::QueryDirection(direction);
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    const HRESULT hr = CBasePin::QueryPinInfo(info);  // hands out the filter reference, as a failing call may
    return FAILED(m_info) ? m_info : hr;
  }

 private:
  HRESULT m_direction, m_info;
};

class FailingFilter final : public CBaseFilter {
 public:
  // Each argument is the result of one step. A success code leaves that step to the base class, so
  // a case can break exactly one of them.
  FailingFilter(HRESULT enumPins, HRESULT direction, HRESULT info)
      : CBaseFilter(L"Failing", nullptr, kUnregistered), m_enumPins(enumPins), m_pin(this, direction, info) {}
  int GetPinCount() override { return 1; }
  // The filter has one pin; null for any other index.
  CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }
  STDMETHODIMP EnumPins(IEnumPins** pins) override {
    if (FAILED(m_enumPins)) {
      *pins = nullptr;
      return m_enumPins;
    }
    return CBaseFilter::EnumPins(pins);
  }

 private:
  HRESULT m_enumPins;
  FailingPin m_pin;
};

// Each case lets the steps before the broken one succeed. The pin is an input called "Failing" and
// the search asks for just that, so the direction matches and the search goes on to QueryPinInfo.
TEST_F(PinLookup, FailuresOfTheFilterRaiseWithTheirStep) {
  struct Case {
    HRESULT enumPins, direction, info;
    const char* step;
  };
  const Case cases[] = {
      {E_OUTOFMEMORY, S_OK, S_OK, "msg: IEnumPins\n"},
      {S_OK, E_UNEXPECTED, S_OK, "msg: QueryDirection\n"},
      {S_OK, S_OK, E_FAIL, "msg: QueryPinInfo\n"},
  };
  for (const Case& c : cases) {
    // A base class filter starts with a count of zero; the smart pointer takes the first
    // reference, and its release deletes the filter.
    IBaseFilterPtr filter(static_cast<IBaseFilter*>(new FailingFilter(c.enumPins, c.direction, c.info)));
    const std::string text = raised([&] { findPin(filter, PINDIR_INPUT, L"Failing"); });
    // The step text includes the line feed, so it must be the whole "msg" line and no description
    // may follow the step.
    EXPECT_NE(std::string::npos, text.find(c.step)) << text;
  }
}

}  // namespace
