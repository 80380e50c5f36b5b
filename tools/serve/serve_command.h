// `tamber serve`: the command that puts the browser viewer in front of PCG files.
#pragma once

#include "tools/tamber/commands.h"

namespace Tamber {

void addServeCommand(CLI::App& app, Action& action);

}  // namespace Tamber
