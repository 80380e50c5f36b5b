// ImportJobRecord: what a background import's thread is handed. Owned by that
// thread, which frees it when it ends.
//
// The paths and options are copied when the job is started, so the job works
// on the paths it was started with whatever the host later gives to setFilePaths, and the
// thread never reads the importer's own strings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "sdk/import_status.h"

namespace Norvik::PointCloudEngine {

class PCGFileImporter;

struct ImportJobRecord {
    PCGFileImporter* importer = nullptr;
    ImportCompletionCallback callback = nullptr;
    std::shared_ptr<Platform::Thread> thread;
    std::vector<std::u16string> sources;
    std::u16string destination;
    std::u16string options;  // the first extra text: the import's options
};

}  // namespace Norvik::PointCloudEngine
