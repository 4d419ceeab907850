/*
 * Simulates the replies of a language model, a translator and a workflow engine by matching text
 * in the request, and packs the local servers' settings into files a program can load. A prompt
 * goes to DemoServices::answer(), which recognises its kind by fixed phrases and passes it to one
 * answer builder; the builders cut the data they need out of the prompt and turn Chinese into
 * English through bracketed text and a small glossary. The markers they search for must therefore
 * match the program's prompt templates exactly. Lengths and offsets are counted in bytes of UTF-8.
 * The settings side reads addresses and keys from the running fakes, so the files fit only the
 * instance that wrote them.
 */
#include "fakes/demo_services.h"

#include "fakes/test_tls.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace quorrel::test {

namespace {

// The first text anywhere in `value` that looks like a web address.
std::string first_address(const Json& value) {
    // A string counts only when it starts with the scheme, and it is then returned whole; an
    // address in the middle of a sentence is not picked out. Objects and arrays are searched depth
    // first, and numbers, booleans and null give "".
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0 ? s : std::string();
    }
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) {
            std::string found = first_address(item);
            if (!found.empty()) return found;
        }
    }
    return {};
}

// ------------------------------------------------------------------ the chat stand-in's answers

bool ascii_only(std::string_view s) {
    // The cast matters where char is signed: the bytes of a Chinese character would be negative
    // there and pass as less than 0x80.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text between the last "(" or "（" and the closing bracket after it, when it is plain ASCII:
// the ERP writes many labels and options as "中文(English)".
std::string bracketed_english(const std::string& s) {
    size_t open = s.rfind('(');
    size_t width = 1;
    const size_t wide = s.rfind("\xEF\xBC\x88");  // （
    // Whichever opening bracket stands later wins. Its width is needed to step over it: one byte
    // for "(" and three for the full-width form in UTF-8.
    if (wide != std::string::npos && (open == std::string::npos || wide > open)) {
        open = wide;
        width = 3;
    }
    if (open == std::string::npos) return {};
    // The closing bracket need not be of the same kind as the opening one; an ASCII ")" is tried
    // first and the full-width one only when there is none.
    size_t close = s.find(')', open);
    if (close == std::string::npos) close = s.find("\xEF\xBC\x89", open);  // ）
    if (close == std::string::npos) return {};
    const std::string inner = text::trim(s.substr(open + width, close - open - width));
    return ascii_only(inner) ? inner : std::string();
}

// Chinese words of the ERP's attributes and SKUs and their English, longest first where one
// holds another.
const std::vector<std::pair<std::string, std::string>>& glossary() {
    // The order is a rule: english_of() tries the entries from top to bottom and blanks out what
    // it finds, so "主体颜色" must come before "颜色" and "适用季节" before "季节". A new word that contains
    // another belongs above it.
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"高关注化学品", "High-concern Chemical"}, {"适用季节", "Season"}, {"适用场景", "Occasion"},
        {"适用人群", "Suitable For"}, {"中国省份", "Province"}, {"主体颜色", "Main Color"},
        {"衬里材质", "Lining Material"}, {"包装方式", "Packing"}, {"规格型号", "Model Number"},
        {"品牌", "Brand Name"}, {"产地", "Origin"}, {"材质", "Material"}, {"风格", "Style"},
        {"款式", "Style"}, {"颜色", "Color"}, {"尺码", "Size"}, {"面料", "Fabric"}, {"重量", "Weight"},
        {"图案", "Pattern"}, {"季节", "Season"}, {"场景", "Occasion"}, {"厚度", "Thickness"},
        {"红色", "Red"}, {"黑色", "Black"}, {"白色", "White"}, {"蓝色", "Blue"}, {"灰色", "Gray"},
        {"粉色", "Pink"}, {"绿色", "Green"}, {"黄色", "Yellow"}, {"紫色", "Purple"}, {"棕色", "Brown"},
        {"橙色", "Orange"}, {"标准款", "Standard"}, {"加大款", "Large"}, {"盒装", "Boxed"}, {"袋装", "Bagged"},
        {"成人", "Adults"}, {"儿童", "Children"}, {"棉", "Cotton"}, {"麻", "Linen"},
    };
    return words;
}

