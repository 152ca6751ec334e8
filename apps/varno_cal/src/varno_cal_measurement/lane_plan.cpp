#include "lane_plan.h"

#include "lane_kernels.h"
#include "shared_work.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace varno_cal {

namespace {

using namespace lane_kernels;

// Scans of one tile: every chunk of groups runs over the tile while its
// bytes are still in the first-level cache.
constexpr std::size_t kTileScans = 256;

// The portable kernel: eight lanes per group in plain loops, which the
// compiler vectorises as far as the base instruction set allows.
// The chunk's running values live in this frame for the run: stored
// through the states' pointers scan by scan they could not stay in
// registers (the block's bytes may alias them), and two cores working on
// neighbouring states would pass their cache lines back and forth.
struct LocalStates {
    LocalStates(State* const* states, std::size_t count) : states(states), count(count)
    {
        for (std::size_t j = 0; j < count; ++j) {
            local[j] = *states[j];
        }
    }
    ~LocalStates()
    {
        for (std::size_t j = 0; j < count; ++j) {
            *states[j] = local[j];
        }
    }
    LocalStates(const LocalStates&) = delete;
    LocalStates& operator=(const LocalStates&) = delete;

    State* const* const states;
    const std::size_t count;
    State local[kChunkAnalog + kChunkBits];
};

template <bool correlate>
void runBase(const LanePlan::Group* const* groups, State* const* states, std::size_t groupCount,
             const char* base, int stride, std::size_t n, double count, const double* cor,
             const double* der)
{
    LocalStates running(states, groupCount);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        count += 1.0;
        for (std::size_t j = 0; j < groupCount; ++j) {
            const LanePlan::Group& g = *groups[j];
            State& s = running.local[j];
            double x[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                x[l] = decodeLane(g, l, scan);
            }
            if (correlate) {
                for (int l = 0; l < kLanes; ++l) {
                    s.sum[l] = s.sum[l] + x[l] * cor[k];
                    s.mean[l] = s.mean[l] + der[k] * x[l];
                }
                continue;
            }
            for (int l = 0; l < kLanes; ++l) {
                s.min[l] = x[l] < s.min[l] ? x[l] : s.min[l];
                s.max[l] = x[l] > s.max[l] ? x[l] : s.max[l];
                s.sum[l] = s.sum[l] + x[l];
                const double d = x[l] - s.mean[l];
                s.mean[l] = s.mean[l] + d / count;
                s.m2[l] = s.m2[l] + (x[l] - s.mean[l]) * d;
            }
        }
    }
}

// The phase sums of a pass that rebuilds the reference vectors: the
// gradient's term of scan i waits for scan i + 1, which completes
// derived[i]; `min` keeps the samples of the previous scan.
void runBaseDeferred(const LanePlan::Group* const* groups, State* const* states,
                     std::size_t groupCount, const char* base, int stride, std::size_t n,
                     std::size_t first, const Pass& pass)
{
    const LanePlan::Group* const* refGroup =
        pass.ref != nullptr ? std::find(groups, groups + groupCount, pass.ref->group)
                            : groups + groupCount;
    LocalStates running(states, groupCount);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        const std::size_t i = first + k;
        double cor = 0.0;
        double der = 0.0;
        if (refGroup != groups + groupCount) {
            referenceEntries(pass, i, decodeLane(**refGroup, pass.ref->lane, scan), cor, der);
        } else {
            cor = pass.cor[i];
            der = i >= 1 ? pass.der[i - 1] : 0.0;
        }
        for (std::size_t j = 0; j < groupCount; ++j) {
            const LanePlan::Group& g = *groups[j];
            State& s = running.local[j];
            for (int l = 0; l < kLanes; ++l) {
                const double x = decodeLane(g, l, scan);
                s.sum[l] = s.sum[l] + x * cor;
                if (i >= 1) {
                    s.mean[l] = s.mean[l] + der * s.min[l];
                }
                s.min[l] = x;
            }
        }
    }
}

bool cpuHas(LaneKernel kernel)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (kernel) {
    case LaneKernel::Base:
        return true;
    case LaneKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case LaneKernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return kernel == LaneKernel::Base;
#endif
}

std::atomic<LaneKernel>& chosenKernel()
{
    static std::atomic<LaneKernel> kernel{supportedLaneKernels().back()};
    return kernel;
}

