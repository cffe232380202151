// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/com/unknown_base.h>
#include <platform/com/com.h>

namespace {

// Checks the running object table, its item monikers and the enumerator that lists them. Objects
// count themselves in g_alive, which shows whether the table still holds a reference. The helpers
// create objects and monikers and read names back, so the tests can compare the table's contents
// as plain strings. Tests that register an object revoke it again, since the exact counts and
// lists checked here would be upset by leftovers.
int g_alive = 0;

class Registered final : public CUnknown, public IUnknown {
 public:
  Registered() : CUnknown(L"Registered", nullptr) { ++g_alive; }
  DECLARE_IUNKNOWN
  ~Registered() override { --g_alive; }
};

IUnknownPtr makeObject() {
  IUnknownPtr object;
  // The reference that creation hands out belongs to `object`, and passes to the caller on return.
  EXPECT_EQ(createObject<Registered>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  return object;
}

IMonikerPtr moniker(const wchar_t* item) {
  IMonikerPtr created;
  EXPECT_EQ(CreateItemMoniker(L"!", item, &created), S_OK);
  return created;
}

std::wstring displayName(IMoniker* m) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::wstring text(name);
  // The name is allocated for the caller, who must free it with the COM task allocator once it has
  // been copied.
  CoTaskMemFree(name);
  return text;
}

std::vector<std::wstring> running(IRunningObjectTable* table) {
  IEnumMonikerPtr monikers;
  EXPECT_EQ(table->EnumRunning(&monikers), S_OK);
  std::vector<std::wstring> names;
  monikers->Reset();
  IMonikerPtr m;
  while (monikers->Next(1, &m, nullptr) == S_OK) names.push_back(displayName(m));
  return names;
}

TEST(RunningObjectTable, HoldsTheObjectUnderItsNameUntilRevoked) {
  IRunningObjectTablePtr table;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  // The table need not start empty, so later lists are compared with this one.
  const std::vector<std::wstring> before = running(table);
  DWORD cookie = 0;
  {
    // The local reference ends with this block, leaving only the table's.
    IUnknownPtr object = makeObject();
    ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker(L"Graph 1"), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
  }
  EXPECT_EQ(g_alive, 1);  // kept alive by the table
  EXPECT_EQ(table->IsRunning(moniker(L"Graph 1")), S_OK);
  EXPECT_EQ(table->IsRunning(moniker(L"Graph 2")), S_FALSE);
  std::vector<std::wstring> expected = before;
  // The comparison is ordered: a new registration is expected after the existing ones.
  expected.push_back(L"!Graph 1");
  EXPECT_EQ(running(table), expected);

  IUnknownPtr found;
  EXPECT_EQ(table->GetObject(moniker(L"Graph 1"), &found), S_OK);
  IUnknownPtr bound;
  EXPECT_EQ(moniker(L"Graph 1")->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&bound)), S_OK);
  EXPECT_EQ(bound, found);
  // Both references must go before Revoke, or the object would outlive it and g_alive would stay
  // 1.
  found = nullptr;
  bound = nullptr;

  EXPECT_EQ(table->Revoke(cookie), S_OK);
  EXPECT_EQ(g_alive, 0);
  // A key works once; revoking it again is an error.
  EXPECT_EQ(table->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(table->IsRunning(moniker(L"Graph 1")), S_FALSE);
  EXPECT_EQ(table->GetObject(moniker(L"Graph 1"), &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(running(table), before);
}

TEST(RunningObjectTable, ASecondRegistrationUnderTheSameNameGetsItsOwnKey) {
  IRunningObjectTablePtr table;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IUnknownPtr first = makeObject(), second = makeObject();
  DWORD a = 0, b = 0;
  ASSERT_EQ(table->Register(0, first, moniker(L"same"), &a), S_OK);
  // This is a success code, not a failure: the registration is made and `b` must be revoked too.
  ASSERT_EQ(table->Register(0, second, moniker(L"same"), &b), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(a, b);
  // With the first entry gone, the same name must lead to the second object.
  EXPECT_EQ(table->Revoke(a), S_OK);
  IUnknownPtr found;
  EXPECT_EQ(table->GetObject(moniker(L"same"), &found), S_OK);
  EXPECT_EQ(found, second);
  EXPECT_EQ(table->Revoke(b), S_OK);
}

TEST(RunningObjectTable, RefusesBadArguments) {
  IRunningObjectTablePtr table;
  EXPECT_EQ(GetRunningObjectTable(1, &table), E_INVALIDARG);
  EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_POINTER);
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  // Starts nonzero so that the 0 below proves a failed Register clears it.
  DWORD cookie = 7;
  EXPECT_EQ(table->Register(0, nullptr, moniker(L"x"), &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  // Zero is never a valid key, which fits the 0 left by a failed registration.
  EXPECT_EQ(table->Revoke(0), E_INVALIDARG);
  IMonikerPtr m;
  EXPECT_EQ(CreateItemMoniker(L"!", nullptr, &m), E_INVALIDARG);
}

TEST(ItemMoniker, NameIsDelimiterAndItemAndEqualityFollowsIt) {
  EXPECT_EQ(displayName(moniker(L"FilterGraph 1")), L"!FilterGraph 1");
  EXPECT_EQ(moniker(L"a")->IsEqual(moniker(L"a")), S_OK);
  EXPECT_EQ(moniker(L"a")->IsEqual(moniker(L"b")), S_FALSE);
}

TEST(MonikerEnumerator, SkipsResetsAndClones) {
  IRunningObjectTablePtr table;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IUnknownPtr object = makeObject();
  DWORD a = 0, b = 0;
  table->Register(0, object, moniker(L"e1"), &a);
  table->Register(0, object, moniker(L"e2"), &b);
  IEnumMonikerPtr monikers;
  ASSERT_EQ(table->EnumRunning(&monikers), S_OK);
  table->Revoke(a);  // the enumerator keeps what it copied
  table->Revoke(b);
  IMonikerPtr m[3];
  ULONG fetched = 0;
  // Three are asked for and two exist, so the call returns S_FALSE but still delivers both.
  ASSERT_EQ(monikers->Next(3, &m[0], &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(displayName(m[1]), L"!e2");
  // The enumerator is already at its end, so nothing is left to skip.
  EXPECT_EQ(monikers->Skip(1), S_FALSE);
  monikers->Reset();
  EXPECT_EQ(monikers->Skip(1), S_OK);
  IEnumMonikerPtr clone;
  // The clone takes over the position as well: the original has passed e1, so the clone's first
  // result is e2.
  ASSERT_EQ(monikers->Clone(&clone), S_OK);
  IMonikerPtr next;
  ASSERT_EQ(clone->Next(1, &next, nullptr), S_OK);
  EXPECT_EQ(displayName(next), L"!e2");
  // Without a count the caller could not tell how many of several monikers arrived, so a null
  // pointer is accepted only when asking for one.
  EXPECT_EQ(monikers->Next(2, &m[0], nullptr), E_POINTER);
}

}  // namespace
