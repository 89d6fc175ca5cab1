// A tmux server of a test's own, on a private socket (never the user's default server): its
// commands run as child processes, and its end kills the server and every pane in it.
#pragma once

#include <string>
#include <vector>

namespace support {

// Runs a program with arguments (no shell); returns its exit status, or -1 when it could not
// run. Standard input is /dev/null; standard output goes to *output when given.
int runProgram(const std::vector<std::string>& args, std::string* output = nullptr);

class TmuxServer {
public:
    explicit TmuxServer(const std::string& purpose);  // purpose: part of the socket's name
    ~TmuxServer();
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    static bool installed();
    // A tmux command on this server (no configuration file); its exit status.
    int tmux(std::vector<std::string> args, std::string* output = nullptr) const;
    // A format of display-message, without its line end.
    std::string displayed(const std::string& format) const;
    // The pane's lines: the history's (oldest first) or the screen's, each without its end.
    std::vector<std::string> historyRows() const;
    std::vector<std::string> screenRows() const;

private:
    std::string socketName_;
};

}  // namespace support
