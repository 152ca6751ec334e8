/*
 * Starts a simulated driver with one backplane board per entry, plants each board's faults, runs a
 * check sequence on all boards in parallel and sorts the output by board. Log lines are assigned
 * by the thread that wrote them and register writes by the board number in the call journal, so
 * the runs can share one driver and one log. The remaining functions reduce such a run to the
 * parts a test compares.
 */
#include "backplane_runner.h"

#include "log_capture.h"
#include "sim_session.h"
#include "varno_access.h"
#include "zizeduzi_measurement.h"

#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace varno_test {

namespace {

// Section n describes boards[n], which keeps vector index and board number the same throughout.
std::string configFor(const std::vector<BackplaneBoard>& boards)
{
    std::ostringstream out;
    for (std::size_t n = 0; n < boards.size(); ++n) {
        // 2000 scans at 1000 scans/s: the routine drains far faster.
        out << "[BoardID" << n << "]\nFixture = backplane\nVariant = " << boards[n].variant
            << "\nFirmware = " << boards[n].firmware << "\nBlockSize = 100\nBlockCount = 20\n"
            << "[BoardID" << n << "/AcqProp]\nSampleRate = 1000\n"
            << "[BoardID" << n << "/BoardCNT0]\nSource_A = Ext\nMode = Count\nUsed = False\n";
    }
    return out.str();
}

std::string forBoard(std::string rule, std::size_t board)
{
    // The search restarts from the beginning after each replacement; it ends because the inserted
    // digits never contain an "@".
    for (std::size_t at = rule.find('@'); at != std::string::npos; at = rule.find('@'))
        rule.replace(at, 1, std::to_string(board));
    return rule;
}

// BAR1 writes as the call journal has them:
// KeLoSetParam_i32 board=<n> id=<(offset << 16) | 0x502> value=<v> -> <status>
std::vector<std::pair<uint32_t, uint32_t>> registerWrites(const SimSession& session,
                                                          std::size_t board)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The trailing " id=" keeps board 1 from matching the lines of board 10.
    const std::string prefix = "KeLoSetParam_i32 board=" + std::to_string(board) + " id=";
    for (const std::string& line : session.journalLines({prefix})) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::istringstream in(line.substr(prefix.size()));
        uint32_t id = 0;
        std::string valueKey;
        in >> id >> valueKey;
        // The low half of the id selects BAR1 accesses and the high half is the offset: 3147010 is
        // 0x00300502, a write to 0x30.
        if ((id & 0xFFFFu) != 0x502 || valueKey.rfind("value=", 0) != 0)
            continue;
        // Parsed as a wide signed number first, so a journalled -1 becomes 0xFFFFFFFF.
        out.emplace_back(id >> 16, static_cast<uint32_t>(std::stoll(valueKey.substr(6))));
    }
    return out;
}

} // namespace

std::vector<BackplaneRun> runSideBySide(const std::vector<BackplaneBoard>& boards,
                                        int (BoardChecks::*sequence)(int), std::string& error)
{
    LogCapture log;
    SimSession session(configFor(boards));
    auto access = std::make_shared<VarnoAccess>();
    access->configureBackend(VarnoType::Local);
    // The board count is compared as well, because the loops below use every index as a board
    // number.
    if (access->load() != 6 || access->init() != 0 ||
        access->getBoardCount() != static_cast<int>(boards.size())) {
        error = "the simulated driver did not start with the backplane boards";
        access->deinit();
        return {};
    }
    for (std::size_t n = 0; n < boards.size(); ++n) {
        std::istringstream in(boards[n].rules);
        for (std::string rule; std::getline(in, rule, ';');) {
            // A space after a final ";" leaves a blank piece, which is not a rule.
            if (rule.find_first_not_of(' ') == std::string::npos)
                continue;
            if (access->setParamStruct_Str("sim", "Fault", forBoard(rule, n)) != 0) {
                error = "fault refused: " + forBoard(rule, n);
                access->deinit();
                return {};
            }
        }
    }

    // Both vectors get their full size before the threads start. Each worker writes only its own
    // element and nothing reallocates, so no lock is needed.
    std::vector<BackplaneRun> runs(boards.size());
    std::vector<std::thread::id> threads(boards.size());
    {
        std::vector<std::thread> workers;
        for (std::size_t n = 0; n < boards.size(); ++n)
            workers.emplace_back([&, n]() {
                // Each run has its own controller: the set-up writes the
                // geometry of its board into the controller's details.
                varno_cal::ZizedUziMeasurement measurement(access);
                BoardChecks checks(access, &measurement);
                threads[n] = std::this_thread::get_id();
                runs[n].result = (checks.*sequence)(static_cast<int>(n));
            });
        // The log and the journal are read only after every run has ended. All threads are started
        // before the first join, so no thread id can be reused and mix up two boards' lines.
        for (std::thread& w : workers)
            w.join();
    }
    for (const CapturedRecord& r : log.recordsOf("CAL_LOG"))
        for (std::size_t n = 0; n < boards.size(); ++n)
            if (r.thread == threads[n])
                runs[n].lines.push_back(r.message);
    for (std::size_t n = 0; n < boards.size(); ++n)
        runs[n].writes = registerWrites(session, n);
    access->deinit();
    return runs;
}

SelectionWrites selectionWrites(const BackplaneRun& run)
{
    SelectionWrites out;
    for (const auto& [offset, value] : run.writes) {
        if (offset == 0x60)
            out.selections.push_back(value);
        // Other values written to 0x30 are not counted as moves.
        if (offset == 0x30 && value == 0x00A6A5A4)
            ++out.patternMoves;
    }
    return out;
}

std::vector<std::string> withoutRoutinePairs(const std::vector<std::string>& lines, int& pairs)
{
    std::vector<std::string> out;
    pairs = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The text occurs with and without a blank before the bracket, and both forms count.
        const bool dynamic = lines[i].rfind("TrigLine Test[DT", 0) == 0 ||
                             lines[i].rfind("TrigLine Test [DT", 0) == 0;
        // The leading blank and STEP leave out the "STOP Acquisition" lines, which stay in the
        // result.
        const bool subStep = dynamic && lines[i].find(" STEP") != std::string::npos;
        // Both lines must fit: a sub-step that failed with another reading is kept together with
        // its reading.
        if (subStep && i + 1 < lines.size() && lines[i + 1] == "Rec:0   Expected:0x08") {
            ++pairs;
            ++i;
            continue;
        }
        out.push_back(lines[i]);
    }
    return out;
}

} // namespace varno_test
