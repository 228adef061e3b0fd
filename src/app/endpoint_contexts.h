#pragma once
// What each endpoint family is handed: references to the services it acts
// on, and nothing else. Built once over the services, which outlive it.
#include "access/access_endpoints.h"
#include "chat/chat_endpoints.h"
#include "remote/remote_endpoints.h"
#include "store/store_endpoints.h"
#include "tools/tool_settings.h"
#include "web/page_context.h"

namespace tarnwell::app {

struct Services;

struct EndpointContexts {
  explicit EndpointContexts(Services& services);

  access::AccessContext access;
  store::StoreContext store;
  chat::ChatContext chat;
  web::PageContext web;
  remote::RemoteContext remote;
  tools::ToolContext tools;
};

}  // namespace tarnwell::app
