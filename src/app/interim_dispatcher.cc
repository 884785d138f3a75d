/*
 * Builds a handler that ignores the argument and replies at once. For "app_version" it reports
 * success with kAppVersion in double quotes. For any other name it reports failure with "Command
 * <name> not found".
 */
#include "app/interim_dispatcher.h"

#include "config/app_context.h"

namespace keldra {

CommandHandler interim_dispatcher() {
  return [](std::string name, SecretString, CommandReply reply) {
    std::string text;
    const bool known = name == "app_version";
    if (known) {
      text = "\"";
      text += kAppVersion;
      text += '"';
    } else {
      text = "Command ";
      text += name;
      text += " not found";
    }
    reply(known, SecretString(std::string_view(text)));
  };
}

}  // namespace keldra
