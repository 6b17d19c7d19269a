// quilvane-query: finds monitors, shows their connection lists and asks
// them to close a connection.
//
// Exit codes: 0 an answer came, 1 nothing answered in time (or the list
// came incomplete), 2 wrong usage.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "udp/QueryClient.h"
#include "viewer/Output.h"

namespace {

using namespace qv;

// Kept equal to the exit codes that the usage text lists.
constexpr int kExitAnswer = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: quilvane-query [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  probe HOST...        ask each HOST whether a monitor runs there\n"
    "  probe --broadcast    ask every monitor on the local network\n"
    "  list HOST            print the connections HOST's monitor lists\n"
    "  close HOST ID        ask HOST's monitor to close connection ID\n"
    "\n"
    "Options:\n"
    "  --port N             UDP port of the monitors (default 5535)\n"
    "  --timeout SECONDS    how long to wait for an answer; for a list, for\n"
    "                       each next piece (default 2, fractions allowed)\n"
    "  --json               list: print one JSON array of objects\n"
    "                       with ip, host, time and id\n"
    "  --help               print this text\n"
    "\n"
    "Exit status: 0 an answer came, 1 no answer in time or an incomplete\n"
    "list, 2 wrong usage.\n";

struct Options {
    // Defaults that apply when --port and --timeout are not given.
    uint16_t port = QRY_PORT;
    int timeoutMs = 2000;
    bool json = false;
    bool broadcast = false;
    bool help = false;
    // The first entry is the command, and the entries after it are its arguments.
    std::vector<std::string> args;  // command and its arguments
};

// Every error message goes to stderr with the program's name in front.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "quilvane-query: %s\n", message.c_str());
    return code;
}

int Usage(const std::string& message) { return Fail(kExitUsage, message + " (try --help)"); }

// An empty string, a sign, trailing characters, 0 and anything above 65535 are rejected. Overflow
// also fails, because from_chars reports it as an error.
bool ParsePort(std::string_view s, uint16_t& out) {
    unsigned v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v == 0 || v > 65535) return false;
    out = uint16_t(v);
    return true;
}

bool ParseSeconds(std::string_view s, int& ms) {
    double v = 0;
    // The fixed format accepts "1.5" but not "1e3".
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // The test !(v > 0) also rejects NaN, and 3600 seconds is the highest value allowed.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v > 0) || v > 3600) return false;
    // Rounds to the nearest millisecond: "1.5" gives 1500. A tiny value such as "0.0004" rounds to
    // 0 and is raised to 1.
    ms = int(v * 1000 + 0.5);
    if (ms < 1) ms = 1;
    return true;
}

bool ParseId(std::string_view s, uint32_t& out) {
    // An unsigned parse rejects a minus sign, and a value above the 32-bit range fails as out of
    // range.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Options may stand anywhere; "--name value" and "--name=value" both work.
// An empty string on success, else the usage message.
std::string ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Anything not starting with "--", including "-" and "-x", is taken as a command or an
        // argument.
        if (a.size() < 2 || a.substr(0, 2) != "--") {
            o.args.emplace_back(a);
            continue;
        }
        std::string_view name = a, value;
        bool hasValue = false;
        if (const size_t eq = a.find('='); eq != std::string_view::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        auto take = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            // Consumes the next argument as the value, so "--port 99" takes two entries.
            value = argv[++i];
            return true;
        };
        if (name == "--help") {
            o.help = true;
        } else if (name == "--json" && !hasValue) {
            o.json = true;
        } else if (name == "--broadcast" && !hasValue) {
            o.broadcast = true;
        } else if (name == "--port") {
            if (!take()) return "--port needs a value";
            if (!ParsePort(value, o.port)) return "invalid port '" + std::string(value) + "'";
        } else if (name == "--timeout") {
            if (!take()) return "--timeout needs a value";
            if (!ParseSeconds(value, o.timeoutMs)) return "invalid timeout '" + std::string(value) + "'";
        } else {
            // A bare "--" also ends up here.
            return "unknown option '" + std::string(a) + "'";
        }
    }
    return {};
}

std::string Seconds(int ms) {
    char buf[32];
    // %g drops trailing zeros: 1500 ms prints as "1.5 s" and 2000 ms as "2 s".
    std::snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
    return buf;
}

// Resolves HOST; prints why not and returns false when it cannot.
bool PeerOf(const std::string& host, uint16_t port, QueryPeer& out) {
    uint32_t addr = 0;
    // Prints nothing itself; each caller reports the failure.
    if (!sock::ResolveIpv4(host, addr)) return false;
    out = {addr, port};
    return true;
}

