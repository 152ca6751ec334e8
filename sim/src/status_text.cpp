/*
 * Turns a status number into a C string that the caller may hold without freeing it. The fixed
 * table is searched first, and because it is constant that step takes no lock. A status missing
 * from it gets a text built on first request and stored in a map guarded by the mutex. Later
 * requests for the same number return the same stored text.
 */
#include "status_text.h"

#include "klpxi_api.h"
#include "panel.h"

namespace klpxi_sim {

namespace {

// The text is a string literal, so its pointer can be handed out directly and needs no owner.
struct Known {
    int32_t status;
    const char* text;
};

// clang-format off
constexpr Known kKnown[] = {
    {KLPXI_OK, "KLPXI_OK: success"},
    {KLPXI_WARN_VALUE_ADJUSTED, "KLPXI_WARN_VALUE_ADJUSTED: value adjusted to the board's limits"},
    {KLPXI_ERR_NOT_INITIALISED, "KLPXI_ERR_NOT_INITIALISED: driver not initialised"},
    {KLPXI_ERR_INVALID_BOARD, "KLPXI_ERR_INVALID_BOARD: no board with this number"},
    {KLPXI_ERR_UNKNOWN_ID, "KLPXI_ERR_UNKNOWN_ID: unknown parameter id"},
    {KLPXI_ERR_READ_ONLY, "KLPXI_ERR_READ_ONLY: parameter is read-only"},
    {KLPXI_ERR_INVALID_VALUE, "KLPXI_ERR_INVALID_VALUE: invalid value"},
    {KLPXI_ERR_UNKNOWN_TARGET, "KLPXI_ERR_UNKNOWN_TARGET: unknown target"},
    {KLPXI_ERR_UNKNOWN_ITEM, "KLPXI_ERR_UNKNOWN_ITEM: unknown item"},
    {KLPXI_ERR_NULL_POINTER, "KLPXI_ERR_NULL_POINTER: null pointer argument"},
    {KLPXI_ERR_NOT_SUPPORTED, "KLPXI_ERR_NOT_SUPPORTED: function not supported"},
    {KLPXI_ERR_BOARD_NOT_OPEN, "KLPXI_ERR_BOARD_NOT_OPEN: board not open"},
    {KLPXI_ERR_ACQ_RUNNING, "KLPXI_ERR_ACQ_RUNNING: acquisition running"},
    {KLPXI_ERR_RELEASE_TOO_MANY, "KLPXI_ERR_RELEASE_TOO_MANY: release exceeds the scans available"},
    {KLPXI_ERR_CONFIG, "KLPXI_ERR_CONFIG: simulator configuration invalid"},
    {KLPXI_ERR_INIT_FAILED, "KLPXI_ERR_INIT_FAILED: driver initialisation failed"},
    {KLPXI_ERR_XML, "KLPXI_ERR_XML: malformed XML document"},
    {KLPXI_ERR_NEEDS_64BIT, "KLPXI_ERR_NEEDS_64BIT: value needs the 64-bit call"},
    {KLPXI_ERR_I2C_NO_ACK, "KLPXI_ERR_I2C_NO_ACK: no acknowledge from the I2C device"},
    {KLPXI_ERR_I2C_SEQUENCE, "KLPXI_ERR_I2C_SEQUENCE: bus phase does not fit the open I2C transaction"},
    {KLPXI_ERR_BUFFER_OVERFLOW, "KLPXI_ERR_BUFFER_OVERFLOW: acquisition buffer overflow"},
    {KLPXI_ERR_BUFFER_TOO_SMALL, "KLPXI_ERR_BUFFER_TOO_SMALL: buffer too small"},
};
// clang-format on

} // namespace

const char* StatusText::text(int32_t status)
{
    for (const Known& k : kKnown)
        if (k.status == status)
            return k.text;
    // Held until return, so two threads asking for the same new status cannot both insert it or
    // read the map while it changes.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_generic.find(status);
    if (it == m_generic.end()) {
        const char* kind = status < 0 ? "warning" : "error";
        it = m_generic
                 .emplace(status, "KLPXI_UNKNOWN_STATUS: " + std::string(kind) + " " +
                                      std::to_string(status))
                 .first;
    }
    // Inserting into a std::map leaves existing nodes in place and no entry is erased or changed,
    // so this pointer outlives the lock and lasts as long as this object. A vector of strings
    // would break that when it grew.
    return it->second.c_str();
}

} // namespace klpxi_sim
