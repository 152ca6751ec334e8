#pragma once

#include <string>

// The verdict of the full backplane trigger-line test. A failed check fails
// the test for good; a setting of the disconnected fourth block that passes
// marks the test with a warning only while nothing has failed, so that a
// warning can never hide a failure.
class BackplaneVerdict {
public:
    void fail() { m_result = 1; }
    void warn();

    // 0 passed, 1 failed, 2 passed with warnings.
    int result() const { return m_result; }
    // The test's last line.
    std::string line() const;

private:
    int m_result = 0;
};