int Probe(const Options& o, QueryClient& client) {
    if (o.broadcast) {
        // With --broadcast, the command must stand alone, without host names.
        if (o.args.size() != 1) return Usage("probe takes either hosts or --broadcast");
        const auto found = ProbeBroadcast(client, o.port, o.timeoutMs);
        for (const QueryPeer& p : found) std::printf("%s\n", PeerText(p).c_str());
        if (found.empty()) return Fail(kExitNoAnswer, "no monitor answered within " + Seconds(o.timeoutMs));
        return kExitAnswer;
    }
    if (o.args.size() < 2) return Usage("probe needs at least one host");
    std::vector<QueryPeer> peers;
    for (size_t i = 1; i < o.args.size(); ++i) {
        QueryPeer p;
        if (!PeerOf(o.args[i], o.port, p)) return Fail(kExitNoAnswer, "cannot resolve host '" + o.args[i] + "'");
        peers.push_back(p);
    }
    const auto answered = ProbePeers(client, peers, o.timeoutMs);
    std::string silent;
    for (size_t i = 0; i < peers.size(); ++i) {
        // A host counts as answered when its resolved address and port appear among the replies.
        // Two names that resolve to the same address therefore get the same result.
        const bool ok = std::find(answered.begin(), answered.end(), peers[i]) != answered.end();
        if (ok) {
            std::printf("%s (%s): monitor running\n", o.args[i + 1].c_str(), PeerText(peers[i]).c_str());
        } else {
            // Silent hosts are listed by the names given, separated by commas.
            silent += (silent.empty() ? "" : ", ") + o.args[i + 1];
        }
    }
    // Flushing stdout first puts the successful lines ahead of the error on stderr.
    std::fflush(stdout);
    if (!silent.empty()) return Fail(kExitNoAnswer, "no answer from " + silent + " within " + Seconds(o.timeoutMs));
    return kExitAnswer;
}

int List(const Options& o, QueryClient& client) {
    if (o.args.size() != 2) return Usage("list needs exactly one host");
    QueryPeer peer;
    if (!PeerOf(o.args[1], o.port, peer)) return Fail(kExitNoAnswer, "cannot resolve host '" + o.args[1] + "'");
    const ListResult r = FetchList(client, peer, o.timeoutMs);
    switch (r.status) {
        case ListResult::NoAnswer:
            return Fail(kExitNoAnswer, "no answer from " + o.args[1] + " within " + Seconds(o.timeoutMs));
        case ListResult::Incomplete:
            // Reports bytes received against bytes announced when a size was announced or nothing
            // arrived at all. The other message covers text that came without a size and without
            // its end marker.
            if (r.announced != 0 || r.text.size() == 0)
                return Fail(kExitNoAnswer, "incomplete list from " + o.args[1] + ": " +
                                               std::to_string(r.text.size()) + " of " +
                                               std::to_string(r.announced) + " bytes arrived");
            return Fail(kExitNoAnswer, "incomplete list from " + o.args[1] + ": " + std::to_string(r.text.size()) +
                                           " bytes arrived, but no end marker");
        case ListResult::Malformed:
            return Fail(kExitNoAnswer, "unreadable list from " + o.args[1]);
        case ListResult::Empty:
        // An empty list still prints: "[]" as JSON, or just the header line as a table.
        case ListResult::Complete:
            break;
    }
    const std::string out = o.json ? viewer::ListAsJson(r.lines) : viewer::ListAsTable(r.lines);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitAnswer;
}

int Close(const Options& o, QueryClient& client) {
    if (o.args.size() != 3) return Usage("close needs a host and an id");
    uint32_t id = 0;
    // An unreadable id is a usage error (exit 2), checked before any name lookup.
    if (!ParseId(o.args[2], id)) return Usage("invalid id '" + o.args[2] + "'");
    QueryPeer peer;
    if (!PeerOf(o.args[1], o.port, peer)) return Fail(kExitNoAnswer, "cannot resolve host '" + o.args[1] + "'");
    if (!SendClose(client, peer, id, o.timeoutMs))
        return Fail(kExitNoAnswer, "no answer from " + o.args[1] + " within " + Seconds(o.timeoutMs));
    // The monitor never confirms a close; it answered the probe sent after it.
    std::printf("close request for id %u delivered to %s\n", id, o.args[1].c_str());
    return kExitAnswer;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Parse errors come first and exit with 2.
    if (const std::string bad = ParseArgs(argc, argv, o); !bad.empty()) return Usage(bad);
    // --help wins over everything else, even when no command is given.
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitAnswer;
    }
    if (o.args.empty()) return Usage("no command given");
    const std::string& cmd = o.args[0];
    if (cmd != "probe" && cmd != "list" && cmd != "close") return Usage("unknown command '" + cmd + "'");
    // These option checks run before the socket opens, so wrong usage never touches the network.
    if (o.broadcast && cmd != "probe") return Usage("--broadcast goes with probe only");
    if (o.json && cmd != "list") return Usage("--json goes with list only");

    QueryClient client;
    if (!client.Valid()) return Fail(kExitNoAnswer, "cannot open a UDP socket");
    if (cmd == "probe") return Probe(o, client);
    if (cmd == "list") return List(o, client);
    // Only "close" can remain after the command check above.
    return Close(o, client);
}
