// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <Clipweave/Clipweave.h>

#include "test_media.h"

namespace {

using ClipweaveLib::ErrorLog;

// Every text written to the debugger output while it lives, one entry per call.
class DebugCapture {
 public:
  // setDebugSink hands back the sink it replaces, kept for the destructor. `calls` is declared
  // before m_previous, so it already exists when the initializer installs the sink. The lambda
  // holds `this` and appends without a lock, so writers on several threads must be serialized by
  // the library.
  DebugCapture() : m_previous(setDebugSink([this](std::wstring_view text) { calls.emplace_back(text); })) {}
  // Puts the earlier sink back before `calls` is destroyed; captures that nest must end in reverse
  // order.
  ~DebugCapture() { setDebugSink(m_previous); }
  std::vector<std::wstring> calls;

 private:
  DebugSink m_previous;
};

TEST(ErrorLog, WritesEachReportInThreeCalls) {
  struct Case {
    const wchar_t* errorString;  // null: none
    // Counts the characters after an embedded null too: "cut\0here" is 8 long, yet its report
    // stops after "cut".
    UINT length;                 // of the BSTR
    long code;
    HRESULT result;
    VARTYPE extraType;           // VT_ILLEGAL stands for no extra information
    const wchar_t* extraText;
    const wchar_t* text;
  };
  // Selects a null VARIANT pointer. A VT_EMPTY variant is a different case, since it still gets
  // its own line, "extraInfo #0".
  constexpr VARTYPE kNone = 0xFFFF;
  // ErrorCode is printed as signed decimal, hresult as hexadecimal without padding (S_OK gives
  // 0x0). Extra information that is no BSTR shows only its type number in hexadecimal: VT_I4 is 3,
  // VT_UNKNOWN is 13 and so "d". A null BSTR counts as an empty text.
  const Case cases[] = {
      {nullptr, 0, 0, E_FAIL, kNone, nullptr, L"\nErrorCode = 0\nhresult = 0x80004005"},
      {L"bad file", 8, -7, HRESULT_FILE_NOT_FOUND, VT_BSTR, L"x.avi",
       L"\nErrorString = bad file\nErrorCode = -7\nhresult = 0x80070002\nextra information = x.avi"},
      {L"cut\0here", 8, 12, S_OK, VT_BSTR, nullptr, L"\nErrorString = cut\nErrorCode = 12\nhresult = 0x0\nextra information = "},
      {nullptr, 0, 1, E_INVALIDARG, VT_EMPTY, nullptr, L"\nErrorCode = 1\nhresult = 0x80070057\nextraInfo #0"},
      {nullptr, 0, 1, E_INVALIDARG, VT_I4, nullptr, L"\nErrorCode = 1\nhresult = 0x80070057\nextraInfo #3"},
      {nullptr, 0, 1, E_INVALIDARG, VT_UNKNOWN, nullptr, L"\nErrorCode = 1\nhresult = 0x80070057\nextraInfo #d"},
      {L"\u00e9t\u00e9", 3, 2147483647, VFW_E_NOT_FOUND, kNone, nullptr,
       L"\nErrorString = \u00e9t\u00e9\nErrorCode = 2147483647\nhresult = 0x80040216"},
  };
  IAMErrorLogPtr log;
  ASSERT_EQ(createObject<ErrorLog>(nullptr, IID_IAMErrorLog, reinterpret_cast<void**>(&log)), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    BSTR errorString = c.errorString ? SysAllocStringLen(c.errorString, c.length) : nullptr;
    VARIANT extra;
    VariantInit(&extra);
    extra.vt = c.extraType == kNone ? VARTYPE(VT_EMPTY) : c.extraType;
    if (c.extraType == VT_BSTR) extra.bstrVal = c.extraText ? SysAllocString(c.extraText) : nullptr;
    // The value must not turn up in the report, which names only the type.
    if (c.extraType == VT_I4) extra.lVal = 99;
    // A new capture for each case, so the comparison below sees the calls of this one report only.
    DebugCapture capture;
    EXPECT_EQ(log->LogError(3, errorString, c.code, c.result, c.extraType == kNone ? nullptr : &extra), S_OK);
    EXPECT_EQ(capture.calls, (std::vector<std::wstring>{L"\n", c.text, L"\n\n"}));
    // Frees the string of the VT_BSTR cases; a VT_I4 owns nothing.
    if (c.extraType != VT_I4) VariantClear(&extra);
    SysFreeString(errorString);
  }
}

TEST(ErrorLog, AnswersItsInterfacesAndDeletesItselfAtZero) {
  IUnknownPtr unknown;
  ASSERT_EQ(createObject<ErrorLog>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IAMErrorLogPtr log;
  EXPECT_EQ(unknown->QueryInterface(IID_IAMErrorLog, reinterpret_cast<void**>(&log)), S_OK);
  IUnknownPtr back;
  EXPECT_EQ(log->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, unknown);  // one identity
  // Starts as a non-null value so that the check below proves a refused QueryInterface clears the
  // result.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(log->QueryInterface(IID_IAMTimeline, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(log->QueryInterface(IID_IAMErrorLog, nullptr), E_POINTER);
  // Drops the other two references, which leaves the one in `log` as the last.
  back = nullptr;
  unknown = nullptr;
  // Detach keeps the smart pointer from releasing a second time; the returned 0 is the count after
  // the last reference went.
  EXPECT_EQ(log.Detach()->Release(), 0u);
}

// g_messages is global to the process, so it is emptied before and after each test; otherwise the
// exact list comparisons would see messages of other tests.
class MessageList : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testing_media::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ClipweaveLib::g_messages.clear();
  }
  void TearDown() override { ClipweaveLib::g_messages.clear(); }
  // Reads in binary mode, because the tests compare carriage returns and line feeds byte for byte.
  static std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path folder;
};

