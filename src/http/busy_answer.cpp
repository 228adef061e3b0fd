/*
 * Answers 503 with a retry time, as JSON for paths under /api/ and as a rendered HTML page for the
 * others. The router holds no state, so one constant instance can serve many requests.
 */
#include "http/busy_answer.h"

#include <string>

#include "core/assets.h"
#include "core/page_template.h"
#include "http/file_server_handler.h"
#include "http/http_status.h"

namespace tarnwell::http {

void DeviceBusyAnswer::route(FileServerHandler& request) const {
  constexpr int STATUS = 503;
  std::string retry = std::to_string(DEVICE_BUSY_RETRY_SECONDS);
  std::string text(DEVICE_BUSY_TEXT);
  if (request.raw_path().starts_with("/api/")) {
    nlohmann::ordered_json body{{"success", false}, {"error", text}};
    std::string json = body.dump();
    request.send_head(STATUS, reason_phrase(STATUS), {{"Content-type", "application/json"}, {"Retry-After", retry}});
    request.write_body(json);
    return;
  }
  request.log_message("code " + std::to_string(STATUS) + ", message " + text, 0);
  std::string page = core::render(core::asset("http/error_page.html"),
                                  {core::text("code", std::to_string(STATUS)), core::text("message", text),
                                   core::text("explanation", std::string(status_explanation(STATUS)))});
  // The busy text stands here in place of the standard reason phrase that the JSON answer sends.
  request.send_head(STATUS, text,
                    {{"Connection", "close"},
                     {"Content-Type", "text/html;charset=utf-8"},
                     {"Content-Length", std::to_string(page.size())},
                     {"Retry-After", retry}});
  // A HEAD answer still states the page's Content-Length but leaves out the page itself.
  if (request.method() != "HEAD") request.write_body(page);
}

}  // namespace tarnwell::http
