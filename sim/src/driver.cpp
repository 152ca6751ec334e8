/*
 * Carries a call from its entry point to one simulated board, that board's connector panel or a
 * driver-wide table, and turns the outcome into a status, where a positive value is a failure and
 * zero or less means the work was done. Numeric calls pick a board by index, while text calls name
 * a target that parseTarget splits, after which answer reads it or store writes it. The public
 * methods take the mutex and the private helpers expect it to be held already, apart from
 * delayIfAsked. Boards exist only between a successful init and a successful deInit; the control
 * target "sim", the version texts and the driver items also work outside that span.
 */
#include "driver.h"

#include "ini_file.h"
#include "text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace klpxi_sim {

namespace {

// setAllBoards computes the per-board id from this shared offset. If one id moved alone, an
// all-boards command would silently run a different per-board command, so the build stops instead.
static_assert(KLPXI_CMD_CLOSE_BOARD_ALL - KLPXI_CMD_OPEN_BOARD_ALL ==
                      KLPXI_CMD_CLOSE_BOARD - KLPXI_CMD_OPEN_BOARD &&
                  KLPXI_CMD_RESET_BOARD_ALL - KLPXI_CMD_OPEN_BOARD_ALL ==
                      KLPXI_CMD_RESET_BOARD - KLPXI_CMD_OPEN_BOARD,
              "each all-boards command maps to its per-board twin by offset");

// A text target split into its parts. Kind stays Driver for every text that is neither "sim" nor
// starts with "BoardID", so an unknown name is not rejected here but later, in answer.
struct TargetRef {
    enum class Kind { Board, Driver, Sim } kind = Kind::Driver;
    uint32_t board = 0;
    std::string sub;
    // "BoardID" followed by something other than a board number.
    bool malformedBoard = false;
};

// "BoardID3/I2C" gives board 3 with sub "I2C", "boardid3" gives board 3 with an empty sub, and
// "driver/api" stays a Driver reference. Only the first slash splits, so "BoardID3/a/b" keeps
// "a/b" as its sub.
TargetRef parseTarget(const std::string& target)
{
    TargetRef ref;
    if (text::iequals(target, "sim")) {
        ref.kind = TargetRef::Kind::Sim;
        return ref;
    }
    const std::size_t slash = target.find('/');
    const std::string head = target.substr(0, slash);
    if (!text::istartsWith(head, "BoardID"))
        return ref;
    ref.kind = TargetRef::Kind::Board;
    const std::string digits = head.substr(7);
    // Nine digits at most keep the number at or below 999999999, which fits uint32_t and cannot
    // make stoul throw. The digit test also refuses signs and spaces, which stoul would accept.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        ref.malformedBoard = true;
        return ref;
    }
    ref.board = static_cast<uint32_t>(std::stoul(digits));
    ref.sub = slash == std::string::npos ? "" : target.substr(slash + 1);
    return ref;
}

// Joins the rest of the target and the item into one element path. Empty pieces are dropped, so
// "a//b" with "/c" gives a, b, c, and a leading or doubled slash never asks for a nameless
// element.
std::vector<std::string> pathPieces(const std::string& a, const std::string& b)
{
    std::vector<std::string> out;
    for (const std::string* s : {&a, &b})
        for (std::string& p : text::split(*s, '/'))
            if (!p.empty())
                out.push_back(std::move(p));
    return out;
}

// The int64_t parameter holds every uint32_t id and every int32_t status unchanged, so one helper
// serves all journal numbers.
std::string num(int64_t v)
{
    return std::to_string(v);
}

} // namespace

// The object is built on the first call, and the language makes that initialisation safe when
// several threads arrive together.
Driver& Driver::instance()
{
    static Driver driver;
    return driver;
}

Driver::Driver()
{
    resetState();
}