// Each message makes two sink calls, a line feed and then the text unchanged. The list stores the
// text alone, without the added line feed.
TEST_F(MessageList, OutputDebugMessageAppendsAndWritesALineFeedThenTheMessage) {
  DebugCapture capture;
  ClipweaveLib::outputDebugMessage(L"first");
  ClipweaveLib::outputDebugMessage(L"\nsecond\n");
  EXPECT_EQ(ClipweaveLib::g_messages, (std::vector<std::wstring>{L"first", L"\nsecond\n"}));
  EXPECT_EQ(capture.calls, (std::vector<std::wstring>{L"\n", L"first", L"\n", L"\nsecond\n"}));
}

// Two threads trace 2000 messages each, which must give 4000 list entries and 8000 sink calls.
// Appending to the list and both sink calls have to happen under one lock for the pairs to match.
TEST_F(MessageList, MessagesOfTwoThreadsNeverInterleave) {
  DebugCapture capture;
  const auto trace = [](const wchar_t* text) {
    for (int i = 0; i < 2000; ++i) ClipweaveLib::outputDebugMessage(text);
  };
  std::thread a(trace, L"a"), b(trace, L"b");
  // Both threads must have ended before the lists are read, as the reads below take no lock.
  a.join();
  b.join();
  ASSERT_EQ(ClipweaveLib::g_messages.size(), 4000u);
  ASSERT_EQ(capture.calls.size(), 8000u);
  // Calls i and i + 1 belong to message i / 2: calls 6 and 7 are the line feed and the text of
  // message 3. The sizes asserted above keep both indexes in range.
  for (std::size_t i = 0; i < capture.calls.size(); i += 2) {
    ASSERT_EQ(capture.calls[i], L"\n");
    ASSERT_EQ(capture.calls[i + 1], ClipweaveLib::g_messages[i / 2]);
  }
}

// Each message is followed by a line end, and each line feed inside it becomes CR LF as well. A
// carriage return already there is not recognized, so "\r\n" comes out as "\r\r\n". Characters
// above 0xFF become one question mark each, and an invalid UTF-8 byte that went through fromUtf8
// returns as the same byte.
TEST_F(MessageList, LogFileHasCrLfLinesOfOneByteACharacterAndNoByteOrderMark) {
  for (const std::wstring& message :
       {std::wstring(L"first"), std::wstring(L"\nC:\\clips\\one.avi\n"), std::wstring(L"caf\u00e9 \u00ff\u0080"),
        std::wstring(L"snow \u2603 \U0001F3AC"), fromUtf8("raw \xfe.avi"), std::wstring(L"cr\r\nlf"), std::wstring()})
    ClipweaveLib::g_messages.push_back(message);
  const auto file = folder / "Clipweave.log";
  ClipweaveLib::writeLogFile(fromUtf8(file.string()));
  EXPECT_EQ(bytesOf(file), std::string("first\r\n"
                                       "\r\nC:\\clips\\one.avi\r\n\r\n"
                                       "caf\xe9 \xff\x80\r\n"
                                       "snow ? ?\r\n"
                                       "raw \xfe.avi\r\n"
                                       "cr\r\r\nlf\r\n"
                                       "\r\n"));
  EXPECT_EQ(ClipweaveLib::g_messages.size(), 7u);  // writing does not empty the list
}

TEST_F(MessageList, NoMessagesNoFileAndAnOldFileStaysUntouched) {
  const auto file = folder / "Clipweave.log";
  ClipweaveLib::writeLogFile(fromUtf8(file.string()));
  EXPECT_FALSE(std::filesystem::exists(file));
  // With the list still empty, the second call must leave these bytes alone and not truncate the
  // file.
  testing_media::writeBytes(file, "older run");
  ClipweaveLib::writeLogFile(fromUtf8(file.string()));
  EXPECT_EQ(bytesOf(file), "older run");

  // With messages, the file is replaced whole.
  ClipweaveLib::g_messages.push_back(L"new");
  ClipweaveLib::writeLogFile(fromUtf8(file.string()));
  // The old text was longer than the new one, so leftover bytes would show here.
  EXPECT_EQ(bytesOf(file), "new\r\n");
}

