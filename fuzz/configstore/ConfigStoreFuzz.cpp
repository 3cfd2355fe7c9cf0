// The configuration stores' file readers: the input is the file of a
// settings store (<userConfig name= value=/> entries) and of an XML store.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "configservice/LocalFileConfigStore.h"
#include "configservice/XmlConfigStore.h"

// Each input overwrites the same settings.xml, which two stores then read in turn. The work
// directory is made here, before the first input, and reused by every run. Each store lives in its
// own block, so the first is destroyed before the second opens the file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = zarvikfuzz::workDirectory();
    zarvikfuzz::writeFile(dir + "/settings.xml", data, size);
    {
        DraxelUnified::LocalFileConfigStore store("fuzz", 1, dir, "settings.xml", true, true);
        for (const std::wstring& key : store.getKeys()) {
            std::wstring value;
            // getKeys and getValue must agree for the file store; for the XML store below the
            // values are only read.
            FUZZ_CHECK(store.getValue(key, value), "a listed key has no value");
        }
        std::string document;
        (void)store.buildDocument(document);
    }
    {
        DraxelUnified::XmlConfigStore store("fuzz", 2, true, false, dir + "/settings.xml", true);
        for (const std::wstring& key : store.getKeys()) {
            std::wstring value;
            (void)store.getValue(key, value);
        }
        (void)store.getSensitiveKeys();
    }
    return 0;
}
