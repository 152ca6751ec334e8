#pragma once

#include <map>
#include <string>

// Outcome of a board's hardware check as texts by upper-cased key: BRDNAME
// for the board's verdict, each check's upper-cased target for the checks.
// Used on the worker thread only.
class CheckResults {
public:
    CheckResults();

    void clear();
    // Adds the results of one hardware-check document and returns the board
    // verdict; false for text that does not parse or a board element
    // without "BrdName" or "Passed".
    bool processResults(const std::string& xml);
    // "empty" when nothing is stored under the upper-cased name.
    std::string getResult(const std::string& name) const;

private:
    std::map<std::string, std::string> results;
};
