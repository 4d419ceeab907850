#pragma once
// The chat-completion client (DeepSeek): product titles, polished detail texts, English SKU
// names and short SKU codes, each one user message whose reply is post-processed so that the
// caller gets a value it can type as it comes. Failures give nothing (std::nullopt) and leave
// their text in last_error; details go to the diagnostic log.
//
// All lengths here count characters (code points), blanks and punctuation included.
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::services {

// Title bounds a prompt template asks for: (minimum, maximum), each absent when not stated.
std::pair<std::optional<int>, std::optional<int>> _extract_title_char_bounds_from_prompt(
    const std::optional<std::string>& prompt_template);

// Cuts a title to max_len characters, at the last blank when that lies past half the length,
// then drops trailing blanks and , . ; : | " ' -. A max_len of 0 or less leaves it unchanged.
std::string _truncate_title_to_max_len(const std::string& title, int max_len);

// True when the title is empty or ends on a dangling word (for, with, and ...).
bool _title_looks_incomplete(const std::string& title);

// Post-processing of a reply to the SKU-name request: one name per source line, with only ASCII
// letters, digits, blank and ( ) - . kept, missing lines filled from the source line (or
// "SKU<n>"), cut to max_len and made unique with counters.
std::vector<std::string> _sku_names_from_reply(const std::string& reply, const std::vector<std::string>& lines,
                                               int max_len);
// The same for SKU codes (letters, digits, - and _; an empty row becomes "SKU<n>"). max_len is
// taken as given.
std::vector<std::string> _sku_codes_from_reply(const std::string& reply, const std::vector<std::string>& codes,
                                               int max_len);

class DeepSeekAPI {
public:
    // config: a record shaped like config::DEEPSEEK_CONFIG() (the default); a given api_key
    // takes precedence over the record's.
    explicit DeepSeekAPI(std::optional<std::string> api_key = std::nullopt, std::optional<Json> config = std::nullopt,
                         ClientDeps deps = {});

    // One chat completion; the reply text (content, else reasoning_content), or nothing.
    // Retries 429 and 503 replies and transport errors with waits of 2, 4 and 6 s.
    std::optional<std::string> _chat_completion(const std::string& prompt = {},
                                                const std::optional<Json>& messages = std::nullopt,
                                                int max_tokens = 400, double temperature = 0.5,
                                                std::optional<int> timeout = std::nullopt);

    std::optional<std::string> optimize_title(const std::string& original_title, const std::string& target_lang = "en",
                                              const std::optional<std::string>& prompt_template = std::nullopt);
    // A blank text comes back as it is, without a call.
    std::optional<std::string> polish_text(const std::string& text,
                                           const std::string& instruction = "仿写润色，保持原意和格式");
    // Exactly lines.size() names (empty input: empty list), or nothing.
    std::optional<std::vector<std::string>> translate_sku_custom_names_to_english(const std::vector<std::string>& lines,
                                                                               int max_len = 20);
    // Exactly codes.size() codes (empty input: empty list), or nothing. max_len 0 means 45;
    // anything below 8 is raised to 8.
    std::optional<std::vector<std::string>> shorten_sku_codes(const std::vector<std::string>& codes, int max_len = 45);

    // Internals, open for the specification-sheet request and for tests.
    bool _is_v4_model() const;
    Json _apply_model_options(Json body) const;
    static std::string _format_http_error(const http::Response& reply);
    // The certificate bundle TLS is verified against; empty means the system's default store.
    static std::filesystem::path _requests_verify();
    std::string _add_for_prefix_to_brands(const std::string& title) const;
    std::string _finalize_optimized_title(const std::string& title,
                                          const std::optional<std::string>& prompt_template) const;

    // Connection fields (read by the specification sheet for a request of its own).
    std::string api_key;
    std::string base_url;
    std::string model;
    bool thinking_enabled = false;
    int timeout = 30;  // seconds per attempt
    std::string last_error;
    // The transport and waits this client sends with, for a request of the caller's own.
    ClientDeps client_deps() const { return {http_, sleeper_}; }

private:
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
};

}  // namespace quorrel::services
