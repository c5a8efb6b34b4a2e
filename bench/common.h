// What the benchmark programs share: the models they serve (made once by the
// simulator's generators and kept in the data folder), the envelope a client
// sends, and the heap in use, for memory per input byte.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// A model file of the given family ("seven" or "cluster") with that many
// volumes, generated on first use into $WBEMULDARI_BENCH_DATA (default
// build/bench-data beside the binaries). Aborts when the generator fails.
std::string modelFile(const char *family, int volumes);
// The same with the generator's other arguments given, kept under a name of
// its own (tag) so that models of the same size but other contents never mix.
std::string modelFile(const char *family, int volumes, const std::string &args, const std::string &tag);

// The request envelope of one API element given as text, as a client sends it.
std::string envelope(const std::string &api);

// Bytes of the heap in use now (malloc's own count).
std::size_t heapInUse();

}  // namespace bench
