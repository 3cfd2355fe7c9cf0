// libxml2 alone doing the XPath work of an edge configuration answer parse:
// the same document, options and expressions, each field's text copied out
// and numbers read with strtol. It links libxml2 only, so it runs on
// libxml2's own allocator (the peer of edge_config_parse_bench).

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EdgeConfigAnswer.h"

namespace {

// Holds a server from either half of the answer. Elements that are absent leave the defaults, so
// an edge server, which has no priority or weight in the answer, keeps 0 for both.
struct Location {
    std::string address;
    long port = 0;
    long priority = 0;
    long weight = 0;
};

// Looks at the first child only: an empty element, or one that starts with a nested element, gives
// an empty string. The text is copied, so the result stays valid after the document is freed.
std::string textOf(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    if (child == nullptr || child->type != XML_TEXT_NODE || child->content == nullptr) return std::string();
    return reinterpret_cast<const char*>(child->content);
}

// Empty or non-numeric text gives 0, the same value as a missing field.
long numberOf(xmlNodePtr node) { return std::strtol(textOf(node).c_str(), nullptr, 10); }

// The type test skips the whitespace text nodes that the indented answer has between its elements.
bool named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// Walks from the given node through its following siblings, never back. Unknown names are skipped,
// a repeated field overwrites the earlier one, and a null start leaves the location unchanged.
void readLocation(xmlNodePtr field, Location& location) {
    for (; field != nullptr; field = field->next) {
        if (named(field, "address")) {
            location.address = textOf(field);
        } else if (named(field, "port") || named(field, "tlsPort")) {
            location.port = numberOf(field);
        } else if (named(field, "priority")) {
            location.priority = numberOf(field);
        } else if (named(field, "weight")) {
            location.weight = numberOf(field);
        }
    }
}

void BM_EdgeConfigXPath(benchmark::State& state) {
    const std::string text = edgebench::answer();
    const char* const servers[] = {
        "/getEdgeConfigResponse/edgeConfig/sipEdgeServer/server",
        "/getEdgeConfigResponse/edgeConfig/xmppEdgeServer/server",
        "/getEdgeConfigResponse/edgeConfig/httpEdgeServer/server",
        "/getEdgeConfigResponse/edgeConfig/turnEdgeServer/server",
    };
    for (auto _ : state) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "answer.xml", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlFreeParserCtxt(ctxt);
        xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
        // Services and their servers stay in document order: cm-backup (priority 20) remains ahead
        // of cm-primary (priority 10).
        std::vector<std::pair<std::string, std::vector<Location>>> services;
        xmlXPathObjectPtr found = xmlXPathEvalExpression(
            reinterpret_cast<const xmlChar*>("/getEdgeConfigResponse/serviceConfig/service"), xpath);
        for (int i = 0; found->nodesetval != nullptr && i < found->nodesetval->nodeNr; ++i) {
            services.emplace_back();
            for (xmlNodePtr child = found->nodesetval->nodeTab[i]->children; child != nullptr; child = child->next) {
                if (named(child, "name")) {
                    services.back().first = textOf(child);
                } else if (named(child, "server")) {
                    services.back().second.emplace_back();
                    readLocation(child->children, services.back().second.back());
                } else if (named(child, "address")) {
                    // A service may carry its address directly, without a server element. Reading
                    // starts at the address itself, so for _sip it takes sip.example.com and then
                    // the sibling port 5061; siblings before the address are not read.
                    services.back().second.emplace_back();
                    readLocation(child, services.back().second.back());
                }
            }
        }
        xmlXPathFreeObject(found);
        std::vector<std::vector<Location>> edges;
        // Each path adds an entry even when nothing matches, so edges lines up with servers: this
        // answer gives 1, 1, 2 and, for TURN, 0 locations.
        for (const char* path : servers) {
            found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), xpath);
            edges.emplace_back();
            for (int i = 0; found->nodesetval != nullptr && i < found->nodesetval->nodeNr; ++i) {
                edges.back().emplace_back();
                readLocation(found->nodesetval->nodeTab[i]->children, edges.back().back());
            }
            xmlXPathFreeObject(found);
        }
        std::vector<std::string> routes;
        found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/getEdgeConfigResponse/edgeConfig/sipRequest"),
                                       xpath);
        // Only the first sipRequest counts, and each element child becomes a route whatever its
        // name.
        if (found->nodesetval != nullptr && found->nodesetval->nodeNr > 0) {
            for (xmlNodePtr child = found->nodesetval->nodeTab[0]->children; child != nullptr; child = child->next) {
                if (child->type == XML_ELEMENT_NODE) routes.push_back(textOf(child));
            }
        }
        xmlXPathFreeObject(found);
        // The XPath context refers to the document, so it is released first.
        xmlXPathFreeContext(xpath);
        xmlFreeDoc(doc);
        benchmark::DoNotOptimize(routes.data());
        benchmark::DoNotOptimize(services.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EdgeConfigXPath);
