// SPDX-License-Identifier: LGPL-2.1-or-later
// The source filter of a video group in copy mode: its streaming thread delivers the group's
// programme as coded pictures in decoding order, the sources' own wherever a cut allows.
#pragma once
#include <string>

#include "../dshow/source_stream.h"
#include "timeline_model.h"

namespace media {
struct CopySettings;
}

namespace des {

inline constexpr CLSID CLSID_CopySource = makeGuid("5f0c3e2a-8b7d-4c61-9a2e-7d4b1c9e0f36");

// Plans the copy (reading every clip's packets) and makes the filter, one reference, into
// `filter`; `report` gets a line per clip. A clip that cannot be read fails it.
HRESULT createCopySource(const GroupModel& group, REFERENCE_TIME duration, const media::CopySettings& settings,
                         IBaseFilter** filter, std::wstring* report);

}  // namespace des
