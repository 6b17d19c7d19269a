#include "udp/SvrUdpThread.h"

#include <algorithm>

namespace qv {

TSvrUdpThread::TSvrUdpThread(QueryTarget target, uint16_t port, const std::string& host)
    : TCustomUdpThread(port, host), FTarget(std::move(target)) {}

std::string TSvrUdpThread::ListText(const QueryTarget& target) {
    std::string text;
    const size_t rows = target.RowCount ? target.RowCount() : 0;
    size_t length = 0;
    for (size_t i = 0; i < rows; ++i) {
        const QueryRowView r = target.Row(i);
        length += r.Ip.size() + r.Host.size() + r.Time.size() + 15;  // id digits at most 10
    }
    text.reserve(length);
    for (size_t i = 0; i < rows; ++i) {
        const QueryRowView r = target.Row(i);
        AppendListLine(text, r.Ip, r.Host, r.Time, r.Info ? uint32_t(r.Info->Id) : 0u);
    }
    return text;
}

void TSvrUdpThread::DoRead() {
    // Once stopped, the form this server reads may already be gone: a
    // hand-over that was queued just before the end request does nothing.
    if (Terminated()) return;

    std::vector<unsigned char> buffer(size_t(std::max(DataSize(), 0)));
    const int got = Recv(buffer.data(), int(buffer.size()));
    if (got <= 0) return;
    Answer(FTarget, buffer.data(), size_t(got), FFromAddr.sin_addr,
           [this](const void* data, int length) { return Send(data, length); });
}

void TSvrUdpThread::Answer(const QueryTarget& target, const unsigned char* data, size_t size, uint32_t fromAddr,
                           const ReplySender& send) {
    if (!target.QueryAllow.Allows(fromAddr, target.LocalNetworks)) return;
    const auto code = DecodeCode(data, size);
    if (!code) return;
    switch (*code) {
        case QRY_PROBE: {
            const std::string reply = EncodeCode(QRY_PROBE_REPLY);
            send(reply.data(), int(reply.size()));
            break;
        }
        case QRY_LIST:
            ListReply(target, send);
            break;
        case QRY_CLOSE:
            if (const auto id = DecodeArgument(data, size)) CloseById(target, fromAddr, *id);
            break;
        default:
            break;  // replies, unknown codes, codes in network byte order
    }
}

void TSvrUdpThread::ListReply(const QueryTarget& target, const ReplySender& send) {
    // An empty list gets no answer at all, not even an end marker.
    if (!target.RowCount || target.RowCount() == 0) return;
    const std::string text = ListText(target);
    const int length = int(text.size());
    if (send(text.data(), length) != length) return;  // a piece failed: no end marker
    const std::string end = EncodeListEnd(uint32_t(length));
    send(end.data(), int(end.size()));
}

void TSvrUdpThread::CloseById(const QueryTarget& target, uint32_t fromAddr, uint32_t id) {
    if (!target.Table || !target.CloseAllow.Allows(fromAddr, target.LocalNetworks)) return;
    const size_t rows = target.RowCount ? target.RowCount() : 0;
    for (size_t i = 0; i < rows; ++i) {
        const TConnectionInfo* info = target.Row(i).Info;
        if (info && uint32_t(info->Id) == id) {
            // Our own row from the record's addresses; the record stays as
            // it is, and the tracker's next poll reports the connection gone.
            target.Table->Drop(DropRowFor(*info));
            return;
        }
    }
}

}  // namespace qv
