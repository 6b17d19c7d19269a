// The query protocol's messages, shared by the server and the viewer.
//
// Every datagram begins with a 32-bit code; every integer on the wire is an
// unsigned 32-bit value, least significant byte first. A list reply is the
// list text in pieces of at most 8192 bytes (no header), then QRY_LIST_END
// with the text's total length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr uint16_t QRY_PORT = 5535;

inline constexpr uint32_t QRY_PROBE = 0xC0000001u;
inline constexpr uint32_t QRY_PROBE_REPLY = 0xC0000002u;
inline constexpr uint32_t QRY_LIST = 0xC0000003u;
inline constexpr uint32_t QRY_LIST_END = 0xC0000004u;
inline constexpr uint32_t QRY_CLOSE = 0xC0000005u;

inline constexpr int QRY_PIECE_SIZE = 8192;   // largest datagram of a reply
inline constexpr char QRY_FIELD_SEP = '\x84';  // between the fields of a line

void PutUint32(void* at, uint32_t value);
uint32_t GetUint32(const void* at);

// A message that is its code alone: QRY_PROBE, QRY_PROBE_REPLY, QRY_LIST.
std::string EncodeCode(uint32_t code);
std::string EncodeListEnd(uint32_t totalLength);
std::string EncodeClose(uint32_t id);

// The code at offset 0; nothing when fewer than 4 bytes arrived.
std::optional<uint32_t> DecodeCode(const void* data, size_t size);
// The value at offset 4 (a close request's id, an end marker's length);
// nothing when fewer than 8 bytes arrived.
std::optional<uint32_t> DecodeArgument(const void* data, size_t size);
// Exactly an end marker: 8 bytes starting with QRY_LIST_END. No text piece
// can look like one: the text holds no zero bytes.
bool IsListEnd(const void* data, size_t size);
bool IsProbeReply(const void* data, size_t size);

// One line of the list text.
struct ListLine {
    std::string Ip;
    std::string Host;
    std::string Time;
    uint32_t Id = 0;
    bool operator==(const ListLine&) const = default;
};

// Appends one line: the three texts as given, the id in unsigned decimal,
// separated by 0x84 and ended by CR LF.
void AppendListLine(std::string& text, std::string_view ip, std::string_view host, std::string_view time,
                    uint32_t id);

// Splits a complete list text into its lines; nothing when it is not one
// (a line without CR LF, a wrong field count, an id that is not a number).
std::optional<std::vector<ListLine>> ParseListText(std::string_view text);

// Collects the datagrams of one list reply.
class ListAssembler {
public:
    enum class State { Waiting, Receiving, Complete, LengthMismatch };

    // Takes the next datagram from the server. Ignored once the reply ended.
    void Take(const void* data, size_t size);

    State GetState() const { return FState; }
    bool Ended() const { return FState == State::Complete || FState == State::LengthMismatch; }
    const std::string& Text() const { return FText; }
    size_t Pieces() const { return FPieces; }
    // The length the end marker announced (after the reply ended).
    uint32_t AnnouncedLength() const { return FAnnounced; }

private:
    State FState = State::Waiting;
    std::string FText;
    size_t FPieces = 0;
    uint32_t FAnnounced = 0;
};

}  // namespace qv
