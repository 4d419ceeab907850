// Replies of the outside services, read by the pure parts of their clients: workflow outputs
// (image addresses, OCR texts), the text model's SKU names and codes and its specification
// record, the image bed's base64, detail HTML and storage signatures. Every one takes any reply
// without a crash and without throwing where it promises not to.
#include "fuzz_support.h"
#include "services/api_helper.h"
#include "services/cos_signer.h"
#include "services/coze_ocr.h"
#include "services/coze_workflow.h"
#include "services/detail_html.h"
#include "services/http_url.h"
#include "services/image_bed.h"
#include "services/spec_pdf.h"

using namespace quorrel;
using namespace quorrel::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));

    if (const auto reply = json::parse(text)) {
        const std::vector<std::string> sent = {"https://img.example/a.jpg", "https://img.example/b.png"};
        for (const auto& [url, ocr] : parse_ocr_reply(*reply, sent)) (void)normalize_ocr_text(ocr), (void)url;
        for (const char* channel : {"gemini", "gpt_image2", "seedream"})
            (void)extract_bg_workflow_urls(*reply, channel);
        (void)extract_sku_cutout_output_urls(*reply, 3);
        (void)extract_image_urls_from_workflow_response(*reply);
        (void)_extract_urls_from_output_value(_parse_nested_json(*reply));
        (void)_coze_business_code_retryable(*reply);
    }

    (void)_parse_spec_reply(text);
    const std::vector<std::string> lines = {"红色 S", "蓝色 M", "", "绿色 XL"};
    const auto names = _sku_names_from_reply(text, lines, 30);
    FUZZ_CHECK(names.size() == lines.size());
    const auto codes = _sku_codes_from_reply(text, lines, 20);
    FUZZ_CHECK(codes.size() == lines.size());
    (void)base64_decode_lenient(text);
    (void)parse_html_image_urls(text);
    (void)parse_keyword_list(text);
    (void)extract_detail_visible_text(text);
    (void)cos::parse_authorization(text);
    (void)ensure_absolute_http_url(text);
    (void)_extract_title_char_bounds_from_prompt(text);
    return 0;
}
