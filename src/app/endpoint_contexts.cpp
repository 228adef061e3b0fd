#include "app/endpoint_contexts.h"

#include "app/services.h"
#include "store/thumbnails.h"
#include "tools/media_thumbnails.h"

namespace tarnwell::app {

EndpointContexts::EndpointContexts(Services& s)
    : access{*s.auth_manager, *s.session_tracker},
      store{*s.upload_manager, *s.session_tracker},
      chat{*s.chat_store, *s.session_tracker},
      web{*s.upload_manager, *s.config, *s.tls},
      remote{*s.remote_access, *s.config, *s.upload_manager},
      tools{s.tools, *s.upload_manager} {
  // Thumbnails of videos and documents are made by the tools' FFmpeg and MuPDF.
  store::set_media_thumbnail_makers(tools::media_thumbnail_makers());
}

}  // namespace tarnwell::app
