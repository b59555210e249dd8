// The reply chain's cost per 8-byte block, three ways:
//   Ours     RunReplyChain: the block's key set per block, the two fixed keys once per call.
//   OpenSSL  the chain as written, through OpenSSL: three key settings and three encryptions
//            per block.
//   Floor    three of our encryptions per block with every schedule set beforehand: what the
//            chain would cost if setting keys were free.
//
// Run without arguments for Google Benchmark's report (the per_block counter is the time per
// 8-byte block), or with --summary for one table of all three, measured interleaved, with the
// ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "des/reply_chain.h"
#include "support/openssl_des.h"

namespace {

constexpr std::size_t kReplySizes[] = {8, 1024, 64 * 1024};

// One chain's inputs, random from a fixed seed, and the floor's schedules set from them.
struct ChainCase {
    explicit ChainCase(std::size_t bytes) : reply(bytes), schedules(bytes / 8) {
        std::mt19937_64 random(0x62656e6368000000 + bytes);
        for (std::uint8_t& b : reply) b = static_cast<std::uint8_t>(random());
        for (std::uint8_t* block : {providerKey, challenge, state}) {
            for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(random());
        }
        for (std::size_t i = 0; i < blocks(); ++i) klv::DesSetKey(schedules[i], &reply[8 * i]);
        klv::DesSetKey(providerSchedule, providerKey);
        klv::DesSetKey(challengeSchedule, challenge);
    }

    std::size_t blocks() const { return reply.size() / 8; }

    std::vector<std::uint8_t> reply;
    std::uint8_t providerKey[8];
    std::uint8_t challenge[8];
    std::uint8_t state[8];
    std::vector<klv::DesKeySchedule> schedules;
    klv::DesKeySchedule providerSchedule;
    klv::DesKeySchedule challengeSchedule;
};

void RunOurs(ChainCase& c) {
    klv::RunReplyChain(c.reply.data(), c.blocks(), c.providerKey, c.challenge, c.state);
}

void RunOpenssl(ChainCase& c) {
    klv::testing::OpensslReplyChain(c.reply.data(), c.blocks(), c.providerKey, c.challenge,
                                    c.state);
}

void RunFloor(ChainCase& c) {
    const klv::DesTables& tables = klv::DesInit();
    for (std::size_t i = 0; i < c.blocks(); ++i) {
        klv::DesEncryptBlock(tables, c.schedules[i], c.state);
        klv::DesEncryptBlock(tables, c.providerSchedule, c.state);
        klv::DesEncryptBlock(tables, c.challengeSchedule, c.state);
    }
}

// ---------------------------------------------------------------------------------------------
// Google Benchmark.

template <void (*Run)(ChainCase&)>
void BM_Chain(benchmark::State& st) {
    ChainCase c(static_cast<std::size_t>(st.range(0)));
    klv::DesInit();
    for (auto _ : st) {
        Run(c);
        benchmark::DoNotOptimize(c.state);
        benchmark::ClobberMemory();
    }
    st.counters["per_block"] = benchmark::Counter(
        static_cast<double>(c.blocks()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

void ReplySizes(benchmark::internal::Benchmark* b) {
    for (std::size_t bytes : kReplySizes) b->Arg(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_Chain<RunOurs>)->Name("Ours")->Apply(ReplySizes);
BENCHMARK(BM_Chain<RunOpenssl>)->Name("OpenSSL")->Apply(ReplySizes);
BENCHMARK(BM_Chain<RunFloor>)->Name("Floor")->Apply(ReplySizes);

// ---------------------------------------------------------------------------------------------
// --summary: the three ways interleaved, so that they share the machine's state, each the
// median of several repetitions.

double NanosecondsPerBlock(void (*run)(ChainCase&), ChainCase& c, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        run(c);
        benchmark::DoNotOptimize(c.state);
    }
    const auto stop = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    return ns / (static_cast<double>(calls) * static_cast<double>(c.blocks()));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Summary() {
    constexpr int kRepetitions = 21;
    constexpr std::size_t kBlocksPerSample = 16384;  // a few milliseconds per sample and way

    std::printf("Reply chain, ns per 8-byte block (median of %d interleaved samples)\n\n",
                kRepetitions);
    std::printf("%-8s %10s %10s %10s %14s %12s\n", "reply", "ours", "OpenSSL", "floor",
                "ours/OpenSSL", "ours/floor");
    klv::DesInit();
    for (std::size_t bytes : kReplySizes) {
        ChainCase c(bytes);
        const int calls = static_cast<int>(std::max<std::size_t>(1, kBlocksPerSample / c.blocks()));
        std::vector<double> ours;
        std::vector<double> openssl;
        std::vector<double> floor;
        RunOurs(c);  // warm the tables and caches
        RunOpenssl(c);
        RunFloor(c);
        for (int r = 0; r < kRepetitions; ++r) {
            ours.push_back(NanosecondsPerBlock(RunOurs, c, calls));
            openssl.push_back(NanosecondsPerBlock(RunOpenssl, c, calls));
            floor.push_back(NanosecondsPerBlock(RunFloor, c, calls));
        }
        const double o = Median(ours);
        const double s = Median(openssl);
        const double f = Median(floor);
        char size[32];
        if (bytes < 1024) {
            std::snprintf(size, sizeof size, "%zu B", bytes);
        } else {
            std::snprintf(size, sizeof size, "%zu KiB", bytes / 1024);
        }
        std::printf("%-8s %10.1f %10.1f %10.1f %14.2f %12.2f\n", size, o, s, f, o / s, o / f);
    }

    // What RunReplyChain keeps on its stack besides a few scalars: the schedules of the provider
    // key, the challenge and the current reply block. The 8-byte state block is the caller's.
    const std::size_t schedules = 3 * sizeof(klv::DesKeySchedule);
    std::printf(
        "\nRunReplyChain working state: 3 x DesKeySchedule = %zu bytes on its stack, plus the "
        "caller's %zu-byte state block; shared read-only tables: DesTables = %zu bytes\n",
        schedules, std::size_t{8}, sizeof(klv::DesTables));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--summary") return Summary();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
