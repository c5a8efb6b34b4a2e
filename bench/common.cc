// Models, envelopes and heap figures for the benchmark programs.
#include "common.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench {

std::string modelFile(const char *family, int volumes) {
    // Only what the reply benchmarks read: volumes, with few other objects, so
    // that large models stay quick to make and to load.
    std::string args = std::string(family) == "seven"
                           ? " --luns 0 --snapshots 0 --shares 0 --igroups 0"
                           : " --luns 1 --snapshots 0 --igroups 1 --no-perf";
    // The tag carries only family and count: "cluster" with 5000 volumes is kept as
    // cluster-5000.json, so a change to args above does not replace a file already made.
    return modelFile(family, volumes, args, std::string(family) + "-" + std::to_string(volumes));
}

std::string modelFile(const char *family, int volumes, const std::string &args, const std::string &tag) {
    const char *env = std::getenv("WBEMULDARI_BENCH_DATA");
    std::string dir = env && *env ? env : WBEMULDARI_BENCH_DATA_DEFAULT;
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + tag + ".json";
    // A file is reused on its name alone, without a look at its contents or args.
    if (std::filesystem::exists(path)) return path;
    std::string tool = std::string(WBEMULDARI_SOURCE_DIR) + "/sim/tools/gen-" + family + ".py";
    // The generator writes beside the final name and the rename follows only on success, so a run
    // that breaks off leaves no partial model for the check above to accept.
    std::string tmp = path + ".tmp";
    // args follows the volume count directly, so it must begin with a space.
    std::string cmd = "python3 '" + tool + "' --volumes " + std::to_string(volumes) + args + " > '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the model: %s\n", cmd.c_str());
        std::abort();
    }
    return path;
}

std::string envelope(const std::string &api) {
    // api goes in unescaped and must already be well-formed XML.
    return "<?xml version='1.0' encoding='utf-8' ?>\n<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
           "<kestro xmlns=\"http://wbemuldari.invalid/vrex/1.3\" version=\"1.3\">" + api + "</kestro>";
}

std::size_t heapInUse() {
    struct mallinfo2 mi = mallinfo2();
    // uordblks leaves out blocks that malloc maps separately, as it does for large ones; hblkhd
    // adds them.
    return mi.uordblks + mi.hblkhd;
}

}  // namespace bench
