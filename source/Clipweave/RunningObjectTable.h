// SPDX-License-Identifier: LGPL-2.1-or-later
// A filter graph's entry in the running object table, under "FilterGraph <address> pid <id>",
// so that graph-inspection tools can attach to it. Used on the job's thread.
#pragma once
#include <Clipweave/Export.h>
#include <platform/com/types.h>
#include <platform/com/unknown.h>

namespace ClipweaveLib {

class CLIPWEAVE_API RunningObjectTable {
 public:
  RunningObjectTable();
  ~RunningObjectTable();  // remove()
  RunningObjectTable& operator=(const RunningObjectTable& other);  // copies the key only

  // Registers the object (the table keeps it alive); E_FAIL when there is no table.
  HRESULT add(IUnknown* object);
  // Revokes the registration, if there is one.
  void remove();

 private:
  DWORD m_cookie;  // the table's key for the registration; 0 when none
};

}  // namespace ClipweaveLib
