/*
 * Reads the filled-in attributes of a product form in the browser, has a chat model write an
 * English specification from them, sets that as an A4 PDF and uploads the file. The stages are
 * separate functions, and the result of one fits the input of the next: an attribute object, a
 * specification object, a file path, an address. When the model gives nothing,
 * spec_fallback_record builds a record of the same shape, so the PDF stage treats both alike.
 * Failures, caught exceptions included, come back as an empty object or no value, and the caller
 * decides whether to go on.
 */
#include "services/spec_pdf.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/webdriver.h"
#include "services/api_helper.h"
#include "services/image_bed.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorrel::services {

namespace fs = std::filesystem;

// Runs in the page and returns a JSON string, which extract_product_attrs expects, not an array. A
// row's value comes from the first source that yields text: the first chosen select item, the
// ticked checkboxes joined with ", ", a text input, then all chosen items. An item's title
// attribute is preferred to its visible text. Rows lacking a label or a value are left out.
const char* const EXTRACT_ATTRS_JS = R"JS(
return (function () {
  function clean(t) { return String(t || '').replace(/\s+/g, ' ').trim(); }
  function itemText(el) {
    var title = el.getAttribute('title');
    return String(title ? title : (el.textContent || '')).trim();
  }
  var rows = document.querySelectorAll('.attr-form-item, .smtDynamicAttr2, [class*="attr-form-item"]');
  var out = [];
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    var labelEl = row.querySelector('.attr-label, [class*="attr-label"]');
    if (!labelEl) continue;
    var label = clean(labelEl.innerText || labelEl.textContent);
    if (!label) continue;
    var value = '';
    var first = row.querySelector('.ant-select-selection-item');
    if (first) value = itemText(first);
    if (!value) {
      var parts = [];
      var spans = row.querySelectorAll('.ant-checkbox-wrapper-checked span:last-child');
      for (var j = 0; j < spans.length; j++) {
        var t = String(spans[j].textContent || '').trim();
        if (t) parts.push(t);
      }
      value = parts.join(', ');
    }
    if (!value) {
      var input = row.querySelector('input.ant-input, input[type="text"]');
      if (input) value = String(input.value || '').trim();
    }
    if (!value) {
      var items = row.querySelectorAll('.ant-select-selection-item');
      var texts = [];
      for (var k = 0; k < items.length; k++) {
        var s = itemText(items[k]);
        if (s) texts.push(s);
      }
      value = texts.join(', ');
    }
    if (value) out.push({label: label, value: value});
  }
  return JSON.stringify(out);
})();
)JS";

namespace {

// Strings are returned without JSON quotes and null as empty text; numbers, lists and the rest go
// through json::to_text.
std::string value_text(const Json& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : json::to_text(v);
}

// A model may answer with one string where a list was asked for; it is taken as a list of one. An
// empty string or any other type gives an empty list, while empty items inside an array are kept.
std::vector<std::string> text_list(const Json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const Json& item : v) out.push_back(value_text(item));
    } else if (v.is_string() && !v.get<std::string>().empty()) {
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------------ attributes

bool _is_empty_value(const Json& value) {
    const std::string t = text::trim(value_text(value));
    if (t.empty()) return true;
    // A unit with no number counts as not filled in. The comparison takes the whole trimmed text
    // in lower case, so "dB" matches and "20 dB" does not.
    static const std::array<const char*, 10> kUnits = {"db", "hz", "m", "%", "mm", "mw", "cm", "g", "kg", "-"};
    const std::string lower = text::to_lower(t);
    for (const char* u : kUnits) {
        if (lower == u) return true;
    }
    // One run of Latin letters or % signs, with hyphens or spaces around it, counts as empty
    // whatever it spells, as in "-- rpm". A digit, a second word or a Chinese character makes the
    // value count as filled: "20 dB" and "Type C" stay.
    return text::regex_full_match(t, R"([\s\-]*[A-Za-z%]+[\s\-]*)");
}

// The result is an object for any input, so callers can iterate without a type check. Values that
// stay are copied unchanged, neither trimmed nor turned into text.
Json _filter_empty_params(const Json& params) {
    Json out = Json::object();
    if (!params.is_object()) return out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!_is_empty_value(it.value())) out[it.key()] = it.value();
    }
    return out;
}