// The English of a Chinese label or value: its bracketed English, itself when already English,
// else the glossary's words in the order they appear ("" when none is known).
std::string english_of(const std::string& s) {
    const std::string t = text::trim(s);
    if (ascii_only(t)) return t;
    if (std::string e = bracketed_english(t); !e.empty()) return e;
    // Each hit is kept with its byte offset, so sorting restores the order of the source text. For
    // "红色 XL" the glossary gives (0, "Red") and the ASCII scan gives (6, "XL"), which join to "Red
    // XL".
    std::vector<std::pair<size_t, std::string>> found;
    std::string rest = t;
    for (const auto& [cn, en] : glossary()) {
        for (size_t at = rest.find(cn); at != std::string::npos; at = rest.find(cn, at + cn.size())) {
            found.emplace_back(at, en);
            // The filler has as many bytes as the word it covers, which keeps later offsets true
            // to the source. Its value lies below 0x20, so the ASCII scan further down passes over
            // it.
            rest.replace(at, cn.size(), std::string(cn.size(), '\x01'));  // a longer word wins
        }
    }
    std::sort(found.begin(), found.end());
    std::string out;
    size_t i = 0;
    while (i < rest.size()) {  // ASCII runs (sizes, codes) stay where they stand
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c >= 0x20 && c < 0x80) {
            size_t j = i;
            while (j < rest.size() && static_cast<unsigned char>(rest[j]) >= 0x20 &&
                   static_cast<unsigned char>(rest[j]) < 0x80)
                ++j;
            found.emplace_back(i, text::trim(rest.substr(i, j - i)));
            i = j;
        } else {
            ++i;
        }
    }
    std::sort(found.begin(), found.end());
    for (const auto& [at, en] : found) {
        // A run of spaces between Chinese words is trimmed to nothing; skipping it avoids doubled
        // spaces in the result.
        if (en.empty()) continue;
        if (!out.empty()) out += ' ';
        out += en;
    }
    return out;
}

// The numbered lines ("1. text") after "Numbered input:".
std::vector<std::string> numbered_input(const std::string& prompt) {
    std::vector<std::string> lines;
    const size_t at = prompt.find("Numbered input:\n");
    if (at == std::string::npos) return lines;
    static const std::regex numbered(R"(^\s*\d+\.\s?(.*)$)");
    // 16 is the length of "Numbered input:\n", so the split starts at the first line after the
    // heading. Lines without a number and a dot are dropped, including instructions that follow
    // the list.
    for (const auto& line : text::split(prompt.substr(at + 16), "\n")) {
        std::smatch m;
        if (std::regex_match(line, m, numbered)) lines.push_back(text::trim(m[1].str()));
    }
    return lines;
}

// Reads the first "at most N characters" in the prompt, so "at most 20 characters" gives 20;
// without such a phrase the caller's fallback holds. A number too large for int makes std::stoi
// throw.
int stated_limit(const std::string& prompt, int fallback) {
    static const std::regex at_most(R"(at most (\d+) characters)");
    std::smatch m;
    return std::regex_search(prompt, m, at_most) ? std::stoi(m[1].str()) : fallback;
}

// Whole words of `s` up to max characters.
std::string cut_words(const std::string& s, size_t max) {
    // The space before a word counts towards the limit: "Light Blue Large" with max 10 gives
    // "Light Blue", as 5 + 1 + 4 is exactly 10. When even the first word is too long, the text is
    // cut in the middle of it, so a non-empty input with a positive max never gives "".
    if (s.size() <= max) return s;
    std::string out;
    for (const auto& w : text::split(s, " ", true)) {
        if (out.size() + (out.empty() ? 0 : 1) + w.size() > max) break;
        out += (out.empty() ? "" : " ") + w;
    }
    return out.empty() ? s.substr(0, max) : out;
}

