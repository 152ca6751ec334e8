/*
 * Simulates one board: getParam and setParam handle commands and registers, getString and
 * setString the text settings, getXml and setXml parts of the XML documents, and readCan the
 * received frames. Scans are made on demand: a call that needs them runs advance, which works out
 * from the clock how many are due and has the ring buffer filled up to that number. The sample
 * rate is taken over at a start, and the buffer geometry at an open, update, reset or start.
 * Numeric calls other than open and close, and CAN reads, are refused until the board is open; the
 * text and XML calls work without that.
 */
#include "board.h"

#include "documents.h"
#include "text.h"

#include <cmath>
#include <limits>

namespace klpxi_sim {

namespace {

// Stored and Action take the same path through getParam and setParam, both keeping the value in
// m_values; what an action does comes from its case in setParam. ReadOnly is refused by setParam
// and answered by the switch in getParam.
enum class IdKind {
    // Set stores the value, get reads it back.
    Stored,
    // Set acts; get reads back the last value set.
    Action,
    // Get only.
    ReadOnly,
};

struct IdInfo {
    uint32_t id;
    IdKind kind;
};

// An id that is neither here nor a register gets KLPXI_ERR_UNKNOWN_ID, so a new command needs a
// row, plus a case in setParam if it acts or in getParam if it is read-only.
constexpr IdInfo kIds[] = {
    {KLPXI_CMD_OPEN_BOARD, IdKind::Action},
    {KLPXI_CMD_CLOSE_BOARD, IdKind::Action},
    {KLPXI_CMD_RESET_BOARD, IdKind::Action},
    {KLPXI_CMD_BOARD_REINIT, IdKind::Action},
    {KLPXI_CMD_START_ACQUISITION, IdKind::Action},
    {KLPXI_CMD_STOP_ACQUISITION, IdKind::Action},
    {KLPXI_CMD_UPDATE_PARAM_ALL, IdKind::Action},
    {KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, IdKind::Action},
    {KLPXI_CMD_UPDATE_PARAM_ACQ, IdKind::Action},
    {KLPXI_ID_UPDATE_BUFFER, IdKind::Action},
    {KLPXI_CMD_BUFFER_CLEAR_ERROR, IdKind::Action},
    {KLPXI_ID_RELEASE_SCANS, IdKind::Action},
    {KLPXI_CMD_BUFFER_BLOCK_SIZE, IdKind::Stored},
    {KLPXI_CMD_BUFFER_BLOCK_COUNT, IdKind::Stored},
    {KLPXI_CMD_ACT_SAMPLE_COUNT, IdKind::ReadOnly},
    {KLPXI_CMD_BUFFER_START_POINTER, IdKind::ReadOnly},
    {KLPXI_CMD_BUFFER_END_POINTER, IdKind::ReadOnly},
    {KLPXI_ID_SCANS_AVAILABLE, IdKind::ReadOnly},
    {KLPXI_ID_NEXT_SCAN_ADDRESS, IdKind::ReadOnly},
    {KLPXI_ID_BUFFER_BYTES, IdKind::ReadOnly},
    {KLPXI_ID_SCAN_BYTES, IdKind::ReadOnly},
    {KLPXI_CMD_GET_UART_STATUS, IdKind::ReadOnly},
    {KLPXI_CMD_ACQ_STATE, IdKind::ReadOnly},
    // Commands the simulator takes and keeps without further effect.
    {KLPXI_CMD_UPDATE_PARAM_CHN_ALL, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_MUX, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_INTSIG0, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_INTSIG1, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_AI, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_CNT, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_DI, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_CAN, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_AREF, IdKind::Stored},
    {KLPXI_CMD_DISCRET_STATE_SET, IdKind::Stored},
    {KLPXI_CMD_DISCRET_STATE_CLEAR, IdKind::Stored},
    {KLPXI_CMD_IDLED_BOARD_ON, IdKind::Stored},
    {KLPXI_CMD_IDLED_BOARD_OFF, IdKind::Stored},
    {KLPXI_CMD_INT_REF_VAL, IdKind::Stored},
    {KLPXI_CMD_REF_MODE, IdKind::Stored},
    {KLPXI_CMD_UPDATE_PARAM_INTCAL, IdKind::Stored},
    {KLPXI_CMD_BOARD_RESET_SELFCAL, IdKind::Stored},
    {KLPXI_CMD_BOARD_PERIPHERAL_EEPROM_WRITE, IdKind::Stored},
    {KLPXI_CMD_BOARD_BASEEEPROM_WRITE, IdKind::Stored},
    {KLPXI_CMD_BOARD_CONEEPROM_WRITE, IdKind::Stored},
    {KLPXI_CMD_BOARD_BASEEEPROM_SELFCAL_WRITE, IdKind::Stored},
    {KLPXI_CMD_BOARD_AITEDSEX_READ, IdKind::Stored},
    {KLPXI_CMD_BOARD_AITEDSEX_WRITE, IdKind::Stored},
    {KLPXI_CMD_BOARD_AITEDSEX_SYNCHRONIZE, IdKind::Stored},
    {KLPXI_CMD_BOARD_AITEDSEX_READ_CHAIN, IdKind::Stored},
    {KLPXI_CMD_CONPANEL_SETID, IdKind::Stored},
    {KLPXI_CMD_CONPANEL_SETDATA, IdKind::Stored},
    {KLPXI_CMD_BASEBOARD_SETDATA, IdKind::Stored},
    {KLPXI_CMD_BASEBOARD_SETID, IdKind::Stored},
    {KLPXI_CMD_BOARD_BASEEEPROM_ERASE, IdKind::Stored},
    {KLPXI_CMD_BOARD_CONEEPROM_ERASE, IdKind::Stored},
    {KLPXI_CMD_UPDATE_CMR, IdKind::Stored},
    {KLPXI_CMD_UPDATE_CTRIMM, IdKind::Stored},
    {KLPXI_CMD_UPDATE_AI_CALDATA, IdKind::Stored},
    {KLPXI_CMD_UPDATE_CALPWM, IdKind::Stored},
    {KLPXI_CMD_CAN_OPEN, IdKind::Stored},
    {KLPXI_CMD_CAN_CLOSE, IdKind::Stored},
    {KLPXI_CMD_CAN_START, IdKind::Stored},
    {KLPXI_CMD_CAN_STOP, IdKind::Stored},
    {KLPXI_CMD_UART_OPEN, IdKind::Stored},
    {KLPXI_CMD_UART_CLOSE, IdKind::Stored},
    {KLPXI_CMD_UART_START, IdKind::Stored},
    {KLPXI_CMD_UART_STOP, IdKind::Stored},
    {KLPXI_CMD_BOARD_BASEEEPROM_DESTROY, IdKind::Stored},
};

const IdInfo* findId(uint32_t id)
{
    for (const IdInfo& i : kIds)
        if (i.id == id)
            return &i;
    return nullptr;
}

// Only the low 16 bits decide: 0x40502 gives 0x502, which is BAR1, and its upper half is byte
// offset 4.
bool isRegister(uint32_t id)
{
    const uint32_t bar = id & 0xFFFF;
    return bar == KLPXI_REG_BAR0 || bar == KLPXI_REG_BAR1 || bar == KLPXI_REG_BAR2;
}

// Keys match regardless of case and the first match wins; null means the key is missing. The
// pointer refers into the list, so it must not outlive the entry.
const std::string* findItem(const ItemList& items, const std::string& key)
{
    for (const auto& kv : items)
        if (text::iequals(kv.first, key))
            return &kv.second;
    return nullptr;
}

// Lets setString overwrite a value in place. Keys are not added there, so the configured items fix
// what can be set.
std::string* findItem(ItemList& items, const std::string& key)
{
    for (auto& kv : items)
        if (text::iequals(kv.first, key))
            return &kv.second;
    return nullptr;
}

} // namespace

// The later members are built from m_config because the parameter has been moved from, so m_config
// must be declared ahead of them in the class. The callback captures this and would not follow a
// copy or move of the board.
Board::Board(uint32_t index, BoardConfig config)
    : m_index(index), m_config(std::move(config)), m_layout(m_config), m_can(m_config),
      m_panel(index, m_config.fixture, m_config.variant,
              [this](uint32_t offset) { return bar1(offset); })
{
    m_acqProps = m_config.acqProps;
    // Entry i holds the current items of m_config.channels[i]. The index from findChannel is used
    // for both lists, so their order and length must stay the same.
    for (const ChannelConfig& c : m_config.channels)
        m_channelItems.push_back(c.items);
    Documents::buildBaseEeprom(m_config, m_baseEeprom);
    Documents::buildConEeprom(m_config, m_conEeprom);
    resetParams();
}

// Brings back the configured block geometry and drops every written register except for the
// firmware version, which is set anew. Acquisition properties, channel items and EEPROM documents
// keep their current values.
void Board::resetParams()
{
    m_values.clear();
    m_values[KLPXI_CMD_BUFFER_BLOCK_SIZE] = m_config.blockSize;
    m_values[KLPXI_CMD_BUFFER_BLOCK_COUNT] = m_config.blockCount;
    m_registers.clear();
    m_registers[KLPXI_REG_FIRMWARE_VERSION] = m_config.firmware;
}

// Offset 4 looks up id 0x40502; a register that was never written gives 0. This reads the stored
// value itself, whereas getParam sends BAR1 reads to the panel.
uint32_t Board::bar1(uint32_t offset) const
{
    const auto it = m_registers.find((offset << 16) | KLPXI_REG_BAR1);
    return it == m_registers.end() ? 0u : it->second;
}

// Time since the start while running, and the time frozen by stop afterwards. The steady clock
// keeps changes of the system time from moving the scan count.
uint64_t Board::elapsedNs() const
{
    if (!m_running)
        return m_stoppedNs;
    const auto d = std::chrono::steady_clock::now() - m_startTime;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

void Board::advance()
{
    if (!m_running)
        return;
    // This is the total since the start, not an increment, so fractions are not lost between
    // calls: at 1000 scans per second, 2.5 ms make 2 scans due and 3.5 ms make 3.
    const auto due =
        static_cast<uint64_t>(std::floor(static_cast<double>(elapsedNs()) * 1e-9 * m_rate));
    // The panel's counters follow the settings in force when the scans are
    // written; they are worked out once for all scans of this call.
    std::map<const ChannelConfig*, uint32_t> counters;
    for (std::size_t i = 0; i < m_config.channels.size(); ++i)
        if (m_config.channels[i].signal.kind() == Signal::Kind::Panel)
            counters[&m_config.channels[i]] =
                m_panel.counter(m_config.channels[i], m_channelItems[i]);
    // The lookup goes by address, so it finds a counter only for the very objects in
    // m_config.channels; for another object it yields 0.
    const ScanLayout::PanelCounter panel = [&counters](const ChannelConfig& c) {
        return counters[&c];
    };
    m_ring.produce(due,
                   [this, &panel](uint64_t n, uint8_t* dst) { m_layout.writeScan(n, dst, panel); });
}

// Brings the ring buffer in line with the stored block size and count.
int32_t Board::applyGeometry()
{
    const int64_t bs = m_values[KLPXI_CMD_BUFFER_BLOCK_SIZE];
    const int64_t bc = m_values[KLPXI_CMD_BUFFER_BLOCK_COUNT];
    // Tested before the running state, so an update that changes nothing succeeds during an
    // acquisition and leaves the buffer where it is.
    if (m_ring.matches(m_layout.scanSize(), bs, bc))
        return KLPXI_OK;
    if (m_running)
        return KLPXI_ERR_ACQ_RUNNING;
    return m_ring.allocate(m_layout.scanSize(), bs, bc) ? KLPXI_OK : KLPXI_ERR_INVALID_VALUE;
}

// True only if a BoardCNT0 channel exists and all three items match, ignoring case; a missing item
// counts as no match.
bool Board::countsTriggerEvents() const
{
    std::size_t index = 0;
    if (!findChannel("BoardCNT0", &index))
        return false;
    const ItemList& items = m_channelItems[index];
    auto is = [&items](const char* key, const char* value) {
        const std::string* v = findItem(items, key);
        return v && text::iequals(*v, value);
    };
    return is("Source_A", "Acq_Clk") && is("Mode", "Events") && is("Used", "True");
}

// Both refusals come before any acquisition state is changed, so a start refused while running
// leaves the current acquisition going.
int32_t Board::start()
{
    // The backplane counts the selected trigger line's events only on a
    // set-up it knows.
    if (m_config.fixture == FixtureKind::Backplane && countsTriggerEvents() &&
        !m_panel.dynamicSetupHeld())
        return KLPXI_ERR_INVALID_VALUE;
    // A start while running begins a new acquisition in the same buffer; a
    // changed geometry is refused then, since the program may be reading
    // the buffer.
    const int32_t s = applyGeometry();
    if (s != KLPXI_OK)
        return s;
    // A SampleRate set through setString takes effect here and not in the middle of an
    // acquisition. Text that is not a number counts as 1.0.
    m_rate = text::toDouble(*findItem(m_acqProps, std::string("SampleRate"))).value_or(1.0);
    m_layout.setRate(m_rate);
    m_ring.restart();
    m_can.restart();
    m_stoppedNs = 0;
    // Taken after the restarts, so that the time they need does not count towards the scans due.
    m_startTime = std::chrono::steady_clock::now();
    m_running = true;
    // Unlike m_running this survives a stop, so readCan can still hand out frames afterwards;
    // closing or resetting the board clears it.
    m_started = true;
    return KLPXI_OK;
}

void Board::stop()
{
    if (!m_running)
        return;
    // Both this and elapsedNs need m_running still set. With the flag cleared first, the last
    // scans would be missing and the old m_stoppedNs would be stored again.
    advance();
    m_stoppedNs = elapsedNs();
    m_running = false;
}

// The value is written only when KLPXI_OK is returned. Registers are handled first, then ids whose
// value is kept, then the read-only ids, which are worked out on each call.
int32_t Board::getParam(uint32_t id, int64_t& value)
{
    if (!m_open && id != KLPXI_CMD_OPEN_BOARD && id != KLPXI_CMD_CLOSE_BOARD)
        return KLPXI_ERR_BOARD_NOT_OPEN;
    if (isRegister(id)) {
        // Registers are 32 bits wide, so the offset must be a multiple of 4: 0x60502 has offset 6
        // and is refused.
        if ((id >> 16) % 4 != 0)
            return KLPXI_ERR_UNKNOWN_ID;
        // The panel answers BAR1 reads, so the result can differ from what setParam stored; the
        // firmware version alone comes from m_registers.
        if ((id & 0xFFFF) == KLPXI_REG_BAR1 && id != KLPXI_REG_FIRMWARE_VERSION) {
            value = static_cast<int32_t>(m_panel.readRegister(id >> 16));
            return KLPXI_OK;
        }
        // A stored 0xFFFFFFFF comes out as -1, and a register that was never written as 0.
        const auto it = m_registers.find(id);
        // A register reads as its 32 bits, sign included, so that every
        // value fits the 32-bit call.
        value = static_cast<int32_t>(it == m_registers.end() ? 0u : it->second);
        return KLPXI_OK;
    }
    const IdInfo* info = findId(id);
    if (!info)
        return KLPXI_ERR_UNKNOWN_ID;
    if (info->kind != IdKind::ReadOnly) {
        // An id that has not been set since the last reset reads 0, apart from the block size and
        // count, which resetParams fills in.
        value = m_values[id];
        return KLPXI_OK;
    }
    switch (id) {
    case KLPXI_ID_SCANS_AVAILABLE:
        // A pending overflow is handed to the ring once, and only while running; on a stopped
        // board it stays pending.
        if (m_pendingOverflow && m_running) {
            m_pendingOverflow = false;
            m_ring.latchOverflow();
        }
        advance();
        // Checked after advance, so that an overflow brought about by the scans just due is
        // reported by this very call.
        if (m_ring.overflowed())
            return KLPXI_ERR_BUFFER_OVERFLOW;
        value = static_cast<int64_t>(m_ring.available());
        return KLPXI_OK;
    case KLPXI_ID_NEXT_SCAN_ADDRESS:
        advance();
        if (m_ring.overflowed())
            return KLPXI_ERR_BUFFER_OVERFLOW;
        value = m_ring.nextScanAddress();
        return KLPXI_OK;
    case KLPXI_CMD_ACT_SAMPLE_COUNT:
        // There is no overflow check here, so the count can still be read when the two scan reads
        // above return an error.
        advance();
        value = static_cast<int64_t>(m_ring.produced());
        return KLPXI_OK;
    case KLPXI_CMD_BUFFER_START_POINTER:
        // Without a buffer both pointers read 0 instead of an address.
        value = m_ring.allocated() ? m_ring.startAddress() : 0;
        return KLPXI_OK;
    case KLPXI_CMD_BUFFER_END_POINTER:
        value = m_ring.allocated() ? m_ring.endAddress() : 0;
        return KLPXI_OK;
    case KLPXI_ID_BUFFER_BYTES:
        value = static_cast<int64_t>(m_ring.bytes());
        return KLPXI_OK;
    case KLPXI_ID_SCAN_BYTES:
        value = m_layout.scanSize();
        return KLPXI_OK;
    case KLPXI_CMD_ACQ_STATE:
        value = m_running ? 1 : 0;
        return KLPXI_OK;
    // KLPXI_CMD_GET_UART_STATUS ends here, being the one read-only id in the table without a case,
    // and reads 0.
    default:
        value = 0;
        return KLPXI_OK;
    }
}

// Cases that return directly leave m_values as it was; those that break reach the common store at
// the end.
int32_t Board::setParam(uint32_t id, int64_t value)
{
    if (!m_open && id != KLPXI_CMD_OPEN_BOARD && id != KLPXI_CMD_CLOSE_BOARD)
        return KLPXI_ERR_BOARD_NOT_OPEN;
    if (isRegister(id)) {
        if ((id >> 16) % 4 != 0)
            return KLPXI_ERR_UNKNOWN_ID;
        if (id == KLPXI_REG_FIRMWARE_VERSION)
            return KLPXI_ERR_READ_ONLY;
        // Signed and unsigned 32-bit notations are both taken: -1 and 4294967295 store the same
        // 0xFFFFFFFF. Anything outside the two ranges is refused, not cut off.
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<uint32_t>::max())
            return KLPXI_ERR_INVALID_VALUE;
        m_registers[id] = static_cast<uint32_t>(value);
        return KLPXI_OK;
    }
    const IdInfo* info = findId(id);
    if (!info)
        return KLPXI_ERR_UNKNOWN_ID;
    if (info->kind == IdKind::ReadOnly)
        return KLPXI_ERR_READ_ONLY;

    int32_t status = KLPXI_OK;
    switch (id) {
    // The new size is only recorded here; the buffer keeps its old geometry until applyGeometry
    // runs at an update, open or start.
    case KLPXI_CMD_BUFFER_BLOCK_SIZE:
        if (value < 1 || value > std::numeric_limits<int32_t>::max())
            return KLPXI_ERR_INVALID_VALUE;
        break;
    case KLPXI_CMD_BUFFER_BLOCK_COUNT:
        // At least two blocks are required, whereas a block size of 1 is accepted.
        if (value < 2 || value > std::numeric_limits<int32_t>::max())
            return KLPXI_ERR_INVALID_VALUE;
        break;
    case KLPXI_CMD_OPEN_BOARD:
        if (!m_open) {
            m_open = true;
            // A geometry the buffer cannot take surfaces at the next update
            // or start.
            applyGeometry();
        }
        break;
    case KLPXI_CMD_CLOSE_BOARD:
        // The stop has to come before the buffer is freed, because it still writes the last due
        // scans into the ring.
        stop();
        m_ring.free();
        m_open = false;
        m_started = false;
        break;
    case KLPXI_CMD_RESET_BOARD:
    case KLPXI_CMD_BOARD_REINIT:
        // The order matters: applyGeometry refuses a changed geometry while running, and it must
        // see the configured values that resetParams puts back. The board stays open.
        stop();
        m_pendingOverflow = false;
        m_started = false;
        resetParams();
        m_panel.reset();
        status = applyGeometry();
        // Needed even after applyGeometry, which leaves the ring untouched when the geometry
        // already matches.
        m_ring.restart();
        break;
    case KLPXI_CMD_START_ACQUISITION:
        status = start();
        break;
    case KLPXI_CMD_STOP_ACQUISITION:
        stop();
        break;
    // These ids differ only in the value they record; each applies the block geometry and nothing
    // else.
    case KLPXI_CMD_UPDATE_PARAM_ALL:
    case KLPXI_CMD_UPDATE_PARAM_ACQ_ALL:
    case KLPXI_CMD_UPDATE_PARAM_ACQ:
    case KLPXI_ID_UPDATE_BUFFER:
        status = applyGeometry();
        break;
    case KLPXI_CMD_BUFFER_CLEAR_ERROR: {
        advance();
        const auto due =
            static_cast<uint64_t>(std::floor(static_cast<double>(elapsedNs()) * 1e-9 * m_rate));
        // While running, the ring gets the scan number due by now, so the position follows the
        // clock; a stopped board passes the count already produced.
        m_ring.clearOverflow(m_running ? due : m_ring.produced());
        break;
    }
    case KLPXI_ID_RELEASE_SCANS:
        // Tested before the cast to unsigned, which would turn -1 into a huge count.
        if (value < 0)
            return KLPXI_ERR_INVALID_VALUE;
        // Brings the ring up to date first, so the release is judged against the scans due by now.
        advance();
        if (m_ring.overflowed())
            return KLPXI_ERR_BUFFER_OVERFLOW;
        if (!m_ring.release(static_cast<uint64_t>(value)))
            return KLPXI_ERR_RELEASE_TOO_MANY;
        break;
    default:
        break;
    }
    // Warnings are below 0 and count as success. The two reset commands are left out because
    // resetParams has just emptied m_values, and storing would put an entry back.
    if (status <= 0 && id != KLPXI_CMD_RESET_BOARD && id != KLPXI_CMD_BOARD_REINIT)
        m_values[id] = value;
    return status;
}

// Names match regardless of case. The index is optional and stays untouched when no channel is
// found.
const ChannelConfig* Board::findChannel(const std::string& name, std::size_t* index) const
{
    for (std::size_t i = 0; i < m_config.channels.size(); ++i)
        if (text::iequals(m_config.channels[i].name(), name)) {
            if (index)
                *index = i;
            return &m_config.channels[i];
        }
    return nullptr;
}

// An empty sub addresses the board, "AcqProp" the acquisition properties, and any other text a
// channel by name.
int32_t Board::getString(const std::string& sub, const std::string& item, std::string& out) const
{
    if (sub.empty()) {
        const BoardConfig& c = m_config;
        const std::pair<const char*, std::string> plain[] = {
            {"boardname", c.boardName},     {"serialnumber", c.serialNumber},
            {"chassisname", c.chassisName}, {"chassisno", c.chassisNo},
            {"slotno", c.slotNo},
        };
        for (const auto& [name, value] : plain)
            if (text::iequals(item, name)) {
                out = value;
                return KLPXI_OK;
            }
        // The documents are built or serialised at each read, so they show the state at the time
        // of the call.
        if (text::iequals(item, "BoardProperties"))
            out = Documents::boardProperties(*this);
        else if (text::iequals(item, "ScanDescriptor"))
            out = Documents::scanDescriptor(*this, 1);
        else if (text::iequals(item, "ScanDescriptor_v2"))
            out = Documents::scanDescriptor(*this, 2);
        else if (text::iequals(item, "BaseEEprom"))
            out = Documents::toText(m_baseEeprom);
        else if (text::iequals(item, "ConEEProm"))
            out = Documents::toText(m_conEeprom);
        else if (text::iequals(item, "HardwareCheck"))
            out = Documents::hardwareCheck(*this, nullptr);
        else if (text::iequals(item, "OffsetCompensationMeasurement"))
            out = Documents::offsetCompensation(*this, nullptr);
        else
            return KLPXI_ERR_UNKNOWN_ITEM;
        return KLPXI_OK;
    }
    if (text::iequals(sub, "AcqProp")) {
        const std::string* v = findItem(m_acqProps, item);
        if (!v)
            return KLPXI_ERR_UNKNOWN_ITEM;
        out = *v;
        return KLPXI_OK;
    }
    std::size_t index = 0;
    const ChannelConfig* channel = findChannel(sub, &index);
    if (!channel)
        return KLPXI_ERR_UNKNOWN_TARGET;
    if (text::iequals(item, "HardwareCheck")) {
        out = Documents::hardwareCheck(*this, channel);
        return KLPXI_OK;
    }
    // On a channel that is not AI this item falls through to the ordinary item lookup.
    if (text::iequals(item, "OffsetCompensationMeasurement") && channel->kind == ChannelKind::AI) {
        out = Documents::offsetCompensation(*this, channel);
        return KLPXI_OK;
    }
    const std::string* v = findItem(m_channelItems[index], item);
    if (!v)
        return KLPXI_ERR_UNKNOWN_ITEM;
    out = *v;
    return KLPXI_OK;
}

// Parses into a separate document first, so malformed text or a different root element leaves the
// current one unchanged. The root name is compared without regard to case.
int32_t Board::replaceEeprom(pugi::xml_document& doc, const std::string& value)
{
    pugi::xml_document parsed;
    if (!parsed.load_string(value.c_str()) || !parsed.document_element() ||
        !text::iequals(parsed.document_element().name(), doc.document_element().name()))
        return KLPXI_ERR_XML;
    doc.reset(parsed);
    return KLPXI_OK;
}

int32_t Board::setString(const std::string& sub, const std::string& item, const std::string& value)
{
    if (sub.empty()) {
        if (text::iequals(item, "BaseEEprom"))
            return replaceEeprom(m_baseEeprom, value);
        if (text::iequals(item, "ConEEProm"))
            return replaceEeprom(m_conEeprom, value);
        // A check runs when its document is read; the request itself only
        // has to be accepted.
        if (text::iequals(item, "HardwareCheck") ||
            text::iequals(item, "OffsetCompensationMeasurement"))
            return KLPXI_OK;
        // A trial read tells the two errors apart: an item that can be read but not set is
        // read-only, any other is unknown.
        std::string ignored;
        return getString(sub, item, ignored) == KLPXI_OK ? KLPXI_ERR_READ_ONLY
                                                         : KLPXI_ERR_UNKNOWN_ITEM;
    }
    if (text::iequals(sub, "AcqProp")) {
        std::string* v = findItem(m_acqProps, item);
        if (!v)
            return KLPXI_ERR_UNKNOWN_ITEM;
        // Comes after the lookup, so a board without this property answers unknown item instead of
        // read-only.
        if (text::iequals(item, "ResolutionAI"))
            return KLPXI_ERR_READ_ONLY;
        if (text::iequals(item, "SampleRate")) {
            const auto rate = text::toDouble(value);
            if (!rate || *rate <= 0)
                return KLPXI_ERR_INVALID_VALUE;
            // A rate that is too high is limited, not refused: with a maximum of 1000, a request
            // for 5000 stores 1000 and returns the warning.
            const bool adjusted = *rate > m_config.maxSampleRate;
            *v = text::formatDouble(adjusted ? m_config.maxSampleRate : *rate);
            return adjusted ? KLPXI_WARN_VALUE_ADJUSTED : KLPXI_OK;
        }
        // Stored in one spelling whatever the input looked like, so " master " becomes "Master".
        if (text::iequals(item, "OperationMode")) {
            if (!text::iequals(text::trim(value), "Master") &&
                !text::iequals(text::trim(value), "Slave"))
                return KLPXI_ERR_INVALID_VALUE;
            *v = text::iequals(text::trim(value), "Master") ? "Master" : "Slave";
            return KLPXI_OK;
        }
        *v = value;
        return KLPXI_OK;
    }
    std::size_t index = 0;
    const ChannelConfig* channel = findChannel(sub, &index);
    if (!channel)
        return KLPXI_ERR_UNKNOWN_TARGET;
    if (text::iequals(item, "HardwareCheck") ||
        (text::iequals(item, "OffsetCompensationMeasurement") && channel->kind == ChannelKind::AI))
        return KLPXI_OK;
    // Channel items are stored as given, with no check of the text; code that uses them has to
    // cope with any content.
    std::string* v = findItem(m_channelItems[index], item);
    if (!v)
        return KLPXI_ERR_UNKNOWN_ITEM;
    *v = value;
    return KLPXI_OK;
}

int32_t Board::getXml(const std::vector<std::string>& path, std::string& out) const
{
    if (path.empty())
        return KLPXI_ERR_UNKNOWN_ITEM;
    // Declared at function level because the selected node refers into this document, which must
    // live until the answer has been written.
    pugi::xml_document generated;
    const pugi::xml_document* doc = nullptr;
    if (text::iequals(path[0], "BaseEEprom")) {
        doc = &m_baseEeprom;
    } else if (text::iequals(path[0], "ConEEProm")) {
        doc = &m_conEeprom;
    } else if (text::iequals(path[0], "BoardProperties")) {
        generated.load_string(Documents::boardProperties(*this).c_str());
        doc = &generated;
    } else {
        return KLPXI_ERR_UNKNOWN_TARGET;
    }
    const pugi::xml_node node = Documents::select(*doc, path);
    if (!node)
        return KLPXI_ERR_UNKNOWN_ITEM;
    // A path of one step returns the whole document, a longer one only the selected part.
    out = path.size() == 1 ? Documents::toText(*doc) : Documents::answer(node);
    return KLPXI_OK;
}

int32_t Board::setXml(const std::vector<std::string>& path, const std::string& value)
{
    if (path.empty())
        return KLPXI_ERR_UNKNOWN_ITEM;
    pugi::xml_document* doc = nullptr;
    if (text::iequals(path[0], "BaseEEprom"))
        doc = &m_baseEeprom;
    else if (text::iequals(path[0], "ConEEProm"))
        doc = &m_conEeprom;
    else if (text::iequals(path[0], "BoardProperties"))
        return KLPXI_ERR_READ_ONLY;
    else
        return KLPXI_ERR_UNKNOWN_TARGET;
    // A path of one step replaces the whole document, under the same checks as in setString.
    if (path.size() == 1)
        return replaceEeprom(*doc, value);
    pugi::xml_node node = Documents::select(*doc, path);
    if (!node)
        return KLPXI_ERR_UNKNOWN_ITEM;
    // Only an element without child elements can take a text; setting one beside children would
    // mix text into the structure.
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            return KLPXI_ERR_INVALID_VALUE;
    node.text().set(value.c_str());
    return KLPXI_OK;
}

int32_t Board::readCan(BOARD_CAN_FD_FRAME_NG* frames, uint32_t max, int32_t& count)
{
    if (!m_open)
        return KLPXI_ERR_BOARD_NOT_OPEN;
    // Set only once the board is known to be open, so the error above leaves it untouched. A board
    // not started since its last open or reset gives 0 frames and no error.
    count = 0;
    if (!m_started)
        return KLPXI_OK;
    // The count is returned as a signed 32-bit number, so a max of 4294967295 is lowered to
    // 2147483647 to keep the cast in range.
    const uint32_t limit = std::min<uint32_t>(max, std::numeric_limits<int32_t>::max());
    // After a stop elapsedNs stands still, so later reads work with the time of the stop.
    count =
        static_cast<int32_t>(m_can.read(elapsedNs(), frames, limit, [this](const ChannelConfig& c) {
            std::size_t index = 0;
            findChannel(c.name(), &index);
            // Looked up at each read, so switching a channel on or off through setString works
            // without a new start; a missing item counts as off.
            const std::string* used = findItem(m_channelItems[index], std::string("used"));
            return used && text::iequals(*used, "True");
        }));
    return KLPXI_OK;
}

} // namespace klpxi_sim
