#pragma once

#include "services/managermemoryhandler.h"

// The raster memory handler of the module: every raster allocation goes to the current memory
// manager (a PS_MemMgr during a host call). The services layer's handler does exactly this, so the
// module links its definition of kv::memoryHandler() (corvane_memoryhandler) rather than a second.
using PS_MemHandler = ManagerMemoryHandler;
