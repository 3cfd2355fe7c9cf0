#pragma once
// A byte buffer that owns (malloc'd) or borrows its bytes, read from and
// written to files.

#include <cstdint>
#include <string>
#include <utility>

namespace draxel {

class Data {
public:
    // With copy: a malloc'd copy that this object owns; without: borrows the
    // caller's bytes.
    Data(const void* bytes, unsigned int size, bool copy);
    // The whole content of the file; empty when it cannot be read.
    explicit Data(std::string path);
    virtual ~Data();
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    Data(Data&& other) noexcept;
    Data& operator=(Data&& other) noexcept;

    const void* getBytes() const { return bytes_; }
    uint32_t getSize() const { return size_; }

    // Hands the buffer (size, bytes) to the caller, who frees it with free();
    // leaves this object empty.
    std::pair<uint32_t, void*> moveBytes();

    // Opens (creates or truncates) the file, then writes the bytes; false when
    // it does not open, when there are no bytes, or when the write fails.
    bool writeToFile(std::string path);

private:
    void release();

    void* bytes_ = nullptr;
    uint32_t size_ = 0;
    bool owned_ = false;
};

}  // namespace draxel
