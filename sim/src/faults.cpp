/*
 * Turns fault rules written as text into entries of an ordered table and decides which entry, if
 * any, applies to a driver call. Reading a rule changes nothing in the table; a parsed fault takes
 * effect once it is added, which also gives it a serial number. For a call, one of the check
 * methods first returns a copy of the first matching fault's data without counting anything. The
 * caller then passes that decision to commit, which finds the fault again by its serial number and
 * uses up a skip or a hit. Without the commit, skip and count never move.
 */
#include "faults.h"

#include "text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace klpxi_sim {

namespace {

// clang-format off
const char* const kEntryPoints[] = {
    "KeLoDriverInit", "KeLoDriverDeInit", "KeLoGetParam_i32", "KeLoSetParam_i32",
    "KeLoGetParam_i64", "KeLoSetParam_i64", "KeLoSetParamStruct_str",
    "KeLoGetParamStruct_str", "KeLoGetParamStruct_strLEN", "KeLoSetParamXML_str",
    "KeLoGetParamXML_str", "KeLoOpenCAN", "KeLoCloseCAN", "KeLoGetChannelPropCAN",
    "KeLoSetChannelPropCAN", "KeLoStartCAN", "KeLoStopCAN", "KeLoReadCAN",
    "KeLoReadCANRawFrame", "KeLoWriteCAN", "KeLoErrorCntCAN", "KeLoOpenDmaUart",
    "KeLoCloseDmaUart", "KeLoGetChannelPropDmaUart", "KeLoSetChannelPropDmaUart",
    "KeLoStartDmaUart", "KeLoStopDmaUart", "KeLoReadDmaUart", "KeLoReadDmaUartRawFrame",
    "KeLoWriteDmaUart", "KeLoErrorConstantToString", "KeLoGetParamXML_strLEN",
    "KeLoFreeFramesCAN", "KeLoFreeDmaUartRawFrame", "KeLoGetParamStructEx_str",
    "KeLoReadCANEx", "KeLoReadCANRawFrameEx", "KeLoWriteCANEx", "KeLoReadCANNg"};
// clang-format on

// The calls a delay fault can hold back: the ones a measurement makes.
const char* const kNumericEntryPoints[] = {"KeLoGetParam_i32", "KeLoSetParam_i32",
                                           "KeLoGetParam_i64", "KeLoSetParam_i64"};

// Compares exactly, letter case included, although the kind word of a rule may be written in any
// case. An entry point missing from kEntryPoints cannot be named in a rule: parse refuses it.
bool knownEntry(const std::string& name)
{
    for (const char* e : kEntryPoints)
        if (name == e)
            return true;
    return false;
}

// These words must stay the ones parse accepts, since list starts each rule with them and the
// listed rule is meant to be read back.
const char* kindWord(Faults::Kind k)
{
    // clang-format off
    switch (k) {
    case Faults::Kind::Status: return "status";
    case Faults::Kind::Malformed: return "malformed";
    case Faults::Kind::Delay: return "delay";
    case Faults::Kind::Overflow: return "overflow";
    case Faults::Kind::BoardCount: return "boardcount";
    case Faults::Kind::Clear: return "clear";
    }
    // clang-format on
    return "?";
}

// Gives 0 to 15, or -1 for any other character: '7' is 7, and both 'b' and 'B' are 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A rule's words hold no blanks: a reply writes each byte that would end
// the word, or any byte at all, as "%" and two hexadecimal digits.
bool unescape(const std::string& word, std::string& text, std::string& error)
{
    text.clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            text += word[i];
            continue;
        }
        // The bound check covers both digits, so an escape cut off at the end of the word, such as
        // "a%4", is an error and not a read past the end. For "%41" the digits 4 and 1 give 4 * 16
        // + 1 = 65, the letter A.
        const int high = i + 2 < word.size() ? hexValue(word[i + 1]) : -1;
        // Looked up only when the first digit was good, which also means the index is known to be
        // in range; low is then negative if either digit is bad.
        const int low = high >= 0 ? hexValue(word[i + 2]) : -1;
        if (low < 0) {
            error = "reply needs two hexadecimal digits after '%', got '" + word + "'";
            return false;
        }
        text += static_cast<char>(high * 16 + low);
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return true;
}

// The reply as a rule writes it, so that the listed rule reads back as the
// same fault: blanks, separators and other bytes outside printable ASCII
// escaped.
std::string escape(const std::string& text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string word;
    for (const char c : text) {
        // A plain char may be signed, and a byte above 0x7F would then be negative, which would
        // break both the range test and the index into kDigits.
        const auto byte = static_cast<unsigned char>(c);
        // '%' is escaped too, as unescape would otherwise take it for the start of an escape. "a
        // b" becomes "a%20b" and ";" becomes "%3B".
        if (byte > ' ' && byte < 0x7F && c != '%' && c != ';') {
            word += c;
        } else {
            word += '%';
            word += kDigits[byte >> 4];
            word += kDigits[byte & 0xF];
        }
    }
    return word;
}

} // namespace

