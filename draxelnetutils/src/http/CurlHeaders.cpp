/*
 * Builds a libcurl header list whose nodes and text live in memory from the netutils allocation
 * hooks. The constructor lays all initial headers into one block, while append gives each later
 * header a block of its own; both join nodes through link, which keeps the head and tail. libcurl
 * reads this list in place, so the object has to outlive its use by a handle. The destructor
 * releases whole blocks, so the list must not go to curl_slist_free_all.
 */
#include "draxelnetutils/http/CurlHeaders.h"

#include <cstring>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

// Writes "name: value" and its zero byte at `at`; answers the bytes written.
std::size_t writeLine(char* at, const std::string& name, const std::string& value) {
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = ':';
    at[name.size() + 1] = ' ';
    std::memcpy(at + name.size() + 2, value.data(), value.size());
    at[name.size() + 2 + value.size()] = '\0';
    // The 3 counts the colon, the space and the zero byte: "A" and "1" take 1 + 1 + 3 = 5 bytes.
    return name.size() + value.size() + 3;
}
}  // namespace

std::string CurlHeaders::buildHeader(const std::string& name, const std::string& value) {
    std::string line;
    line.reserve(512);
    line.append(name).append(": ").append(value);
    return line;
}

void CurlHeaders::link(curl_slist* node) {
    node->next = nullptr;
    if (tail_ == nullptr) {
        list_ = node;
    } else {
        tail_->next = node;
    }
    tail_ = node;
}

CurlHeaders::CurlHeaders(const std::shared_ptr<HeaderList>& headers) {
    if (!headers || headers->empty()) return;
    DLOG_INFO(kLog, "Number of Request Headers : " << headers->size());
    // One block: a node per header, then every line with its zero byte.
    std::size_t bytes = headers->size() * sizeof(curl_slist);
    // This sum must match what writeLine writes. With 16-byte nodes, "A: 1" and "Host: x" need 32
    // + 5 + 8 = 45 bytes.
    for (const auto& header : *headers) bytes += header.first.size() + header.second.size() + 3;
    block_ = netutils::libcurl_malloc_callback(bytes);
    if (block_ == nullptr) {
        DLOG_ERROR(kLog, "Fail to append header to list, header index: " << 0);
        return;
    }
    auto* nodes = static_cast<curl_slist*>(block_);
    char* text = static_cast<char*>(block_) + headers->size() * sizeof(curl_slist);
    std::size_t used = 0;
    std::size_t index = 0;
    for (const auto& header : *headers) {
        if (containsLineBreak(header.first) || containsLineBreak(header.second)) {
            DLOG_ERROR(kLog, "Header with a line break refused, header index: " << index);
            ++index;
            continue;
        }
        const std::size_t length = writeLine(text, header.first, header.second);
        // A refused header raises index but not used, so the linked nodes stay adjacent and the
        // spare space goes unused.
        curl_slist* node = &nodes[used++];
        node->data = text;
        text += length;
        link(node);
        ++index;
    }
}

bool CurlHeaders::append(const std::string& name, const std::string& value) {
    if (containsLineBreak(name) || containsLineBreak(value)) {
        DLOG_ERROR(kLog, "Header with a line break refused");
        return false;
    }
    // The first block has no room to grow, so node and line share a new one, with the text right
    // behind the node.
    void* block = netutils::libcurl_malloc_callback(sizeof(curl_slist) + name.size() + value.size() + 3);
    if (block == nullptr) return false;
    appended_.push_back(block);
    auto* node = static_cast<curl_slist*>(block);
    node->data = static_cast<char*>(block) + sizeof(curl_slist);
    writeLine(node->data, name, value);
    link(node);
    return true;
}

CurlHeaders::~CurlHeaders() {
    // The hooks wipe each block whole (nodes and lines) as they release it.
    for (void* block : appended_) netutils::libcurl_free_callback(block);
    netutils::libcurl_free_callback(block_);
}

}  // namespace http
}  // namespace draxel
