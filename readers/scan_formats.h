// The scan formats the readers decode, and the one place that says which
// reader a source's file name calls for.
//
// A format is found by its extension, the name's ending from its last dot,
// compared whole and ignoring case. The list holds the formats in the order
// they were added; a new format's reader is one more row of the table in
// scan_formats.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readers/reader.h"

namespace Norvik::PointCloudEngine {

struct ScanFormat {
    const char16_t* extension;  // with its dot, lower case: u".las"
    std::unique_ptr<IReader> (*createReader)();
    // The bytes a file of the format begins with, compared ignoring case;
    // empty for formats without them (text). Only for saying what a file
    // named otherwise seems to be: the extension alone picks the reader.
    std::string_view signature = {};
};

// Every format a reader decodes.
const std::vector<ScanFormat>& scanFormats();

// The format of a source path by its extension; null when no reader decodes it.
const ScanFormat* scanFormatOf(std::u16string_view path);

// A new, unopened reader for the path; null when no reader decodes it.
std::unique_ptr<IReader> createReaderForPath(std::u16string_view path);

// Why no reader takes the path, in one line: its extension and the ones
// that are read, and the formats whose signature the file begins with.
std::string describeNoReaderFor(std::u16string_view path);

}  // namespace Norvik::PointCloudEngine
