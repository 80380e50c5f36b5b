// The commands of `tamber`. Each adds its subcommand to the application; the
// subcommand, when chosen, leaves its work in `action`, which main runs
// after parsing. Commands fail by throwing CommandError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace Tamber {

using Action = std::function<void()>;

void addImportCommand(CLI::App& app, Action& action);
void addInfoCommand(CLI::App& app, Action& action);
void addViewCommand(CLI::App& app, Action& action);
void addStreamCommand(CLI::App& app, Action& action);
void addConvertCommand(CLI::App& app, Action& action);
void addSynthCommand(CLI::App& app, Action& action);
void addDemoCommand(CLI::App& app, Action& action);
void addPlanCommand(CLI::App& app, Action& action);
void addCollectCommand(CLI::App& app, Action& action);

// Shared by the commands and the demo.
void printInfo(const std::string& file, bool json, bool stats = false);
void runConvert(const std::string& file, const std::string& out, int version);
uint64_t runSynth(const std::string& out, uint64_t points, uint64_t seed);

}  // namespace Tamber
