#include "host/worker_wiring.h"

#include "jobs/pcg_file_importer.h"

namespace Norvik::PointCloudEngine {

WorkerFactories moduleWorkerFactories() {
    WorkerFactories factories;
    factories.createImporter = &createPCGFileImporter;
    return factories;
}

}  // namespace Norvik::PointCloudEngine
