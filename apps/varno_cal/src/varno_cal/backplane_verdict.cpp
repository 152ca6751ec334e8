/*
 * Raises only a 0 to 2, so a 1 stays failed, and picks the closing text for the result.
 */
#include "backplane_verdict.h"

void BackplaneVerdict::warn()
{
    if (m_result == 0)
        m_result = 2;
}

std::string BackplaneVerdict::line() const
{
    switch (m_result) {
    case 0:
        return "-------> Trigger Line Tests FULL PASSED";
    case 2:
        return "-------> Trigger Line Tests FULL WARNING";
    default:
        return "-------> Trigger Line Tests FULL FAILED";
    }
}
