// The file writer: the renderer that puts a byte stream into a file.
#pragma once
#include "filter.h"

inline constexpr CLSID CLSID_FileWriter = makeGuid("cc5dbd52-e325-4d54-8168-764333661d03");

DECLARE_INTERFACE_IID(IFileSinkFilter, "2202e123-070a-4aa8-9d49-38385b8b5313");
struct IFileSinkFilter : IUnknown {
  // The file is created when the graph leaves the stopped state; that is where a path that
  // cannot be written fails.
  STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* type) PURE;
  // `file` is freed with CoTaskMemFree; `type` (may be null) is filled for FreeMediaType.
  STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) PURE;
};
