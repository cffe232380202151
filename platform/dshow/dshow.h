// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter graph surface in one include: interfaces, stock filters, compressors, the device
// enumerator and the graph file. Filter writers include the base classes on their own.
#pragma once
#include "filters/avi_mux.h"
#include "capture_graph_builder.h"
#include "filters/compressors.h"
#include "filters/container_muxes.h"
#include "filters/encoders.h"
#include "filters/converters.h"
#include "device_enumerator.h"
#include "filters/file_writer.h"
#include "filter.h"
#include "graph_builder.h"
#include "graph_file.h"
#include "media_control.h"
#include "media_event.h"
#include "media_seeking.h"
#include "media_sample.h"
#include "pin.h"
#include "filters/sample_grabber.h"
#include "filters/sound_renderer.h"
#include "filters/video_renderer.h"
