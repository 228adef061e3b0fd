#pragma once
// The secure address beside the plain one: the same host and port over
// HTTPS, which a browser needs before it lets a page record voice notes.
#include <string>

namespace tarnwell::web {

// "http://{host}:{port}".
std::string plain_url(const std::string& host, int port);
// "https://{host}:{port}".
std::string secure_url(const std::string& host, int port);

// The address the terminal's single QR code carries: the secure one when
// `qr_secure` asks for it and HTTPS is on, else the plain one. The dashboard
// and the window draw a code for each address.
std::string qr_url(const std::string& host, int port, bool https_on, bool qr_secure);

}  // namespace tarnwell::web
