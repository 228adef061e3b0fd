#pragma once
// What the site's pages and their endpoints act on: the shared folder (its
// listing, figures and the sidebar's storage widget) and the configuration
// (the port, the About text, the settings).
namespace tarnwell::core {
class ConfigStore;
}

namespace tarnwell::store {
class UploadManager;
}

namespace tarnwell::web {

struct PageContext {
  const store::UploadManager& uploads;
  core::ConfigStore& config;
};

}  // namespace tarnwell::web
