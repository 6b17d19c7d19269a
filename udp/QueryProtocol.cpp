/*
 * Encodes and decodes the query protocol's datagrams: codes and arguments as little-endian 32-bit
 * values, and the list as lines of separated text, each ended by CR LF. AppendListLine builds that
 * text and ParseListText splits it back into lines. ListAssembler gathers the pieces, moving from
 * Waiting to Receiving and then, on an end marker, to Complete or LengthMismatch; after that Take
 * ignores every datagram.
 */
#include "udp/QueryProtocol.h"

#include <charconv>

namespace qv {

// Byte i gets bits 8i to 8i+7, so 0x12345678 is written as 78 56 34 12 whatever the host's byte
// order.
void PutUint32(void* at, uint32_t value) {
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetUint32(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string EncodeCode(uint32_t code) {
    std::string out(4, '\0');
    PutUint32(out.data(), code);
    return out;
}

namespace {

std::string EncodeTwo(uint32_t code, uint32_t argument) {
    std::string out(8, '\0');
    PutUint32(out.data(), code);
    PutUint32(out.data() + 4, argument);
    return out;
}

}  // namespace

std::string EncodeListEnd(uint32_t totalLength) { return EncodeTwo(QRY_LIST_END, totalLength); }
std::string EncodeClose(uint32_t id) { return EncodeTwo(QRY_CLOSE, id); }

// A longer datagram is accepted too; only IsListEnd and IsProbeReply demand an exact size.
std::optional<uint32_t> DecodeCode(const void* data, size_t size) {
    if (size < 4) return std::nullopt;
    return GetUint32(data);
}

std::optional<uint32_t> DecodeArgument(const void* data, size_t size) {
    if (size < 8) return std::nullopt;
    return GetUint32(static_cast<const unsigned char*>(data) + 4);
}

bool IsListEnd(const void* data, size_t size) { return size == 8 && GetUint32(data) == QRY_LIST_END; }
bool IsProbeReply(const void* data, size_t size) { return size == 4 && GetUint32(data) == QRY_PROBE_REPLY; }

void AppendListLine(std::string& text, std::string_view ip, std::string_view host, std::string_view time,
                    uint32_t id) {
    // Ten digits hold the largest uint32, 4294967295, so to_chars cannot run out of room.
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    text.append(ip);
    text += QRY_FIELD_SEP;
    text.append(host);
    text += QRY_FIELD_SEP;
    text.append(time);
    text += QRY_FIELD_SEP;
    text.append(digits, end);
    text += "\r\n";
}

// Empty text gives an empty vector, not nothing, and the last line also needs its CR LF.
std::optional<std::vector<ListLine>> ParseListText(std::string_view text) {
    std::vector<ListLine> lines;
    while (!text.empty()) {
        const size_t eol = text.find("\r\n");
        if (eol == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol + 2);
        std::string_view fields[4];
        for (int i = 0; i < 3; ++i) {
            const size_t sep = line.find(QRY_FIELD_SEP);
            if (sep == std::string_view::npos) return std::nullopt;
            fields[i] = line.substr(0, sep);
            line.remove_prefix(sep + 1);
        }
        // The fourth field is the rest of the line, so an extra separator lands in the id, and
        // from_chars then rejects it.
        fields[3] = line;
        ListLine l{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), 0};
        const char* first = fields[3].data();
        const char* last = first + fields[3].size();
        const auto r = std::from_chars(first, last, l.Id);
        // The id must be digits only and fit a uint32: "12x" fails on r.ptr, and an empty field
        // fails too.
        if (fields[3].empty() || r.ec != std::errc() || r.ptr != last) return std::nullopt;
        lines.push_back(std::move(l));
    }
    return lines;
}

// An end marker is checked against the bytes gathered: pieces of 8192 and 100 bytes with a marker
// of 8292 give Complete, while 8300 gives LengthMismatch; a marker of 0 before any piece gives
// Complete with empty text.
void ListAssembler::Take(const void* data, size_t size) {
    if (Ended()) return;
    if (IsListEnd(data, size)) {
        FAnnounced = GetUint32(static_cast<const unsigned char*>(data) + 4);
        FState = FAnnounced == FText.size() ? State::Complete : State::LengthMismatch;
        return;
    }
    // A stray probe reply is not part of the text (the viewer asks for
    // both at once to tell an empty list from no monitor).
    if (IsProbeReply(data, size) || size == 0) return;
    FText.append(static_cast<const char*>(data), size);
    ++FPieces;
    FState = State::Receiving;
}

}  // namespace qv
