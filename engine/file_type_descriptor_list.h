// FileTypeDescriptorList: the (extension, description) pairs an importer or
// exporter publishes, in insertion order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sdk/engine_capability.h"

namespace Norvik::PointCloudEngine {

class FileTypeDescriptorList final : public IFileTypeDescriptors {
public:
    void append(const char16_t* extension, const char16_t* description);

    uint32_t count() override;
    // Null for an index at or beyond count().
    const char16_t* extension(uint32_t index) override;
    const char16_t* description(uint32_t index) override;

    // The lists of the importer and of the exporter, filled as their constructors do.
    static void fillImporterList(FileTypeDescriptorList& list);
    static void fillExporterList(FileTypeDescriptorList& list);

private:
    std::vector<std::pair<std::u16string, std::u16string>> pairs_;
};

}  // namespace Norvik::PointCloudEngine
