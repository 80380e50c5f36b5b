// The constructors of the worker objects that the engine singleton hands out.
#pragma once

#include "engine/tb_engine_imp.h"

namespace Norvik::PointCloudEngine {

WorkerFactories moduleWorkerFactories();

}  // namespace Norvik::PointCloudEngine
