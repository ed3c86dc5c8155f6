#pragma once

#include "clipwell/platform/file_lock.h"

// An exclusive inter-process lock on a lock file, taken without waiting. The system drops it when the holding
// process ends in any way (a kill included), so a crashed run never blocks the next one. The lock file itself
// stays: removing it would let a third process lock a file nobody else can see any more.
namespace clipwell {

using InterProcessLock = platform::FileLock;

}  // namespace clipwell