// Groups run together: up to kChunkAnalog analog groups, then up to
// kChunkBits bit groups.
struct Chunk {
    const LanePlan::Group* groups[kChunkAnalog + kChunkBits];
    State* states[kChunkAnalog + kChunkBits];
    std::size_t analog = 0;
    std::size_t bits = 0;
};

// `apart`: analog and bit groups in chunks of their own, so that a block
// whose groups all fit one chunk still gives two cores work; `single`: one
// group per chunk, so that two shares can hold equal numbers of groups.
std::vector<Chunk> makeChunks(const std::vector<LanePlan::Group>& groups,
                              std::vector<State>& states, bool apart, bool single = false)
{
    const std::size_t analogLimit = single ? 1 : kChunkAnalog;
    const std::size_t bitsLimit = single ? 1 : kChunkBits;
    std::vector<std::size_t> analog;
    std::vector<std::size_t> bits;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        (groups[j].analog ? analog : bits).push_back(j);
    }
    std::vector<Chunk> chunks;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < analog.size() || b < bits.size()) {
        Chunk chunk;
        for (; a < analog.size() && chunk.analog < analogLimit; ++a, ++chunk.analog) {
            chunk.groups[chunk.analog] = &groups[analog[a]];
            chunk.states[chunk.analog] = &states[analog[a]];
        }
        if (apart && chunk.analog > 0) {
            chunks.push_back(chunk);
            continue;
        }
        for (; b < bits.size() && chunk.bits < bitsLimit; ++b, ++chunk.bits) {
            chunk.groups[chunk.analog + chunk.bits] = &groups[bits[b]];
            chunk.states[chunk.analog + chunk.bits] = &states[bits[b]];
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

// The first chunk from which the rest holds about half of the groups.
const Chunk* halfOfTheGroups(const Chunk* begin, const Chunk* end)
{
    std::size_t total = 0;
    for (const Chunk* c = begin; c != end; ++c) {
        total += c->analog + c->bits;
    }
    std::size_t before = 0;
    const Chunk* c = begin;
    for (; c != end && 2 * (before + c->analog + c->bits) <= total + c->analog + c->bits; ++c) {
        before += c->analog + c->bits;
    }
    return c;
}

bool readsReference(const Chunk& chunk, const LanePlan::Group* referenceGroup)
{
    return std::find(chunk.groups, chunk.groups + chunk.analog, referenceGroup) !=
           chunk.groups + chunk.analog;
}

// The wide kernels' table for `kernel`, or null for the portable kernel.
const KernelTable* wideKernels(LaneKernel kernel)
{
#if defined(__x86_64__)
    if (kernel == LaneKernel::Avx512) {
        return &kAvx512Kernels;
    }
    if (kernel == LaneKernel::Avx2) {
        return &kAvx2Kernels;
    }
#endif
    (void)kernel;
    return nullptr;
}

template <bool correlate>
void runChunk(const KernelTable* wide, const Chunk& chunk, const char* base, int stride,
              std::size_t n, double done, const double* cor, const double* der, const Pass* pass,
              std::size_t first)
{
    if (pass != nullptr) {
        if (wide != nullptr) {
            wide->deferred[chunk.analog](chunk.groups, chunk.states, base, stride, n, first, *pass);
        } else {
            runBaseDeferred(chunk.groups, chunk.states, chunk.analog, base, stride, n, first,
                            *pass);
        }
        return;
    }
    if (wide != nullptr) {
        const WideRun run =
            correlate ? wide->correlate[chunk.analog] : wide->reduce[chunk.analog][chunk.bits];
        run(chunk.groups, chunk.states, base, stride, n, done, cor, der);
        return;
    }
    runBase<correlate>(chunk.groups, chunk.states, chunk.analog + chunk.bits, base, stride, n, done,
                       cor, der);
}

// Runs chunks of groups over the scans [from, to) of a block tile by tile;
// the last scans, whose words reach beyond the block, from a zero-padded
// copy.
template <bool correlate>
class BlockRun {
public:
    BlockRun(const std::vector<LanePlan::Group>& groups, const char* data, int scanSize,
             unsigned count, std::size_t from, std::size_t to, const double* cor = nullptr,
             const double* der = nullptr)
        : kernel(laneKernel()), wide(wideKernels(kernel)), data(data),
          stride(static_cast<std::size_t>(scanSize)), count(count), from(from), to(to), cor(cor),
          der(der)
    {
        for (const LanePlan::Group& g : groups) {
            for (int l = 0; l < kLanes; ++l) {
                extent = std::max(extent, static_cast<std::size_t>(g.word[l]) + 4);
            }
            if (g.contiguous) {
                extent = std::max(extent, static_cast<std::size_t>(g.word[0]) + 4 * kLanes);
            }
        }
        const std::size_t blockBytes = stride * count;
        if (blockBytes >= extent) {
            safe = std::min<std::size_t>(count, (blockBytes - extent) / stride + 1);
        }
    }

    LaneKernel kernelInUse() const { return kernel; }

    void run(const Chunk* begin, const Chunk* end, const Pass* pass = nullptr) const
    {
        RefState* const ref = pass != nullptr ? pass->ref : nullptr;
        // Every chunk over a tile while the tile's bytes are in the cache.
        // Each chunk that reads the reference lane itself starts the tile
        // from the samples before the tile, not from where the chunk before
        // it left the lane.
        const auto runTiles = [&](const char* base, std::size_t first, std::size_t n) {
            for (std::size_t t = 0; t < n; t += kTileScans) {
                const std::size_t tile = std::min(kTileScans, n - t);
                const std::size_t done = first + t;
                const RefState start = ref != nullptr ? *ref : RefState{};
                RefState after = start;
                for (const Chunk* chunk = begin; chunk != end; ++chunk) {
                    if (ref != nullptr) {
                        *ref = start;
                    }
                    runChunk<correlate>(wide, *chunk, base + t * stride, static_cast<int>(stride),
                                        tile, static_cast<double>(done),
                                        correlate && pass == nullptr ? cor + done : nullptr,
                                        correlate && pass == nullptr ? der + done : nullptr, pass,
                                        done);
                    if (ref != nullptr && readsReference(*chunk, ref->group)) {
                        after = *ref;
                    }
                }
                if (ref != nullptr) {
                    *ref = after;
                }
            }
        };
        if (from < std::min(to, safe)) {
            runTiles(data + from * stride, from, std::min(to, safe) - from);
        }
        const std::size_t tailFrom = std::max(from, safe);
        if (tailFrom < to) {
            const std::size_t tailBytes = (count - tailFrom) * stride;
            std::vector<char> tail(tailBytes + extent, 0);
            std::memcpy(tail.data(), data + tailFrom * stride, tailBytes);
            runTiles(tail.data(), tailFrom, to - tailFrom);
        }
    }

private:
    const LaneKernel kernel;
    const KernelTable* const wide;
    const char* const data;
    const std::size_t stride;
    const unsigned count;
    const std::size_t from;
    const std::size_t to;
    const double* const cor;
    const double* const der;
    std::size_t extent = 0;
    std::size_t safe = 0;
};

template <bool correlate>
void runBlock(const std::vector<LanePlan::Group>& groups, std::vector<State>& states,
              const char* data, int scanSize, unsigned count, std::size_t from, std::size_t to,
              const double* cor, const double* der, const Pass* pass = nullptr)
{
    const BlockRun<correlate> block(groups, data, scanSize, count, from, to, cor, der);
    // The first pass's chunks are independent (the correlating passes'
    // chunks read the reference vectors that the first one writes per
    // tile): a large block's go in two shares, one for a second core.
    if (!correlate && count >= kSharedPassScans) {
        // The portable kernel spends as long on a bit group as on an
        // analog one and gains nothing from running groups together: its
        // shares hold equal numbers of groups (bench/README.md).
        const std::vector<Chunk> apart =
            makeChunks(groups, states, true, block.kernelInUse() == LaneKernel::Base);
        const Chunk* const begin = apart.data();
        const Chunk* const end = begin + apart.size();
        const Chunk* const middle = halfOfTheGroups(begin, end);
        if (middle != begin && middle != end && shareWorkJoined(2, [&](std::size_t share) {
                share == 0 ? block.run(begin, middle) : block.run(middle, end);
            })) {
            return;
        }
    }
    std::vector<Chunk> chunks = makeChunks(groups, states, false);
    // The other chunks add each tile's terms against the vector entries
    // that the chunk reading the reference lane writes for that tile.
    if (pass != nullptr && pass->ref != nullptr) {
        const auto reference = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& chunk) {
            return readsReference(chunk, pass->ref->group);
        });
        if (reference != chunks.end()) {
            std::rotate(chunks.begin(), reference, reference + 1);
        }
    }
    block.run(chunks.data(), chunks.data() + chunks.size(), pass);
}

} // namespace

