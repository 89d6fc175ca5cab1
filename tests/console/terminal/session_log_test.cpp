// The session log's writer: every byte reaches the file in order across many appends, a file
// that fails stops the logging with one reason, and a pipe whose reader takes nothing never
// holds the program up for long.
#include "console/terminal/session_log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/test_paths.hpp"

namespace {

using support::readFile;

void append(const std::string& bytes) {
    console::logReceived(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(SessionLog, EveryAppendReachesTheFileInOrderThroughTheRing) {
    const std::string path = ::testing::TempDir() + "session_log_test_" + std::to_string(getpid());
    ::unlink(path.c_str());
    ASSERT_EQ(console::openSessionLog(path), "");
    std::string expected;
    // Pieces of the relay's size and larger ones, more than the ring holds in all.
    for (std::size_t i = 0; expected.size() < 3 * console::SESSION_LOG_BUFFER_SIZE; ++i) {
        const std::string piece(i % 7 == 0 ? 70000 : 200, static_cast<char>('a' + i % 26));
        append(piece);
        expected += piece;
        if (i % 100 == 0) console::flushSessionLog();
    }
    EXPECT_EQ(console::closeSessionLog(), "");
    EXPECT_TRUE(readFile(path) == expected) << readFile(path).size() << " of " << expected.size();
    ::unlink(path.c_str());
}

TEST(SessionLog, AFailedWriteStopsTheLoggingWithItsReason) {
    ASSERT_EQ(console::openSessionLog("/dev/full"), "");
    append("lost");
    console::flushSessionLog();
    for (int i = 0; i < 200 && console::sessionLogActive(); ++i) ::usleep(5000);
    EXPECT_FALSE(console::sessionLogActive());
    append("not even tried");
    EXPECT_EQ(console::closeSessionLog(),
              "log file '/dev/full': No space left on device; logging stopped");
    EXPECT_EQ(console::closeSessionLog(), "");  // closed: nothing to say again
}

TEST(SessionLog, APipeWhoseReaderTakesNothingStopsTheLoggingNotTheProgram) {
    const std::string fifo = ::testing::TempDir() + "session_log_fifo_" + std::to_string(getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(console::openSessionLog(fifo), "");  // no reader yet: refused, not waited for
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(console::openSessionLog(fifo), "");
    const auto start = std::chrono::steady_clock::now();
    const std::string piece(64 * 1024, 'p');
    for (int i = 0; i < 64; ++i) append(piece);  // 4 MiB: more than the ring and the pipe
    const std::string said = console::closeSessionLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(said, "log file '" + fifo + "': its reader takes nothing; logging stopped");
    ::close(reader);
    ::unlink(fifo.c_str());
}

}  // namespace
