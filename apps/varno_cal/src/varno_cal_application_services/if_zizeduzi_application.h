#pragma once

#include <string>

class VarnoAccess;

namespace varno_cal {

// What the window asks of the application. GUI thread.
class IfZizedUziApplication {
public:
    virtual ~IfZizedUziApplication() = default;

    // Null before the board core exists.
    virtual VarnoAccess* getVarnoAccess() = 0;
    // False when refused; the window then keeps its former state.
    virtual bool startStopServer(bool start) = 0;
    virtual bool startStopCalibration(bool start) = 0;
    // Both throw ParseError for a line that does not parse.
    virtual bool parseScript(const std::string& path) = 0;
    virtual bool execScript(const std::string& path) = 0;
};

} // namespace varno_cal
