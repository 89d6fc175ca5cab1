/*
 * Runs programs to completion and, on top of that, drives a tmux server of its own through
 * command-line clients. Each tmux call is a new client process naming the same socket, so the
 * sessions live in the server between calls. Queries capture the client's standard output, then
 * trim its trailing line ends or split it into rows.
 */
#include "tests/support/tmux_server.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace support {

// Output is appended to what the string already holds. A failed spawn or a death by signal gives
// -1.
int runProgram(const std::vector<std::string>& args, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output != nullptr && ::pipe2(out, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go first, or the read loop would never see end of
    // file.
    if (out[1] >= 0) ::close(out[1]);
    if (output != nullptr && out[0] >= 0) {
        char buffer[4096];
        // Drained before waitpid, since a child blocked on a full pipe would never exit.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    // "a\n\nb\n" gives three rows, the middle one empty; the last line end adds none.
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
}

}  // namespace

TmuxServer::TmuxServer(const std::string& purpose)
    : socketName_("fernkom-" + purpose + "-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
    ::unsetenv("TMUX");  // also when the tests themselves run inside tmux
}

TmuxServer::~TmuxServer() {
    // Asked before kill-server, as only a running server can answer.
    const std::string socketPath = displayed("#{socket_path}");
    tmux({"kill-server"});
    if (!socketPath.empty()) ::unlink(socketPath.c_str());  // the server leaves it behind
}

bool TmuxServer::installed() { return runProgram({"tmux", "-V"}) == 0; }

int TmuxServer::tmux(std::vector<std::string> args, std::string* output) const {
    // The configuration from /dev/null keeps the user's own tmux settings out of the tests.
    args.insert(args.begin(), {"tmux", "-L", socketName_, "-f", "/dev/null"});
    return runProgram(args, output);
}

std::string TmuxServer::displayed(const std::string& format) const {
    std::string text;
    tmux({"display-message", "-p", format}, &text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<std::string> TmuxServer::historyRows() const {
    // Without history the range below would clamp to the top visible row and return it as history.
    if (displayed("#{history_size}") == "0") return {};
    std::string text;
    // Row 0 is the first visible one, so -1 ends the capture just above the screen.
    tmux({"capture-pane", "-p", "-S", "-", "-E", "-1"}, &text);
    return lines(text);
}

std::vector<std::string> TmuxServer::screenRows() const {
    std::string text;
    tmux({"capture-pane", "-p"}, &text);
    return lines(text);
}

}  // namespace support
