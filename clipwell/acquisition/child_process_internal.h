#pragma once

#include "clipwell/acquisition/child_process.h"

namespace clipwell {

// Throws ChildProcessError (program name, exit status, standard error) when the child did not succeed.
void check_child_process(const ChildProcessResult& result, const std::string& program);

}  // namespace clipwell
