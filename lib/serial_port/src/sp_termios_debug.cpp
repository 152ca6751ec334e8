/*
 * Prints a termios record as readable text on standard output and maps a few speed codes to bit
 * rates. Each of the four flag words has its own table, and dbg_termios hands word and table to
 * printFlags, which applies one test to every row. The control characters follow from a fifth
 * table, then the two speeds. The record is only read, and the tables are constant, so no state
 * passes from one call to the next.
 */
#include "sp_termios_debug.h"

#include <cstdio>

namespace sp {

namespace {

// A row matches when the flag word, cut down to mask, equals value. For a single bit the two are
// the same; for a field of several bits, mask covers the whole field, so value may contain zero
// bits.
struct Flag {
    tcflag_t mask;
    tcflag_t value;
    const char* text;
};

// clang-format off
#define SP_BIT(flag, description) {flag, flag, #flag " " description}
// A field needs its full mask because its values share bits. On Linux CSIZE is 0x30, CS6 0x10 and
// CS8 0x30: a word holding CS8 would also pass a test of the CS6 bit alone, but 0x30 & CSIZE
// equals only CS8.
#define SP_FIELD(mask, value, description) {mask, value, #value " " description}
// clang-format on

const Flag kInputFlags[] = {
    SP_BIT(IGNBRK, "Ignore break condition."),
    SP_BIT(BRKINT, "Flush queues and send SIGINT on break."),
    SP_BIT(IGNPAR, "Ignore framing and parity errors."),
    SP_BIT(PARMRK, "Mark bytes with parity or framing errors."),
    SP_BIT(INPCK, "Enable input parity checking."),
    SP_BIT(ISTRIP, "Strip off the eighth bit."),
    SP_BIT(INLCR, "Translate NL to CR on input."),
    SP_BIT(IGNCR, "Ignore carriage return on input."),
    SP_BIT(ICRNL, "Translate CR to NL on input."),
    SP_BIT(IUCLC, "Map upper-case to lower-case on input."),
    SP_BIT(IXON, "Enable XON/XOFF flow control on output."),
    SP_BIT(IXANY, "Any character restarts stopped output."),
    SP_BIT(IXOFF, "Enable XON/XOFF flow control on input."),
    SP_BIT(IMAXBEL, "Ring bell when the input queue is full."),
    SP_BIT(IUTF8, "Input is UTF-8."),
};

// Rows print in table order. A bit without a row is silently left out of the dump.
const Flag kOutputFlags[] = {
    SP_BIT(OPOST, "Enable implementation-defined output processing."),
    SP_BIT(OLCUC, "Map lower-case to upper-case on output."),
    SP_BIT(ONLCR, "Map NL to CR-NL on output."),
    SP_BIT(OCRNL, "Map CR to NL on output."),
    SP_BIT(ONOCR, "Don't output CR at column 0."),
    SP_BIT(ONLRET, "Don't output CR."),
    SP_BIT(OFILL, "Send fill characters for a delay."),
    SP_BIT(OFDEL, "Fill character is DEL."),
};

// The four CSIZE rows exclude each other, so exactly one of them prints for any word. CS5 is zero
// on Linux and still matches, because the test compares with value instead of asking for a
// non-zero result.
const Flag kControlFlags[] = {
    SP_FIELD(CSIZE, CS5, "Character size 5 bits."),
    SP_FIELD(CSIZE, CS6, "Character size 6 bits."),
    SP_FIELD(CSIZE, CS7, "Character size 7 bits."),
    SP_FIELD(CSIZE, CS8, "Character size 8 bits."),
    SP_BIT(CSTOPB, "Set two stop bits, rather than one."),
    SP_BIT(CREAD, "Enable receiver."),
    SP_BIT(PARENB, "Enable parity generation on output and parity checking for input."),
    SP_BIT(PARODD, "Parity for input and output is odd."),
    SP_BIT(HUPCL, "Lower modem control lines after last process closes the device."),
    SP_BIT(CLOCAL, "Ignore modem control lines."),
    SP_BIT(CRTSCTS, "Enable RTS/CTS (hardware) flow control."),
};

// After cfmakeraw the rows for ISIG, ICANON, ECHO, ECHONL and IEXTEN stay silent, so one of them
// in the dump shows that the line is not fully raw.
const Flag kLocalFlags[] = {
    SP_BIT(ISIG, "Generate signals for INTR, QUIT, SUSP and DSUSP."),
    SP_BIT(ICANON, "Enable canonical mode."),
    SP_BIT(XCASE, "Upper-case terminal."),
    SP_BIT(ECHO, "Echo input characters."),
    SP_BIT(ECHOE, "ERASE erases the preceding character."),
    SP_BIT(ECHOK, "KILL erases the current line."),
    SP_BIT(ECHONL, "Echo NL even if ECHO is not set."),
    SP_BIT(ECHOCTL, "Echo control characters as ^X."),
    SP_BIT(ECHOPRT, "Print characters as they are erased."),
    SP_BIT(ECHOKE, "KILL erases each character on the line."),
    SP_BIT(FLUSHO, "Output is being flushed."),
    SP_BIT(NOFLSH, "Don't flush queues on INT, QUIT and SUSP."),
    SP_BIT(TOSTOP, "Send SIGTTOU to background writers."),
    SP_BIT(PENDIN, "Reprint pending input at the next read."),
    SP_BIT(IEXTEN, "Enable implementation-defined input processing."),
};

#undef SP_BIT
#undef SP_FIELD

// index is a position in c_cc, not a character. SP_CC takes the name from the same token, so the
// label cannot drift from the slot it describes.
struct ControlCharacter {
    int index;
    const char* name;
};

// clang-format off
#define SP_CC(index) {index, #index}

// VMIN and VTIME are numbers rather than characters: in non-canonical mode they give the least
// count of bytes for a read and its timeout in tenths of a second.
const ControlCharacter kControlCharacters[] = {
    SP_CC(VINTR),  SP_CC(VQUIT),  SP_CC(VERASE),    SP_CC(VKILL),    SP_CC(VEOF),    SP_CC(VTIME),
    SP_CC(VMIN),   SP_CC(VSWTC),  SP_CC(VSTART),    SP_CC(VSTOP),    SP_CC(VSUSP),   SP_CC(VEOL),
    SP_CC(VREPRINT), SP_CC(VDISCARD), SP_CC(VWERASE), SP_CC(VLNEXT), SP_CC(VEOL2),
};
// clang-format on

#undef SP_CC

// N is deduced from the array, so a table can gain rows without a count to update. The header is
// printed even when no row matches.
template <std::size_t N>
void printFlags(const char* header, tcflag_t flags, const Flag (&table)[N])
{
    std::printf("%s\n", header);
    for (const Flag& flag : table)
        if ((flags & flag.mask) == flag.value)
            std::printf("%s\n", flag.text);
}

} // namespace

// Takes a code such as B9600, whose numeric value need not be the rate itself. A result of 0
// covers B0 as well as every rate without a case here.
int dbg_baudrate(int speed)
{
    switch (speed) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

void dbg_termios(const termios& settings)
{
    printFlags("c_iflag:", settings.c_iflag, kInputFlags);
    printFlags("c_oflag:", settings.c_oflag, kOutputFlags);
    printFlags("c_cflag:", settings.c_cflag, kControlFlags);
    printFlags("c_lflag:", settings.c_lflag, kLocalFlags);
    std::printf("c_cc:\n");
    // Values print in hexadecimal without a prefix: Ctrl-C (3) shows as 3 and DEL (127) as 7f.
    for (const ControlCharacter& cc : kControlCharacters)
        std::printf("%s\t:%x\n", cc.name, static_cast<unsigned>(settings.c_cc[cc.index]));
    // These are the codes as stored, not passed through dbg_baudrate. The cast is there because
    // speed_t is unsigned while %d expects an int.
    std::printf("cfgetispeed: %d\n", static_cast<int>(cfgetispeed(&settings)));
    std::printf("cfgetospeed: %d\n", static_cast<int>(cfgetospeed(&settings)));
}

} // namespace sp
