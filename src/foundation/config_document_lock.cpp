/*
 * Hands out one function-local static mutex, created thread-safely on first call.
 */
#include "foundation/config_document_lock.h"

namespace quorrel {

std::mutex& config_document_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace quorrel