// Builds the specification from the prompt's own attribute list and falls back to fixed features
// when the list can't be located. A line "材质: 棉" becomes Material: Cotton in params, and that in
// turn yields the feature "Made of Cotton for everyday use".
std::string spec_answer(const std::string& prompt) {
    // The listed attributes, one "label: value" a line, between the list's heading and the
    // template.
    const std::string head = "：\n";
    size_t from = prompt.find("（中文标签: 值）");
    // The heading's colon and line break are searched for from the marker onwards, because the
    // same pair may occur earlier in the prompt.
    from = from == std::string::npos ? std::string::npos : prompt.find(head, from);
    const size_t to = prompt.find("\n请只返回一个 JSON 对象");
    Json params = Json::object();
    if (from != std::string::npos && to != std::string::npos && to > from) {
        for (const auto& line : text::split(prompt.substr(from + head.size(), to - from - head.size()), "\n", true)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            const std::string key = english_of(line.substr(0, colon));
            const std::string value = english_of(line.substr(colon + 2));
            // Several Chinese labels share one English name ("风格" and "款式" are both Style); the
            // first one listed keeps its value. A pair is left out when either side has no known
            // English.
            if (!key.empty() && !value.empty() && !params.contains(key)) params[key] = value;
        }
    }
    // Two features depend on the attributes found and three do not, so the list has three to five
    // entries.
    Json features = Json::array();
    if (params.contains("Material")) features.push_back("Made of " + params["Material"].get<std::string>() + " for everyday use");
    if (params.contains("Style")) features.push_back(params["Style"].get<std::string>() + " style that suits any home");
    features.push_back("Durable construction for long-lasting use");
    features.push_back("Easy to clean and maintain");
    if (features.size() < 5) features.push_back("A practical gift for family and friends");
    // The notes the template lists.
    Json notes = Json::array();
    // Matches quoted strings that begin with a single digit, a dot and a space, anywhere in the
    // prompt, and keeps them without the quotes. The raw string needs its own delimiter because
    // the pattern contains )" itself.
    static const std::regex note(R"re("(\d\. [^"]*)")re");
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), note); it != std::sregex_iterator(); ++it)
        notes.push_back((*it)[1].str());
    const Json spec = {{"features", features}, {"params", params}, {"package", "1x Product"}, {"notes", notes}};
    return "```json\n" + spec.dump(2) + "\n```";
}

// Takes lo and hi from the prompt, with 0 meaning no bound, and adjusts kTitle, which is 72
// characters long. For "100-120字符" it adds "Space Saving" (85) and "Easy to Install" (101) and
// stops there.
std::string title_answer(const std::string& prompt) {
    // The separators are alternatives rather than a character class, and "个" has its own group,
    // because std::regex over char works on single bytes and would take a multi-byte sign apart.
    static const std::regex range(R"((\d+)\s*(?:-|~|～|到|至)\s*(\d+)\s*(?:个)?字符)");
    static const std::regex at_least(R"(至少\s*(\d+))");
    static const std::regex at_most(R"(不超过\s*(\d+))");
    size_t lo = 0, hi = 0;
    std::smatch m;
    if (std::regex_search(prompt, m, range)) {
        lo = std::stoul(m[1].str());
        hi = std::stoul(m[2].str());
    } else {
        if (std::regex_search(prompt, m, at_least)) lo = std::stoul(m[1].str());
        if (std::regex_search(prompt, m, at_most)) hi = std::stoul(m[1].str());
    }
    std::string title = DemoServices::kTitle;
    for (const char* more : {"Space Saving", "Easy to Install", "Stable Non-Slip Design", "Modern Minimalist Style",
                             "Gift for Family and Friends"}) {
        if (title.size() >= lo) break;
        // The upper bound outranks the lower one: the first phrase that doesn't fit ends the
        // lengthening, even if the title is still shorter than lo.
        if (hi && title.size() + 1 + std::char_traits<char>::length(more) > hi) break;
        title += std::string(" ") + more;
    }
    if (hi && title.size() > hi) {
        title = cut_words(title, hi);
        // A cut can leave a connecting word at the end. With "不超过65" cut_words() keeps "... Home
        // Rack for" (61 characters), and the loop then drops "for", leaving 57.
        static const std::set<std::string> dangling = {"for", "with", "and"};
        while (true) {
            const size_t sp = title.rfind(' ');
            if (sp == std::string::npos || !dangling.count(title.substr(sp + 1))) break;
            title.erase(sp);
        }
    }
    return title;
}

