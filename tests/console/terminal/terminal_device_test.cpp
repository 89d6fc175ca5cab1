// The real device where no terminal is needed: the device errors of a failed read of
// redirected input, and a device whose standard input and output are pipes (in a child
// process, so that the test's own descriptors stay as they are).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/run_time_error.hpp"
#include "console/terminal/terminal_device.hpp"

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

}  // namespace
