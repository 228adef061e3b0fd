#pragma once
// What the site's pages and their endpoints act on: the shared folder (its
// listing, figures and the sidebar's storage widget) and the configuration
// (the port, the About text, the settings), and whether HTTPS is on.
namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::http {
class TlsStatus;
}

namespace tarnwell::web {

struct PageContext {
  const store::UploadManager& uploads;
  core::ConfigStore& config;
  const http::TlsStatus& tls;  // the secure address shown beside the plain one
};

}  // namespace tarnwell::web