// Takes no lock: the constructor runs before anyone else can reach the object, and deInit calls
// this with the mutex held. Faults added at run time go too, unlike at a repeated init, which
// keeps them.
void Driver::resetState()
{
    m_boards.clear();
    m_initialised = false;
    m_config.reset();
    m_configOrigin.clear();
    m_lastError.clear();
    m_configFaults.clear();
    m_configPanelFaults.clear();
    m_boardCount.reset();
    m_configBoardCount.reset();
    m_allBoardValues.clear();
    m_faults.clear();
    // These are the driver-level items that store may overwrite. Rebuilding the list drops written
    // values and restores the defaults.
    m_driverItems = {
        {"driver/api/config/thread", "Enabled", "false"},
        {"driver/api/config/xml", "AllowCachedMergeResult", "true"},
        {"varnoetapi/config", "Network/IPV4/LocalIP", ""},
        {"varnoetapi/config", "Network/IPV4/NetMask", ""},
    };
}

// The fault is looked up before work runs, because an active error must prevent its side effects,
// while a warning can be applied only once the outcome is known.
int32_t Driver::run(const Call& call, const std::function<int32_t()>& work)
{
    // The simulator's own control target stays reachable whatever faults
    // are active, so that they can always be cleared.
    if (call.target && text::iequals(*call.target, "sim"))
        return work();
    const Faults::Decision d = m_faults.checkStatus(call);
    if (d.found() && d.active && d.code > 0) {
        m_faults.commit(d);
        return d.code;
    }
    const int32_t status = work();
    // A caller that got "buffer too small" is expected to repeat the call, so counting this
    // attempt would use up the fault twice for one read.
    if (!d.found() || status == KLPXI_ERR_BUFFER_TOO_SMALL)
        return status;
    // A fault that matches but is not active yet still has this call recorded against it, while
    // the caller sees the real status.
    if (!d.active) {
        m_faults.commit(d);
        return status;
    }
    // Only a plain success takes the warning code. A real error or a warning from the work itself
    // is returned unchanged, and the fault is left uncommitted for a later call.
    if (status == KLPXI_OK) {
        m_faults.commit(d);
        return d.code;
    }
    return status;
}

// Must be called before the caller locks m_mutex, since a std::mutex may not be locked twice by
// one thread. The inner scope releases the lock ahead of the sleep.
void Driver::delayIfAsked(const char* entry, uint32_t board, uint32_t id)
{
    uint32_t ms = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call call;
        call.entry = entry;
        call.board = board;
        call.id = id;
        const Faults::Decision d = m_faults.checkDelay(call);
        if (!d.found())
            return;
        // Committed even when not active, so that calls preceding the delay are recorded as well.
        m_faults.commit(d);
        if (!d.active)
            return;
        ms = d.ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Appends the status to the line, as in "KeLoGetParam_i32 board=0 id=5 -> 0". The caller holds the
// mutex, which keeps lines in the order the calls were served.
void Driver::journal(const std::string& line, int32_t status)
{
    m_journal.write(line + " -> " + num(status));
}

// Clears the previous configuration first, so a failure leaves m_config empty rather than stale.
// An unset or empty environment variable selects the built-in text. Faults are only collected
// here; init puts them into effect, so a load triggered by an early version read activates none.
int32_t Driver::loadConfig()
{
    m_config.reset();
    m_configFaults.clear();
    m_configPanelFaults.clear();
    std::string text;
    const char* path = std::getenv("VARNO_SIM_CONFIG");
    if (path && *path) {
        m_configOrigin = path;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            m_lastError = m_configOrigin + ": cannot be read";
            return KLPXI_ERR_CONFIG;
        }
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    } else {
        m_configOrigin = "built-in";
        text = SimConfig::builtInText();
    }
    try {
        SimConfig cfg = SimConfig::parse(text);
        // Rules gather in local lists and reach the members only after the last one has passed, so
        // one bad rule cannot leave half a configuration behind.
        std::vector<Faults::Fault> faults;
        std::vector<PanelFault> panelFaults;
        for (const std::string& rule : cfg.driver.faults) {
            std::string error;
            if (Panel::isRule(rule)) {
                auto f = Panel::parse(rule, error);
                if (!f)
                    throw ConfigError("[driver] Fault '" + rule + "': " + error);
                // init indexes m_boards with this number without a further check. With two boards
                // configured, 0 and 1 pass and 2 is refused.
                if (f->board >= cfg.boards.size())
                    throw ConfigError("[driver] Fault '" + rule + "': no such board");
                panelFaults.push_back(std::move(*f));
                continue;
            }
            auto f = Faults::parse(rule, error);
            if (!f || f->kind == Faults::Kind::Clear)
                throw ConfigError("[driver] Fault '" + rule +
                                  "': " + (f ? "clear has no meaning here" : error));
            // Reads the board number without testing that it is there, relying on the parser to
            // supply one for every overflow rule.
            if (f->kind == Faults::Kind::Overflow && *f->board >= cfg.boards.size())
                throw ConfigError("[driver] Fault '" + rule + "': no such board");
            f->fromConfig = true;
            faults.push_back(std::move(*f));
        }
        // The boards were needed for the range checks above, so cfg is moved away only after the
        // loop.
        m_config = std::move(cfg);
        m_configFaults = std::move(faults);
        m_configPanelFaults = std::move(panelFaults);
    } catch (const ConfigError& e) {
        m_lastError = m_configOrigin + ": " + e.what();
        return KLPXI_ERR_CONFIG;
    }
    return KLPXI_OK;
}