std::string sku_names_answer(const std::string& prompt) {
    const size_t max = static_cast<size_t>(std::max(1, stated_limit(prompt, 20)));
    std::string out;
    for (const auto& line : numbered_input(prompt)) {
        std::string name = cut_words(english_of(line), max);
        // A name with no known English still needs a line of its own, because the answer is
        // matched to the input by position.
        if (name.empty()) name = "Standard";
        out += (out.empty() ? "" : "\n") + name;
    }
    return out;
}

std::string sku_codes_answer(const std::string& prompt) {
    // Shortens in steps, from the mildest to the harshest: abbreviations, then dropping trailing
    // parts, then a hard cut. With a limit of 8, "A12-Black-XL" becomes "A12-Blk-XL" (10), loses
    // its last part and ends as "A12-Blk" (7).
    const size_t max = static_cast<size_t>(std::max(8, stated_limit(prompt, 45)));
    static const std::vector<std::pair<std::string, std::string>> shorter = {
        {"United States", "US"}, {"United Kingdom", "UK"}, {"Orange", "Org"}, {"Gray", "Gry"}, {"Grey", "Gry"},
        {"Brown", "Brn"}, {"Black", "Blk"}, {"White", "Wht"}, {"Purple", "Ppl"}, {"Yellow", "Ylw"},
        {"Green", "Grn"}, {"Single", "Sgl"}, {"Cushion", "Csn"}, {"Pattern", "Ptn"}, {"Standard", "Std"},
    };
    std::string out;
    for (std::string code : numbered_input(prompt)) {
        // The abbreviations must come before spaces turn into dashes, since "United States" and
        // "United Kingdom" are looked up with their space.
        for (const auto& [word, abbr] : shorter) code = text::replace_all(code, word, abbr);
        code = text::replace_all(code, " ", "-");
        // Still too long: the last parts go, the prefix stays.
        auto parts = text::split(code, "-", true);
        while (parts.size() > 1) {
            std::string joined;
            for (const auto& p : parts) joined += (joined.empty() ? "" : "-") + p;
            if (joined.size() <= max) break;
            parts.pop_back();
        }
        code.clear();
        for (const auto& p : parts) code += (code.empty() ? "" : "-") + p;
        // The cut only takes effect when a single part is left that is longer than max by itself.
        out += (out.empty() ? "" : "\n") + code.substr(0, max);
    }
    return out;
}

// Swaps each paragraph that has non-ASCII text for one stock sentence and keeps ASCII paragraphs,
// so "A\n\nB" comes back unchanged. The result is never empty, which matters because
// FakeChatEndpoint turns an empty answer into HTTP 500.
std::string polish_answer(const std::string& prompt) {
    const size_t from = prompt.find("原文：\n");
    // The last "要求" heading ends the original, so a similar heading inside the text stays part of
    // it. The 10 below is the byte length of "原文：\n".
    const size_t to = prompt.rfind("\n\n要求：");
    const std::string original =
        from == std::string::npos || to == std::string::npos || to < from ? "" : prompt.substr(from + 10, to - from - 10);
    std::string out;
    for (const auto& paragraph : text::split(original, "\n")) {
        if (!out.empty()) out += "\n";
        if (text::is_blank(paragraph)) continue;
        out += ascii_only(paragraph) ? text::trim(paragraph)
                                     : "Carefully made from selected materials for quality you can rely on every day.";
    }
    return out.empty() ? "Carefully made from selected materials for quality you can rely on every day." : out;
}

void write_atomically(const fs::path& file, const std::string& text, bool owner_only) {
    // The temporary file sits in the target's own directory because a rename replaces a file in
    // one step only within a file system. The process id keeps two runs that write to the same
    // directory apart.
    const fs::path tmp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    // The mode is narrowed before the rename, so the keys in the settings never appear under the
    // final name with wider permissions.
    if (owner_only) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(tmp, file);
}

}  // namespace

