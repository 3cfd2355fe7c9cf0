/*
 * Converts between JSON text and the variant-based JSONValue. Reading goes through a cJSON tree,
 * which is copied recursively into own values and then freed, so nothing returned points into it.
 * Writing is a visitor: the overload matching the held type produces the text, and arrays and
 * objects visit their elements in turn. Neither direction reports errors; text that cannot be
 * parsed reads as JSONNull.
 */
#include "queltocservice/JSONObject.h"

#include <cjson/cJSON.h>

#include <memory>

#include "BodyMasking.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

namespace {

// Looked up on first use, so it does not depend on the initialisation order of other static
// objects.
const draxellogger::Logger& parserLog() {
    static const draxellogger::Logger& log = draxellogger::getLogger("JSONParser");
    return log;
}

struct TreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};

JSONValue convert(const cJSON* node) {
    // Reached when the parser returned no tree, so malformed text and the literal null give the
    // same value.
    if (node == nullptr) return JSONNull();
    // The low byte holds the type; cJSON keeps flags such as cJSON_StringIsConst in higher bits,
    // which would make the comparison fail.
    switch (node->type & 0xFF) {
        case cJSON_False:
            return false;
        case cJSON_True:
            return true;
        case cJSON_NULL:
            return JSONNull();
        case cJSON_Number:
            // cJSON's integer value: the fraction dropped, saturated at the int limits.
            return node->valueint;
        case cJSON_String:
            return std::string(node->valuestring != nullptr ? node->valuestring : "");
        case cJSON_Array: {
            JSONArray array;
            for (const cJSON* child = node->child; child != nullptr; child = child->next) {
                // Arrays and objects are sibling lists in cJSON: child is the first element and
                // next leads on, so the order of the text is kept.
                array.push_back(convert(child));
            }
            return array;
        }
        case cJSON_Object: {
            JSONObject object;
            for (const cJSON* child = node->child; child != nullptr; child = child->next) {
                // emplace keeps the first member of a name.
                object.emplace(std::string(child->string != nullptr ? child->string : ""), convert(child));
            }
            return object;
        }
        default:
            return JSONNull();
    }
}

// Appends the text as a quoted JSON string. The solidus is escaped too, which JSON permits: a/b
// becomes "a\/b". Bytes of multi-byte UTF-8 characters pass through unchanged.
void appendEscaped(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '/':
                out += "\\/";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

}  // namespace

JSONValue JSONParser::parse(const std::string& text) {
    // Masking copies the whole text several times, so it is done only when the line will be
    // written.
    if (parserLog().isDebugEnabled()) {
        DLOG_DEBUG(parserLog(), "Parsing " << maskGuestCallSecretsForLog(text));
    }
    // The length is passed along, so parsing does not depend on a terminating zero byte.
    const std::unique_ptr<cJSON, TreeDeleter> tree(cJSON_ParseWithLength(text.data(), text.size()));
    return convert(tree.get());
}

std::string JSONStreamer::operator()(const JSONNull&) const { return "null"; }

std::string JSONStreamer::operator()(bool value) const { return value ? "true" : "false"; }

std::string JSONStreamer::operator()(int value) const { return std::to_string(value); }

std::string JSONStreamer::operator()(const std::string& value) const {
    std::string out;
    out.reserve(value.size() + 2);
    appendEscaped(out, value);
    return out;
}

std::string JSONStreamer::operator()(const JSONArray& value) const {
    std::string out = "[";
    bool first = true;
    for (const JSONValue& element : value) {
        if (!first) out += ',';
        first = false;
        // Visiting with this same object makes nested arrays and objects recurse; an empty array
        // leaves just "[]".
        out += std::visit(*this, element);
    }
    out += ']';
    return out;
}

std::string JSONStreamer::operator()(const JSONObject& value) const {
    std::string out = "{";
    bool first = true;
    for (const auto& member : value) {
        if (!first) out += ',';
        first = false;
        // Member names need the same escaping as string values.
        appendEscaped(out, member.first);
        out += ':';
        out += std::visit(*this, member.second);
    }
    out += '}';
    return out;
}

}  // namespace DraxelUnified
