#include "core/ConnectionLog.h"

#include <cstdio>

#include "core/AddressText.h"
#include "core/DateText.h"
#include "platform/FileAppend.h"
#include "resources/StringTable.h"

namespace qv {
namespace {

// printf-style layout from the string table filled with texts. Widths such
// as "%-255s" pad but never cut, so the result is measured first.
template <typename... Texts>
std::string FormatLayout(int layoutId, const Texts&... texts) {
    const char* layout = LoadStr(layoutId);
    int size = std::snprintf(nullptr, 0, layout, texts.c_str()...);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, layout, texts.c_str()...);
    return out;
}

}  // namespace

std::string FormatMultiLineEntry(const std::string& computerName, const TConnectionInfo& c, bool connect) {
    return FormatLayout(SMultiLineEntry, computerName, std::string(LoadStr(SDisplayName)),
                        FormatLongDateTime(connect ? c.ConnectTime : c.DisconnectTime),
                        std::string(LoadStr(connect ? SConnect : SDisconnect)), IPToStr(c.Row.dwRemoteAddr),
                        c.HostName);
}

std::string FormatSingleLineEntry(const TConnectionInfo& c) {
    return FormatLayout(SSingleLineEntry, IPToStr(c.Row.dwRemoteAddr), c.HostName,
                        FormatShortDateTime(c.ConnectTime), FormatShortDateTime(c.DisconnectTime));
}

void AppendToLog(const std::string& path, const std::string& text) {
    // A log that cannot be opened loses the entry, silently and for good.
    (void)AppendToExistingFile(path, text);
}

void ConnectionLog::Connected(const TConnectionInfo& c) {
    // The single-line style writes one record per finished connection only.
    if (FSettings.SingleLine) return;
    AppendToLog(FSettings.LogFile, FormatMultiLineEntry(FSettings.ComputerName, c, true));
}

void ConnectionLog::Disconnected(const TConnectionInfo& c) {
    AppendToLog(FSettings.LogFile, FSettings.SingleLine ? FormatSingleLineEntry(c)
                                                        : FormatMultiLineEntry(FSettings.ComputerName, c, false));
}

}  // namespace qv
