// In-process benchmarks of pathhunt's inode set (Google Benchmark):
//   BM_AddAndSeal  adding N numbers (about 44% distinct, ten digits at most,
//                  random order) and sealing the set: the sort and the
//                  dropping of repeats;
//   BM_LoadFile    the same numbers read from a file, one per line, through
//                  getinodes: parsing, sorting, dropping repeats;
//   BM_Lookup      testinode of random numbers against the sealed set.
// Items per second are numbers per second.
//
// Usage: pathhunt_load_bench [--benchmark_filter=...] [other Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inode_file.h"
#include "inode_set.h"

namespace {

// N numbers drawn from 0.51 N values spread over ten digits: about 0.44 N
// distinct, as in a file of numbers collected from several sources.
std::vector<uint64_t> Numbers(int64_t n) {
    std::vector<uint64_t> v(static_cast<size_t>(n));
    uint64_t s = 42;
    const uint64_t range = static_cast<uint64_t>(n) * 51 / 100 + 1;
    for (auto &x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x = (s >> 20) % range * 997 + 13;
    }
    return v;
}

void BM_AddAndSeal(benchmark::State &state) {
    const std::vector<uint64_t> numbers = Numbers(state.range(0));
    for (auto _ : state) {
        ResetInodes();
        for (uint64_t x : numbers) addInum(x);
        SealInodes();
        benchmark::DoNotOptimize(numInodes);
    }
    state.counters["distinct"] = static_cast<double>(numInodes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddAndSeal)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State &state) {
    char path[] = "/tmp/pathhunt-load-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("mkstemp failed");
        return;
    }
    FILE *f = fdopen(fd, "w");
    for (uint64_t x : Numbers(state.range(0)))
        fprintf(f, "%llu\n", static_cast<unsigned long long>(x));
    fclose(f);
    for (auto _ : state) {
        ResetInodes();
        getinodes(path);
        SealInodes();
        benchmark::DoNotOptimize(numInodes);
    }
    unlink(path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFile)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State &state) {
    ResetInodes();
    for (uint64_t x : Numbers(state.range(0))) addInum(x);
    SealInodes();
    uint64_t s = 7;
    int64_t hits = 0;
    for (auto _ : state) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        hits += testinode((s >> 20) % (static_cast<uint64_t>(state.range(0)) * 51 / 100) * 997 +
                          13) >= 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(1000)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
