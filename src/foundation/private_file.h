#pragma once
// Atomic writes of files that hold what only the user may read (config documents, failure
// bundles): json::write_text_atomic with the mode a new file gets.
#include "foundation/json_util.h"

namespace quorrel::json {

// write_text_atomic(), except that a new file is made with new_file_mode (less the umask) from
// its first byte on; a replaced file keeps its permissions.
bool write_text_atomic_with_mode(const std::filesystem::path& file, std::string_view content, std::string* error,
                                 unsigned new_file_mode);

// A private new file (0600), written atomically.
inline bool write_private_text_atomic(const std::filesystem::path& file, std::string_view content,
                                      std::string* error = nullptr) {
    return write_text_atomic_with_mode(file, content, error, 0600);
}

}  // namespace quorrel::json
