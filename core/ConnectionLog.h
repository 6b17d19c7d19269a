// The connection log: entries appended to the file named by LogFile, which
// is never created. Written on the tracker's thread only.
#pragma once

#include <string>

#include "core/ConnectionInfo.h"
#include "core/Settings.h"

namespace qv {

// The multi-line "Connect" / "Disconnect" entry of a record.
std::string FormatMultiLineEntry(const std::string& computerName, const TConnectionInfo& c, bool connect);
// The 310-byte single-line record of a finished connection.
std::string FormatSingleLineEntry(const TConnectionInfo& c);

// Appends `text` in one write to the existing file at `path`; drops it
// silently when the file cannot be opened.
void AppendToLog(const std::string& path, const std::string& text);

class ConnectionLog {
public:
    explicit ConnectionLog(const Settings& settings) : FSettings(settings) {}
    virtual ~ConnectionLog() = default;
    // A new connection: the "Connect" entry in the multi-line style.
    virtual void Connected(const TConnectionInfo& c);
    // A vanished one: the "Disconnect" entry, or the single-line record.
    virtual void Disconnected(const TConnectionInfo& c);

private:
    const Settings& FSettings;
};

}  // namespace qv
