// SPDX-License-Identifier: LGPL-2.1-or-later
// The file writer: the renderer that puts a byte stream into a file.
#pragma once
#include "../filter.h"

inline constexpr CLSID CLSID_FileWriter = makeGuid("cc5dbd52-e325-4d54-8168-764333661d03");

DECLARE_INTERFACE_IID(IFileSinkFilter, "2202e123-070a-4aa8-9d49-38385b8b5313");
struct IFileSinkFilter : IUnknown {
  // The file is created when the graph leaves the stopped state; that is where a path that
  // cannot be written fails.
  STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* type) PURE;
  // `file` is freed with CoTaskMemFree; `type` (may be null) is filled for FreeMediaType.
  STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) PURE;
};

// On the file writer's input pin: the upstream filter's streaming thread puts bytes straight
// into the file at an offset, with no sample in between (a multiplexer writing whole
// pictures). The same checks and results as delivering a sample timed with the offset.
DECLARE_INTERFACE_IID(IFileWriterInput, "2202e123-070a-4aa8-9d49-38385b8b5318");
struct IFileWriterInput : IUnknown {
  STDMETHOD(WriteAt)(LONGLONG offset, const BYTE* data, LONG size) PURE;
  // The same, but the bytes may be written later, on another thread: `keeper` is held until
  // then and must keep `data` as it is. A failure is returned by a later call, or at the end
  // of the stream; the file is whole when the stream has ended.
  STDMETHOD(WriteLaterAt)(LONGLONG offset, const BYTE* data, LONG size, IUnknown* keeper) PURE;
  // Reads back what was written (a multiplexer that moves its index in front of its data),
  // once every write before it is in the file; `read` is short at the end of the file.
  STDMETHOD(ReadAt)(LONGLONG offset, BYTE* data, LONG size, LONG* read) PURE;
};
