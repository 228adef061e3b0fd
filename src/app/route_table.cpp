/*
 * Holds the server's routes as data: each row joins a method and its paths to a way of comparing,
 * an access level, a phase, a refusal and a handler bound to its collaborators. RequestDispatch
 * looks for the first row of a method and phase that takes the request, so the order of rows
 * counts only within one method and phase. Rows 102 and 103, for example, stand below the
 * after-gate rows and are still answered before the gate. The handlers keep references into the
 * EndpointContexts passed in, which must therefore stay in place as long as the table is used.
 */
#include "app/route_table.h"

#include "access/access_endpoints.h"
#include "access/permission_endpoints.h"
#include "chat/chat_endpoints.h"
#include "remote/remote_endpoints.h"
#include "store/store_endpoints.h"
#include "tools/browser_tool_pages.h"
#include "tools/images_to_pdf.h"
#include "tools/office_to_pdf.h"
#include "tools/pdf_tool_endpoints.h"
#include "tools/remove_background.h"
#include "tools/tool_pages.h"
#include "tools/video_tools.h"
#include "tools/watermark.h"
#include "web/admin_monitor_page.h"
#include "web/app_icon_endpoints.h"
#include "web/dashboard_endpoints.h"
#include "web/page_endpoints.h"
#include "web/settings_api.h"
#include "web/settings_page.h"