// The kind is read first because it decides which keys are allowed. The keys may then come in any
// order, so missing ones are looked for only after the loop. When a key is repeated, the last
// value wins.
std::optional<Faults::Fault> Faults::parse(const std::string& rule, std::string& error)
{
    const auto w = text::words(rule);
    if (w.empty()) {
        error = "empty fault";
        return std::nullopt;
    }
    Fault f;
    const std::string kind = text::lower(w[0]);
    if (kind == "status")
        f.kind = Kind::Status;
    else if (kind == "malformed")
        f.kind = Kind::Malformed;
    else if (kind == "delay")
        f.kind = Kind::Delay;
    else if (kind == "overflow")
        f.kind = Kind::Overflow;
    else if (kind == "boardcount")
        f.kind = Kind::BoardCount;
    else if (kind == "clear")
        f.kind = Kind::Clear;
    else {
        error = "unknown fault kind '" + w[0] + "'";
        return std::nullopt;
    }

    bool haveCode = false;
    bool haveValue = false;
    bool haveMs = false;
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::string key;
        std::string value;
        if (!text::keyValue(w[i], key, value, error))
            return std::nullopt;
        const auto number = text::toInt(value);
        // Both limits are included, and text that is not a number fails as well. Text keys such as
        // entry never call this, so their value need not be a number.
        auto needNumber = [&](int64_t lo, int64_t hi) {
            if (!number || *number < lo || *number > hi) {
                error = key + " needs a number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", got '" + value + "'";
                return false;
            }
            return true;
        };
        // A key's value is checked only if the key suits the kind, so a misplaced key gets the
        // "does not apply" message below and not a complaint about its value.
        bool allowed = true;
        if (key == "entry") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Delay;
            if (allowed && !knownEntry(value)) {
                error = "no entry point named '" + value + "'";
                return std::nullopt;
            }
            // KeLoOpenCAN, for example, is a known entry point and fine for a status fault, but is
            // refused here.
            if (f.kind == Kind::Delay &&
                std::find(std::begin(kNumericEntryPoints), std::end(kNumericEntryPoints),
                          value) == std::end(kNumericEntryPoints)) {
                error = "a delay fault holds back numeric calls only, not '" + value + "'";
                return std::nullopt;
            }
            f.entry = value;
        } else if (key == "board") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Delay || f.kind == Kind::Overflow;
            if (allowed && !needNumber(0, std::numeric_limits<uint32_t>::max()))
                return std::nullopt;
            // When the key is not allowed, number may be empty; the 0 stored then is harmless
            // because the whole fault is rejected below.
            f.board = static_cast<uint32_t>(number.value_or(0));
        } else if (key == "id") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Delay;
            if (allowed && !needNumber(0, std::numeric_limits<uint32_t>::max()))
                return std::nullopt;
            f.id = static_cast<uint32_t>(number.value_or(0));
        } else if (key == "target") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Malformed;
            f.target = value;
        } else if (key == "item") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Malformed;
            f.item = value;
        } else if (key == "reply") {
            allowed = f.kind == Kind::Malformed;
            std::string reply;
            if (allowed && !unescape(value, reply, error))
                return std::nullopt;
            f.reply = reply;
        } else if (key == "code") {
            allowed = f.kind == Kind::Status;
            // The limits are those of a signed 32-bit status, so a negative code needs its minus
            // sign: 4294967295 is refused, -1 is accepted.
            if (allowed && !needNumber(std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            f.code = static_cast<int32_t>(number.value_or(0));
            haveCode = true;
        } else if (key == "value") {
            allowed = f.kind == Kind::BoardCount;
            if (allowed && !needNumber(std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            f.value = static_cast<int32_t>(number.value_or(0));
            // The flag is needed because 0 is a valid board count and equals the field's default,
            // so the value alone cannot show whether the key was given.
            haveValue = true;
        } else if (key == "ms") {
            allowed = f.kind == Kind::Delay;
            if (allowed && !needNumber(1, 600000))
                return std::nullopt;
            f.ms = static_cast<uint32_t>(number.value_or(0));
            haveMs = true;
        } else if (key == "count") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Malformed || f.kind == Kind::Delay;
            // 0 must stay out: commit takes a fault away only when a positive count drops to 0, so
            // a count of 0 would act like no limit.
            if (allowed && !needNumber(1, std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            f.count = number.value_or(-1);
        } else if (key == "skip") {
            allowed = f.kind == Kind::Status || f.kind == Kind::Malformed || f.kind == Kind::Delay;
            if (allowed && !needNumber(0, std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            f.skip = number.value_or(0);
        } else {
            error = "unknown key '" + key + "'";
            return std::nullopt;
        }
        if (!allowed) {
            error = "key '" + key + "' does not apply to a " + kindWord(f.kind) + " fault";
            return std::nullopt;
        }
    }
    if (f.kind == Kind::Status && (f.entry.empty() || !haveCode || f.code == 0)) {
        error = "a status fault needs entry=<entry point> and code=<non-zero status>";
        return std::nullopt;
    }
    if (f.kind == Kind::Delay && (f.entry.empty() || !haveMs)) {
        error = "a delay fault needs entry=<entry point> and ms=<milliseconds>";
        return std::nullopt;
    }
    // Tests whether a board was given, not its number, so board=0 is accepted.
    if (f.kind == Kind::Overflow && !f.board) {
        error = "an overflow fault needs board=<n>";
        return std::nullopt;
    }
    if (f.kind == Kind::BoardCount && !haveValue) {
        error = "a boardcount fault needs value=<n>";
        return std::nullopt;
    }
    return f;
}

void Faults::add(Fault fault)
{
    if (fault.kind == Kind::Status || fault.kind == Kind::Malformed || fault.kind == Kind::Delay) {
        // Serials start at 1, which leaves 0 free to mean that nothing matched. They are not
        // reused, even after clear, so an old decision cannot count against a newer fault.
        fault.serial = m_nextSerial++;
        m_faults.push_back(std::move(fault));
    }
}

void Faults::clear()
{
    m_faults.clear();
}

void Faults::removeConfigFaults()
{
    // The faults that stay keep their order and serials, so decisions already taken for them can
    // still be committed.
    std::vector<Fault> kept;
    for (Fault& f : m_faults)
        if (!f.fromConfig)
            kept.push_back(std::move(f));
    m_faults = std::move(kept);
}

std::vector<std::string> Faults::list() const
{
    std::vector<std::string> out;
    // Shows the counters as they stand now. A rule added with count=3 skip=1 is listed with
    // count=3 and no skip after one matching call is committed, and with count=2 after the next.
    for (const Fault& f : m_faults) {
        std::string line = kindWord(f.kind);
        if (!f.entry.empty())
            line += " entry=" + f.entry;
        if (f.board)
            line += " board=" + std::to_string(*f.board);
        if (f.id)
            line += " id=" + std::to_string(*f.id);
        if (f.target)
            line += " target=" + *f.target;
        if (f.item)
            line += " item=" + *f.item;
        if (f.reply)
            line += " reply=" + escape(*f.reply);
        if (f.kind == Kind::Status)
            line += " code=" + std::to_string(f.code);
        if (f.kind == Kind::Delay)
            line += " ms=" + std::to_string(f.ms);
        if (f.count >= 0)
            line += " count=" + std::to_string(f.count);
        if (f.skip > 0)
            line += " skip=" + std::to_string(f.skip);
        out.push_back(std::move(line));
    }
    return out;
}

// A field the rule leaves out matches every call, while a field it sets fails on a call that has
// no such value. Targets and items ignore letter case, entry names do not. A malformed fault is
// not compared by entry at all.
bool Faults::matches(const Fault& f, const Call& call)
{
    if ((f.kind == Kind::Status || f.kind == Kind::Delay) && f.entry != call.entry)
        return false;
    if (f.board && (!call.board || *call.board != *f.board))
        return false;
    if (f.id && (!call.id || *call.id != *f.id))
        return false;
    if (f.target && (!call.target || !text::iequals(*call.target, *f.target)))
        return false;
    if (f.item && (!call.item || !text::iequals(*call.item, *f.item)))
        return false;
    return true;
}

Faults::Decision Faults::check(Kind kind, const Call& call) const
{
    // The first match ends the search even while it is still skipping; it is then returned with
    // active false. A later rule for the same call therefore waits until the earlier one is used
    // up and removed.
    for (const Fault& f : m_faults)
        if (f.kind == kind && matches(f, call))
            return {f.serial, f.skip == 0, f.code, f.ms, f.reply};
    return {};
}

Faults::Decision Faults::checkStatus(const Call& call) const
{
    return check(Kind::Status, call);
}

Faults::Decision Faults::checkMalformed(const Call& call) const
{
    return check(Kind::Malformed, call);
}

Faults::Decision Faults::checkDelay(const Call& call) const
{
    return check(Kind::Delay, call);
}

void Faults::commit(const Decision& decision)
{
    // A decision with serial 0, or one whose fault has since been removed, finds no entry and
    // changes nothing.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->serial != decision.serial)
            continue;
        // Skips are used up before hits. With skip=1 count=2 the first call lowers skip to 0, the
        // second lowers count to 1, and the third lowers it to 0 and removes the fault. A count of
        // -1 is never lowered.
        if (it->skip > 0)
            --it->skip;
        else if (it->count > 0 && --it->count == 0)
            m_faults.erase(it);
        // Leaving at once matters after an erase, as the loop's iterator is no longer valid.
        return;
    }
}

} // namespace klpxi_sim
