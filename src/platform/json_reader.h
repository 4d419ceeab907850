#pragma once
// The JSON reader of both programs. Swaplet stands on this layer alone, so the reader lives here
// although it holds no OS code (header-only, over nlohmann's event parser).
//
// Two promises that the library's own DOM parser does not keep:
// - Nesting is limited while parsing: input nested deeper than JSON_MAX_DEPTH arrays and
//   objects is refused before it is built, so that no later copy, comparison or dump of a
//   parsed value can run out of stack.
// - Wide objects take linear time: members are appended without the ordered object's linear
//   key search (a member index is kept for objects past a few members). A repeated key keeps
//   its first place and takes the last value, as the library does.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorrel::platform {

// Deepest nesting of arrays and objects that the reader accepts.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

inline std::string json_too_deep_message() {
    return "JSON 嵌套超过 " + std::to_string(JSON_MAX_DEPTH) + " 层，已拒绝读取";
}

// Thrown for input nested deeper than JSON_MAX_DEPTH.
class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep() : std::runtime_error(json_too_deep_message()) {}
};

namespace json_reader_detail {

// Event handler that builds the value (the library's SAX interface).
template <class J>
class DomBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit DomBuilder(J& root) : root_(root) {}

    bool null() { return put(J(nullptr)); }
    bool boolean(bool v) { return put(J(v)); }
    bool number_integer(number_integer_t v) { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& v) { return put(J(std::move(v))); }
    bool binary(binary_t& v) { return put(J::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Open& top = open_.back();
        auto& members = top.value->template get_ref<typename J::object_t&>();
        if constexpr (requires { typename J::object_t::Container; }) {
            auto& list = static_cast<typename J::object_t::Container&>(members);
            if (!top.index && list.size() >= kIndexFrom) {
                top.index = std::make_unique<std::unordered_map<string_t, std::size_t>>();
                for (std::size_t i = 0; i < list.size(); ++i) top.index->emplace(list[i].first, i);
            }
            if (top.index) {
                auto [it, added] = top.index->emplace(k, list.size());
                if (!added) {
                    member_ = &list[it->second].second;
                    return true;
                }
            } else {
                for (auto& m : list) {
                    if (m.first == k) {
                        member_ = &m.second;
                        return true;
                    }
                }
            }
            list.emplace_back(std::move(k), J());
            member_ = &list.back().second;
        } else {
            member_ = &members[std::move(k)];
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        throw ex;
    }

    bool too_deep() const { return too_deep_; }

private:
    static constexpr std::size_t kIndexFrom = 16;

    struct Open {
        J* value;
        std::unique_ptr<std::unordered_map<string_t, std::size_t>> index;
    };

    // Places a value where the parser stands: the root, the end of the open array, or the
    // member named by the last key. Open containers are always the last value placed in their
    // parent, so the pointers kept in open_ stay valid.
    J* place(J&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J* top = open_.back().value;
        if (top->is_array()) {
            auto& items = top->template get_ref<typename J::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool put(J&& v) {
        place(std::move(v));
        return true;
    }

    bool open(typename J::value_t kind) {
        if (open_.size() >= JSON_MAX_DEPTH) {
            too_deep_ = true;
            return false;
        }
        open_.push_back(Open{place(J(kind)), nullptr});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    J& root_;
    std::vector<Open> open_;
    J* member_ = nullptr;
    bool too_deep_ = false;
};

}  // namespace json_reader_detail

// Parses a whole JSON text (a leading UTF-8 byte-order mark is skipped). Throws the library's
// parse_error for bad syntax and JsonTooDeep past the nesting limit.
template <class J>
J parse_json(std::string_view text) {
    J result;
    json_reader_detail::DomBuilder<J> builder(result);
    const bool ok = J::sax_parse(text.begin(), text.end(), &builder);
    if (builder.too_deep()) throw JsonTooDeep();
    if (!ok) throw std::runtime_error("invalid JSON");
    return result;
}

}  // namespace quorrel::platform
