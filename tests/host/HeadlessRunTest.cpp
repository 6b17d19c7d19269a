// The run without a desktop: it says so once, monitors at once, and either
// stop signal ends it cleanly without disconnect entries for live clients.
#include <gtest/gtest.h>

#include <csignal>

#include "ProcessSupport.h"

namespace qv {
namespace {

TEST(HeadlessRun, StopSignalsRunStopAndExitZero) {
    for (int sig : {SIGINT, SIGTERM}) {
        test::LoopbackServer server;
        test::Sandbox box{server.Port()};
        auto run = box.Start();
        ASSERT_GE(server.Connect(), 0);
        ASSERT_TRUE(test::WaitUntil([&] { return test::ReadText(box.Log()).find("Connect:") != std::string::npos; }))
            << run->Err();
        run->Signal(sig);
        EXPECT_EQ(run->WaitExit(), 0) << sig;
        const std::string log = test::ReadText(box.Log());
        EXPECT_EQ(log.find("Disconnect"), std::string::npos) << log;
        EXPECT_EQ(test::CountOf(run->Err(), test::HEADLESS_LINE), 1u) << run->Err();
        // It polled to see the client, and says how often on its way out.
        EXPECT_GT(test::PollsReported(run->Err()), 0) << run->Err();
    }
}

}  // namespace
}  // namespace qv