TEST_F(MessageList, AFileThatCannotBeWrittenIsGivenUpSilently) {
  ClipweaveLib::g_messages.push_back(L"lost");
  // The parent folder is missing, so the file cannot be created; the caller must not notice.
  EXPECT_NO_THROW(ClipweaveLib::writeLogFile(fromUtf8((folder / "no such folder" / "Clipweave.log").string())));
  EXPECT_NO_THROW(ClipweaveLib::writeLogFile(fromUtf8(folder.string())));  // a folder
  // The byte 0xFF never occurs in UTF-8. The name must survive the way to a wide string and back,
  // or the log would land in another file.
  const std::string odd = (folder / "log \xff.txt").string();
  ClipweaveLib::writeLogFile(fromUtf8(odd));
  EXPECT_EQ(bytesOf(odd), "lost\r\n");  // a name that is not UTF-8 is kept byte for byte
}

// Lists the display names in the running object table. It returns a value, so it checks with
// EXPECT; the ASSERT macros need a void function.
std::vector<std::wstring> runningNames() {
  IRunningObjectTablePtr table;
  EXPECT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IEnumMonikerPtr monikers;
  EXPECT_EQ(table->EnumRunning(&monikers), S_OK);
  std::vector<std::wstring> names;
  IMonikerPtr moniker;
  // Taking the address of the smart pointer releases the moniker of the previous round, so none
  // leaks.
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    moniker->GetDisplayName(nullptr, nullptr, &name);
    names.emplace_back(name);
    // GetDisplayName allocates the string with the COM task allocator and leaves it to the caller
    // to free.
    CoTaskMemFree(name);
  }
  return names;
}

// An object that lives where it is put and only counts its references.
struct Placed final : IUnknown {
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  // Must not delete at zero: the object sits in a mapped page, and the test reads the count after
  // the releases.
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  // The first reference belongs to the creator; the test hands it to a smart pointer that does not
  // add another.
  ULONG references = 1;
};

TEST(RunningObjectTable, RegistersTheGraphUnderItsAddressAndProcessUntilRemoved) {
  // At a low address the name shows its leading zeros.
  void* const at = reinterpret_cast<void*>(std::uintptr_t(0x00ab0000));
  // MAP_FIXED_NOREPLACE fails when the range is in use instead of replacing a live mapping.
  // Kernels that do not know the flag treat the address as a hint, hence the comparison of the
  // result with `at`.
  void* const page = mmap(at, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != at) {
    // Taken already (or a kernel that places the page elsewhere): nothing to test it with.
    if (page != MAP_FAILED) munmap(page, 4096);
    GTEST_SKIP() << "the page at 0x00ab0000 cannot be had here";
  }
  Placed* const placed = new (page) Placed;
  IUnknownPtr graph(placed, false);
  std::wostringstream pid;
  // Eight hexadecimal digits with leading zeros: process 1234 gives 000004d2.
  pid << std::hex << std::setw(8) << std::setfill(L'0') << GetCurrentProcessId();
  ASSERT_EQ(pid.str().size(), 8u);
  const std::wstring expected = L"!FilterGraph 00ab0000 pid " + pid.str();
  // Counts exact matches only, so entries of other graphs in the table do not disturb the result.
  const auto registered = [&] {
    const auto names = runningNames();
    return std::count(names.begin(), names.end(), expected);
  };
  {
    ClipweaveLib::RunningObjectTable entry;
    entry.remove();  // nothing registered: nothing happens
    EXPECT_EQ(entry.add(graph), S_OK);
    EXPECT_EQ(registered(), 1);
    entry.remove();
    EXPECT_EQ(registered(), 0);
    entry.remove();
    // Left registered on purpose, so that the end of the scope has something to remove.
    EXPECT_EQ(entry.add(graph), S_OK);
  }
  EXPECT_EQ(registered(), 0);  // the destructor removes it

  // A copy takes the key: whichever removes first revokes; the other then finds nothing.
  ClipweaveLib::RunningObjectTable original, copy;
  ASSERT_EQ(original.add(graph), S_OK);
  copy = original;
  copy.remove();
  EXPECT_EQ(registered(), 0);
  EXPECT_NO_THROW(original.remove());
  // Gives up the pointer before the page is unmapped; its destructor would otherwise call Release
  // on memory that is gone.
  graph.Detach();
  EXPECT_EQ(placed->references, 1u);  // every registration let go of it
  munmap(page, 4096);
}

}  // namespace
