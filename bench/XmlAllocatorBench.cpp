// libxml2 parsing and serialising a 1 MB configuration document. Built twice:
// as xml_allocator_bench with the zeroing allocator (linking the library
// installs it for the whole process) and, with ZARVIK_XML_PLAIN_ALLOCATOR, as
// xml_plain_allocator_bench, a separate program that links libxml2 alone and
// so runs on its own allocator.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#ifndef ZARVIK_XML_PLAIN_ALLOCATOR
#include "draxel/MemoryManager.h"
#endif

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

#ifdef ZARVIK_XML_PLAIN_ALLOCATOR

void BM_Libxml2DefaultAllocator(benchmark::State& state) { parseAndSerialise(state); }

}  // namespace

BENCHMARK(BM_Libxml2DefaultAllocator)->Unit(benchmark::kMillisecond);

#else

void BM_Libxml2ZeroingAllocator(benchmark::State& state) {
    if (!draxel::memorymanager::installXmlZeroingAllocator()) {
        state.SkipWithError("zeroing allocator not installed");
        return;
    }
    parseAndSerialise(state);
}

}  // namespace

BENCHMARK(BM_Libxml2ZeroingAllocator)->Unit(benchmark::kMillisecond);

#endif
