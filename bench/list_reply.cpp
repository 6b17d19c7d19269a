// What a list reply costs with many connections on the list.
//
// A query server on loopback reads a connection list of N rows (realistic
// addresses, host names and time texts); a viewer on another thread sends a
// list request and reassembles the pieces until the end marker. Measured:
//   (a) request to end marker, as the viewer sees it;
//   (b) the main thread's time inside the read handler (text built and all
//       pieces sent), during which the user interface is held;
//   (c) of that, building the list text alone;
// and how many replies came incomplete (pieces lost to a full receive
// buffer: the protocol has no flow control).
//
// bench_list_reply [--rows 10000] [--reps 21]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/ConnectionInfo.h"
#include "core/Settings.h"
#include "platform/MainThread.h"
#include "udp/QueryClient.h"
#include "udp/SvrUdpThread.h"
#include "ui/ConnectionList.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double MsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

class NullTable : public qv::TcpTable {
public:
    qv::TableRead Read(std::vector<qv::MIB_TCPROW>&, uint32_t) override { return qv::TableRead::Empty; }
    int Drop(const qv::MIB_TCPROW&) override { return 0; }
    bool IsPortInUse(uint32_t) override { return true; }
};

struct BenchForm {
    qv::ConnectionList lvConnections;
    NullTable table;
    qv::Settings settings;
    qv::TcpTable& Table() { return table; }
    const qv::Settings& GetSettings() const { return settings; }
};

// Times the main thread's stay in the read handler.
class TimedServer : public qv::TSvrUdpThread {
public:
    using qv::TSvrUdpThread::TSvrUdpThread;
    std::vector<double> handlerMs;  // main thread only

protected:
    void DoRead() override {
        const auto start = SteadyClock::now();
        qv::TSvrUdpThread::DoRead();
        handlerMs.push_back(MsSince(start));
    }
};

struct Reply {
    double ms = 0;
    double firstMs = 0;
    bool complete = false;
    size_t pieces = 0;
    size_t bytes = 0;
};

// One list request as the viewer makes it, on the viewer's own thread.
Reply Fetch(uint16_t port) {
    Reply r;
    qv::QueryClient client;
    const qv::QueryPeer peer{qv::HostToNet32(0x7F000001u), port};
    qv::ListAssembler list;
    const auto start = SteadyClock::now();
    client.Send(peer, qv::EncodeCode(qv::QRY_LIST));
    std::string data;
    qv::QueryPeer from;
    while (!list.Ended() && client.Receive(data, from, 2000)) {
        if (list.Pieces() == 0) r.firstMs = MsSince(start);
        list.Take(data.data(), data.size());
    }
    r.ms = MsSince(start);
    r.complete = list.GetState() == qv::ListAssembler::State::Complete;
    r.pieces = list.Pieces();
    r.bytes = list.Text().size();
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 10000, reps = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--rows") {
            rows = std::max(1, std::atoi(argv[i + 1]));
        } else if (key == "--reps") {
            reps = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: %s [--rows 10000] [--reps 21]\n", argv[0]);
            return 2;
        }
    }
    qv::MainThread::Adopt();

    BenchForm form;
    std::deque<qv::TConnectionInfo> records;
    for (int i = 0; i < rows; ++i) {
        qv::TConnectionInfo& c = records.emplace_back();
        const uint32_t host = 0x0A000000u | uint32_t(i + 1);  // 10.0.x.y
        c.Row = {qv::MIB_TCP_STATE_ESTAB, qv::HostToNet32(0x0A000001u), qv::HostToNet16(5432),
                 qv::HostToNet32(host), qv::HostToNet16(uint16_t(40000 + i % 20000))};
        c.HostName = "client-" + std::to_string(10000 + i) + ".branch.example.net";
        c.ConnectTime = {2004, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 0};
        c.Id = i;
        form.lvConnections.Add(&c);
    }

    TimedServer* server = qv::TThread::Create<TimedServer>(form, uint16_t(0), std::string());
    const uint16_t port = server->BoundPort();
    if (port == 0) {
        std::fprintf(stderr, "the server could not bind\n");
        return 1;
    }

    std::vector<double> replyMs, firstMs, handlerMs;
    int incomplete = 0;
    Reply last;
    for (int rep = 0; rep <= reps; ++rep) {  // the first is a warm-up
        std::atomic<bool> done{false};
        Reply r;
        std::thread viewer([&] {
            r = Fetch(port);
            done = true;
            qv::MainThread::Notify();
        });
        qv::MainThread::WaitUntil([&] { return done.load(); });
        viewer.join();
        // A piece lost to a full buffer leaves the viewer waiting out its
        // time-out; such replies are counted, not timed.
        if (rep == 0) continue;
        if (!r.complete) {
            ++incomplete;
            continue;
        }
        last = r;
        replyMs.push_back(r.ms);
        firstMs.push_back(r.firstMs);
        if (!server->handlerMs.empty()) handlerMs.push_back(server->handlerMs.back());
    }
    std::vector<double> buildMs;
    const qv::QueryTarget target = qv::QueryTargetOf(form);
    size_t built = 0;
    for (int rep = 0; rep < reps; ++rep) {
        const auto start = SteadyClock::now();
        built += qv::TSvrUdpThread::ListText(target).size();
        buildMs.push_back(MsSince(start));
    }
    server->Terminate();
    server->SetFreeOnTerminate(true);
    qv::TThread::JoinEndingWorkers(5000);

    std::printf("list reply, %d rows, %zu bytes in %zu pieces, %d reps (medians, min..max)\n", rows, last.bytes,
                last.pieces, reps);
    auto range = [](const std::vector<double>& v) {
        if (v.empty()) return std::string("n/a");
        char buf[96];
        std::snprintf(buf, sizeof buf, "%8.2f ms  (%.2f .. %.2f)", Median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(buf);
    };
    std::printf("(a) request to end marker, viewer side: %s\n", range(replyMs).c_str());
    std::printf("    of which request to first piece:    %s\n", range(firstMs).c_str());
    std::printf("(b) main thread in the read handler:    %s\n", range(handlerMs).c_str());
    std::printf("(c) of which building the text:         %s\n", range(buildMs).c_str());
    std::printf("incomplete replies: %d of %d\n", incomplete, reps);
    return built > 0 ? 0 : 1;
}
