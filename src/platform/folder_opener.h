#pragma once
// Opening a folder in the desktop's file manager.
#include <filesystem>

namespace quorrel::platform {

// Shows the folder in the system's file manager, detached from this program. False when the
// folder does not exist or no file manager could be started.
bool open_folder(const std::filesystem::path& folder);

}  // namespace quorrel::platform
