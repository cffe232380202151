// SPDX-License-Identifier: LGPL-2.1-or-later
// The source filter of one timeline group: its streaming thread plays the group's programme
// frame period by frame period, in the group's media type, stamped with timeline times.
#pragma once
#include "../dshow/source_stream.h"
#include "timeline_model.h"

namespace des {

inline constexpr CLSID CLSID_GroupSource = makeGuid("b7ab2cbb-3f1b-4de9-a11a-c31387b97907");

// A new group source (one reference), or null when out of memory. The group's preview mode is
// read from the timeline's group (group.live) as each run starts: it may be set after the
// source was made.
IBaseFilter* createGroupSource(const GroupModel& group, REFERENCE_TIME duration);

}  // namespace des
