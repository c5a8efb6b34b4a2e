// Paging: the library walking volume-get-iter through every volume of a
// cluster-mode simulator, 1000 records a page, at 5k, 20k and 50k volumes,
// beside the simulator's own time to answer one page at each size. The walk's
// time per record stays flat only when both sides cost the same per page
// whatever the size of the collection.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "common.h"
#include "vrexsim/server.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/invoke.h"

namespace {

constexpr int kPage = 1000;

vrexsim::Server &sim(int volumes) {
    static std::map<int, std::unique_ptr<vrexsim::Server>> servers;
    auto &s = servers[volumes];
    if (!s) {
        vrexsim::ServerOptions o;
        o.modelFile = bench::modelFile("cluster", volumes);
        o.user = "root";
        o.password = "bench-secret";
        s = std::make_unique<vrexsim::Server>(std::move(o));
        s->start();
    }
    return *s;
}

// Records of one whole walk; -1 when a page failed.
long walk(ServerInfo *server) {
    ULDARStatus st = {1, nullptr};
    Element *req = createElement("volume-get-iter");
    CModeVREXIter *it = newCModeVREXIter(server, req, kPage, &st);
    long n = 0;
    for (Element *rec; it && (rec = getNextCModeVREXIter(it, &st));) {
        if (checkResultStatus(it->reply) != 1) {
            n = -1;
            break;
        }
        ++n;
    }
    freeCModeVREXIter(it);
    freeElement(req);
    if (st.ok != 1) n = -1;
    clearULDARStatus(&st);
    return n;
}

void BM_PagingWalk(benchmark::State &state) {
    const int volumes = static_cast<int>(state.range(0));
    vrexsim::Server &s = sim(volumes);
    ServerInfo *server = _createServerInfo("127.0.0.1", "root", "bench-secret", 0, 0, s.httpPort(), __FILE__, __LINE__);
    long records = 0;
    for (auto _ : state) {
        records = walk(server);
        // The generated models hold a root volume besides those asked for.
        if (records < volumes) state.SkipWithError("the walk did not see every volume");
    }
    destroyServerInfo(server);
    state.counters["records"] = static_cast<double>(records);
}

// The simulator alone answering one page from the middle of the collection,
// without a transport.
void BM_SimPage(benchmark::State &state) {
    const int volumes = static_cast<int>(state.range(0));
    vrexsim::Server &s = sim(volumes);
    auto request = [&](const std::string &tag) {
        std::string api = "<volume-get-iter><max-records>" + std::to_string(kPage) + "</max-records>";
        if (!tag.empty()) api += "<tag>" + tag + "</tag>";
        return bench::envelope(api + "</volume-get-iter>");
    };
    // The tag of a page half-way through.
    std::string tag;
    for (int page = 0; page < volumes / kPage / 2; ++page) {
        std::string body = s.process(request(tag));
        size_t at = body.find("<next-tag>"), end = body.find("</next-tag>");
        if (at == std::string::npos || end == std::string::npos) {
            state.SkipWithError("no next-tag");
            return;
        }
        tag = body.substr(at + 10, end - at - 10);
    }
    const std::string body = request(tag);
    for (auto _ : state) benchmark::DoNotOptimize(s.process(body));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PagingWalk)->Apply(sizes);
BENCHMARK(BM_SimPage)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) {
    char msg[256] = "";
    if (startULDARI(msg, sizeof msg) != 1) {
        fprintf(stderr, "%s\n", msg);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Models are made and loaded before the clock starts.
    for (int n : {5000, 20000, 50000}) sim(n);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
