#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klpxi_sim {

// One driver call as the fault table sees it.
struct Call {
    const char* entry = "";
    std::optional<uint32_t> board;
    std::optional<uint32_t> id;
    std::optional<std::string> target;
    std::optional<std::string> item;
};

// Faults injected from the configuration or at run time, in the order
// given. Rule syntax (keys in any letter case, numbers decimal or 0x hex):
//
//   status entry=<entry point> [board=<n>] [id=<n>] [target=<t>] [item=<i>]
//          code=<status> [count=<k>] [skip=<m>]
//   malformed [target=<t>] [item=<i>] [reply=<text>] [count=<k>] [skip=<m>]
//   delay entry=<numeric entry point> [board=<n>] [id=<n>] ms=<milliseconds>
//         [count=<k>] [skip=<m>]
//   overflow board=<n>
//   boardcount value=<n>
//   clear
class Faults {
public:
    enum class Kind { Status, Malformed, Delay, Overflow, BoardCount, Clear };

    struct Fault {
        Kind kind = Kind::Status;
        std::string entry;
        std::optional<uint32_t> board;
        std::optional<uint32_t> id;
        std::optional<std::string> target;
        std::optional<std::string> item;
        int32_t code = 0;
        int32_t value = 0;
        // Delay: how long a matching call waits before it runs.
        uint32_t ms = 0;
        // Malformed: the text answered instead of the first half, its
        // "%hh" escapes read.
        std::optional<std::string> reply;
        // Calls still to be hit; -1 for no limit.
        int64_t count = -1;
        // Matching calls to let through first.
        int64_t skip = 0;
        bool fromConfig = false;
        uint64_t serial = 0;
    };

    // The first matching fault of a kind, as found before the call runs.
    struct Decision {
        // Serial number of the fault; 0 when none matched.
        uint64_t serial = 0;
        bool active = false;
        int32_t code = 0;
        uint32_t ms = 0;
        std::optional<std::string> reply;

        bool found() const { return serial != 0; }
        // A malformed read's answer in place of `text`.
        std::string malformed(const std::string& text) const
        {
            return reply ? *reply : text.substr(0, text.size() / 2);
        }
    };

    // Empty optional and an error text when the rule cannot be read.
    static std::optional<Fault> parse(const std::string& rule, std::string& error);

    // Keeps Status, Malformed and Delay faults; other kinds are acted on by the
    // driver at once and not kept.
    void add(Fault fault);
    void clear();
    void removeConfigFaults();
    // The canonical rules, in the order they are checked.
    std::vector<std::string> list() const;

    Decision checkStatus(const Call& call) const;
    Decision checkMalformed(const Call& call) const;
    Decision checkDelay(const Call& call) const;
    // Counts one call against the decided fault: a skipped call while
    // skipping, else one hit; a fault whose hits are used up goes away.
    void commit(const Decision& decision);

private:
    static bool matches(const Fault& f, const Call& call);
    Decision check(Kind kind, const Call& call) const;

    std::vector<Fault> m_faults;
    uint64_t m_nextSerial = 1;
};

} // namespace klpxi_sim
