// Runs a program where every name lookup hangs: in a network and mount namespace of its own,
// whose only name server is a UDP socket on 127.0.0.1:53 that reads each query and never
// answers, so a lookup of a name that /etc/hosts lacks waits for the resolver's whole timeout.
// Nothing can leave the machine (the namespace has nothing but its loopback) and the host's own
// files stay as they are: resolv.conf and nsswitch.conf of our own are bind-mounted over them
// inside the private mount namespace.
//
//     fernkom_unanswered_lookup PROGRAM [ARGUMENT...]
//
// Exits with 77 when the namespaces cannot be made (the tests then skip), 1 on another failure.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int CANNOT_ISOLATE = 77;
constexpr int SERVER_LIFETIME_S = 60;  // a bound, should the program outlive its test

[[noreturn]] void fail(const char* what, int code = 1) {
    std::perror(what);
    std::exit(code);
}

// A file of our own in place of target, seen only inside this mount namespace.
void replaceFile(const char* target, std::string_view text) {
    char path[] = "/tmp/fernkom_unanswered_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) fail("mkstemp");
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write");
    ::close(fd);
    const bool mounted = ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);  // the mount keeps the file for as long as it is needed
    if (!mounted) fail(target);
}

void bringLoopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) != 0) fail("SIOCGIFFLAGS lo");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) fail("SIOCSIFFLAGS lo");
    ::close(s);
}

int silentNameServer() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind 127.0.0.1:53");
    return s;
}

// Reads the queries and drops them, until the program it serves has ended.
[[noreturn]] void serveNothing(int s, pid_t program) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != program) _exit(0);
    char query[512];
    for (int second = 0; second < SERVER_LIFETIME_S; ++second) {
        pollfd entry{s, POLLIN, 0};
        if (::poll(&entry, 1, 1000) > 0) ::recv(s, query, sizeof query, 0);
    }
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: fernkom_unanswered_lookup PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail("unshare", CANNOT_ISOLATE);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("private mounts", CANNOT_ISOLATE);
    replaceFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    replaceFile("/etc/nsswitch.conf", "hosts: files dns\n");
    // A name service cache of the host would look the name up outside the namespace.
    if (::access("/run/nscd", F_OK) == 0 && ::mount("none", "/run/nscd", "tmpfs", 0, nullptr) != 0)
        fail("/run/nscd");
    bringLoopbackUp();
    const int server = silentNameServer();
    const pid_t program = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) serveNothing(server, program);
    ::close(server);
    ::execv(argv[1], argv + 1);
    fail(argv[1]);
}
