/*
 * Reads configuration text line by line into sections and their entries, stopping with an
 * exception at the first line it cannot use.
 */
#include "ini_file.h"

#include "text.h"

namespace klpxi_sim {

IniFile IniFile::parse(const std::string& text)
{
    IniFile ini;
    int lineNo = 0;
    for (const std::string& raw : text::split(text, '\n')) {
        // Blank and comment lines count too, so the numbers match the text.
        ++lineNo;
        const std::string line = text::trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (line[0] == '[') {
            // A lone "[" fails here, which keeps the size minus 2 below from wrapping around.
            if (line.back() != ']')
                throw ConfigError(where + "section header without ']'");
            const std::string name = text::trim(line.substr(1, line.size() - 2));
            if (name.empty())
                throw ConfigError(where + "empty section name");
            // Letter case is ignored, so [A] and [a] clash.
            for (const Section& s : ini.m_sections)
                if (text::iequals(s.name, name))
                    throw ConfigError(where + "section [" + name + "] repeats line " +
                                      std::to_string(s.line));
            ini.m_sections.push_back({name, lineNo, {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw ConfigError(where + "expected 'key = value' or '[section]'");
        if (ini.m_sections.empty())
            throw ConfigError(where + "key outside any section");
        const std::string key = text::trim(line.substr(0, eq));
        if (key.empty())
            throw ConfigError(where + "empty key");
        // Only the first '=' splits: "a = b=c" gives the value "b=c". An empty value is accepted.
        ini.m_sections.back().entries.push_back({key, text::trim(line.substr(eq + 1)), lineNo});
    }
    return ini;
}

} // namespace klpxi_sim
