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
    if (!FTarget.QueryAllow.Allows(FFromAddr.sin_addr, FTarget.LocalNetworks)) return;
    const auto code = DecodeCode(buffer.data(), size_t(got));
    if (!code) return;
    switch (*code) {
        case QRY_PROBE: {
            const std::string reply = EncodeCode(QRY_PROBE_REPLY);
            Send(reply.data(), int(reply.size()));
            break;
        }
        case QRY_LIST:
            ListReply();
            break;
        case QRY_CLOSE:
            if (const auto id = DecodeArgument(buffer.data(), size_t(got))) CloseById(*id);
            break;
        default:
            break;  // replies, unknown codes, codes in network byte order
    }
}

void TSvrUdpThread::ListReply() {
    // An empty list gets no answer at all, not even an end marker.
    if (!FTarget.RowCount || FTarget.RowCount() == 0) return;
    const std::string text = ListText(FTarget);
    const int length = int(text.size());
    if (Send(text.data(), length) != length) return;  // a piece failed: no end marker
    const std::string end = EncodeListEnd(uint32_t(length));
    Send(end.data(), int(end.size()));
}

void TSvrUdpThread::CloseById(uint32_t id) {
    if (!FTarget.Table || !FTarget.CloseAllow.Allows(FFromAddr.sin_addr, FTarget.LocalNetworks)) return;
    const size_t rows = FTarget.RowCount ? FTarget.RowCount() : 0;
    for (size_t i = 0; i < rows; ++i) {
        const TConnectionInfo* info = FTarget.Row(i).Info;
        if (info && uint32_t(info->Id) == id) {
            // Our own row from the record's addresses; the record stays as
            // it is, and the tracker's next poll reports the connection gone.
            FTarget.Table->Drop(DropRowFor(*info));
            return;
        }
    }
}

}  // namespace qv