std::vector<LaneKernel> supportedLaneKernels()
{
    std::vector<LaneKernel> kernels;
    for (const LaneKernel kernel : {LaneKernel::Base, LaneKernel::Avx2, LaneKernel::Avx512}) {
        if (cpuHas(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

LaneKernel laneKernel()
{
    return chosenKernel().load();
}

bool setLaneKernel(LaneKernel kernel)
{
    if (!cpuHas(kernel)) {
        return false;
    }
    chosenKernel().store(kernel);
    return true;
}

const char* laneKernelName(LaneKernel kernel)
{
    switch (kernel) {
    case LaneKernel::Base:
        return "base";
    case LaneKernel::Avx2:
        return "avx2";
    case LaneKernel::Avx512:
        return "avx512";
    }
    return "";
}

void LanePlan::addLane(bool analog, uint32_t word, uint32_t mask, uint32_t shiftLeft,
                       uint32_t shiftRight, double scale, double offset)
{
    if (groups.empty() || groups.back().used == kLanes || groups.back().analog != analog) {
        groups.emplace_back();
        groups.back().analog = analog;
    }
    Group& g = groups.back();
    const int l = g.used++;
    g.word[l] = static_cast<int32_t>(word);
    g.mask[l] = mask;
    g.shiftLeft[l] = shiftLeft;
    g.shiftRight[l] = shiftRight;
    g.scale[l] = scale;
    g.offset[l] = offset;
    ++lanes;

    g.broadcast = true;
    g.contiguous = true;
    for (int i = 1; i < g.used; ++i) {
        g.broadcast = g.broadcast && g.word[i] == g.word[0];
        g.contiguous = g.contiguous && g.word[i] == g.word[0] + 4 * i;
    }
    // Lanes not in use repeat a used one (their results are dropped); the
    // words of a contiguous group go on, so that one load serves all lanes.
    for (int i = g.used; i < kLanes; ++i) {
        g.word[i] = g.contiguous && !g.broadcast ? g.word[0] + 4 * i : g.word[0];
        g.mask[i] = g.mask[0];
        g.shiftLeft[i] = g.shiftLeft[0];
        g.shiftRight[i] = g.shiftRight[0];
        g.scale[i] = g.scale[0];
        g.offset[i] = g.offset[0];
    }
    if (g.used == 1) {
        g.contiguous = false;
    }
}

void LanePlan::addAnalog(uint32_t byteOffset, int bits, double scale, double offset)
{
    // A value that lies inside one aligned word is read from that word, so
    // that neighbouring channels' words can be loaded together.
    const uint32_t inWord = byteOffset % 4;
    const auto width = static_cast<uint32_t>(bits);
    if (inWord * 8 + width <= 32) {
        addLane(true, byteOffset - inWord, 0xFFFFFFFFu, 32 - 8 * inWord - width, 32 - width, scale,
                offset);
    } else {
        addLane(true, byteOffset, 0xFFFFFFFFu, 32 - width, 32 - width, scale, offset);
    }
}

void LanePlan::addBits(uint32_t byteOffset, uint32_t wordMask, int bitCount)
{
    for (int b = 0; b < bitCount; ++b) {
        const uint32_t bit = static_cast<uint32_t>(b) % 32;
        // The bit moved to the sign and shifted back gives -1 or 0; times -1
        // plus 0 that is 1.0 or +0.0, the bit's value exactly.
        addLane(false, byteOffset, wordMask & (1u << bit), 31 - bit, 31, -1.0, 0.0);
    }
}

void LanePlan::reduce(const char* data, int scanSize, unsigned count, LaneResult* out) const
{
    if (groups.empty() || count == 0) {
        return;
    }
    std::vector<State> states(groups.size());
    for (std::size_t j = 0; j < groups.size(); ++j) {
        // Sample 0 is the bounds' start; comparing it with itself changes
        // neither. Words beyond a one-scan block read as 0.
        int extent = 0;
        for (int l = 0; l < kLanes; ++l) {
            extent = std::max(extent, groups[j].word[l] + 4);
        }
        const std::size_t have = static_cast<std::size_t>(scanSize) * count;
        const char* scan = data;
        std::vector<char> padded;
        if (have < static_cast<std::size_t>(extent)) {
            padded.assign(static_cast<std::size_t>(extent), 0);
            std::memcpy(padded.data(), data, have);
            scan = padded.data();
        }
        for (int l = 0; l < kLanes; ++l) {
            states[j].min[l] = states[j].max[l] = decodeLane(groups[j], l, scan);
            states[j].sum[l] = states[j].mean[l] = states[j].m2[l] = 0.0;
        }
    }
    runBlock<false>(groups, states, data, scanSize, count, 0, count, nullptr, nullptr);
    std::size_t lane = 0;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        for (int l = 0; l < groups[j].used; ++l, ++lane) {
            out[lane].min = states[j].min[l];
            out[lane].max = states[j].max[l];
            out[lane].sum = states[j].sum[l];
            out[lane].mean = states[j].mean[l];
            out[lane].m2 = states[j].m2[l];
        }
    }
}

void LanePlan::startSums()
{
    sumStates.assign(groups.size(), State{});
    refS1 = 0.0;
    refS2 = 0.0;
}

void LanePlan::correlate(const char* data, int scanSize, unsigned count, std::size_t from,
                         std::size_t to, const double* corrected, const double* derived)
{
    to = std::min<std::size_t>(to, count);
    if (groups.empty() || from >= to || sumStates.size() != groups.size()) {
        return;
    }
    runBlock<true>(groups, sumStates, data, scanSize, count, from, to, corrected, derived);
}

void LanePlan::correlateReference(const char* data, int scanSize, unsigned count, std::size_t from,
                                  std::size_t to, std::size_t referenceLane, double mean,
                                  double* corrected, double* derived)
{
    to = std::min<std::size_t>(to, count);
    if (groups.empty() || from >= to || sumStates.size() != groups.size() ||
        referenceLane >= lanes) {
        return;
    }
    // Groups fill eight lanes each, in the order the lanes were added.
    RefState ref{&groups[referenceLane / kLanes], static_cast<int>(referenceLane % kLanes), mean,
                 refS1, refS2};
    const Pass pass{corrected, derived, count, &ref};
    runBlock<true>(groups, sumStates, data, scanSize, count, from, to, nullptr, nullptr, &pass);
    refS1 = ref.s1;
    refS2 = ref.s2;
}

bool LanePlan::correlateReferenceShared(const char* data, int scanSize, unsigned count,
                                        std::size_t referenceLane, double mean, double* corrected,
                                        double* derived)
{
    if (count < kSharedPassScans || groups.size() < 2 || sumStates.size() != groups.size() ||
        referenceLane >= lanes) {
        return false;
    }
    const std::size_t refIndex = referenceLane / kLanes;
    const Group* const refGroup = &groups[refIndex];
    RefState own{refGroup, static_cast<int>(referenceLane % kLanes), mean, refS1, refS2};
    RefState other = own;
    const Pass storing{corrected, derived, count, &own, true};
    const Pass reading{corrected, derived, count, &other, false};
    Chunk reference;
    reference.groups[0] = refGroup;
    reference.states[0] = &sumStates[refIndex];
    reference.analog = 1;
    // Each other group beside the reference group, whose sums are dropped.
    std::vector<State> dropped(groups.size());
    std::vector<Chunk> others;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        if (j == refIndex) {
            continue;
        }
        Chunk chunk;
        chunk.groups[0] = refGroup;
        chunk.states[0] = &dropped[j];
        chunk.groups[1] = &groups[j];
        chunk.states[1] = &sumStates[j];
        chunk.analog = 2;
        others.push_back(chunk);
    }
    const BlockRun<true> block(groups, data, scanSize, count, 0, count);
    if (!shareWorkJoined(2, [&](std::size_t share) {
            share == 0 ? block.run(&reference, &reference + 1, &storing)
                       : block.run(others.data(), others.data() + others.size(), &reading);
        })) {
        return false;
    }
    refS1 = own.s1;
    refS2 = own.s2;
    return true;
}

void LanePlan::finishSums(double* derived, std::size_t count)
{
    if (count == 0 || sumStates.size() != groups.size()) {
        return;
    }
    // The last scan's gradient term, whose derived value is 0.
    derived[count - 1] = 0.0;
    for (State& state : sumStates) {
        for (int l = 0; l < kLanes; ++l) {
            state.mean[l] = state.mean[l] + derived[count - 1] * state.min[l];
        }
    }
}

void LanePlan::sums(LaneResult* out) const
{
    std::size_t lane = 0;
    for (std::size_t j = 0; j < groups.size() && j < sumStates.size(); ++j) {
        for (int l = 0; l < groups[j].used; ++l, ++lane) {
            out[lane].correlation = sumStates[j].sum[l];
            out[lane].gradient = sumStates[j].mean[l];
        }
    }
}

} // namespace varno_cal
