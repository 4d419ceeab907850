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

}  // namespace quorrel::platform
