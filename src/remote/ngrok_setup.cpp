/*
 * Passes a token to the ngrok command-line client and turns the way that run ended into an HTTP
 * status with a JSON body. Text that comes back from the run goes through mask_secret before it
 * enters the body. The success block for the server's own output is built apart from this, from
 * the time alone.
 */
#include "remote/ngrok_setup.h"

#include "remote/run_program.h"

namespace tarnwell::remote {

std::string mask_secret(std::string text, const std::string& secret) {
  // An empty secret would match at every position, and the loop below would go on inserting the
  // mask without end.
  if (secret.empty()) return text;
  static constexpr std::string_view MASK = "[hidden]";
  // The search resumes behind the inserted mask, so a secret that is itself part of it, such as
  // "hid", is not found there again.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + MASK.size()))
    text.replace(at, secret.size(), MASK);
  return text;
}

std::string ngrok_success_block(const std::string& time_text) {
  const std::string rule(50, '=');
  return "\n" + rule + "\n✓ NGROK TOKEN CONFIGURED SUCCESSFULLY\n" + rule +
         "\nThe authentication token was handed to the ngrok client (not shown).\nTime: " + time_text + "\n" + rule +
         "\n";
}

NgrokSetup setup_ngrok_token(const std::string& token, std::chrono::milliseconds timeout) {
  // ngrok takes the token only as an argument of this command: it is one
  // argument of its own, never passed through a shell.
  ProgramRun run = run_program({"ngrok", "config", "add-authtoken", token}, timeout);
  switch (run.outcome) {
    case ProgramRun::Outcome::not_found:
      return {500, {{"success", false}, {"error", "Ngrok not found. Please install ngrok first."}}};
    case ProgramRun::Outcome::timed_out:
    case ProgramRun::Outcome::failed:
      return {500, {{"success", false}, {"error", mask_secret("Ngrok command failed: " + run.error, token)}}};
    case ProgramRun::Outcome::exited: break;
  }
  if (run.exit_status != 0) {
    // A client that fails without a word on standard error is reported by its status, for example
    // "exit status 1".
    std::string detail = run.err.empty() ? "exit status " + std::to_string(run.exit_status) : run.err;
    return {500, {{"success", false}, {"error", mask_secret("Ngrok command failed: " + detail, token)}}};
  }
  return {200,
          {{"success", true}, {"message", "Ngrok token configured successfully"}, {"output", mask_secret(run.out, token)}}};
}

}  // namespace tarnwell::remote
