// ImportJobRecord: what a background import's thread is handed. Owned by that
// thread, which frees it when it ends.
#pragma once

#include <memory>

#include "platform/thread.h"
#include "sdk/import_status.h"

namespace Norvik::PointCloudEngine {

class PCGFileImporter;

struct ImportJobRecord {
    PCGFileImporter* importer = nullptr;
    ImportCompletionCallback callback = nullptr;
    std::shared_ptr<Platform::Thread> thread;
};

}  // namespace Norvik::PointCloudEngine
