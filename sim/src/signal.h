#pragma once

#include <cstdint>
#include <string>

namespace klpxi_sim {

// The value of one channel as a pure function of the absolute scan index n
// (0 is the first scan after the acquisition start); t = n / rate.
class Signal {
public:
    // Panel: a counter whose value the connector panel gives (Panel::counter).
    enum class Kind { Constant, Sine, Ramp, Square, CounterRamp, Pattern, Panel };

    static Signal constant(double value);
    static Signal sine(double amplitude, double offset, double period, double phaseDeg);
    static Signal ramp(double start, double stop, double period);
    static Signal square(double amplitude, double offset, double period, double duty,
                         double phaseDeg);
    static Signal counterRamp(int64_t start, int64_t step);
    static Signal pattern(std::string bits, uint64_t hold);
    static Signal panel();

    Kind kind() const { return m_kind; }

    // Where a periodic signal stands at each scan, in whole units of
    // 1 / unitsPerScan scan, so that no scan's place in the period depends on
    // rounding: the period, the phase shift and the high part of a square
    // wave are whole numbers of units.
    struct Timing {
        uint64_t unitsPerScan = 1;
        uint64_t period = 1;
        uint64_t shift = 0;
        uint64_t high = 0;
    };
    // The timing at a rate in scans per second.
    Timing timing(double rate) const;

    // Analog value in physical units of scan n, with the timing of the rate.
    double analog(uint64_t n, const Timing& timing) const;
    // Counter word, modulo 2^32.
    uint32_t counter(uint64_t n) const;
    // Digital level.
    bool bit(uint64_t n) const;

private:
    Kind m_kind = Kind::Constant;
    double m_value = 0.0;
    double m_amplitude = 0.0;
    double m_offset = 0.0;
    double m_period = 1.0;
    double m_phaseDeg = 0.0;
    double m_start = 0.0;
    double m_stop = 0.0;
    double m_duty = 0.5;
    int64_t m_counterStart = 0;
    int64_t m_counterStep = 0;
    std::string m_pattern = "0";
    uint64_t m_hold = 1;
};

} // namespace klpxi_sim
