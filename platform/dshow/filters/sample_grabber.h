// SPDX-License-Identifier: LGPL-2.1-or-later
// The sample grabber: passes every sample on unchanged and shows it to a callback first.
#pragma once
#include "../filter.h"
#include "../media_sample.h"

inline constexpr CLSID CLSID_SampleGrabber = makeGuid("cc5dbd52-e325-4d54-8168-764333661d05");

// Called on the streaming thread of the grabber's branch, one sample after another; times are
// the sample's start in seconds.
DECLARE_INTERFACE_IID(ISampleGrabberCB, "2202e123-070a-4aa8-9d49-38385b8b5315");
struct ISampleGrabberCB : IUnknown {
  STDMETHOD(SampleCB)(double sampleTime, IMediaSample* sample) PURE;
  STDMETHOD(BufferCB)(double sampleTime, BYTE* buffer, long length) PURE;
};

DECLARE_INTERFACE_IID(ISampleGrabber, "2202e123-070a-4aa8-9d49-38385b8b5316");
struct ISampleGrabber : IUnknown {
  STDMETHOD(SetOneShot)(BOOL oneShot) PURE;  // only FALSE is supported
  // The types the input accepts: fields left GUID_NULL accept anything.
  STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* type) PURE;
  STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* type) PURE;
  // Keep a copy of the latest sample for GetCurrentBuffer.
  STDMETHOD(SetBufferSamples)(BOOL buffer) PURE;
  // With a null buffer, the size needed; otherwise copies up to *size bytes.
  STDMETHOD(GetCurrentBuffer)(long* size, long* buffer) PURE;
  STDMETHOD(GetCurrentSample)(IMediaSample** sample) PURE;
  // mode 0: SampleCB with the sample itself; mode 1: BufferCB with a copy of its bytes, which
  // the callback may write over. The grabber holds a reference to the callback; null removes it.
  STDMETHOD(SetCallback)(ISampleGrabberCB* callback, long mode) PURE;
};
