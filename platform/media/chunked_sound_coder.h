// SPDX-License-Identifier: LGPL-2.1-or-later
// AAC coded on a few threads at once: the sound cut into chunks of frames, each coded by an
// encoder of its own that first hears some of the sound before it (and after it), so that
// its packets are the ones one encoder would give; the chunks' packets joined in order, each
// seam where both encoders' windows fit together.
#pragma once
#include <functional>
#include <memory>

#include "../com/hresult.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media {

class ChunkedSoundCoder {
 public:
  // A packet of the whole sound, its times in the encoder's time base as one encoder would
  // give them; called on the thread that calls add and finish.
  using PacketSink = std::function<HRESULT(const AVPacket&)>;

  // Whether chunks of `codec`'s sound join as one (its encoder has the priming and frames
  // assumed here), and the machine has the cores for a team to be faster than one encoder.
  static bool suits(const AVCodecContext& codec);
  // `codec`: an open encoder whose settings each chunk's encoder takes.
  ChunkedSoundCoder(const AVCodecContext& codec, PacketSink sink);
  ~ChunkedSoundCoder();  // drops the work in flight; nothing reaches the sink after it
  ChunkedSoundCoder(const ChunkedSoundCoder&) = delete;
  ChunkedSoundCoder& operator=(const ChunkedSoundCoder&) = delete;

  // One thread: the sound's frames in order, whole frames but the last, their pts counting
  // samples from 0. Takes `frame`. Delivers what is done and waits while many chunks are.
  HRESULT add(AVFrame* frame);
  // Codes the rest and delivers all.
  HRESULT finish();
  // Any thread: add and finish return at once, with an error.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
