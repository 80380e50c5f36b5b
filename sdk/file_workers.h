// The worker interfaces a host drives for file jobs: importer, exporter, point
// deleter and index file copier, and the importer's progress interface.
#pragma once

#include <cstdint>

#include "sdk/engine_capability.h"
#include "sdk/import_status.h"

namespace Norvik::PointCloudEngine {

// The word of the first extra text of IFileImporter::setFilePaths that keeps
// the points a source marks withheld (LAS: deleted), which an import leaves
// out otherwise.
inline constexpr char16_t kKeepWithheldOption[] = u"keep-withheld";

class IFileImporter {
public:
    virtual ~IFileImporter() = default;
    virtual int32_t startImport(bool inBackground, ImportCompletionCallback callback) = 0;
    virtual IFileTypeDescriptors* getFileTypeDescriptors() = 0;
    // The first extra text holds the import's options: words apart by spaces,
    // commas or semicolons, of which the importer knows kKeepWithheldOption
    // and ignores any other; empty, none. A null extra text leaves the one
    // given before as it was. The second is not read.
    virtual bool setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* firstExtra,
                              const char16_t* secondExtra) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
    // Added after the original slots, so a host that does not know it never
    // calls it. Replaces the source of setFilePaths with `count` sources (at
    // least 1, none null), imported together into the one destination that
    // setFilePaths gave; a later setFilePaths sets a single source again.
    // False, and the sources unchanged, for a count below 1 or a null path.
    virtual bool setSourcePaths(int32_t count, const char16_t* const* sources) = 0;
    // Added after setSourcePaths, so a host that does not know it never calls
    // it. What the last import has to say in words: after a failure its cause
    // (naming the file and the place, e.g. "scan.laz: LAZ chunk 17 ends at byte
    // 1,234,567, its table says 1,300,000"), then any warnings, one a line;
    // after a success only the warnings ("warning: ..."). Returns the text's
    // length in UTF-16 units and writes at most `capacity` units of it to
    // `buffer` (no terminator); 0 when there is nothing to say, and from the
    // start of an import until its text is known (before its status is). A null buffer or a capacity of 0 or
    // less asks for the length alone.
    virtual int32_t getStatusText(char16_t* buffer, int32_t capacity) = 0;
};

class IFileExporter {
public:
    virtual ~IFileExporter() = default;
    virtual int32_t startExport(bool inBackground, ImportCompletionCallback callback) = 0;
    virtual IFileTypeDescriptors* getFileTypeDescriptors() = 0;
    virtual bool setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* extra) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};

class IPointDeleter {
public:
    virtual ~IPointDeleter() = default;
    virtual int32_t start(bool inBackground, ImportCompletionCallback callback) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};

class IIndexFileCopier {
public:
    virtual ~IIndexFileCopier() = default;
    virtual int32_t start(bool inBackground, ImportCompletionCallback callback) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};

// Progress and cancellation as the importer keeps them.
class IProgressReport {
public:
    virtual void setProgress(double percent) = 0;
    virtual void setStatus(int32_t status) = 0;
    virtual bool isCancelled() = 0;
    virtual void setProgressRange(double start, double end) = 0;

protected:
    ~IProgressReport() = default;
};

}  // namespace Norvik::PointCloudEngine
