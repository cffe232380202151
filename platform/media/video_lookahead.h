// SPDX-License-Identifier: LGPL-2.1-or-later
// The pictures of a video programme made ahead of their delivery: the timeline is known before
// the run, so a pool of workers opens, seeks, decodes and converts the pieces of it that come
// next, several at once as far as a memory budget allows, while the streaming thread takes the
// pictures out strictly in frame order. draw is for the group's streaming thread only; the
// workers and readers are internal.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "programme.h"
#include "slice_team.h"
#include "tone_mapper.h"
#include "video_reader.h"

namespace media {

class PLATFORM_API VideoLookahead {
 public:
  struct Options {
    // Preview: keep to real time. Nothing but the first piece is worked on before the first
    // picture is out, and no piece starts more than `realTimeAhead` before it is due.
    bool realTime = false;
    REFERENCE_TIME realTimeAhead = 10'000'000;
    std::size_t memoryBudget = std::size_t(160) << 20;  // pictures made ahead and decoders at work
    int workers = 0;                                      // 0: one per processor
    long firstFrame = 0;  // where delivery starts (a seek): nothing before it is made
  };

  VideoLookahead(const std::vector<Clip>& clips, const FrameGrid& grid, const PictureFormat& format, Options options);
  ~VideoLookahead();  // stops the workers promptly and waits for them
  VideoLookahead(const VideoLookahead&) = delete;
  VideoLookahead& operator=(const VideoLookahead&) = delete;

  // The picture of frame `frame`, lent: `owner` keeps `data` (format.size() bytes) until it is
  // released, from any thread, before or after the look-ahead goes. S_FALSE and nothing lent
  // where no clip has media: the frame is black. Frames are asked for in increasing order;
  // frames passed over are dropped unseen (a player skipping late frames).
  HRESULT lend(long frame, IUnknown** owner, const std::uint8_t** data);
  // The same picture copied into `picture`, black included.
  HRESULT draw(long frame, std::uint8_t* picture);
  // Any thread: stops the workers where they are; draw then fails with VFW_E_WRONG_STATE.
  void cancel();

 private:
  struct Buffer;
  struct Pool;
  struct Slot;
  struct Conversion;
  struct Piece;
  struct Reader;
  void work();
  void runPiece(Piece& piece);
  void convert();
  using ScalerKey = std::array<int, 7>;  // a source's width, height, pixel format, pixel shape and colours
  using Scalers = std::vector<std::pair<ScalerKey, std::unique_ptr<BandScaler>>>;
  BandScaler& scalerFor(const AVFrame& frame, Scalers& scalers);
  HRESULT draw(const AVFrame& source, std::uint8_t* picture, Scalers& scalers, ToneMapper& toneMapper, AVFrame* mapped);
  HRESULT takeReader(const Clip& clip, std::unique_ptr<Reader>& reader);
  void giveBack(std::unique_ptr<Reader> reader);
  bool admissible(std::size_t piece) const;
  void retirePassed(long frame);

  const std::vector<Clip> m_clips;
  const FrameGrid m_grid;
  const PictureFormat m_format;
  const Options m_options;
  int m_decoderThreads = 0;
  std::size_t m_workerCount = 0;
  std::size_t m_readerCost = 0;  // estimated memory of one decoder at work

  std::mutex m_lock;
  // Each wakes only whoever waits for it: hand-overs at every picture are costly.
  std::condition_variable m_changed;  // workers waiting to start a piece: admission or stop
  std::condition_variable m_ready;    // the streaming thread: a picture made or a piece ended
  bool m_drawWaiting = false;
  // Guarded by m_lock. Pieces tile the frames that have a clip, in frame order; pieces before
  // m_front are delivered or passed over; pieces from m_next on have no worker yet.
  std::deque<Piece> m_pieces;  // a deque: pieces never move
  std::size_t m_front = 0, m_next = 0;
  long m_delivered = -1;               // the last frame asked for
  std::size_t m_used = 0;              // budget held by pieces at work or not yet delivered
  std::shared_ptr<Pool> m_pool;  // picture memory not in use; outlives the look-ahead while lent
  std::vector<std::unique_ptr<Reader>> m_idle;  // open readers, kept for the next piece of their file
  bool m_stop = false;
  std::size_t m_started = 0;  // workers running

  std::condition_variable m_convert;  // converters: a conversion queued, or the end
  std::deque<Conversion> m_conversions;
  std::vector<Frame> m_shells;  // frames to reference decoded pictures with, reused
  std::size_t m_convertingPerPiece = 1;
  bool m_convertersDone = false;

  std::unique_ptr<SliceTeam> m_team;  // converts big pictures in bands
  std::vector<std::thread> m_converters;
  std::vector<std::thread> m_workers;
};

}  // namespace media
