// The console written without waiting: an unread pipe never holds the
// daemon, whole lines are dropped, and their number is told afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "daemon/console.h"
#include "daemon_fixture.h"
#include "support/sockets.h"

namespace {

TEST(Console, UnreadPipeLosesWholeLinesAndTellsHowMany)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    console_open(p[1]);   // a blocking pipe, as a shell gives it
    const std::string line = "SYSERR:4  Bad protocol version 0\n";
    const int sent = 20000;   // far more than a pipe holds
    for (int i = 0; i < sent; ++i)
        console_write(line.data(), line.size());
    const unsigned long lost = console_lost_lines();
    EXPECT_GT(lost, 0u);

    std::string got;
    while (console_waiting_fd() >= 0) {
        got += read_all(p[0]);
        console_flush();
    }
    got += read_all(p[0]);
    const std::string told = "SYSERR:4  " + std::to_string(lost)
        + " lines of console output were lost: the console did not read\n";
    ASSERT_GE(got.size(), told.size());
    EXPECT_EQ(got.substr(got.size() - told.size()), told);
    got.resize(got.size() - told.size());
    unsigned long whole = 0;
    for (std::size_t at = 0; at < got.size(); at += line.size()) {
        ASSERT_EQ(got.compare(at, line.size(), line), 0) << "at " << at;
        ++whole;
    }
    EXPECT_EQ(whole + lost, static_cast<unsigned long>(sent));

    // Read again, the console takes lines at once.
    console_write(line.data(), line.size());
    EXPECT_EQ(read_all(p[0]), line);
    console_open(1);
    close(p[0]);
    close(p[1]);
}

}  // namespace
