// SPDX-License-Identifier: LGPL-2.1-or-later
// Decodes one audio or video stream of a file, frame by frame, with FFmpeg's own threads.
// Used by one streaming thread at a time.
#pragma once
#include <string>

#include "../com/hresult.h"
#include "../com/types.h"
#include "av_handles.h"

namespace media {

class StreamDecoder {
 public:
  // Opens stream `streamNumber` among the file's streams of `kind` (audio or video), counted
  // in the media detector's order, decoding on `threads` threads (0: as many as the machine has).
  HRESULT open(const std::wstring& path, AVMediaType kind, int streamNumber, int threads = 0);
  // Seeks so that decoding continues at or before `mediaTime` (100 ns from the file's start).
  HRESULT seek(REFERENCE_TIME mediaTime);
  // No frame that ends at or before `mediaTime` is wanted any more, after seeks too, until
  // told another time: those no other picture refers to need not be decoded (H.264's).
  void skipBefore(REFERENCE_TIME mediaTime);
  // The next decoded frame into `frame`; S_FALSE at the end of the stream. A file cut short
  // ends there; a packet that does not decode costs its frame, and the first is warned about.
  HRESULT next(AVFrame* frame);
  // Right after opening: whether the stream's first packet is a keyframe that decodes, into
  // `frame`, at once (not waiting for the pictures shown before it); S_FALSE otherwise. The
  // decoder is done with then.
  HRESULT firstKeyframeDecodes(AVFrame* frame);
  // Where `frame` begins, in 100 ns from the stream's first timestamp.
  REFERENCE_TIME timeOf(const AVFrame* frame) const;
  REFERENCE_TIME durationOf(const AVFrame* frame) const;

  const AVCodecContext* codec() const { return m_codec.get(); }
  const std::wstring& path() const { return m_path; }
  // The file's stated length, its longest stream's as the media detector reports it.
  REFERENCE_TIME fileLength() const { return m_fileLength; }
  const AVStream* stream() const { return m_stream; }

 private:
  InputFormat m_input;
  CodecContext m_codec;
  Packet m_packet;
  AVStream* m_stream = nullptr;
  std::int64_t m_zero = 0;  // the stream's first timestamp, in its time base
  bool m_draining = false;
  void tellDamage();

  REFERENCE_TIME m_fileLength = 0;
  std::int64_t m_lastPacket = 0;  // the latest packet's time, in the stream's time base
  std::int64_t m_nextFrame = AV_NOPTS_VALUE;  // where the frame after the last given starts, likewise
  std::int64_t m_skipBefore = AV_NOPTS_VALUE;  // of skipBefore, in the stream's time base
  std::int64_t m_latestShown = AV_NOPTS_VALUE;  // the latest time of the packets read since the last seek
  bool m_damageTold = false;  // a packet that did not decode has been warned about
  std::wstring m_path;
};

}  // namespace media
