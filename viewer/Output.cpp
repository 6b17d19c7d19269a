/*
 * Turns a list of connection lines into text for the query tool: either a JSON array or a table of
 * space-padded columns. Both formats take the same ListLine fields in the same order, and every
 * value in JSON output is written through JsonString.
 */
#include "viewer/Output.h"

#include <algorithm>

namespace qv::viewer {

std::string JsonString(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string ListAsJson(const std::vector<ListLine>& lines) {
    // An empty list gives "[]" on one line, with no inner line break.
    if (lines.empty()) return "[]\n";
    std::string out = "[\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        const ListLine& l = lines[i];
        out += "  {\"ip\": " + JsonString(l.Ip) + ", \"host\": " + JsonString(l.Host) +
               ", \"time\": " + JsonString(l.Time) + ", \"id\": " + std::to_string(l.Id) + "}";
        // Every object except the last is followed by a comma.
        out += i + 1 < lines.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

std::string ListAsTable(const std::vector<ListLine>& lines) {
    const std::string header[4] = {"IP Address", "Host Name", "Time Activity", "Id"};
    size_t width[4];
    // Header lengths set each column's minimum width.
    for (int c = 0; c < 4; ++c) width[c] = header[c].size();
    std::vector<std::string> ids;
    for (const ListLine& l : lines) {
        ids.push_back(std::to_string(l.Id));
        width[0] = std::max(width[0], l.Ip.size());
        width[1] = std::max(width[1], l.Host.size());
        width[2] = std::max(width[2], l.Time.size());
        width[3] = std::max(width[3], ids.back().size());
    }
    std::string out;
    auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        const std::string* cells[4] = {&a, &b, &c, &d};
        for (int i = 0; i < 3; ++i) out += *cells[i] + std::string(width[i] - cells[i]->size() + 2, ' ');
        out += d + "\n";
    };
    row(header[0], header[1], header[2], header[3]);
    for (size_t i = 0; i < lines.size(); ++i) row(lines[i].Ip, lines[i].Host, lines[i].Time, ids[i]);
    return out;
}

}  // namespace qv::viewer
