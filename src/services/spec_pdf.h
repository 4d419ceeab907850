#pragma once
// The product specification sheet: the filled attributes of the ERP's edit page become an
// English A4 specification in PDF (with the chat model's help), which is put on the image bed so
// that its public URL can be entered as the product manual.
//
// The PDF sets every text literally (no markup is read from attribute values or model replies)
// in Helvetica's stand-in with a CJK font behind it, embedded in the file, so Chinese labels and
// values print. None of these operations raises or logs for the caller; it reports.
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quorrel::webdriver {
class Session;
}

namespace quorrel::services {

class DeepSeekAPI;
class ImageBedAPI;

// The page script that reads the filled attribute rows of the edit page; it returns the JSON
// text of a list of {label, value} records.
extern const char* const EXTRACT_ATTRS_JS;

inline constexpr const char* SPEC_NOTE_1 = "1. Due to manual measurement, please allow 1-2 cm measurement deviation!";
inline constexpr const char* SPEC_NOTE_2 =
    "2. Due to different monitors and lighting effects, the color of the actual product may be slightly different "
    "from the color shown on the picture. Thank you!";
inline constexpr size_t SPEC_PROMPT_MAX_CHARS = 4000;

// Empty-value rule: blank; one of the units dB Hz m % mm mW cm g kg or a lone "-" (any case);
// or Latin letters and "%" only, with optional blanks or hyphens around.
bool _is_empty_value(const Json& value);
// The map without its empty values, order kept.
Json _filter_empty_params(const Json& params);

// The attribute map (label -> value, page order) from the script's JSON text; empty when the
// text is not a list. Later rows with a known label replace the value in place.
Json attrs_from_script_result(const std::string& json_text);
// Runs EXTRACT_ATTRS_JS on the page; empty on any failure.
Json extract_product_attrs(const webdriver::Session& driver);

// The request text, at most SPEC_PROMPT_MAX_CHARS characters: when the attributes do not fit,
// attribute lines are shortened so that the JSON template and the closing instructions stay.
std::string _build_spec_prompt(const Json& attrs);
// The record inside a model reply (its first "{" to its last "}"); none when unparsable.
std::optional<Json> _parse_spec_reply(const std::string& content);

// One chat request of its own (60 s, one attempt) over the client's connection fields.
std::optional<Json> generate_spec_with_deepseek(const Json& attrs, const DeepSeekAPI& client, ClientDeps deps = {});

// The fallback record: no features, the attributes as params, "1x Product", the standard notes.
Json spec_fallback_record(const Json& attrs);

std::optional<std::filesystem::path> create_pdf_from_spec(const Json& spec_data, const std::filesystem::path& output_path);
std::optional<std::filesystem::path> create_pdf_from_attrs_fallback(const Json& attrs,
                                                                    const std::filesystem::path& output_path);

// The public URL of the uploaded PDF, or none.
std::optional<std::string> upload_pdf_to_imagebed(const std::filesystem::path& pdf_path, ImageBedAPI& imagebed);

}  // namespace quorrel::services