Json attrs_from_script_result(const std::string& json_text) {
    Json attrs = Json::object();
    auto parsed = json::parse(json_text);
    if (!parsed || !parsed->is_array()) return attrs;
    for (const Json& rec : *parsed) {
        if (!rec.is_object()) continue;
        const std::string label = text::trim(value_text(json::get_or_null(rec, "label")));
        const std::string value = text::trim(value_text(json::get_or_null(rec, "value")));
        if (label.empty() || value.empty()) continue;
        // A label that occurs twice keeps the later value. Records labelled " Power " with "20 W"
        // and "Gain" with "dB" end as {"Power": "20 W"}: the first is trimmed here, the second
        // dropped by the filter below.
        attrs[label] = value;
    }
    return _filter_empty_params(attrs);
}

// A script error, a result that isn't a string and a form with nothing filled in all give the same
// empty object; the caller can't tell them apart.
Json extract_product_attrs(const webdriver::Session& driver) {
    try {
        auto result = driver.execute(EXTRACT_ATTRS_JS);
        if (!result.ok()) return Json::object();
        const webdriver::ScriptValue& v = result.value();
        if (!v.json().is_string()) return Json::object();
        return attrs_from_script_result(v.json().get<std::string>());
    } catch (const std::exception&) {
        return Json::object();
    }
}

// ------------------------------------------------------------------------ the model

std::string _build_spec_prompt(const Json& attrs) {
    const std::string head =
        "请根据以下产品属性（仅包含已填写项），生成英文产品说明书（Product Specification）。\n\n属性列表（中文标签: 值）：\n";
    const std::string tail = std::string("\n请只返回一个 JSON 对象，不要其他说明：\n") + "{\n" +
                             "  \"features\": [\"英文卖点1\", \"英文卖点2\", ...],\n" +
                             "  \"params\": {\"Parameter\": \"Value\", ...},\n" + "  \"package\": \"1x Product\",\n" +
                             "  \"notes\": [\"" + SPEC_NOTE_1 + "\", \"" + SPEC_NOTE_2 + "\"]\n" + "}\n\n" +
                             "要求：features 为 2-5 条英文卖点；params 的 key 用英文；package 简短。\n";
    // Lengths are counted in characters, not bytes, since a Chinese character takes three bytes in
    // UTF-8. Whatever the fixed text leaves of the limit is the budget for the attribute lines.
    const size_t fixed = text::char_length(head) + text::char_length(tail);
    // The sizes are unsigned, so the comparison prevents a wrap to a huge budget when the fixed
    // text alone exceeds the limit.
    const size_t budget = SPEC_PROMPT_MAX_CHARS > fixed ? SPEC_PROMPT_MAX_CHARS - fixed : 0;
    std::string lines;
    size_t used = 0;
    if (attrs.is_object()) {
        for (auto it = attrs.begin(); it != attrs.end(); ++it) {
            const std::string line = it.key() + ": " + value_text(it.value()) + "\n";
            const size_t n = text::char_length(line);
            // With a budget of 100 and 90 used, a line of 10 characters still fits. One of 25 is
            // cut to 9 plus a newline, which fills the budget exactly.
            if (used + n <= budget) {
                lines += line;
                used += n;
                continue;
            }
            // The list is too long: the last line that starts is cut, the rest left out, so the
            // template and the instructions after it always reach the model.
            if (budget > used + 1) lines += text::char_prefix(line, budget - used - 1) + "\n";
            break;
        }
    }
    // This cut takes effect only when head and tail alone exceed the limit; otherwise the budget
    // has already kept the text within it.
    return text::char_prefix(head + lines + tail, SPEC_PROMPT_MAX_CHARS);
}

std::optional<Json> _parse_spec_reply(const std::string& content) {
    // Taking the text from the first "{" to the last "}" drops prose or code fences around the
    // object. A stray brace in that prose widens the cut, the parse then fails and the answer is
    // none.
    const size_t start = content.find('{');
    const size_t end = content.rfind('}');
    if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
    auto parsed = json::parse(std::string_view(content).substr(start, end - start + 1));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Json spec = std::move(*parsed);
    // Units without numbers that the model copied into params are removed here. Params of another
    // type are left as they came, and the other fields are not checked at this point.
    if (spec.contains("params") && json::truthy(spec["params"]) && spec["params"].is_object()) {
        spec["params"] = _filter_empty_params(spec["params"]);
    }
    return spec;
}

