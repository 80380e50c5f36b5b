/*
 * Fills a WorkerFactories table with the addresses of four creation functions, so whoever holds
 * the table can create data files, importers and point processes without including their headers.
 */
#include "host/worker_wiring.h"

#include "datafile/pcg_data_file.h"
#include "datafile/pcg_point_process.h"
#include "jobs/pcg_file_importer.h"

namespace Norvik::PointCloudEngine {

WorkerFactories moduleWorkerFactories() {
    WorkerFactories factories;
    factories.createDataFile = &createPCGDataFile;
    factories.createImporter = &createPCGFileImporter;
    factories.createPointProcess = &createPCGPointProcess;
    factories.createBoxPointProcess = &createPCGBoxPointProcess;
    return factories;
}

}  // namespace Norvik::PointCloudEngine
