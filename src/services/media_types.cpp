/*
 * Maps a file name to a media type by cutting off its last extension and looking that up in a
 * fixed table. The name is first reduced to its last path component, then the dot that starts the
 * extension is located there, so a dot in a folder name never counts. Nothing is kept between
 * calls, and a missing or unknown extension comes back as an empty string.
 */
#include "services/media_types.h"

#include <array>
#include <cctype>
#include <utility>

namespace quorrel::services {
namespace {

std::string_view last_component(std::string_view name) {
    auto pos = name.find_last_of("/\\");
    return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

// Position of the extension's dot inside the last component, npos when there is none.
size_t extension_dot(std::string_view base) {
    // The dot must come after the first non-dot character: ".profile" has its last dot at 0 and
    // that character at 1, so it has no extension, while "a.tar.gz" yields 5.
    size_t first = base.find_first_not_of('.');
    if (first == std::string_view::npos) return std::string_view::npos;
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot < first) return std::string_view::npos;
    return dot;
}

// Keys need their dot and lower case, since the lookup compares them exactly with the lower-cased
// extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTable = {{
    {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},     {".jpe", "image/jpeg"},
    {".png", "image/png"},       {".gif", "image/gif"},       {".webp", "image/webp"},
    {".bmp", "image/bmp"},       {".tif", "image/tiff"},      {".tiff", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},                     {".svg", "image/svg+xml"},
    {".avif", "image/avif"},     {".heic", "image/heic"},     {".heif", "image/heif"},
    {".pdf", "application/pdf"}, {".mp4", "video/mp4"},       {".m4v", "video/mp4"},
    {".webm", "video/webm"},     {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"},
    {".mpeg", "video/mpeg"},     {".mpg", "video/mpeg"},      {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},     {".json", "application/json"}, {".txt", "text/plain"},
    {".html", "text/html"},      {".htm", "text/html"},       {".css", "text/css"},
    {".js", "text/javascript"},  {".xml", "text/xml"},        {".zip", "application/zip"},
    {".csv", "text/csv"},        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

}  // namespace

std::string lower_extension(std::string_view filename) {
    std::string_view base = last_component(filename);
    size_t dot = extension_dot(base);
    if (dot == std::string_view::npos) return {};
    std::string ext(base.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string name_stem(std::string_view filename) {
    std::string_view base = last_component(filename);
    size_t dot = extension_dot(base);
    if (dot == std::string_view::npos) return std::string(filename);
    // The dot index counts from the last component, so the folder length is added: "a.b/pic.png"
    // gives 11 - 7 + 3 = 7, hence "a.b/pic".
    return std::string(filename.substr(0, filename.size() - base.size() + dot));
}

std::string media_type_for_name(std::string_view filename) {
    std::string ext = lower_extension(filename);
    for (const auto& [e, type] : kTable)
        if (e == ext) return std::string(type);
    return {};
}

}  // namespace quorrel::services
