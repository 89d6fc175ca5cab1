// The real device: the device errors of a failed read of redirected input, a device whose
// standard input and output are pipes, and one on a pseudo-terminal that stops reading (each
// in a child process, so that the test's own descriptors stay as they are).
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/run_time_error.hpp"
#include "console/terminal/terminal_device.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/vterm_screen.hpp"

namespace {

TEST(TerminalDevice, FailedReadsMapOntoTheDeviceErrors) {
    const std::pair<int, int> cases[] = {
        {ETIMEDOUT, console::ERROR_DEVICE_TIMEOUT},  {EACCES, console::ERROR_PERMISSION_DENIED},
        {EPERM, console::ERROR_PERMISSION_DENIED},   {EBADF, console::ERROR_DEVICE_UNAVAILABLE},
        {ENXIO, console::ERROR_DEVICE_UNAVAILABLE},  {ENODEV, console::ERROR_DEVICE_UNAVAILABLE},
        {ENOENT, console::ERROR_DEVICE_UNAVAILABLE}, {EIO, console::ERROR_DEVICE_IO},
        {ENOSPC, console::ERROR_DEVICE_IO},          {0, console::ERROR_DEVICE_IO},
    };
    for (const auto& [linuxErrno, number] : cases)
        EXPECT_EQ(console::deviceErrorOf(linuxErrno), number) << linuxErrno;
}

// What the child found, one bit per check that failed; 0 when every check held.
int checkPipeDevice(int outputReader) {
    int failed = 0;
    console::TerminalDevice device;
    failed |= device.inputIsTerminal() ? 1 : 0;
    failed |= device.outputIsTerminal() ? 2 : 0;
    failed |= device.hasScreen() ? 4 : 0;
    std::string got;
    console::InputRead read;
    for (int i = 0; i < 100 && !read.ended; ++i) {
        char buffer[16];
        read = device.readInput(buffer, sizeof buffer);
        got.append(buffer, read.count);
        if (read.count == 0 && !read.ended) (void)device.waitReady(100, -1);
    }
    failed |= got == "keys" && read.ended && read.error == 0 ? 0 : 8;
    device.writeStream("stream");
    failed |= device.streamBacklog() == 0 ? 0 : 16;
    char out[16] = {};
    failed |= ::read(outputReader, out, sizeof out) == 6 && std::string(out) == "stream" ? 0 : 32;
    return failed;
}

TEST(TerminalDevice, PipesAsStandardInputAndOutputAreReadAndWrittenAsTheyAre) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::write(input[1], "keys", 4), 4);
    ::close(input[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::_exit(checkPipeDevice(output[0]));
    }
    ::close(input[0]);
    ::close(output[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(output[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits";
}

// The child on the terminal: output until the terminal holds it back, then, once the parent
// has read a few bytes, the end's discard and a frame that writes X at the home position.
int fillThenDiscard(int toParent, int fromParent) {
    console::TerminalDevice device;
    std::string glyphs;
    for (int i = 0; i < 300; ++i) glyphs += "\xE2\x95\x90";  // three bytes each
    for (int i = 0; i < 1000 && device.screenBacklog() == 0; ++i) device.writeScreen(glyphs);
    if (device.screenBacklog() == 0) return 1;
    char go = 0;
    if (::write(toParent, "f", 1) != 1 || ::read(fromParent, &go, 1) != 1) return 2;
    device.discardScreenBacklog();
    device.writeScreen("\033[HX");
    return device.screenBacklog() == 0 ? 0 : 4;
}

// The terminal's queue is dropped at whatever byte it ends, often inside a character; the next
// frame must still be read as written. Reading 1, 2 or 3 bytes first moves that cut through
// every byte of a character.
TEST(TerminalDevice, AFrameAfterTheDiscardOfAStalledTerminalIsReadAsWritten) {
    for (const std::size_t readFirst : {1, 2, 3}) {
        termios raw{};
        cfmakeraw(&raw);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
        int up[2], down[2];
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(down), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(master);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            ::_exit(fillThenDiscard(up[1], down[0]));
        }
        ::close(up[1]);
        ::close(down[0]);
        std::string output;
        char mark = 0;
        if (::read(up[0], &mark, 1) == 1) {
            char buffer[16384];
            while (output.size() < readFirst) {
                const ssize_t n = ::read(master, buffer, readFirst - output.size());
                if (n <= 0) break;
                output.append(buffer, static_cast<std::size_t>(n));
            }
            (void)::write(down[1], "g", 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 200) > 0 && (p.revents & POLLIN) != 0;) {
            char buffer[16384];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        for (const int fd : {master, slave, up[0], down[1]}) ::close(fd);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits";
        support::VtermScreen screen(24, 80);
        screen.feed(output);
        EXPECT_EQ(screen.cellText(1, 1), "X") << "read " << readFirst << " first";
        EXPECT_EQ(screen.cursor().column, 2) << "read " << readFirst << " first";
        EXPECT_EQ(support::foreignSequence(output), "") << "read " << readFirst << " first";
    }
}

}  // namespace