// Configured faults are removed before the file is read again, otherwise each init would add them
// once more. Faults set through "sim" stay in the table, so they can act on this very call. With a
// null count nothing is loaded or reset, and only the journal line is written.
int32_t Driver::init(int32_t* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.entry = "KeLoDriverInit";
    int32_t status = KLPXI_ERR_NULL_POINTER;
    if (count) {
        // The configuration is read anew at every init.
        m_boards.clear();
        m_initialised = false;
        m_configBoardCount.reset();
        m_faults.removeConfigFaults();
        status = loadConfig();
        if (status == KLPXI_OK) {
            // Overflows wait in a list because the boards they apply to are not built until the
            // work below runs. Panel faults wait in m_configPanelFaults for the same reason.
            std::vector<uint32_t> overflows;
            for (const Faults::Fault& f : m_configFaults) {
                if (f.kind == Faults::Kind::BoardCount)
                    m_configBoardCount = f.value;
                else if (f.kind == Faults::Kind::Overflow)
                    overflows.push_back(*f.board);
                else
                    m_faults.add(f);
            }
            // The boards are built inside run, so an active error fault on init prevents their
            // creation altogether.
            status = run(call, [&] {
                for (std::size_t i = 0; i < m_config->boards.size(); ++i)
                    m_boards.push_back(std::make_unique<Board>(static_cast<uint32_t>(i),
                                                               m_config->boards[i]));
                for (uint32_t b : overflows)
                    m_boards[b]->injectOverflow();
                for (const PanelFault& f : m_configPanelFaults)
                    m_boards[f.board]->panel().addFault(f);
                // A count set at run time wins over one from the configuration, and the real
                // number of boards is the fallback. This comes after the injections above, whose
                // board numbers were checked against the full configured list, not the shortened
                // one.
                const int64_t reported = m_boardCount ? *m_boardCount
                                         : m_configBoardCount
                                             ? *m_configBoardCount
                                             : static_cast<int64_t>(m_boards.size());
                // The magnitude of the count says how many boards remain reachable. With three
                // boards and a reported -2, the caller receives -2 and boards 0 and 1 stay; a
                // reported 5 adds none, so index 3 is still invalid.
                const auto usable = static_cast<std::size_t>(reported < 0 ? -reported : reported);
                if (usable < m_boards.size())
                    m_boards.resize(usable);
                *count = static_cast<int32_t>(reported);
                m_initialised = true;
                return KLPXI_OK;
            });
        } else {
            // A driver whose configuration is unusable has no other way to
            // tell the user why it finds no boards.
            std::fprintf(stderr, "simulated board driver: %s\n", m_lastError.c_str());
        }
        // Zero and negative statuses keep the boards. On failure the count is written too, so the
        // caller never reads an uninitialised number.
        if (status > 0) {
            *count = 0;
            m_boards.clear();
            m_initialised = false;
        }
    }
    std::string line =
        "KeLoDriverInit config=" + Journal::quote(m_configOrigin.c_str()) + " -> " + num(status);
    if (count)
        line += " count=" + num(*count);
    m_journal.write(line);
    return status;
}

