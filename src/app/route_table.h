#pragma once
// Every path the server answers, in the order the dispatch tries them: method,
// paths, how the path is compared, who is served, the phase of the dispatch,
// what everyone else gets, and the handler bound to its endpoint family.
#include <vector>

#include "app/endpoint_contexts.h"
#include "http/route.h"

namespace tarnwell::app {

// The handlers hold references into `contexts`, which must outlive the table.
std::vector<http::Route> route_table(const EndpointContexts& contexts);

}  // namespace tarnwell::app
