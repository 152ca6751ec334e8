#include "signal.h"

#include <cmath>
#include <utility>

namespace klpxi_sim {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;

double frac(double x) { return x - std::floor(x); }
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

Signal Signal::square(double amplitude, double offset, double period, double duty,
                      double phaseDeg)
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

double Signal::analog(uint64_t n, double rate) const
{
    const double t = static_cast<double>(n) / rate;
    switch (m_kind) {
    case Kind::Sine:
        return m_offset + m_amplitude * std::sin(kTwoPi * (t / m_period + m_phaseDeg / 360.0));
    case Kind::Ramp:
        return m_start + (m_stop - m_start) * frac(t / m_period);
    case Kind::Square:
        return frac(t / m_period + m_phaseDeg / 360.0) < m_duty ? m_offset + m_amplitude
                                                                : m_offset - m_amplitude;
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
