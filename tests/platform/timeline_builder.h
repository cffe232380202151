// SPDX-License-Identifier: LGPL-2.1-or-later
// Builds timelines node by node for the platform tests; every step is expected to succeed.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/timeline.h>

namespace timeline_builder {

// Makes RGB video and 16-bit PCM audio media types, and wraps a new timeline in a Builder that
// creates nodes and links them. Work goes from the top down: a group needs a type, a track needs
// its group and a source needs its track, so each call returns the node that the next one takes.
// Checks use EXPECT, so a failing step marks the test as failed but does not stop it.
inline CMediaType videoType(LONG width, LONG height, WORD bits, const GUID& subtype = MEDIASUBTYPE_RGB24) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // In units of 100 ns: 40 ms a frame, or 25 frames a second, independent of the timeline's own
  // rate.
  info->AvgTimePerFrame = 400'000;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = bits;
  return type;
}

inline CMediaType audioType(DWORD rate = 44100, WORD channels = 2) {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = channels;
  wave->nSamplesPerSec = rate;
  wave->wBitsPerSample = 16;
  // Two bytes for each 16-bit sample: the defaults give blocks of 4 bytes and 44,100 * 4 = 176,400
  // bytes a second.
  wave->nBlockAlign = WORD(channels * 2);
  wave->nAvgBytesPerSec = rate * channels * 2;
  return type;
}

struct Builder {
  IAMTimelinePtr timeline;

  Builder() { EXPECT_EQ(timeline.CreateInstance(CLSID_AMTimeline), S_OK); }

  IAMTimelineObjPtr node(TIMELINE_MAJOR_TYPE type) {
    IAMTimelineObjPtr created;
    EXPECT_EQ(timeline->CreateEmptyNode(&created, type), S_OK);
    return created;
  }
  // Returns the result instead of expecting success, so tests can also pass types that must be
  // refused.
  HRESULT setType(IAMTimelineObj* group, CMediaType type) { return IAMTimelineGroupPtr(group)->SetMediaType(&type); }

  IAMTimelineObjPtr group(const CMediaType& type) {
    IAMTimelineObjPtr created = node(TIMELINE_MAJOR_TYPE_GROUP);
    // The type has to be set first, because AddGroup refuses a group that has none.
    EXPECT_EQ(setType(created, type), S_OK);
    EXPECT_EQ(timeline->AddGroup(created), S_OK);
    return created;
  }
  IAMTimelineObjPtr track(IAMTimelineObj* group) {
    IAMTimelineObjPtr created = node(TIMELINE_MAJOR_TYPE_TRACK);
    // Priority -1 appends, so tracks are numbered in the order they are made.
    EXPECT_EQ(IAMTimelineCompPtr(group)->VTrackInsBefore(created, -1), S_OK);
    return created;
  }
  IAMTimelineObjPtr source(IAMTimelineObj* track, REFERENCE_TIME start, REFERENCE_TIME stop, const std::wstring& name,
                           long stream, REFERENCE_TIME mediaStart, REFERENCE_TIME mediaStop) {
    IAMTimelineObjPtr created = node(TIMELINE_MAJOR_TYPE_SOURCE);
    // The span is set before SrcAdd, which compares it with the sources already on the track.
    EXPECT_EQ(created->SetStartStop(start, stop), S_OK);
    IAMTimelineSrcPtr source(created);
    EXPECT_EQ(source->SetMediaName(_bstr_t(name)), S_OK);
    EXPECT_EQ(source->SetStreamNumber(stream), S_OK);
    EXPECT_EQ(source->SetMediaTimes(mediaStart, mediaStop), S_OK);
    EXPECT_EQ(IAMTimelineTrackPtr(track)->SrcAdd(created), S_OK);
    return created;
  }
};

}  // namespace timeline_builder
