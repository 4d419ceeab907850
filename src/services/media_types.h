#pragma once
// The standard media type of a file name's extension.
#include <string>
#include <string_view>

namespace quorrel::services {

// The media type for the name's last extension (case-insensitive), e.g. "photo.JPG" ->
// "image/jpeg"; empty when the extension is missing or not in the common table.
std::string media_type_for_name(std::string_view filename);

// The name's last extension with its dot, lower-cased ("" when there is none). Like the usual
// splitext: only the last path component counts, and leading dots do not start an extension.
std::string lower_extension(std::string_view filename);

// The name without its last extension (a folder part in front of it is kept).
std::string name_stem(std::string_view filename);

}  // namespace quorrel::services
