// SPDX-License-Identifier: LGPL-2.1-or-later
// The encoder filters' encoder while the graph streams; of this library alone (it names
// FFmpeg's side), not installed.
#pragma once
#include <memory>

#include "../../media/codec_encoder.h"
#include "encoder_settings.h"

// A filter's encoder while the graph streams: its coded units go out on `output`, on the
// encoder's thread, in the programme's times, which count from the first sample the filter
// took (the encoder's from 0). Started and stopped with the filter's streaming.
class StreamingEncoder {
 public:
  // `allKeys`: every unit is a sync point (sound).
  template <class Encoding>
  HRESULT start(const Encoding& settings, CBaseOutputPin& output, bool allKeys) {
    m_started = false;
    m_base = 0;
    m_encoder = std::make_unique<media::CodecEncoder>();
    return m_encoder->open(settings, [this, &output, allKeys](const media::CodecEncoder::Unit& unit) {
      return deliverCoded(output, unit.data, unit.size, allKeys || unit.key, m_base + unit.start,
                          m_base + unit.stop, m_base + unit.decode);
    });
  }
  void stop() { m_encoder.reset(); }

  // Streaming thread: the encoder for `sample`, the first of which sets where the times start.
  media::CodecEncoder& take(IMediaSample* sample) {
    if (!m_started) {
      REFERENCE_TIME start = 0, stop = 0;
      m_base = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : 0;
      m_started = true;
    }
    return *m_encoder;
  }
  HRESULT flush() { return m_encoder->flush(); }

 private:
  std::unique_ptr<media::CodecEncoder> m_encoder;
  REFERENCE_TIME m_base = 0;  // set by the streaming thread before the encoder's thread reads it
  bool m_started = false;
};
