/*
 * Responder ensures each page call gets exactly one answer: resolve and reject send through the
 * stored reply and clear it, so later calls do nothing, while move-assignment over, or destruction
 * of, a still-pending responder sends "e.internal".
 */
#include "lib/commands.h"

#include <utility>

namespace keldra {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (reply_) send(false, SecretString(std::string_view("e.internal")));
    reply_ = std::move(other.reply_);
    other.reply_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (reply_) send(false, SecretString(std::string_view("e.internal")));
}

void Responder::resolve(SecretString json) {
  if (reply_) send(true, std::move(json));
}

void Responder::reject(std::string_view text) {
  if (reply_) send(false, SecretString(text));
}

void Responder::send(bool ok, SecretString payload) noexcept {
  // The reply is cleared before it is called, so a reply that throws can never be invoked a second
  // time.
  CommandReply reply = std::move(reply_);
  reply_ = nullptr;
  try {
    reply(ok, std::move(payload));
  } catch (...) {
    // The page is gone or the shell failed to deliver: nothing left to tell.
  }
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace keldra