// An active error fault makes this fail with boards and configuration intact, so the caller can
// try again.
int32_t Driver::deInit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.entry = "KeLoDriverDeInit";
    const int32_t status = run(call, [] { return KLPXI_OK; });
    journal("KeLoDriverDeInit", status);
    // The journal line has to be written before the close, and the reset comes last because it
    // also empties the fault table that run has just used.
    if (status <= 0) {
        m_journal.close();
        resetState();
    }
    return status;
}

// Leaves out untouched on failure, so callers test the status before using the pointer. The board
// stays owned by m_boards, and the pointer is good only while the mutex is held.
int32_t Driver::boardFor(uint32_t board, Board*& out)
{
    if (!m_initialised)
        return KLPXI_ERR_NOT_INITIALISED;
    if (board >= m_boards.size())
        return KLPXI_ERR_INVALID_BOARD;
    out = m_boards[board].get();
    return KLPXI_OK;
}

// Moves the id from the all-boards range to the per-board range: the close-all id minus the
// open-all id, plus the open id, is the close id.
int32_t Driver::setAllBoards(uint32_t id, int64_t value)
{
    if (!m_initialised)
        return KLPXI_ERR_NOT_INITIALISED;
    const uint32_t perBoard = id - KLPXI_CMD_OPEN_BOARD_ALL + KLPXI_CMD_OPEN_BOARD;
    int32_t status = KLPXI_OK;
    // A failing board does not stop the rest. If three boards return 0, 5 and 7, all three have
    // been tried and the result is 5, the first error.
    for (const auto& b : m_boards) {
        const int32_t s = b->setParam(perBoard, value);
        if (s > 0 && status <= 0)
            status = s;
    }
    // Remembered for getParam only when no board failed, so a read gives the last value that
    // reached them all.
    if (status <= 0)
        m_allBoardValues[id] = value;
    return status;
}

// Here value is written only by the work, so callers pass a local and copy it out after checking
// the status.
int32_t Driver::getParam(const char* entry, uint32_t board, uint32_t id, int64_t& value)
{
    Call call;
    call.entry = entry;
    call.board = board;
    call.id = id;
    return run(call, [&] {
        Board* b = nullptr;
        const int32_t s = boardFor(board, b);
        if (s != KLPXI_OK)
            return s;
        // Unlike the matching write, this read needs a valid board index, though the answer is the
        // same for each board. An id never written reads as 0, because the map creates a zero
        // entry.
        if (id >= KLPXI_CMD_OPEN_BOARD_ALL && id <= KLPXI_CMD_RESET_BOARD_ALL) {
            value = m_allBoardValues[id];
            return KLPXI_OK;
        }
        return b->getParam(id, value);
    });
}

// The range test precedes boardFor, so an all-boards command succeeds even with a board index that
// does not exist.
int32_t Driver::setParam(const char* entry, uint32_t board, uint32_t id, int64_t value)
{
    Call call;
    call.entry = entry;
    call.board = board;
    call.id = id;
    return run(call, [&] {
        // The all-boards commands ignore the board argument.
        if (id >= KLPXI_CMD_OPEN_BOARD_ALL && id <= KLPXI_CMD_RESET_BOARD_ALL)
            return setAllBoards(id, value);
        Board* b = nullptr;
        const int32_t s = boardFor(board, b);
        return s != KLPXI_OK ? s : b->setParam(id, value);
    });
}

