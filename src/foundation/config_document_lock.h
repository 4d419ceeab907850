#pragma once
// One lock for every write of a config document in this process: the main window's save,
// save-as, delete and first-run seeding, and the engine's write of learned fields. A writer
// holds it across its whole read-modify-replace, so the two kinds of write never interleave
// and neither carries over a half-finished state of the other.
#include <mutex>

namespace quorrel {

// The process-wide mutex of config document writes. Never held while waiting on the UI.
std::mutex& config_document_mutex();

}  // namespace quorrel
