/*
 * Builds the JSON record of a finished edit and reads the edited file's path back out of it. The
 * reader checks the shape at each level, so a malformed record gives an empty path instead of an
 * exception.
 */
#include "services/edit_result.h"

namespace quorrel::services {

Json make_edit_result(const std::vector<EditResultImage>& images, const Json& raw_data,
                      const std::optional<std::string>& result_url) {
    Json list = Json::array();
    for (const auto& img : images) {
        Json entry = Json::object();
        // The key is written even without an address, as null, so entries keep one shape.
        entry["url"] = img.url ? Json(*img.url) : Json(nullptr);
        entry["local_path"] = img.local_path;
        list.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["success"] = true;
    out["images"] = std::move(list);
    out["raw_data"] = raw_data;
    if (result_url) out["result_url"] = *result_url;
    return out;
}

std::string edit_result_local_path(const Json& edit_result) {
    if (!edit_result.is_object()) return {};
    const Json& images = json::get_or_null(edit_result, "images");
    // The emptiness test must precede images[0].
    if (!images.is_array() || images.empty() || !images[0].is_object()) return {};
    const Json& path = json::get_or_null(images[0], "local_path");
    return path.is_string() ? path.get<std::string>() : std::string{};
}

}  // namespace quorrel::services
