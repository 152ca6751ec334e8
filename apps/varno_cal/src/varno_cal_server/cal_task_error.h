#pragma once

#include <stdexcept>

namespace varno_cal {

// A task can no longer deliver commands; the text is the reason.
class CalTaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace varno_cal