namespace tarnwell::app {

namespace {
using http::Route;
using M = http::Method;
using C = http::Compare;
using A = http::Access;
using P = http::Phase;
using F = http::Refusal::Form;
using http::Refusal;

// A handler of an endpoint family, bound to the collaborators it acts on.
template <class Context>
http::Handler on(const Context& context, void (*handler)(http::FileServerHandler&, const Context&)) {
  // Capturing the reference parameter by reference refers to the caller's object, not to the
  // parameter, so the closure stays valid after on() returns, for as long as that object lives.
  // RequestDispatch ensures this by declaring contexts_ before routes_: the contexts are built
  // first and destroyed last. The function pointer is copied, because that parameter does end with
  // the call. Context is deduced from both arguments and the two must agree, so pairing
  // access::handle_can_upload with c.web instead of c.access does not compile.
  return [&context, handler](http::FileServerHandler& request) { handler(request, context); };
}

// For the rows that turn nobody away by themselves: the public ones, and those open to every
// admitted device, where the gate has already blocked or parked the others. Each row with
// admitted_admin or admin_before_gate names a real refusal instead, and so do the fallback rows of
// GET, POST and HEAD. A new admin row needs one too, since NONE carries no status or text of its
// own for the client.
constexpr Refusal NONE{};
// The answer comes from memory alone: the event loop that read the request answers it.
constexpr bool FROM_MEMORY = true;
// Shared by the GET rows 26, 35 and 36, so a change of the text shows in all three. It is meant
// for a device that passed the gate but is no administrator; a device that was not admitted is
// stopped at the gate and does not get this far. Rows 10 and 60 answer the same case with a text
// of their own.
constexpr Refusal ADMIN_ONLY_PAGE{F::error_page, 403, "Admin only"};
// The same case for the POST rows 48 and 59, answered as JSON instead of an error page. Row 57
// also refuses in JSON but keeps its own text, because it names the action that was denied.
constexpr Refusal ADMIN_ONLY_JSON{F::json, 403, "Admin only (local network)"};
}  // namespace

// Access and phase belong together. An admin_before_gate row runs before any admission check, so
// its own access level is what keeps others out: GET /api/settings (row 4) waits for the gate and
// serves every admitted device, while POST /api/settings (row 43) is decided before it, for
// administrators. Rows 33 and 34 are public but after the gate, so a device still waiting for
// approval gets an answer. A handler receives only the request and its context, so one that serves
// several paths, as in row 17, must tell them apart itself. Fallback rows have no paths and no
// handler.
std::vector<Route> route_table(const EndpointContexts& c) {
  // clang-format off
  return {
    // row method path(s)                                   comparison       access                phase            refusal for the wrong client                                     handler
    {  1, M::get, {"/api/remote-status"},                   C::parsed_exact, A::public_access,     P::before_gate,  NONE,                                                            on(c.remote, remote::handle_remote_status)},
    {  2, M::get, {"/remote"},                              C::parsed_exact, A::public_access,     P::before_gate,  NONE,                                                            on(c.remote, remote::handle_remote_page)},
    {  3, M::get, {"/api/qr"},                              C::raw_prefix,   A::public_access,     P::before_gate,  NONE,                                                            on(c.web, web::handle_qr_api)},
    {  4, M::get, {"/api/settings"},                        C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_settings_api)},
    {  5, M::get, {"/", "/index.html", "/dashboard"},       C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_dashboard_page)},
    {  6, M::get, {"/send"},                                C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_send_page)},
    {  7, M::get, {"/files"},                               C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_files_page)},
    {  8, M::get, {"/history"},                             C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_history_page)},
    {  9, M::get, {"/chat"},                                C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_chat_page)},
    { 10, M::get, {"/admin-monitor"},                       C::parsed_exact, A::admitted_admin,    P::after_gate,   {F::html, 403, "<h1>403</h1><p>Admin access only (local network).</p>"}, on(c.web, web::handle_admin_monitor_page)},
    { 11, M::get, {"/settings"},                            C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_settings_page)},
    { 12, M::get, {"/tools"},                               C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_tools_page)},
    { 13, M::get, {"/tools/image-converter"},               C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_browser_tool_page)},
    { 14, M::get, {"/tools/images-to-pdf"},                 C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_images_to_pdf_page)},
    { 15, M::get, {"/tools/add-watermark"},                 C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_add_watermark_page)},
    { 16, M::get, {"/tools/remove-background"},             C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_remove_background_page)},
    { 17, M::get, {"/tools/image-resizer", "/tools/image-crop", "/tools/passport-photo-maker", "/tools/image-compressor"},
                                                            C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_browser_tool_page)},
    { 18, M::get, {"/tools/video-compressor", "/tools/extract-audio", "/tools/video-blur"},
                                                            C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_browser_tool_page)},
    { 19, M::get, {"/tools/base64", "/tools/unit-converter"},
                                                            C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_browser_tool_page)},
    { 20, M::get, {"/tools/merge-pdf", "/tools/split-pdf"}, C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_doc_tool_page)},
    { 21, M::get, {"/tools/word-to-pdf"},                   C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_doc_tool_page)},
    { 22, M::get, {"/tools/pdf-to-image"},                  C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_doc_tool_page)},
    { 23, M::get, {"/tools/excel-to-pdf", "/tools/powerpoint-to-pdf"},
                                                            C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_doc_tool_page)},
    { 24, M::get, {"/tools/rotate-pdf"},                    C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_doc_tool_page)},
    { 25, M::get, {"/about"},                               C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_about_page)},
    { 26, M::get, {"/api/admin/clients"},                   C::raw_exact,    A::admitted_admin,    P::after_gate,   ADMIN_ONLY_PAGE,                                                 on(c.access, access::handle_admin_clients)},
    { 27, M::get, {"/api/can-upload"},                      C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.access, access::handle_can_upload), FROM_MEMORY},
    { 28, M::get, {"/api/files"},                           C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_files_api)},
    { 29, M::get, {"/api/file-comments"},                   C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_file_comments_get)},
    { 30, M::get, {"/api/chat/users"},                      C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_chat_users)},
    { 31, M::get, {"/api/chat/messages"},                   C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_chat_messages)},
    { 32, M::get, {"/api/chat/incoming"},                   C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_chat_incoming)},
    { 33, M::get, {"/api/check-auth"},                      C::raw_exact,    A::public_access,     P::after_gate,   NONE,                                                            on(c.access, access::handle_check_auth), FROM_MEMORY},
    { 34, M::get, {"/api/check-admin"},                     C::raw_exact,    A::public_access,     P::after_gate,   NONE,                                                            on(c.access, access::handle_check_admin), FROM_MEMORY},
    { 35, M::get, {"/api/pending-requests"},                C::raw_exact,    A::admitted_admin,    P::after_gate,   ADMIN_ONLY_PAGE,                                                 on(c.access, access::handle_pending_requests)},
    { 36, M::get, {"/api/authorized-ips"},                  C::raw_exact,    A::admitted_admin,    P::after_gate,   ADMIN_ONLY_PAGE,                                                 on(c.access, access::handle_authorized_ips)},
    { 37, M::get, {"/api/stats"},                           C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.web, web::handle_stats_api)},
    { 38, M::get, {"/download/"},                           C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_download)},
    { 39, M::get, {"/chat-media/"},                         C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_chat_media)},
    { 40, M::get, {"/sound/"},                              C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_sound)},
    { 41, M::get, {"/download-zip"},                        C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_download_zip)},
    // Rows of our own (101 on) follow the numbered rows of their phase.
    {101, M::get, {"/thumbnail/"},                          C::raw_prefix,   A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_thumbnail)},
    {104, M::get, {"/api/upload-status"},                   C::parsed_exact, A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_upload_status)},
    {102, M::get, {"/manifest.webmanifest"},                C::parsed_exact, A::public_access,     P::before_gate,  NONE,                                                            on(c.web, web::handle_web_manifest)},
    {103, M::get, {"/icons/tarnwell-192.png", "/icons/tarnwell-512.png", "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png"},
                                                            C::parsed_exact, A::public_access,     P::before_gate,  NONE,                                                            on(c.web, web::handle_app_icon)},
    { 42, M::get, {},                                       C::any,          A::admitted,          P::fallback,     {F::error_page, 404, "File not found"},                          nullptr},
    { 43, M::post, {"/api/settings"},                       C::raw_exact,    A::admin_before_gate, P::before_gate,  {F::json, 403, "Only administrators can change settings", "Settings cannot be changed from remote connections"}, on(c.web, web::handle_settings_api)},
    { 44, M::post, {"/api/approve-ip", "/api/reject-ip", "/api/remove-ip"},
                                                            C::raw_exact,    A::admin_before_gate, P::before_gate,  {F::error_page, 403, "Admin access denied for remote connections"}, on(c.access, access::handle_access_change)},
    { 45, M::post, {"/api/remote-config"},                  C::raw_exact,    A::admin_before_gate, P::before_gate,  {F::json, 403, "Only administrators can configure remote access"}, on(c.remote, remote::handle_remote_config)},
    { 46, M::post, {"/api/setup-ngrok-token"},              C::raw_exact,    A::admin_before_gate, P::before_gate,  {F::json, 403, "Only administrators can configure ngrok token"}, on(c.remote, remote::handle_setup_ngrok_token)},
    { 47, M::post, {"/api/text-file/create", "/api/text-file/read", "/api/text-file/save"},
                                                            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_text_file_api)},
    { 48, M::post, {"/api/admin/permissions"},              C::raw_exact,    A::admitted_admin,    P::after_gate,   ADMIN_ONLY_JSON,                                                 on(c.access, access::handle_admin_permissions)},
    { 49, M::post, {"/upload"},                             C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_upload_route)},
    { 50, M::post, {"/api/tools/images-to-pdf"},            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_images_to_pdf_api)},
    { 51, M::post, {"/api/tools/add-watermark"},            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_add_watermark_api)},
    { 52, M::post, {"/api/tools/remove-background"},        C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_remove_background_api)},
    { 53, M::post, {"/api/tools/merge-pdf", "/api/tools/split-pdf", "/api/tools/rotate-pdf", "/api/tools/pdf-to-image"},
                                                            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_pdf_tool_api)},
    { 54, M::post, {"/api/tools/word-to-pdf", "/api/tools/excel-to-pdf", "/api/tools/powerpoint-to-pdf"},
                                                            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_office_to_pdf_api)},
    { 55, M::post, {"/api/tools/video-compressor", "/api/tools/extract-audio", "/api/tools/video-blur"},
                                                            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.tools, tools::handle_video_tool_api)},
    { 56, M::post, {"/api/file-comments"},                  C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_file_comments_add)},
    { 57, M::post, {"/api/file-comments/delete"},           C::raw_exact,    A::admitted_admin,    P::after_gate,   {F::json, 403, "Only admin can delete comments"},                on(c.store, store::handle_file_comments_delete)},
    { 58, M::post, {"/api/chat/upload", "/api/chat/send", "/api/chat/forward", "/api/chat/typing", "/api/chat/mark-read",
                    "/api/chat/delete", "/api/chat/edit", "/api/chat/delete-mine", "/api/chat/alias"},
                                                            C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.chat, chat::handle_chat_post)},
    { 59, M::post, {"/api/chat/delete-all-admin"},          C::raw_exact,    A::admitted_admin,    P::after_gate,   ADMIN_ONLY_JSON,                                                 on(c.chat, chat::handle_chat_delete_all)},
    { 60, M::post, {"/api/delete"},                         C::raw_exact,    A::admitted_admin,    P::after_gate,   {F::error_page, 403, "Only admin can delete files"},             on(c.store, store::handle_delete_api)},
    {105, M::post, {"/api/upload-cancel"},                  C::raw_exact,    A::admitted,          P::after_gate,   NONE,                                                            on(c.store, store::handle_upload_cancel)},
    { 61, M::post, {},                                      C::any,          A::admitted,          P::fallback,     {F::error_page, 404, "File not found"},                          nullptr},
    { 62, M::head, {},                                      C::any,          A::admitted,          P::fallback,     {F::error_page, 403, "Not authorized"},                          nullptr},
    { 63, M::options, {},                                   C::any,          A::public_access,     P::fallback,     NONE,                                                            nullptr},
  };
  // clang-format on
}

}  // namespace tarnwell::app
