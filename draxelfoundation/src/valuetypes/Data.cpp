// Byte buffers to and from files.
#include "draxel/Data.h"

#include "draxel/AtomicFileWriter.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace draxel {

// Holds a byte buffer that is either borrowed from the caller, who must keep it alive, or owned
// and allocated with malloc, and reads or writes such buffers as files. A copy or load that fails
// leaves the object empty instead of reporting an error. Moves pass pointer, size and ownership
// flag on together and clear the source, so that only one object frees the buffer.
Data::Data(const void* bytes, unsigned int size, bool copy) {
    if (!copy) {
        bytes_ = const_cast<void*>(bytes);
        size_ = size;
        return;
    }
    if (bytes == nullptr || size == 0) {
        return;
    }
    bytes_ = std::malloc(size);
    if (bytes_ == nullptr) {
        return;
    }
    std::memcpy(bytes_, bytes, size);
    size_ = size;
    owned_ = true;
}

Data::Data(std::string path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    // Covers a failed tellg(), which gives -1, an empty file, and a length that the 32-bit `size_`
    // cannot hold.
    if (length <= 0 || length > static_cast<std::streamoff>(std::numeric_limits<uint32_t>::max())) {
        return;
    }
    file.seekg(0, std::ios::beg);
    void* buffer = std::malloc(static_cast<std::size_t>(length));
    if (buffer == nullptr) {
        return;
    }
    if (!file.read(static_cast<char*>(buffer), length)) {
        std::free(buffer);
        return;
    }
    bytes_ = buffer;
    size_ = static_cast<uint32_t>(length);
    owned_ = true;
}

Data::~Data() { release(); }

Data::Data(Data&& other) noexcept : bytes_(other.bytes_), size_(other.size_), owned_(other.owned_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
    other.owned_ = false;
}

Data& Data::operator=(Data&& other) noexcept {
    // Without this check, a self-move would release the very buffer it is about to take.
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        size_ = other.size_;
        owned_ = other.owned_;
        other.bytes_ = nullptr;
        other.size_ = 0;
        other.owned_ = false;
    }
    return *this;
}

void Data::release() {
    if (owned_ && bytes_ != nullptr && size_ != 0) {
        std::free(bytes_);
    }
    bytes_ = nullptr;
    size_ = 0;
    owned_ = false;
}

// Gives up the buffer without freeing it. An owned one must then be released with free(), while a
// borrowed one still belongs to its lender; the pair does not say which it is.
std::pair<uint32_t, void*> Data::moveBytes() {
    const std::pair<uint32_t, void*> moved(size_, bytes_);
    bytes_ = nullptr;
    size_ = 0;
    owned_ = false;
    return moved;
}

bool Data::writeToFile(std::string path) {
    // The file is replaced (created or emptied) before the bytes are checked,
    // as callers of this call have always seen it; the content is put in
    // place whole, so a failed write leaves the previous file.
    const bool hasBytes = bytes_ != nullptr && size_ != 0;
    const AtomicWriteResult result = writeFileAtomically(path, hasBytes ? bytes_ : "", hasBytes ? size_ : 0);
    // An object without bytes answers false even when the empty file was written.
    return result.ok() && hasBytes;
}

}  // namespace draxel
