// The filter graph surface in one include: interfaces, stock filters, compressors, the device
// enumerator and the graph file. Filter writers include the base classes on their own.
#pragma once
#include "avi_mux.h"
#include "capture_graph_builder.h"
#include "compressors.h"
#include "converters.h"
#include "device_enumerator.h"
#include "file_writer.h"
#include "filter.h"
#include "graph_builder.h"
#include "graph_file.h"
#include "media_control.h"
#include "media_event.h"
#include "media_sample.h"
#include "pin.h"
#include "sample_grabber.h"
#include "sound_renderer.h"
#include "video_renderer.h"
