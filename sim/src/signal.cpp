#include "signal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace klpxi_sim {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Units per scan are 360 · 10^k: whole degrees of phase and decimal periods,
// rates and duties then come out as whole numbers of units.
constexpr int kMaxDecimals = 6;

// Whether x is a whole number but for the rounding of the decimal numbers
// it was computed from.
bool isWhole(double x)
{
    return std::fabs(x - std::round(x)) <= std::max(1e-9, std::fabs(x) * 1e-13);
}

// A period longer than this many units is taken as this long; the product
// of a position and the units per scan must stay within 128 bits.
constexpr double kMaxPeriodUnits = 1e18;
} // namespace

Signal Signal::constant(double value)
{
    Signal s;
    s.m_kind = Kind::Constant;
    s.m_value = value;
    return s;
}

Signal Signal::sine(double amplitude, double offset, double period, double phaseDeg)
{
    Signal s;
    s.m_kind = Kind::Sine;
    s.m_amplitude = amplitude;
    s.m_offset = offset;
    s.m_period = period;
    s.m_phaseDeg = phaseDeg;
    return s;
}

Signal Signal::ramp(double start, double stop, double period)
{
    Signal s;
    s.m_kind = Kind::Ramp;
    s.m_start = start;
    s.m_stop = stop;
    s.m_period = period;
    return s;
}

Signal Signal::square(double amplitude, double offset, double period, double duty, double phaseDeg)
{
    Signal s;
    s.m_kind = Kind::Square;
    s.m_amplitude = amplitude;
    s.m_offset = offset;
    s.m_period = period;
    s.m_duty = duty;
    s.m_phaseDeg = phaseDeg;
    return s;
}

Signal Signal::counterRamp(int64_t start, int64_t step)
{
    Signal s;
    s.m_kind = Kind::CounterRamp;
    s.m_counterStart = start;
    s.m_counterStep = step;
    return s;
}

Signal Signal::panel()
{
    Signal s;
    s.m_kind = Kind::Panel;
    return s;
}

Signal Signal::pattern(std::string bits, uint64_t hold)
{
    Signal s;
    s.m_kind = Kind::Pattern;
    s.m_pattern = std::move(bits);
    s.m_hold = hold;
    return s;
}

Signal::Timing Signal::timing(double rate) const
{
    const double periodScans = m_period * rate;
    // The phase from 0 to below 360 degrees.
    double phaseDeg = std::fmod(m_phaseDeg, 360.0);
    if (phaseDeg < 0)
        phaseDeg += 360.0;
    double scale = 360.0;
    double period = 0;
    double shift = 0;
    double high = 0;
    for (int k = 0; k <= kMaxDecimals; ++k, scale *= 10) {
        period = std::min(periodScans * scale, kMaxPeriodUnits);
        shift = phaseDeg / 360.0 * period;
        high = m_duty * period;
        // Beyond 10^-6 scan the units are rounded: still the same in every run.
        if ((isWhole(period) && isWhole(shift) && (m_kind != Kind::Square || isWhole(high))) ||
            k == kMaxDecimals)
            break;
    }
    Timing t;
    t.unitsPerScan = static_cast<uint64_t>(scale);
    t.period = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(period)));
    t.shift = static_cast<uint64_t>(std::llround(shift)) % t.period;
    // The scans whose place in the period lies below Duty · period: up to
    // the next whole unit when the product is not whole.
    t.high = std::min<uint64_t>(t.period, static_cast<uint64_t>(isWhole(high) ? std::llround(high)
                                                                              : std::ceil(high)));
    return t;
}

double Signal::analog(uint64_t n, const Timing& timing) const
{
    const uint64_t within = n % timing.period;
    // 64 bits hold the product for all but the longest periods.
    const uint64_t place =
        within <= (UINT64_MAX - timing.shift) / timing.unitsPerScan
            ? (within * timing.unitsPerScan + timing.shift) % timing.period
            : static_cast<uint64_t>(
                  (static_cast<unsigned __int128>(within) * timing.unitsPerScan + timing.shift) %
                  timing.period);
    const double x = static_cast<double>(place) / static_cast<double>(timing.period);
    switch (m_kind) {
    case Kind::Sine:
        return m_offset + m_amplitude * std::sin(kTwoPi * x);
    case Kind::Ramp:
        return m_start + (m_stop - m_start) * x;
    case Kind::Square:
        return place < timing.high ? m_offset + m_amplitude : m_offset - m_amplitude;
    case Kind::Constant:
    case Kind::CounterRamp:
    case Kind::Pattern:
    case Kind::Panel:
        break;
    }
    return m_value;
}

uint32_t Signal::counter(uint64_t n) const
{
    if (m_kind == Kind::CounterRamp)
        // Unsigned arithmetic wraps modulo 2^64, which keeps the low 32 bits
        // right for negative starts and steps too.
        return static_cast<uint32_t>(static_cast<uint64_t>(m_counterStart) +
                                     static_cast<uint64_t>(m_counterStep) * n);
    return static_cast<uint32_t>(static_cast<int64_t>(std::llround(m_value)));
}

bool Signal::bit(uint64_t n) const
{
    if (m_kind != Kind::Pattern)
        return m_value != 0.0;
    return m_pattern[(n / m_hold) % m_pattern.size()] == '1';
}

} // namespace klpxi_sim
