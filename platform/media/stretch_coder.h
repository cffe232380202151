// SPDX-License-Identifier: LGPL-2.1-or-later
// Codes a stretch of pictures as H.264 (libx264) or HEVC (libx265) to stand among copied ones:
// one coded sequence that starts with an instant refresh and carries its parameter sets in
// band, pictures in presentation order (no B-frames), coded to the given stream's parameters.
// Used by one thread at a time.
#pragma once
#include <string>

#include "../com/hresult.h"
#include "av_handles.h"
#include "nal_units.h"

namespace media {

struct StretchSettings {
  NalCodec codec = NalCodec::H264;
  int width = 0, height = 0;
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
  AVRational rate{25, 1};  // pictures a second
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_MPEG;
  AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
  AVRational sampleAspect{1, 1};
  AVFieldOrder fieldOrder = AV_FIELD_PROGRESSIVE;  // H.264 codes interlaced pictures as fields of one frame
  int profile = FF_PROFILE_UNKNOWN;  // the stream's, as libavcodec numbers them
  int level = FF_LEVEL_UNKNOWN;
  int quality = -1;    // constant rate factor; below 0 the default here
  std::string preset;  // empty: the default here
};

// Whether pictures of this field order are two fields.
bool interlaced(AVFieldOrder order);

class StretchCoder {
 public:
  // Whether pictures of this layout can be coded so.
  static bool takes(NalCodec codec, AVPixelFormat pixels);

  // On `threads` threads; 0 lets the coder choose.
  HRESULT open(const StretchSettings& settings, int threads = 0);
  // Picture `index` of the stretch, counted from 0; null ends the stretch.
  HRESULT send(const AVFrame* picture, long index);
  // The next coded picture, its index in `packet->pts`; S_FALSE when the coder wants more
  // pictures (or, once ended, has no more).
  HRESULT receive(AVPacket* packet);

 private:
  CodecContext m_context;
  Frame m_frame;
};

}  // namespace media
