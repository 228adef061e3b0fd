/*
 * Joins a host and port into an http or https address and chooses between the two for QR codes.
 */
#include "web/secure_address.h"

namespace tarnwell::web {

std::string plain_url(const std::string& host, int port) { return "http://" + host + ":" + std::to_string(port); }

std::string secure_url(const std::string& host, int port) { return "https://" + host + ":" + std::to_string(port); }

std::string qr_url(const std::string& host, int port, bool https_on, bool qr_secure) {
  // Asking for the secure address while HTTPS is off still gives the plain one.
  return https_on && qr_secure ? secure_url(host, port) : plain_url(host, port);
}

}  // namespace tarnwell::web
