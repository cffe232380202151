// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's error log: the editing services report the errors they meet on a timeline
// to it, and it writes each report to the debugger output. Called on whichever thread meets
// the error; it has no state of its own.
#pragma once
#include <Clipweave/Export.h>
#include <platform/com/unknown_base.h>
#include <platform/des/error_log.h>

namespace ClipweaveLib {

class CLIPWEAVE_API ErrorLog : public CUnknown, public IAMErrorLog {
 public:
  ErrorLog();
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // Writes "ErrorString = ", "ErrorCode = ", "hresult = 0x" and the extra information, one
  // per line; returns S_OK.
  STDMETHODIMP LogError(long severity, BSTR errorString, long errorCode, HRESULT hresult,
                        VARIANT* extraInfo) override;
};

}  // namespace ClipweaveLib
