#pragma once
// Included by a target whose parser writes diagnostic lines: the target's initialiser turns the
// diagnostic log's file and stderr off, so that millions of runs neither fill a disk nor drown
// the fuzzer's own report. One target source includes it; it defines LLVMFuzzerInitialize.
#include "foundation/diag_log.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QUORREL_DIAG_STDERR", "off", 1);
    quorrel::diag::set_log_file({});
    return 0;
}
