// The form, tracker and Linux table together on real loopback connections.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "support/Fakes.h"
#include "support/Loopback.h"
#include "ui/QuilvaneForm.h"

using namespace qv;
using namespace qv::test;

namespace {

// Each test opens its loopback connections first and only then starts the form on the listener's
// port, reading the system's own TCP table and name lookup.
class FormLoopbackTest : public ::testing::Test {
protected:
    // SetAppMode(true) is what starts monitoring here; the tests wait for rows without any
    // separate start call.
    void StartOn(uint16_t port) {
        settings.Port = Port(port);
        settings.TimeOut = 20;
        form = std::make_unique<TQuilvaneForm>(settings, FormServices{SystemTcpTable(), SystemResolver(), clock});
        form->SetAppMode(true);
    }
    std::set<std::string> Addresses() {
        std::set<std::string> out;
        for (size_t i = 0; i < form->lvConnections.Count(); ++i) out.insert(form->lvConnections.Row(i).Caption);
        return out;
    }
    // Shutdown comes before the form is destroyed, and the join then waits for worker threads
    // still ending, so none outlives the test.
    void TearDown() override {
        if (form) form->Shutdown();
        form.reset();
        TThread::JoinEndingWorkers(20'000);
    }

    Settings settings;
    SteppingClock clock;
    std::unique_ptr<TQuilvaneForm> form;
};

TEST_F(FormLoopbackTest, ClientsFromSeveralAddressesAppearAndVanish) {
    Listener listener;
    Listener other;  // connections to another port are not listed
    Conn a = Open(listener, "127.0.0.2"), b = Open(listener, "127.0.0.3"), c = Open(listener, "127.0.0.4");
    // Its row must not appear, because only connections to the watched port are listed.
    Conn noise = Open(other, "127.0.0.5");
    StartOn(listener.port());
    // Rows arrive from later polls, so the count is awaited rather than read at once.
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 3; }));
    EXPECT_EQ(Addresses(), (std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    EXPECT_EQ(form->StatusText(), "3 current connections");
    EXPECT_EQ(form->TrayTip(), "Quilvane (3)");

    // Closing both ends takes this connection out of the system table; the next poll removes only
    // its row.
    b.client.Close();
    b.server.Close();
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 2; }));
    EXPECT_EQ(Addresses(), (std::set<std::string>{"127.0.0.2", "127.0.0.4"}));

    // Stop empties the list straight away and swaps which of Start and Stop is enabled.
    form->actStop.Execute();
    EXPECT_EQ(form->lvConnections.Count(), 0u);
    EXPECT_EQ(form->StatusText(), "0 current connections");
    EXPECT_FALSE(form->actStop.Enabled);
    EXPECT_TRUE(form->actStart.Enabled);
}

TEST_F(FormLoopbackTest, IPv4ClientsOfADualStackServerAreListedAsIPv4) {
    // On a dual-stack listener, IPv4 clients are seen in IPv4-mapped IPv6 form; the caption must
    // still be the plain IPv4 address.
    Listener listener(/*dualStack=*/true);
    Conn a = Open(listener, "127.0.0.6");
    StartOn(listener.port());
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 1; }));
    EXPECT_EQ(form->lvConnections.Row(0).Caption, "127.0.0.6");
}

TEST_F(FormLoopbackTest, ClosingSelectedRowsResetsThePeerAndTheNextPollRemovesThem) {
    Listener listener;
    Conn a = Open(listener, "127.0.0.7"), b = Open(listener, "127.0.0.8");
    StartOn(listener.port());
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 2; }));
    form->lvConnections.SetSelected(0, true);
    const std::string closed = form->lvConnections.Row(0).Caption;
    // The update handler sets the action's Enabled from the current selection, so it has to run
    // before Enabled is checked.
    form->actCloseConnectionUpdate();
    ASSERT_TRUE(form->actCloseConnection.Enabled);
    CloseOutcome o = form->CloseSelected();
    EXPECT_EQ(o.attempted, 1);
    EXPECT_EQ(o.refused, 0);
    EXPECT_EQ(form->lvConnections.Count(), 2u) << "rows stay until the next poll";

    // Row order depends on the table, so the closed connection is matched by its caption.
    Conn& dropped = closed == "127.0.0.7" ? a : b;
    char byte;
    // The client's read fails with ECONNRESET, so the server side was reset rather than shut down
    // in order.
    EXPECT_EQ(recv(dropped.client.fd(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 1; }));
    EXPECT_NE(form->lvConnections.Row(0).Caption, closed);
}

}  // namespace
