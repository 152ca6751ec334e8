#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace klpxi_sim {

// The plain INI text of a simulator configuration: "[section]" headers and
// "key = value" lines; lines starting with '#' or ';' are comments. A key
// may repeat within a section (every occurrence is kept, in order).
class IniFile {
public:
    struct Entry {
        std::string key;
        std::string value;
        int line;
    };
    struct Section {
        std::string name;
        int line;
        std::vector<Entry> entries;
    };

    // Throws ConfigError with the line number on text it cannot read.
    static IniFile parse(const std::string& text);

    const std::vector<Section>& sections() const { return m_sections; }

private:
    std::vector<Section> m_sections;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace klpxi_sim
