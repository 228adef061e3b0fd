#pragma once
// Hands a token to the ngrok client ("ngrok config add-authtoken <token>"),
// which keeps it in its own configuration. The server keeps no copy: the
// token is never part of a reply, a printed line or a file of ours.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell::remote {

inline constexpr std::chrono::seconds NGROK_TIMEOUT{60};

struct NgrokSetup {
  int status = 500;             // the reply's HTTP status
  nlohmann::ordered_json body;  // the reply
};

// Runs the client found on PATH and maps its outcome to the reply. Any
// occurrence of the token in what the client printed is masked.
NgrokSetup setup_ngrok_token(const std::string& token, std::chrono::milliseconds timeout = NGROK_TIMEOUT);

// `text` with every occurrence of `secret` replaced by "[hidden]".
std::string mask_secret(std::string text, const std::string& secret);

// The block printed after a successful set-up; it shows no character of the token.
std::string ngrok_success_block(const std::string& time_text);

}  // namespace tarnwell::remote
