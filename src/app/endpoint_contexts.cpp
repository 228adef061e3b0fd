#include "app/endpoint_contexts.h"

#include "app/services.h"

namespace tarnwell::app {

EndpointContexts::EndpointContexts(Services& s)
    : access{*s.auth_manager, *s.session_tracker},
      store{*s.upload_manager, *s.session_tracker},
      chat{*s.chat_store, *s.session_tracker},
      web{*s.upload_manager, *s.config, *s.tls},
      remote{*s.remote_access, *s.config, *s.upload_manager},
      tools{s.tools, *s.upload_manager} {}

}  // namespace tarnwell::app