// The caller's variable changes only if the call succeeds and the value fits.
int32_t Driver::getParamI32(uint32_t board, uint32_t id, int32_t* value)
{
    delayIfAsked("KeLoGetParam_i32", board, id);
    std::lock_guard<std::mutex> lock(m_mutex);
    int32_t status = KLPXI_ERR_NULL_POINTER;
    if (value) {
        int64_t v = 0;
        status = getParam("KeLoGetParam_i32", board, id, v);
        if (status <= 0) {
            // The value is refused rather than cut: 2147483647 is delivered, while 2147483648
            // gives the 64-bit error, which also replaces any warning.
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                status = KLPXI_ERR_NEEDS_64BIT;
            else
                *value = static_cast<int32_t>(v);
        }
    }
    journal("KeLoGetParam_i32 board=" + num(board) + " id=" + num(id), status);
    return status;
}

int32_t Driver::getParamI64(uint32_t board, uint32_t id, int64_t* value)
{
    delayIfAsked("KeLoGetParam_i64", board, id);
    std::lock_guard<std::mutex> lock(m_mutex);
    int32_t status = KLPXI_ERR_NULL_POINTER;
    if (value) {
        int64_t v = 0;
        status = getParam("KeLoGetParam_i64", board, id, v);
        if (status <= 0)
            *value = v;
    }
    journal("KeLoGetParam_i64 board=" + num(board) + " id=" + num(id), status);
    return status;
}

// The value widens to int64_t with its sign kept, so both set calls share one path below.
int32_t Driver::setParamI32(uint32_t board, uint32_t id, int32_t value)
{
    delayIfAsked("KeLoSetParam_i32", board, id);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t status = setParam("KeLoSetParam_i32", board, id, value);
    journal("KeLoSetParam_i32 board=" + num(board) + " id=" + num(id) + " value=" + num(value),
            status);
    return status;
}

int32_t Driver::setParamI64(uint32_t board, uint32_t id, int64_t value)
{
    delayIfAsked("KeLoSetParam_i64", board, id);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t status = setParam("KeLoSetParam_i64", board, id, value);
    journal("KeLoSetParam_i64 board=" + num(board) + " id=" + num(id) + " value=" + num(value),
            status);
    return status;
}

// Describes a text call for the fault table. It runs before the null checks, so null arguments are
// left unset here and refused later inside the work.
Call Driver::textCall(const char* entry, const char* target, const char* item) const
{
    Call call;
    call.entry = entry;
    if (target) {
        call.target = target;
        const TargetRef ref = parseTarget(target);
        // A malformed target still holds board 0 by default; passing that on would make faults
        // meant for board 0 match it.
        if (ref.kind == TargetRef::Kind::Board && !ref.malformedBoard)
            call.board = ref.board;
    }
    if (item)
        call.item = item;
    return call;
}

// Returns null for every other target, an uninitialised driver or an unknown board, so callers can
// use it without checking those cases first.
Panel* Driver::panelFor(const std::string& target)
{
    const TargetRef ref = parseTarget(target);
    Board* b = nullptr;
    if (ref.kind != TargetRef::Kind::Board || ref.malformedBoard ||
        !text::iequals(ref.sub, "I2C") || boardFor(ref.board, b) != KLPXI_OK)
        return nullptr;
    return &b->panel();
}

