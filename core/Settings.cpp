#include "core/Settings.h"

#include <cstring>

#include "platform/ExecutablePath.h"
#include "platform/ReadFile.h"

namespace qv {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

size_t SkipSpaces(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

size_t SkipDigits(std::string_view s, size_t i, bool& nonZero) {
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (s[i] != '0') nonZero = true;
    return i;
}

// A decimal number with "." as its point and an optional exponent, spaces
// allowed on both sides: whether it is other than zero. Only the digits of
// the mantissa decide that, so nothing is computed and no locale is read.
std::optional<bool> DecimalIsNonZero(std::string_view s) {
    size_t i = SkipSpaces(s, 0);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool nonZero = false;
    size_t start = i;
    i = SkipDigits(s, i, nonZero);
    size_t mantissaDigits = i - start;
    if (i < s.size() && s[i] == '.') {
        start = ++i;
        i = SkipDigits(s, i, nonZero);
        mantissaDigits += i - start;
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        bool ignored = false;
        start = i;
        i = SkipDigits(s, i, ignored);
        if (i == start) return std::nullopt;
    }
    if (SkipSpaces(s, i) != s.size()) return std::nullopt;
    return nonZero;
}

int32_t RequireInteger(const std::string& value) {
    if (auto v = ParseInteger(value)) return *v;
    throw SettingsError("'" + value + "' is not a valid integer value.");
}

bool RequireBoolean(const std::string& value) {
    if (auto v = ParseBoolean(value)) return *v;
    throw SettingsError("'" + value + "' is not a valid boolean value.");
}

// The low 16 bits as a port in network byte order, the way the TCP table
// and socket addresses hold it: the high byte first in memory.
uint32_t PortInNetworkOrder(int32_t value) {
    uint32_t port = static_cast<uint32_t>(value) & 0xFFFFu;
    const unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)};
    uint16_t net;
    std::memcpy(&net, bytes, sizeof net);
    return net;
}

}  // namespace

std::string FindValue(std::string_view text, std::string_view key) {
    text = text.substr(0, text.find('\0'));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find_first_of("\r\n", pos);
        size_t end = eol == std::string_view::npos ? text.size() : eol;
        std::string_view line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && SameTextIgnoringCase(line.substr(0, eq), key))
            return std::string(line.substr(eq + 1));
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
        if (text[eol] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return {};
}

std::optional<int32_t> ParseInteger(std::string_view s) {
    size_t i = SkipSpaces(s, 0);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        i += 1;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == s.size()) return std::nullopt;
    // Hex is a 32-bit pattern ($FFFFFFFF is -1); decimal must be in range.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = DigitValue(s[i], base);
        if (d < 0) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > limit) return std::nullopt;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

std::optional<bool> ParseBoolean(std::string_view text) {
    if (auto number = DecimalIsNonZero(text)) return *number;
    if (SameTextIgnoringCase(text, "True")) return true;
    if (SameTextIgnoringCase(text, "False")) return false;
    return std::nullopt;
}

void ParseSettings(std::string_view text, Settings& out) {
    // Each key is stored right after it converts: on an error the keys read
    // before it keep their new values and the rest keep theirs.
    out.Port = PortInNetworkOrder(RequireInteger(FindValue(text, "Port")));
    out.LogFile = FindValue(text, "LogFile");
    out.TimeOut = RequireInteger(FindValue(text, "TimeOut"));
    out.SingleLine = RequireBoolean(FindValue(text, "SingleLine"));
    out.QueryAllow = AllowListSetting(text, "QueryAllow", kDefaultQueryAllow);
    out.CloseAllow = AllowListSetting(text, "CloseAllow", kDefaultCloseAllow);
}

Settings LoadSettingsFile(const std::string& path) {
    std::string text, error;
    if (!ReadWholeFile(path, text, error)) throw SettingsError("Cannot open file \"" + path + "\". " + error);
    Settings settings;
    ParseSettings(text, settings);
    return settings;
}

std::string SettingsFilePath() { return ExecutableDir() + "Quilvane.cfg"; }

}  // namespace qv
