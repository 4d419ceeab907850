#pragma once
// The record of one finished image edit, shared by every image-editing client and read by the
// image pipeline:
//
//   {"success": true,
//    "images": [{"url": <provider's address or null when the image came inline>,
//                "local_path": <the saved file>}, ...],      // in the provider's order
//    "raw_data": <the provider's reply object, unchanged>,
//    "result_url": <public address of the result>}              // optional
//
// A failed edit is no record at all (std::nullopt), never a record with success false.
#include "foundation/json_util.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::services {

// One image of a result: its address (none for inline data) and the local file.
struct EditResultImage {
    std::optional<std::string> url;
    std::string local_path;
};

// Builds the record; result_url is added only when given.
Json make_edit_result(const std::vector<EditResultImage>& images, const Json& raw_data,
                      const std::optional<std::string>& result_url = std::nullopt);

// The edited image as readers take it: the first image's local_path; empty when the record
// has no image or no path.
std::string edit_result_local_path(const Json& edit_result);

}  // namespace quorrel::services
