// lowerExtension: the one way the tools tell a file's kind by its name.
#pragma once

#include <string>

namespace Tamber {

// The name's ending from its last dot, in lower-case ASCII (".LAS" -> ".las"),
// the way the engine reads an extension; "" when the last part of the path
// has no dot.
std::string lowerExtension(const std::string& path);

}  // namespace Tamber
