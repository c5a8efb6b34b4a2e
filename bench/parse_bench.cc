// Reply parsing: the element tree built from a 7-Mode volume listing, from the
// whole text and through the reply reader's 8 KB chunks, beside libxml2's push
// parser with empty callbacks (the floor any tree built on it stands on) and
// libxml2 building its own document, over the same bytes. Each benchmark also
// reports the heap its tree holds per input byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "apiclient/kestro_elem.h"
#include "apiclient/xml_tree_builder.h"
#include "common.h"
#include "vrexsim/server.h"

namespace {

constexpr size_t kChunk = 8192;

// The reply body of volume-list-info over a model of that many volumes.
const std::string &listing(int volumes) {
    static std::map<int, std::string> replies;
    auto found = replies.find(volumes);
    if (found != replies.end()) return found->second;
    vrexsim::ServerOptions o;
    o.modelFile = bench::modelFile("seven", volumes);
    vrexsim::Server server(std::move(o));
    std::string body = server.process(bench::envelope("<volume-list-info/>"));
    if (body.find("status=\"passed\"") == std::string::npos) {
        fprintf(stderr, "the simulator refused the listing: %.300s\n", body.c_str());
        abort();
    }
    return replies.emplace(volumes, std::move(body)).first->second;
}

kestro_elem *treeFromReader(const std::string &text) {
    kestro::XmlTreeBuilder b(kestro::XmlTreeBuilder::kAppendMessages);
    for (size_t at = 0; at < text.size(); at += kChunk) {
        size_t n = std::min(kChunk, text.size() - at);
        if (!b.feed(text.data() + at, n, at + n == text.size())) break;
    }
    return b.error() ? nullptr : b.takeRoot();
}

// Parses text in 8 KB chunks with the given handler (null: libxml2's own
// document builder); returns the document when one was built.
xmlDocPtr pushParse(const std::string &text, xmlSAXHandler *sax) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(sax, nullptr, nullptr, 0, nullptr);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    for (size_t at = 0; at < text.size(); at += kChunk) {
        size_t n = std::min(kChunk, text.size() - at);
        xmlParseChunk(ctxt, text.data() + at, static_cast<int>(n), at + n == text.size());
    }
    xmlDocPtr doc = ctxt->myDoc;
    if (!ctxt->wellFormed) {
        fprintf(stderr, "libxml2 refused the listing\n");
        abort();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

// The same callbacks the tree builder sets, doing nothing.
void noStart(void *, const xmlChar *, const xmlChar **) {}
void noEnd(void *, const xmlChar *) {}
void noText(void *, const xmlChar *, int) {}
void noMessage(void *, const char *, ...) {}

xmlSAXHandler emptyHandler() {
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.startElement = noStart;
    sax.endElement = noEnd;
    sax.characters = noText;
    sax.ignorableWhitespace = noText;
    sax.cdataBlock = noText;
    sax.warning = noMessage;
    sax.error = noMessage;
    sax.fatalError = noMessage;
    return sax;
}

void setCounters(benchmark::State &state, const std::string &text, size_t held) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["mem_per_byte"] = static_cast<double>(held) / static_cast<double>(text.size());
}

// Heap held by one tree while it lives.
template <typename Make, typename Free>
size_t heldBy(Make make, Free release) {
    size_t before = bench::heapInUse();
    auto t = make();
    size_t held = bench::heapInUse() - before;
    release(t);
    return held;
}

void BM_TreeFromText(benchmark::State &state) {
    const std::string &text = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kestro_elem *root = kestro_elem_from_xml(text.c_str());
        if (!root) state.SkipWithError("no tree");
        kestro_elem_free(root);
    }
    setCounters(state, text, heldBy([&] { return kestro_elem_from_xml(text.c_str()); }, kestro_elem_free));
}

void BM_TreeFromReader(benchmark::State &state) {
    const std::string &text = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kestro_elem *root = treeFromReader(text);
        if (!root) state.SkipWithError("no tree");
        kestro_elem_free(root);
    }
    setCounters(state, text, heldBy([&] { return treeFromReader(text); }, kestro_elem_free));
}

void BM_Libxml2EmptySax(benchmark::State &state) {
    const std::string &text = listing(static_cast<int>(state.range(0)));
    xmlSAXHandler sax = emptyHandler();
    for (auto _ : state) pushParse(text, &sax);
    setCounters(state, text, 0);
}

void BM_Libxml2Dom(benchmark::State &state) {
    const std::string &text = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) xmlFreeDoc(pushParse(text, nullptr));
    setCounters(state, text, heldBy([&] { return pushParse(text, nullptr); }, xmlFreeDoc));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_TreeFromText)->Apply(sizes);
BENCHMARK(BM_TreeFromReader)->Apply(sizes);
BENCHMARK(BM_Libxml2EmptySax)->Apply(sizes);
BENCHMARK(BM_Libxml2Dom)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) {
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Made before the clock starts, so that no benchmark pays for the models.
    for (int n : {1000, 10000, 100000}) listing(n);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
