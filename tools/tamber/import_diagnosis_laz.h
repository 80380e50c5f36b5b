// Why a LAZ scan does not decode, for the import's failure line: the engine
// reports a damaged chunk only as a failed read, so tamber asks the LAZ
// reader itself, which knows the cause (a chunk table that lies or is
// missing, a chunk cut short, a stream that runs past its chunk, a coding
// it does not know).
#pragma once

#include <string>

namespace Tamber {

// The cause in one line ("damaged LAZ file: ..." or "unsupported LAZ
// coding: ..."), naming the first chunk that fails to decode; empty when the
// file opens as LAZ and every chunk decodes. Decodes the whole file (on
// several threads) when it has to.
std::string diagnoseLaz(const std::string& path);

}  // namespace Tamber
