#include "config/LiberarMemoria.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "config/FrontEnd.h"
#include "support/RecordingFrontEnd.h"

namespace pdv {
namespace {

// Bytes of this process resident in memory.
long Residente() {
    std::ifstream statm("/proc/self/statm");
    long total = 0, residentes = 0;
    statm >> total >> residentes;
    return residentes * sysconf(_SC_PAGESIZE);
}

// What a run frees stays with the allocator when the heap cannot shrink from its top; the trim
// is what hands those pages back, and whether it could is nothing to tell anyone.
TEST(LiberarMemoria, GivesTheFreedHeapBackToTheSystemAndReportsNothing) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the trim is glibc's";
#endif
    constexpr std::size_t kBloco = 4096, kBlocos = 16384;  // 64 MiB in blocks below mmap's size
    std::vector<char*> blocos;
    blocos.reserve(kBlocos);
    for (std::size_t i = 0; i < kBlocos; ++i) {
        blocos.push_back(static_cast<char*>(std::malloc(kBloco)));
        ASSERT_NE(blocos.back(), nullptr);
        std::memset(blocos.back(), 1, kBloco);
    }
    // The last block stays: it holds the heap's top, so free() alone gives nothing back.
    for (std::size_t i = 0; i + 1 < kBlocos; ++i) std::free(blocos[i]);
    const long antes = Residente();

    pgtest::RecordingFrontEnd fe;
    setFrontEnd(&fe);
    LiberarMemoria();
    setFrontEnd(nullptr);
    const long depois = Residente();
    std::free(blocos.back());

    EXPECT_GT(antes - depois, 32L * 1024 * 1024) << "before " << antes << ", after " << depois;
    EXPECT_TRUE(fe.alerts.empty());
    EXPECT_TRUE(fe.errors.empty());
    EXPECT_TRUE(fe.messages.empty());
}

}  // namespace
}  // namespace pdv
