// SPDX-License-Identifier: LGPL-2.1-or-later
// The multiplexers of the files people share, beside the AVI one: each takes coded pictures
// and sound its container can carry and refuses the others when its input is connected. MP4
// and MOV read back what they wrote to put their index in front of their data.
#pragma once
#include "../../platform_api.h"
#include "../filter.h"

// Subtypes of the byte streams, as given to ICaptureGraphBuilder2::SetOutputFileName.
inline constexpr GUID MEDIASUBTYPE_Mp4 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d20");
inline constexpr GUID MEDIASUBTYPE_QuickTime = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d21");
inline constexpr GUID MEDIASUBTYPE_Matroska = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d22");
inline constexpr GUID MEDIASUBTYPE_WebM = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d23");

inline constexpr CLSID CLSID_Mp4Mux = makeGuid("cc5dbd52-e325-4d54-8168-764333661d20");
inline constexpr CLSID CLSID_QuickTimeMux = makeGuid("cc5dbd52-e325-4d54-8168-764333661d21");
inline constexpr CLSID CLSID_MatroskaMux = makeGuid("cc5dbd52-e325-4d54-8168-764333661d22");
inline constexpr CLSID CLSID_WebMMux = makeGuid("cc5dbd52-e325-4d54-8168-764333661d23");

// The multiplexer for a byte stream subtype (MEDIASUBTYPE_Avi too); GUID_NULL for none.
PLATFORM_API CLSID MultiplexerFor(REFGUID streamSubtype);
// Whether the container of `streamSubtype` carries a stream coded as `codecSubtype`: a video
// FourCC (MEDIASUBTYPE_H264 ...), MEDIASUBTYPE_RGB24, or a sound's wave format tag.
PLATFORM_API bool ContainerCarries(REFGUID streamSubtype, REFGUID codecSubtype);
