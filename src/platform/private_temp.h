#pragma once
// The user's private temporary folder: files that must not be planted or read by other local
// users (drawn labels, previews, generated documents) go here instead of the shared temporary
// folder, where anyone can put a link in place of a known file name.
#include <filesystem>
#include <optional>
#include <string>

namespace quorrel::platform {

// "<base>/quorrel-<uid>", created with mode 0700 when missing; base defaults to the system's
// temporary folder (TMPDIR, else /tmp). An existing entry is used only when it is a real folder
// (not a link) owned by this user and closed to everyone else; otherwise none, with the reason
// in *error. Repeated calls give the same folder.
std::optional<std::filesystem::path> private_temp_dir(std::string* error = nullptr,
                                                      const std::optional<std::filesystem::path>& base = std::nullopt);

// A folder of this process only inside private_temp_dir ("run-<pid>", mode 0700), so that two
// instances of the program never write or upload each other's files of the same name. Made on
// first use, emptied and removed when the process exits normally. None, with the reason in
// *error, when the private folder is refused or the folder cannot be made.
std::optional<std::filesystem::path> process_temp_dir(std::string* error = nullptr);

}  // namespace quorrel::platform
