// The in-memory platform with ApplyPPF as its program.
#pragma once

#include "applyppf/apply_cli.h"
#include "memory_platform.h"

struct ApplyPlatform : ppftest::MemoryPlatform {
    ApplyPlatform() { tool = applyppf::run; }
};