// Works out the text without regard to buffer size. Reads, length queries and the read-only checks
// in store all come through here, so the same names are known to each of them.
int32_t Driver::answer(Access access, const std::string& target, const std::string& item,
                       std::string& out)
{
    const TargetRef ref = parseTarget(target);
    if (ref.kind == TargetRef::Kind::Sim) {
        if (access == Access::Xml)
            return KLPXI_ERR_UNKNOWN_TARGET;
        if (text::iequals(item, "Fault")) {
            // One line: a line feed would end the station's reply early
            // and leave the rest to be read as the next reply.
            std::vector<std::string> rules = m_faults.list();
            // Panel faults live with their boards, not in m_faults, so both sources are merged to
            // show everything in force.
            for (const auto& b : m_boards)
                for (const PanelFault& f : b->panel().faults())
                    rules.push_back(f.rule);
            out.clear();
            for (const std::string& rule : rules)
                out += (out.empty() ? "" : "; ") + rule;
        } else if (text::iequals(item, "LastError"))
            out = m_lastError;
        else if (text::iequals(item, "Config"))
            out = m_configOrigin;
        else
            return KLPXI_ERR_UNKNOWN_ITEM;
        return KLPXI_OK;
    }
    if (ref.kind == TargetRef::Kind::Board) {
        if (ref.malformedBoard)
            return KLPXI_ERR_UNKNOWN_TARGET;
        Board* b = nullptr;
        const int32_t s = boardFor(ref.board, b);
        if (s != KLPXI_OK)
            return s;
        if (access == Access::Xml)
            return b->getXml(pathPieces(ref.sub, item), out);
        if (text::iequals(ref.sub, "I2C"))
            return b->panel().read(item, out);
        return b->getString(ref.sub, item, out);
    }
    // The configuration is loaded on demand below this point. Every driver-level read therefore
    // fails with the configuration error if the file is unusable, including reads of the writable
    // items that do not come from it.
    if (access == Access::Xml)
        return KLPXI_ERR_UNKNOWN_TARGET;
    // The version texts are read before the first init.
    if (!m_config && loadConfig() != KLPXI_OK)
        return KLPXI_ERR_CONFIG;
    const DriverConfig& d = m_config->driver;
    if (text::iequals(target, "driver/api")) {
        if (text::iequals(item, "Version"))
            out = d.apiVersion;
        else if (text::iequals(item, "VersionEx"))
            out = d.apiVersionEx;
        else
            return KLPXI_ERR_UNKNOWN_ITEM;
        return KLPXI_OK;
    }
    if (text::iequals(target, "driver/sys")) {
        if (!text::iequals(item, "Version"))
            return KLPXI_ERR_UNKNOWN_ITEM;
        out = d.sysVersion;
        return KLPXI_OK;
    }
    // Separates a wrong item from a wrong target: "varnoetapi/config" with an unlisted item gives
    // the item error, and a name not in the list gives the target error.
    bool knownTarget = false;
    for (const DriverItem& di : m_driverItems) {
        if (!text::iequals(di.target, target))
            continue;
        knownTarget = true;
        if (text::iequals(di.item, item)) {
            out = di.value;
            return KLPXI_OK;
        }
    }
    return knownTarget ? KLPXI_ERR_UNKNOWN_ITEM : KLPXI_ERR_UNKNOWN_TARGET;
}

// Parse errors are kept in m_lastError, where a read of "sim" with item "LastError" finds them. A
// missing board is told only by the status.
int32_t Driver::addFault(const std::string& rule)
{
    std::string error;
    if (Panel::isRule(rule)) {
        auto f = Panel::parse(rule, error);
        if (!f) {
            m_lastError = "fault '" + rule + "': " + error;
            return KLPXI_ERR_INVALID_VALUE;
        }
        // Panel rules act on an existing board, so they need a completed init, and the next init
        // discards them along with the board.
        Board* b = nullptr;
        const int32_t s = boardFor(f->board, b);
        if (s == KLPXI_OK)
            b->panel().addFault(std::move(*f));
        return s;
    }
    auto f = Faults::parse(rule, error);
    if (!f) {
        m_lastError = "fault '" + rule + "': " + error;
        return KLPXI_ERR_INVALID_VALUE;
    }
    switch (f->kind) {
    case Faults::Kind::Clear:
        // Faults that came from the configuration go as well, until the next init reads them
        // again.
        m_faults.clear();
        for (const auto& b : m_boards)
            b->panel().clearFaults();
        m_boardCount.reset();
        return KLPXI_OK;
    // Has no effect on boards already open; init consults it the next time it runs.
    case Faults::Kind::BoardCount:
        m_boardCount = f->value;
        return KLPXI_OK;
    // Applied at once to the board rather than stored in the table, so it does not appear in the
    // fault list.
    case Faults::Kind::Overflow: {
        Board* b = nullptr;
        const int32_t s = boardFor(*f->board, b);
        if (s == KLPXI_OK)
            b->injectOverflow();
        return s;
    }
    // Needs no boards, which lets a rule be set before the first init and act on that init.
    default:
        m_faults.add(std::move(*f));
        return KLPXI_OK;
    }
}

