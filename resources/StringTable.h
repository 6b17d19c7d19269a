// The program's texts that users, files and peers see, by resource id. The
// Windows resource script holds the same table.
#pragma once

namespace qv {

enum StringId : int {
    SUnknownHost = 65232,       // "(Unknown)"
    SConnect = 65233,           // "Connect"
    SDisconnect = 65234,        // "Disconnect"
    SDisplayName = 65256,       // "Quilvane"
    STrayTip = 65257,           // "Quilvane (%d)"
    SAlreadyRunning = 65258,    // "The %s is already running."
    SMultiLineEntry = 65259,    // multi-line log entry layout
    SLongDateTime = 65260,      // "ddd mmm dd hh:nn:ss yyyy"
    SSingleLineEntry = 65261,   // single-line log entry layout
    SShortDateTime = 65262,     // "mm/dd/yyyy hh:nn:ss"
    SCurrentConnections = 65263 // "%d current connections"
};

// The text of `id`; an empty text for an id not in the table.
const char* LoadStr(int id);

}  // namespace qv