// The tests run from top to bottom and the first match decides. The two SKU prompts must begin
// with their phrase, while the other phrases may stand anywhere; a prompt that matches nothing is
// treated as a title request.
std::string DemoServices::answer(const std::string& prompt) {
    if (text::contains(prompt, "Product Specification")) return spec_answer(prompt);
    if (prompt.rfind("Translate the following e-commerce SKU variant names", 0) == 0) return sku_names_answer(prompt);
    if (prompt.rfind("Shorten the following e-commerce SKU codes", 0) == 0) return sku_codes_answer(prompt);
    if (text::contains(prompt, "只返回润色后的英文文本")) return polish_answer(prompt);
    return title_answer(prompt);
}

DemoServices::DemoServices() : chat_(&DemoServices::answer) {
    translate_.set_rule([](const std::string& url) { return std::optional<std::string>(url); });
    std::lock_guard lock(workflows_.mu);
    workflows_.on_run = [](const Json& body, httplib::Response& res) {
        // A run without "parameters" is read as having an empty object, so it ends in the same 400
        // as one whose parameters hold no address.
        const std::string url = first_address(body.value("parameters", Json::object()));
        if (url.empty()) {
            res.status = 400;
            return;
        }
        FakeWorkflowService::json_reply(workflow_ok({{"output", url}}))(res);
    };
}

Json DemoServices::install_settings(const std::string& supply_markers) const {
    // The record is kept in a local variable because cos refers into it. Both are const, so
    // operator[] can't add a missing key: each name read below must exist in
    // FakeImageBed::config().
    const Json bed = bed_.config();
    const Json& cos = bed["tencent_cos"];
    Json doc = workflows_.install_settings();
    doc["DEEPSEEK_CONFIG"] = {{"api_key", "sk-demo0000000000000000000000000000"}, {"base_url", chat_.api_base_url()}};
    doc["IMAGEBED_CONFIG"] = {{"base_url", bed_.base_url()},
                              {"tencent_cos",
                               {{"secret_id", cos["secret_id"]},
                                {"secret_key", cos["secret_key"]},
                                {"bucket", cos["bucket"]},
                                {"public_domain", bed_.base_url()},
                                {"endpoint", bed_.base_url()}}}};
    doc["XIANGJI_IMAGE_TRANSLATE_CONFIG"] = translate_.account();
    doc["XIANGJI_IMAGE_TRANSLATE_CONFIG"]["base_url"] = translate_.base_url();
    if (!supply_markers.empty()) doc["SUPPLY_IMAGE_MARKERS"] = supply_markers;
    return doc;
}

std::vector<fs::path> DemoServices::ca_files() const {
    return {chat_.ca_file(), bed_.ca_file(), translate_.ca_file(), workflows_.ca_file()};
}

DemoServices::Files DemoServices::write(const fs::path& dir, const std::string& supply_markers) const {
    fs::create_directories(dir);
    Files files{dir / "install_settings.json", dir / "ca_bundle.pem"};
    write_atomically(files.install_settings, install_settings(supply_markers).dump(2) + "\n", true);
    std::vector<fs::path> cas;
    // With the error_code overload a path that can't be examined counts as absent instead of
    // throwing. The candidates are the usual places on different systems, and the first one
    // present is enough.
    std::error_code ec;
    for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
        if (fs::is_regular_file(system, ec)) {
            cas.emplace_back(system);
            break;
        }
    }
    // The four test CAs are added to the system's certificates, so public servers stay verifiable
    // for a program that uses this bundle alone.
    for (const auto& ca : ca_files()) cas.push_back(ca);
    const fs::path tmp = dir / (".ca_bundle.pem." + std::to_string(::getpid()) + ".tmp");
    write_ca_bundle(tmp, cas);
    fs::rename(tmp, files.ca_bundle);
    return files;
}

}  // namespace quorrel::test