// Mirrors the target order of answer. A name that cannot be written is tried as a read, to tell a
// read-only item from an unknown one.
int32_t Driver::store(Access access, const std::string& target, const std::string& item,
                      const std::string& value)
{
    const TargetRef ref = parseTarget(target);
    if (ref.kind == TargetRef::Kind::Sim) {
        if (access == Access::Xml)
            return KLPXI_ERR_UNKNOWN_TARGET;
        if (text::iequals(item, "Fault"))
            return addFault(value);
        std::string ignored;
        return answer(access, target, item, ignored) == KLPXI_OK ? KLPXI_ERR_READ_ONLY
                                                                 : KLPXI_ERR_UNKNOWN_ITEM;
    }
    if (ref.kind == TargetRef::Kind::Board) {
        if (ref.malformedBoard)
            return KLPXI_ERR_UNKNOWN_TARGET;
        Board* b = nullptr;
        const int32_t s = boardFor(ref.board, b);
        if (s != KLPXI_OK)
            return s;
        if (access == Access::Xml)
            return b->setXml(pathPieces(ref.sub, item), value);
        if (text::iequals(ref.sub, "I2C"))
            return b->panel().write(item, value);
        return b->setString(ref.sub, item, value);
    }
    if (access == Access::Xml)
        return KLPXI_ERR_UNKNOWN_TARGET;
    // Tried ahead of answer, so writing these items works without loading the configuration.
    for (DriverItem& di : m_driverItems)
        if (text::iequals(di.target, target) && text::iequals(di.item, item)) {
            di.value = value;
            return KLPXI_OK;
        }
    // Writing "Version" of "driver/api" ends here: the read succeeds, so the result is read-only.
    // A failed read passes its own error on, such as an unusable configuration.
    std::string ignored;
    const int32_t s = answer(access, target, item, ignored);
    return s == KLPXI_OK ? KLPXI_ERR_READ_ONLY : s;
}

// A null buffer is accepted with size 0, which always ends in "buffer too small" because even an
// empty text needs one byte for its terminator.
int32_t Driver::getText(Access access, const char* entry, const char* target, const char* item,
                        char* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Call call = textCall(entry, target, item);
    const int32_t status = run(call, [&] {
        if (!target || !item || (!buffer && size > 0))
            return KLPXI_ERR_NULL_POINTER;
        std::string out;
        const int32_t s = answer(access, target, item, out);
        // The panel is told only when its reply has really reached the caller, so it is looked up
        // now and notified on the paths that finish the read.
        Panel* panel = access == Access::Struct ? panelFor(target) : nullptr;
        // An error is itself the final answer of a panel read, so it counts as delivered; "buffer
        // too small" further down does not.
        if (s > 0) {
            if (panel)
                panel->delivered();
            return s;
        }
        const bool isSim = text::iequals(target, "sim");
        // Answers from "sim" are never distorted, so the fault list stays readable while a
        // malformed fault is active.
        const Faults::Decision md = isSim ? Faults::Decision{} : m_faults.checkMalformed(call);
        if (md.found() && md.active)
            out = md.malformed(out);
        // Refused without touching the buffer: the caller repeats the call
        // with the same input once it has room (a bus read's reply waits).
        if (out.size() + 1 > size)
            return KLPXI_ERR_BUFFER_TOO_SMALL;
        // The copy includes the terminator: a five-character text needs size 6. The panel and the
        // fault table are updated only after this point, when nothing can refuse the read any
        // more.
        std::memcpy(buffer, out.c_str(), out.size() + 1);
        if (panel)
            panel->delivered();
        if (md.found())
            m_faults.commit(md);
        return s;
    });
    journal(std::string(entry) + " target=" + Journal::quote(target) +
                " item=" + Journal::quote(item) + " size=" + num(size),
            status);
    return status;
}