// Sends one chat request without retrying. Every failure gives no value, be it the address, the
// transport, the status or the shape of the reply, so a caller needs a single test before turning
// to the fallback.
std::optional<Json> generate_spec_with_deepseek(const Json& attrs, const DeepSeekAPI& client, ClientDeps deps) {
    // With no attributes there is nothing to describe, so no request is sent.
    if (!attrs.is_object() || attrs.empty()) return std::nullopt;
    try {
        // Trailing slashes go before the path is added: a base ending in "/v1/" leads to
        // "/v1/chat/completions", with no double slash.
        std::string base_url = client.base_url;
        while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
        std::string model = client.model.empty() ? "deepseek-v4-flash" : client.model;
        // The key is a bearer token: only ever sent over TLS.
        if (text::to_lower(base_url).rfind("https://", 0) != 0) {
            diag::warning("说明书生成跳过：DeepSeek base_url 必须是 https 地址");
            return std::nullopt;
        }
        Json body = {{"model", model},
                     {"messages", Json::array({{{"role", "user"}, {"content", _build_spec_prompt(attrs)}}})}};
        const std::string m = text::to_lower(model);
        // The switch is sent only for these model names and only while thinking is not enabled on
        // the client; for any other combination the field is absent from the body.
        if ((text::contains(m, "v4") || m == "deepseek-chat" || m == "deepseek-reasoner") && !client.thinking_enabled) {
            body["thinking"] = {{"type", "disabled"}};
        }
        http::Request req;
        req.method = "POST";
        req.url = base_url + "/chat/completions";
        req.headers = {{"Authorization", "Bearer " + client.api_key}, {"Content-Type", "application/json"}};
        req.json = body;
        req.timeout = std::chrono::seconds(60);
        req.connect_timeout = std::chrono::seconds(10);
        // Asks the HTTP client itself to hold to TLS, in addition to the test on base_url above.
        req.https_only = true;
        const http::Response reply = deps.http_or_default()->send(req);
        // Only status 200 goes on; any other status, even another 2xx, counts as failure.
        if (!reply.transport_ok() || reply.status != 200) return std::nullopt;
        auto parsed = json::parse(reply.body);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        // The text sits at choices[0].message.content. Each level's type is checked before the
        // next is looked up, because the reply comes from outside and may have any shape.
        const Json& choices = json::get_or_null(*parsed, "choices");
        if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return std::nullopt;
        const Json& message = json::get_or_null(choices[0], "message");
        if (!message.is_object()) return std::nullopt;
        const Json& content = json::get_or_null(message, "content");
        if (!content.is_string()) return std::nullopt;
        return _parse_spec_reply(content.get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Has the four fields that the prompt asks the model for. The params keep their labels as read
// from the form, untranslated, and anything that isn't an object becomes empty params.
Json spec_fallback_record(const Json& attrs) {
    return Json{{"features", Json::array()},
                {"params", attrs.is_object() ? attrs : Json::object()},
                {"package", "1x Product"},
                {"notes", Json::array({SPEC_NOTE_1, SPEC_NOTE_2})}};
}

// ------------------------------------------------------------------------ the PDF

namespace {

// A point is 1/72 inch and an inch 2.54 cm, so a centimetre is about 28.35 points.
constexpr double kPointsPerCm = 72.0 / 2.54;

QFont sheet_font(double points, bool bold) {
    QFont f;
    // Helvetica's metric-compatible stand-in, with a CJK face behind it for Chinese text.
    f.setFamilies({"Liberation Sans", "Helvetica", "Nimbus Sans", "Noto Sans CJK SC", "Droid Sans Fallback"});
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Appends paragraphs and tables to a document in the order of the calls, through one cursor.
// Vertical space is not written when asked for but saved and added to the top margin of the next
// paragraph, so space after the last paragraph has no effect.
class SheetWriter {
public:
    explicit SheetWriter(QTextDocument& doc) : doc_(doc), cursor_(&doc) {}

    // Calls add up until paragraph() uses the sum and sets it back to zero.
    void space(double points) { pending_space_ += points; }

    void paragraph(const std::string& text, const QFont& font, Qt::Alignment align, double before, double after,
                   double line_height = 0) {
        QTextBlockFormat block;
        block.setAlignment(align);
        block.setTopMargin(before + pending_space_);
        block.setBottomMargin(after);
        // A line height of 0 leaves the font's natural spacing; a positive one fixes the distance
        // in points.
        if (line_height > 0) block.setLineHeight(line_height, QTextBlockFormat::FixedHeight);
        pending_space_ = 0;
        QTextCharFormat chars;
        chars.setFont(font);
        // A new QTextDocument already holds one empty block. The first paragraph takes it over;
        // inserting another would leave a blank line at the top of the page.
        if (first_) {
            cursor_.setBlockFormat(block);
            cursor_.setBlockCharFormat(chars);
            first_ = false;
        } else {
            cursor_.insertBlock(block, chars);
        }
        cursor_.insertText(QString::fromStdString(text), chars);  // literal text, never markup
    }

    void title(const std::string& t) { paragraph(t, sheet_font(18, true), Qt::AlignHCenter, 0, 20); }
    void heading(const std::string& t) { paragraph(t, sheet_font(12, true), Qt::AlignLeft, 14, 8); }
    // Text of 10 points on fixed lines of 14, with 6 points below each paragraph.
    void body(const std::string& t) { paragraph(t, sheet_font(10, false), Qt::AlignLeft, 0, 6, 14); }

    void table(const std::vector<std::pair<std::string, std::string>>& rows) {
        // An empty paragraph carries the space above the table.
        paragraph("", sheet_font(1, false), Qt::AlignLeft, 0, 0, 1);
        QTextTableFormat tf;
        // Columns of 5 and 10 cm make 15 cm, which fits the 16 cm that 25 mm side margins leave on
        // A4. A change to either margin or column has to keep that true.
        tf.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 5 * kPointsPerCm),
                                      QTextLength(QTextLength::FixedLength, 10 * kPointsPerCm)});
        tf.setCellSpacing(0);
        tf.setCellPadding(0);
        tf.setBorder(0.5);
        tf.setBorderBrush(QColor(Qt::gray));
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setAlignment(Qt::AlignHCenter);
        // Qt repeats the header row at the top of each page that the table runs on to.
        tf.setHeaderRowCount(1);
        // One row more than the data, for the header; no rows at all would still give a header.
        QTextTable* table = cursor_.insertTable(static_cast<int>(rows.size()) + 1, 2, tf);
        auto fill = [&](int r, int c, const std::string& t, bool header) {
            QTextTableCell cell = table->cellAt(r, c);
            QTextCharFormat chars;
            chars.setFont(sheet_font(header ? 10 : 9, header));
            chars.setForeground(header ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::black));
            // A cursor of its own fills the cell, so cursor_ is not used for cell text.
            QTextCursor cc = cell.firstCursorPosition();
            cc.insertText(QString::fromStdString(t), chars);
            // The cell's own format last: it lives on the cell's first block.
            QTextTableCellFormat cf = cell.format().toTableCellFormat();
            cf.setBackground(header ? QColor(Qt::gray) : QColor(0xF5, 0xF5, 0xDC));
            cf.setLeftPadding(6);
            cf.setRightPadding(6);
            cf.setTopPadding(header ? 8 : 3);
            cf.setBottomPadding(header ? 8 : 3);
            cf.setVerticalAlignment(QTextCharFormat::AlignTop);
            cf.setBorder(0.5);
            cf.setBorderBrush(QColor(Qt::gray));
            cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cell.setFormat(cf);
        };
        fill(0, 0, "Parameter", true);
        fill(0, 1, "Value", true);
        for (size_t i = 0; i < rows.size(); ++i) {
            // Row 0 is the header, so rows[0] goes to table row 1.
            fill(static_cast<int>(i) + 1, 0, rows[i].first, false);
            fill(static_cast<int>(i) + 1, 1, rows[i].second, false);
        }
        // Qt keeps an empty block after a table; it is made a hairline so that the space
        // before the next paragraph is the one asked for.
        cursor_.movePosition(QTextCursor::End);
        QTextBlockFormat after;
        after.setLineHeight(1, QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(after);
        QTextCharFormat tiny;
        tiny.setFont(sheet_font(1, false));
        cursor_.setBlockCharFormat(tiny);
    }

private:
    // Only referred to, not owned: the document has to outlive the writer.
    QTextDocument& doc_;
    QTextCursor cursor_;
    bool first_ = true;
    // Points asked for by space() and not yet placed above a paragraph.
    double pending_space_ = 0;
};

// Qt's font machinery needs an application object; a console caller without one gets a
// private QGuiApplication on the offscreen platform.
bool ensure_gui_application() {
    // Qt allows one application object per process. A GUI one is used as it is; a console-only one
    // can't be replaced or joined by another, so the answer is no.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    if (QCoreApplication::instance()) return false;
    // Set before the application is built, because the platform is chosen during construction. A
    // value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication holds on to argc and argv for its whole life, so they are static. The object
    // itself is made once and never deleted.
    static int argc = 1;
    static char name[] = "quorrel-pdf";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app != nullptr;
}

}  // namespace

std::optional<fs::path> create_pdf_from_spec(const Json& spec_data, const fs::path& output_path) {
    try {
        // The application object has to exist before the fonts and the document below are used.
        if (!spec_data.is_object() || !ensure_gui_application()) return std::nullopt;
        std::error_code ec;
        if (output_path.has_parent_path()) fs::create_directories(output_path.parent_path(), ec);

        QPdfWriter writer(QString::fromStdString(output_path.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(25, 20, 25, 20), QPageLayout::Millimeter);
        writer.setResolution(72);  // one device unit = one point
        writer.setTitle("Product Specification");
        writer.setCreator("Quorrel");

        QTextDocument doc;
        // Makes the layout measure text by the writer's 72 units per inch and not by a screen's
        // resolution, so line breaks and heights agree with what is painted.
        doc.documentLayout()->setPaintDevice(&writer);
        QTextOption opt = doc.defaultTextOption();
        // Also breaks inside a word when it is too long for its line, so an unbroken code or
        // address stays within its table column.
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(opt);
        doc.setDefaultFont(sheet_font(10, false));
        // The margins come from the writer alone; the document's default margin would be added to
        // them.
        doc.setDocumentMargin(0);
        // The page inside the margins, roughly 453 by 728 points. Giving this size to the document
        // is what splits it into pages and makes pageCount meaningful.
        const QRectF page = writer.pageLayout().paintRectPoints();
        doc.setPageSize(QSizeF(page.width(), page.height()));

        SheetWriter sheet(doc);
        const double half_cm = 0.5 * kPointsPerCm;
        sheet.title("Product Specification");
        sheet.space(half_cm);

        // A section without content is left out together with its heading and the space after it.
        const std::vector<std::string> features = text_list(json::get_or_null(spec_data, "features"));
        if (!features.empty()) {
            sheet.heading("Product Features:");
            for (const std::string& f : features) sheet.body("• " + f);
            sheet.space(half_cm);
        }

        // Filtered here as well, because a record may reach this function without having passed
        // _parse_spec_reply, as the fallback record does.
        const Json params = _filter_empty_params(json::get_or_null(spec_data, "params"));
        if (!params.empty()) {
            sheet.heading("Product Parameter:");
            std::vector<std::pair<std::string, std::string>> rows;
            for (auto it = params.begin(); it != params.end(); ++it) rows.emplace_back(it.key(), value_text(it.value()));
            sheet.table(rows);
            sheet.space(half_cm);
        }

        const std::string package = value_text(json::get_or_null(spec_data, "package"));
        if (!package.empty()) {
            sheet.heading("Package include:");
            sheet.body(package);
            sheet.space(half_cm);
        }

        sheet.heading("Note:");
        // The standard notes stand in only when the key is missing. A present but empty list
        // prints the heading with nothing below it.
        const std::vector<std::string> notes = spec_data.contains("notes")
                                                   ? text_list(spec_data["notes"])
                                                   : std::vector<std::string>{SPEC_NOTE_1, SPEC_NOTE_2};
        for (const std::string& n : notes) sheet.body(n);

        QPainter painter;
        if (!painter.begin(&writer)) return std::nullopt;
        const int pages = std::max(1, doc.pageCount());
        const double h = page.height();
        for (int i = 0; i < pages; ++i) {
            // The writer starts with a page already open, so a new one is needed only from the
            // second on.
            if (i > 0) writer.newPage();
            painter.save();
            // The document is one tall strip, and page i covers i*h to (i+1)*h. With h = 728, page
            // 2 shows 1456 to 2184, moved up by 1456 to start at the top. Save and restore keep
            // the shifts from adding up.
            painter.translate(0, -i * h);
            doc.drawContents(&painter, QRectF(0, i * h, page.width(), h));
            painter.restore();
        }
        // Ending the painter completes the PDF, so it has to come before the size is checked.
        if (!painter.end()) return std::nullopt;
        if (!fs::exists(output_path, ec) || fs::file_size(output_path, ec) == 0) return std::nullopt;
        return output_path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Works without the model. The feature list is empty, so the sheet holds the parameters, the
// package line and the notes.
std::optional<fs::path> create_pdf_from_attrs_fallback(const Json& attrs, const fs::path& output_path) {
    return create_pdf_from_spec(spec_fallback_record(attrs), output_path);
}

std::optional<std::string> upload_pdf_to_imagebed(const fs::path& pdf_path, ImageBedAPI& imagebed) {
    try {
        std::ifstream in(pdf_path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream buf;
        buf << in.rdbuf();
        const std::string bytes = buf.str();
        // fromRawData does not copy, so bytes must live until toBase64 has built its own buffer.
        // The encoded text is a third longer: 3 bytes become 4 characters.
        const QByteArray b64 = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        auto record = imagebed._upload_base64(b64.toStdString(), pdf_path.filename().string());
        if (!record || !record->is_object()) return std::nullopt;
        const Json& url = json::get_or_null(*record, "image_url");
        // An upload counts as done only when the record carries a non-empty image_url string.
        if (!url.is_string() || url.get<std::string>().empty()) return std::nullopt;
        return url.get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quorrel::services
