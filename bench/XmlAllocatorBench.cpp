// libxml2 parsing and serialising a 1 MB configuration document with its own
// allocator and with the zeroing allocator, in one run. The plain case is
// registered (and so run) first: once the zeroing allocator is installed it
// stays, and blocks made under it must never reach the C library's free.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "draxel/MemoryManager.h"

namespace {

const std::string& configurationDocument() {
    static const std::string text = [] {
        std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"3\">\n";
        int section = 0;
        while (doc.size() < 1024 * 1024) {
            doc += "  <section name=\"section" + std::to_string(section) + "\">\n";
            for (int i = 0; i < 20; ++i) {
                const std::string key = "key" + std::to_string(section) + "_" + std::to_string(i);
                doc += "    <entry key=\"" + key + "\" type=\"string\" sensitive=\"" + (i % 5 == 0 ? "true" : "false") +
                       "\">value of " + key + " &amp; some text</entry>\n";
            }
            doc += "  </section>\n";
            ++section;
        }
        doc += "</config>\n";
        return doc;
    }();
    return text;
}

void parseAndSerialise(benchmark::State& state) {
    const std::string& text = configurationDocument();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr, 0);
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(size);
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Libxml2DefaultAllocator(benchmark::State& state) { parseAndSerialise(state); }

void BM_Libxml2ZeroingAllocator(benchmark::State& state) {
    if (!draxel::memorymanager::installXmlZeroingAllocator()) {
        state.SkipWithError("zeroing allocator not installed");
        return;
    }
    parseAndSerialise(state);
}

}  // namespace

BENCHMARK(BM_Libxml2DefaultAllocator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ZeroingAllocator)->Unit(benchmark::kMillisecond);
