// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph file: a readable picture of a graph (Graphviz DOT) with its filters, their pins,
// the media types agreed and the connections.
#pragma once
#include "../platform_api.h"
#include "graph_builder.h"

// Writes `graph` to `path` (created or replaced); the file system's reason when it cannot.
PLATFORM_API HRESULT writeGraphFile(IGraphBuilder* graph, const wchar_t* path);
