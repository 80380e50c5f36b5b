// Construction order of the module's process-wide objects.
//
// The objects live in different subsystems but must be built in one order
// when the module is loaded and destroyed in the reverse order when it is
// unloaded: the thread reaper first (so it is torn down last), then the
// application object, the engine singleton with its capability object, the
// normal direction table and the job registry. GCC's init_priority orders
// them across translation units; lower numbers are constructed first.
#pragma once

#define TAMBER_INIT_ORDER_THREAD_REAPER 1000
#define TAMBER_INIT_ORDER_APPLICATION 1001
#define TAMBER_INIT_ORDER_ENGINE 1002
#define TAMBER_INIT_ORDER_NORMAL_TABLE 1003
#define TAMBER_INIT_ORDER_JOB_REGISTRY 1004

#define TAMBER_MODULE_OBJECT(order) __attribute__((init_priority(order)))
