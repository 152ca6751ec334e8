/*
 * Ties the tests to the controller, hands them a bus and a common wait, and holds the short tests.
 * addInternalTests() builds one BoardChecks that all registered tests share; a test then takes its
 * bus from busOf(), whose waits come back through wait().
 */
#include "board_checks.h"

#include "board_bus.h"
#include "uni_system.h"
#include "varno_cal_log.h"
#include "zizeduzi_measurement.h"

#include <string>
#include <utility>

BoardChecks::BoardChecks(std::shared_ptr<VarnoAccess> access,
                         varno_cal::IfInternalTestMeasurement* measurement)
    : m_access(std::move(access)), m_measurement(measurement)
{
}

void varno_cal::addInternalTests(ZizedUziMeasurement& measurement,
                                 std::shared_ptr<VarnoAccess> access)
{
    // Each registered function holds a share of this object, which itself keeps only a plain
    // pointer to the measurement, so no ownership cycle arises.
    const auto checks = std::make_shared<BoardChecks>(std::move(access), &measurement);
    for (const InternalTestEntry& test : kInternalTests)
        measurement.addInternalTest(test.name, [checks, run = test.run](int board) {
            return ((*checks).*run)(board);
        });
}

BoardBus BoardChecks::busOf(int boardNr)
{
    // The callback captures this, so the bus must not outlive the BoardChecks that made it.
    return BoardBus(*m_access, boardNr, [this](std::uint32_t milliseconds) { wait(milliseconds); });
}

void BoardChecks::wait(std::uint32_t milliseconds)
{
    if (m_measurement != nullptr)
        m_measurement->testWait(milliseconds);
    else
        uni::System::sleep(milliseconds);
}

int BoardChecks::VARNO_6613_HV_TEST(int boardNr)
{
    BoardBus bus = busOf(boardNr);
    // Both checks always run.
    const bool temperature = bus.temperatureCheck();
    // Needs the channel that temperatureCheck() selected, so the order matters; joining the two
    // calls with && would skip this one after a failure.
    const bool eeprom = bus.eepromWriteBackCheck();
    return temperature && eeprom ? 0 : 1;
}

int BoardChecks::triggerLineOnly(const char* header, int boardNr)
{
    BoardBus bus = busOf(boardNr);
    const std::string version = bus.baseVersion();
    CAL_LOG_INFO(header + std::to_string(boardNr));
    CAL_LOG_INFO("--> Base Version: " + version);
    CAL_LOG_INFO("--> Only Trigger Line Test executed!!");
    return 1;
}

int BoardChecks::VARNO_6613_dACC_TEST(int boardNr)
{
    return triggerLineOnly("ACC Board PRODUCTION TEST for BoardNr: ", boardNr);
}

int BoardChecks::VARNO_6613_dSTG_TEST(int boardNr)
{
    return triggerLineOnly("dSTG Board PRODUCTION TEST for BoardNr: ", boardNr);
}

int BoardChecks::MISC_TEST(int boardNr)
{
    BoardBus bus = busOf(boardNr);
    return bus.expanderSetup() == 0 ? 0 : 1;
}