// Reports the length without the terminator, so a caller must allocate one byte more. The panel is
// not told of a delivery, because the text itself has not been handed over.
int32_t Driver::getTextLen(Access access, const char* entry, const char* target, const char* item,
                           uint32_t* length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Call call = textCall(entry, target, item);
    const int32_t status = run(call, [&] {
        if (!target || !item || !length)
            return KLPXI_ERR_NULL_POINTER;
        std::string out;
        const int32_t s = answer(access, target, item, out);
        if (s > 0)
            return s;
        // The length matches what the next read delivers, malformed or not;
        // only that read counts against the fault.
        const bool isSim = text::iequals(target, "sim");
        const Faults::Decision md = isSim ? Faults::Decision{} : m_faults.checkMalformed(call);
        if (md.found() && md.active)
            out = md.malformed(out);
        *length = static_cast<uint32_t>(out.size());
        return s;
    });
    journal(std::string(entry) + " target=" + Journal::quote(target) +
                " item=" + Journal::quote(item),
            status);
    return status;
}

// The pointers are checked inside run, so an active error fault takes precedence over the
// null-pointer error.
int32_t Driver::setText(Access access, const char* entry, const char* target, const char* item,
                        const char* value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Call call = textCall(entry, target, item);
    const int32_t status = run(call, [&] {
        if (!target || !item || !value)
            return KLPXI_ERR_NULL_POINTER;
        return store(access, target, item, value);
    });
    journal(std::string(entry) + " target=" + Journal::quote(target) +
                " item=" + Journal::quote(item) + " value=" + Journal::quote(value),
            status);
    return status;
}

// The entry name passed here and in the wrappers below goes into both the fault lookup and the
// journal, so changing its spelling changes which fault rules match.
int32_t Driver::setStruct(const char* target, const char* item, const char* value)
{
    return setText(Access::Struct, "KeLoSetParamStruct_str", target, item, value);
}

int32_t Driver::getStruct(const char* target, const char* item, char* buffer, uint32_t size)
{
    return getText(Access::Struct, "KeLoGetParamStruct_str", target, item, buffer, size);
}

int32_t Driver::getStructLen(const char* target, const char* item, uint32_t* length)
{
    return getTextLen(Access::Struct, "KeLoGetParamStruct_strLEN", target, item, length);
}

int32_t Driver::setXml(const char* target, const char* item, const char* value)
{
    return setText(Access::Xml, "KeLoSetParamXML_str", target, item, value);
}

int32_t Driver::getXml(const char* target, const char* item, char* buffer, uint32_t size)
{
    return getText(Access::Xml, "KeLoGetParamXML_str", target, item, buffer, size);
}

int32_t Driver::getXmlLen(const char* target, const char* item, uint32_t* length)
{
    return getTextLen(Access::Xml, "KeLoGetParamXML_strLEN", target, item, length);
}

int32_t Driver::readCanNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames, uint32_t max,
                          int32_t* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.entry = "KeLoReadCANNg";
    call.board = board;
    const int32_t status = run(call, [&] {
        if (!count || (!frames && max > 0))
            return KLPXI_ERR_NULL_POINTER;
        Board* b = nullptr;
        const int32_t s = boardFor(board, b);
        if (s != KLPXI_OK)
            return s;
        // Counted into a local first, so the caller's count keeps its old value when the board
        // reports an error.
        int32_t n = 0;
        const int32_t r = b->readCan(frames, max, n);
        if (r <= 0)
            *count = n;
        return r;
    });
    journal("KeLoReadCANNg board=" + num(board) + " max=" + num(max), status);
    return status;
}

// An active error fault can replace the "not supported" status, but a warning cannot, since run
// applies warnings only to success.
int32_t Driver::notSupported(const char* entry, std::optional<uint32_t> board,
                             const std::string& args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.entry = entry;
    call.board = board;
    const int32_t status = run(call, [] { return KLPXI_ERR_NOT_SUPPORTED; });
    journal(std::string(entry) + args, status);
    return status;
}

// Goes around run, so no fault can alter how a status is explained. The lock still guards the
// journal.
const char* Driver::errorText(int32_t status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.write("KeLoErrorConstantToString status=" + num(status));
    return m_statusText.text(status);
}

} // namespace klpxi_sim
