// SPDX-License-Identifier: Apache-2.0
#pragma once
// The collector's routes for people and monitoring: the line's page and its
// files, the stations' live state (posted by the stations, read by the page)
// and the Prometheus metrics.

#include <httplib.h>

#include "record/collector.h"
#include "record/line_state.h"

namespace tervane::record {

// The limits of one station's state post.
inline constexpr std::size_t kMaxStateBody = 64 * 1024;
inline constexpr std::size_t kMaxStateSlots = 256;

// Adds to the server:
//   POST /api/v1/stations/NAME/state  a station's slots now (a write: the token as for records); 204
//   GET  /api/v1/stations             every station known, its slots and whether it is silent
//   GET  /metrics                     the Prometheus text
//   GET  /  and the page's files      with a policy that allows no inline script and no other origin
// The server is configured as ConfigureServer does it (which adds nosniff to
// every answer); the context and the line state outlive it.
void AddPageRoutes(httplib::Server& server, const CollectorContext& context, LineState& line);

}  // namespace tervane::record
