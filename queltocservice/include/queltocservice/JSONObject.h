#pragma once
// The JSON value model of the guest-call server's bodies: a value is one of
// six alternatives (null, bool, 32-bit int, string, array, object; the order
// is the tag), arrays and objects nest to any depth and are held by value.
// JSONParser reads a text (through cJSON, parse and delete only);
// JSONStreamer writes one without whitespace, objects in key order.
//
// There is no floating-point alternative: every number reads as a signed
// 32-bit int (the fraction dropped; out of range saturates at the int
// limits). Strings are bytes, kept as received and written back unchanged
// except for the eight escaped bytes of JSONStreamer.
//
// Threads: values are plain data (one writer or many readers at a time);
// JSONParser::parse and JSONStreamer may be called on any thread.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace DraxelUnified {

// JSON null.
struct JSONNull {
    bool operator==(const JSONNull&) const { return true; }
    bool operator!=(const JSONNull&) const { return false; }
};

class JSONArray;
class JSONObject;

// Holds an array or an object by value behind a pointer, so that values
// nest. Copies are deep. A moved-from box may only be assigned or destroyed.
template <typename T>
class JSONBox {
public:
    JSONBox() : value_(std::make_unique<T>()) {}
    // Implicit, so that a JSONValue is made from an array or object directly.
    JSONBox(const T& value) : value_(std::make_unique<T>(value)) {}
    JSONBox(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    JSONBox(const JSONBox& other) : value_(std::make_unique<T>(*other.value_)) {}
    JSONBox(JSONBox&& other) noexcept = default;
    JSONBox& operator=(const JSONBox& other) {
        if (this != &other) value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    JSONBox& operator=(JSONBox&& other) noexcept = default;
    ~JSONBox() = default;

    const T& get() const { return *value_; }
    T& get() { return *value_; }
    // Lets a visitor taking `const T&` receive the boxed value.
    operator const T&() const { return *value_; }

    bool operator==(const JSONBox& other) const { return *value_ == *other.value_; }
    bool operator!=(const JSONBox& other) const { return !(*this == other); }

private:
    std::unique_ptr<T> value_;
};

// Alternatives in tag order: 0 null, 1 bool, 2 int, 3 string, 4 array,
// 5 object. A default value is null. Make string values from std::string
// (a bare string literal would pick the bool alternative).
using JSONValue = std::variant<JSONNull, bool, int, std::string, JSONBox<JSONArray>, JSONBox<JSONObject>>;

// An ordered sequence of values.
class JSONArray : public std::vector<JSONValue> {
public:
    using std::vector<JSONValue>::vector;
};

// Members by key, in byte order of the keys; keys unique.
class JSONObject : public std::map<std::string, JSONValue> {
public:
    using std::map<std::string, JSONValue>::map;
};

class JSONParser {
public:
    // The value of `text`; null for text that is not JSON (also the empty
    // text). Of several members with one name the first is kept. With debug
    // logging on (logger "JSONParser") it logs "Parsing " and the text, the
    // values of "iv" and "creds" and SRTP key texts masked. Any thread.
    static JSONValue parse(const std::string& text);
};

// The JSON text of a value, without whitespace: write a whole value with
// std::visit(JSONStreamer(), value). In strings the bytes 8, 9, 10, 12, 13,
// '"', '/' and '\' are escaped ("\b", "\t", "\n", "\f", "\r", "\"", "\/",
// "\\"); every other byte, control bytes and UTF-8 sequences included, is
// written unchanged. Any thread.
class JSONStreamer {
public:
    std::string operator()(const JSONNull&) const;
    std::string operator()(bool value) const;
    std::string operator()(int value) const;
    std::string operator()(const std::string& value) const;
    std::string operator()(const JSONArray& value) const;
    std::string operator()(const JSONObject& value) const;
};

}  // namespace DraxelUnified
