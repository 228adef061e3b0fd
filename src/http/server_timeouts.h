#pragma once
// How long the server waits for each part of a connection's life.
#include <chrono>

#include "http/read_pace.h"

namespace tarnwell::http {

struct ServerTimeouts {
  // From the connection's arrival to the end of its request head.
  std::chrono::milliseconds head{30000};
  // A complete request waiting for its client's share of the handlers is
  // answered 503 after this long.
  std::chrono::milliseconds queue_wait{10000};
  // Without any progress while a body is read or an answer written.
  std::chrono::milliseconds progress{120000};
  // The least a body must bring while the handler waits for it: 1 KiB/s,
  // over every 30 s.
  ReadFloor body_floor{30 * 1024, std::chrono::milliseconds(30000)};
  // The lingering close after an answer: unread request bytes are taken for
  // at most this long before the socket closes.
  std::chrono::milliseconds drain{2000};
  // At stop, running requests get this long to finish before their
  // connections are closed under them.
  std::chrono::milliseconds stop_grace{5000};
};

}  // namespace tarnwell::http
