#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace varno_test {

// The simulator's configuration for the station walk: the default boards,
// board 1 with more channels of known signal, so that a value of the other
// board, or one made with another scale, cannot pass for the right one.
std::string walkBoardsConfig(const std::string& defaultConfig);

// Judges a station's replies against what the walk's boards can give. It
// follows the lines the station sends: the scales and offsets written to
// the driver, the updates, starts and reloads that put them in force, the
// board chosen for measuring. A valid result of a channel whose signal the
// simulator makes known (a constant, a square wave's two levels, a
// counter's constant reading) must be what that signal gives with a scale
// and offset in force; after a stop, no board may go on acquiring.
class StationOracle {
public:
    StationOracle();

    // Takes the next line and its reply: an empty text when the reply can
    // be right, else why it cannot.
    std::string judge(const std::string& line, const std::string& reply);

private:
    // A scale and offset as the program reads them from the driver's
    // texts: NaN when a text is no finite number.
    struct Calibration {
        double scale;
        double offset;
        bool operator==(const Calibration& other) const;
    };
    using Calibrations = std::map<std::string, Calibration>;
    // What results may have been measured with: a board and its scales.
    struct Source {
        int board;
        Calibrations scales;
        bool operator==(const Source& other) const;
    };

    std::string judgeResult(const std::string& target, const std::string& key,
                            const std::string& value) const;
    std::string judgeAcquiring(int board, const std::string& value) const;
    // Only a block measured with the scales the driver now holds counts.
    void settle(const std::string& why);
    // Blocks measured with those scales count as well as the earlier ones.
    void loosen();
    void addMeasuredBoards();
    static std::map<int, Calibrations> configuredScales();
    void forgetDelivery();

    std::map<int, Calibrations> m_driver;
    std::vector<Source> m_sources;
    // The boards a start measures: one, or either after an internal test.
    std::set<int> m_measured = {0};
    std::string m_settledBy = "the program's start";
    // A measurement started and a result read as valid since.
    bool m_started = false;
    bool m_delivering = false;
    // Why no board may acquire, empty when one may.
    std::string m_idleSince;
};

} // namespace varno_test
