/*
 * Maps each StringId to its fixed English text, with printf-style placeholders for callers to fill
 * in; any id not listed yields an empty string.
 */
#include "resources/StringTable.h"

namespace qv {

const char* LoadStr(int id) {
    switch (id) {
        case SUnknownHost: return "(Unknown)";
        case SConnect: return "Connect";
        case SDisconnect: return "Disconnect";
        case SDisplayName: return "Quilvane";
        case STrayTip: return "Quilvane (%d)";
        case SAlreadyRunning: return "The %s is already running.";
        // Placeholders in order: computer name, product name, date, event word, address, host
        // name.
        case SMultiLineEntry: return "%s (%s)\t%s\r\n\t%s: IP Address - %s, Host Name - %s\r\n\r\n\r\n";
        case SLongDateTime: return "ddd mmm dd hh:nn:ss yyyy";
        // The widths are 15 for the address, 255 for the host and 19 for each date; %-Ns pads on
        // the right but never cuts.
        case SSingleLineEntry: return "%-15s%-255s%-19s%-19s\r\n";
        case SShortDateTime: return "mm/dd/yyyy hh:nn:ss";
        case SCurrentConnections: return "%d current connections";
        default: return "";
    }
}

}  // namespace qv
