#pragma once

// Stands in for the command dispatcher until the command layer is wired in
// through AppSeams::make_dispatcher: it answers "app_version" and refuses
// every other name the way the dispatcher refuses an unknown one.

#include "lib/services.h"

namespace keldra {

CommandHandler interim_dispatcher();

}  // namespace keldra
