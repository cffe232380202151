// SPDX-License-Identifier: LGPL-2.1-or-later
// Everything a caller of libClipweave.so needs: the library's classes and functions and the
// platform surface they use (COM start-up, media types, the editing services, filter graphs,
// windows and messages).
#pragma once
#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/media_det.h>
#include <platform/des/render_engine.h>
#include <platform/des/timeline.h>
#include <platform/des/xml2dex.h>
#include <platform/dshow/dshow.h>
#include <platform/win32/cwnd.h>
#include <platform/win32/debug_output.h>
#include <platform/win32/process.h>
#include <platform/win32/sync.h>
#include <platform/win32/text.h>
#include <platform/win32/window.h>

#include <Clipweave/ClipweaveJob.h>
#include <Clipweave/ErrorLog.h>
#include <Clipweave/Export.h>
#include <Clipweave/Group.h>
#include <Clipweave/InputFile.h>
#include <Clipweave/MediaFile.h>
#include <Clipweave/MessageList.h>
#include <Clipweave/RunningObjectTable.h>
#include <Clipweave/SampleGrabberCB.h>
#include <Utility/ErrorReporting.h>
#include <Utility/FilterLookup.h>
