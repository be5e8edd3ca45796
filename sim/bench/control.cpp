/*
 * Serves one bench to local technicians over a Unix-domain socket. The constructor prepares the
 * folder, binds the socket, notes which file it made and then starts a thread in run(). That loop
 * waits on a wake pipe, the listening socket and the clients, gathers bytes into lines and passes
 * each complete line to answer(), which parses it, acts on the analogue bench or, through
 * rewire(), on the pulse fixture, and returns one reply. The destructor wakes the loop through the
 * pipe and joins the thread before it closes the descriptors they share.
 */
#include "sim/bench/control.h"

#include "hardware/bench/control_link.h"
#include "machine/state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zsim {

namespace {

using zhw::bench::Request;

// The error number is a parameter rather than read from errno here, so a caller can save it before
// its clean-up calls overwrite it.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, int error) {
    throw std::runtime_error("bench control " + path.string() + ": " + what + ": " + std::strerror(error));
}

// The socket's folder holds only this user's endpoints: made if missing, and refused when it
// belongs to someone else.
void ownFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the lstat below fails and
    // reports it.
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below.
    if (::lstat(folder.c_str(), &st) != 0) fail(path, "no folder", errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) fail(path, "folder not owned by this user", EPERM);
    // Done for a folder that already existed too, so wider permissions from before are cut back to
    // the owner's.
    if (::chmod(folder.c_str(), S_IRWXU) != 0) fail(path, "folder", errno);
}

// A pulse request on the fixture: the cables and switches as the description's lines would set
// them, so a name the model lacks is refused in the same words. A cable already there stays.
void rewire(const PulseFixtureAccess& pulse, const Request& command) {
    // Calling an empty std::function throws std::bad_function_call, which answer() does not catch;
    // this test turns the case into an error reply.
    if (!pulse.change) throw std::invalid_argument("the bench has no pulse fixture");
    using Action = Request::Action;
    pulse.change([&](PulseFixture& fixture) {
        switch (command.action) {
        case Action::Wire:
            if (!fixture.wired(command.source, command.input))
                applyPulseFixtureLine(fixture, pulse.modelCode,
                                      {"wire", {{"from", command.source}, {"to", command.input}}});
            break;
        case Action::Unwire: {
            // Taking a cable off does not go through applyPulseFixtureLine, so the name is checked
            // here. A known input without a cable is no error: nothing is erased and the reply is
            // still ok.
            const std::vector<std::string> inputs = pulseInputs(pulse.modelCode);
            if (std::find(inputs.begin(), inputs.end(), command.input) == inputs.end())
                throw std::invalid_argument("unknown input \"" + command.input + "\"");
            std::erase_if(fixture.wires, [&](const PulseWire& w) { return w.to == command.input; });
            break;
        }
        // Clears the cables only; the polarity switches keep their positions.
        case Action::UnwireAll: fixture.wires.clear(); break;
        case Action::Switch:
            applyPulseFixtureLine(fixture, pulse.modelCode,
                                  {"switch",
                                   {{"number", std::to_string(command.switchNumber)},
                                    {"position", command.switchClosed ? "closed" : "open"}}});
            break;
        default: break;
        }
    });
}

// A socket found in the endpoint's place was left by a machine that did not end cleanly, or
// serves one that this replaces; anything else there is someone's file, and is kept.
void removeLeftSocket(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Nothing there is the ordinary case. Whatever is there has to go first, since bind fails
        // on a name that exists.
        if (errno != ENOENT) fail(path, "cannot look at the socket's place", errno);
        return;
    }
    if (!S_ISSOCK(st.st_mode)) fail(path, "something other than a socket is there; it is left alone", EEXIST);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(path, "cannot remove the socket left there", errno);
}

// Copying or erasing a Client does not close its descriptor; run() does that, in drop() or on its
// way out.
struct Client {
    int fd;
    // Kept between reads, because a request may arrive in pieces: "pro" in one read and "be 1"
    // with its line feed in the next make one line.
    std::string line;
    bool overlong = false;  // the line grew past the limit: its rest is skipped to the line feed
};

}  // namespace

std::filesystem::path benchControlPath(int number) { return zhw::bench::SocketPath(stateRoot(), number); }

BenchControl::BenchControl(AnalogBench& bench, const std::filesystem::path& path, PulseFixtureAccess pulse)
    : m_bench(bench), m_pulse(std::move(pulse)), m_path(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // The comparison leaves room for the terminating zero that the memcpy below copies along with
    // the name.
    if (name.size() >= sizeof address.sun_path) fail(path, "path too long for a socket", ENAMETOOLONG);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ownFolder(path);
    removeLeftSocket(path);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) fail(path, "no socket", errno);
    struct stat st {};
    // The order matters: bind creates the file, chmod narrows it to the owner before listen lets
    // anyone connect, and stat needs the file to exist. The first call that fails stops the chain
    // and leaves its errno.
    if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.c_str(), S_IRUSR | S_IWUSR) != 0 || ::stat(name.c_str(), &st) != 0 ||
        ::listen(m_listen, SOMAXCONN) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Saved first, as close and unlink may change errno. The clean-up is done here because the
        // destructor does not run for an object whose constructor throws.
        const int error = errno;
        ::close(m_listen);
        ::unlink(name.c_str());
        fail(path, "cannot serve", error);
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    // Started last, since run() uses the descriptors without a lock; they stay unchanged until the
    // destructor has joined the thread.
    m_thread = std::thread([this] { run(); });
}

BenchControl::~BenchControl() {
    char stop = 1;
    (void)!::write(m_wake[1], &stop, 1);
    // The thread may still be polling these descriptors, so they are closed only after it has
    // ended.
    m_thread.join();
    struct stat st {};
    // Another BenchControl on the same path replaces this socket with its own file. Comparing
    // device and inode leaves that newer file in place.
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) ::unlink(m_path.c_str());
    for (int fd : {m_listen, m_wake[0], m_wake[1]}) ::close(fd);
}

std::string BenchControl::answer(AnalogBench& bench, std::string_view line, const PulseFixtureAccess& pulse) {
    auto parsed = zhw::bench::ParseRequest(line);
    if (const std::string* error = std::get_if<std::string>(&parsed)) return zhw::bench::ErrorReply(*error);
    const Request& command = std::get<Request>(parsed);
    using Action = Request::Action;
    try {
        switch (command.action) {
        case Action::Connect: bench.connect(command.dac, command.channel); break;
        case Action::Disconnect: bench.disconnect(command.channel); break;
        case Action::DisconnectAll: bench.disconnectAll(); break;
        case Action::ShortingPlug: bench.setShortingPlug(command.plugIn); break;
        case Action::Probe: bench.setVoltmeterProbe(command.dac); break;
        // The two reads return their number from here; the other actions leave the switch and
        // share the plain ok at the end.
        case Action::ReadPot: return zhw::bench::OkReply(bench.pot(command.pot));
        case Action::SetPot: bench.setPot(command.pot, command.position); break;
        case Action::ReadVolts: return zhw::bench::OkReply(bench.dacVolts(command.dac));
        case Action::Wire:
        case Action::Unwire:
        case Action::UnwireAll:
        case Action::Switch: rewire(pulse, command); break;
        }
    } catch (const std::invalid_argument& e) {
        return zhw::bench::ErrorReply(e.what());  // a DAC, input, pot, source or switch the bench does not have
    }
    return zhw::bench::OkReply();
}

// Takes connections from this user only, and answers each request line at once. A client that
// does not take its replies is dropped rather than let it hold up the others.
void BenchControl::run() {
    std::vector<Client> clients;
    auto drop = [&](size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        // Rebuilt each round: the wake pipe is entry 0, the listener entry 1 and client i entry i
        // + 2.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the clients, so a stop is not held up by requests still waiting.
        if (fds[0].revents) break;
        // Clients first, by their index in `fds`, before the list changes.
        for (size_t i = clients.size(); i-- > 0;) {
            // The index runs downwards because drop() shifts only the entries behind i, which have
            // had their turn.
            const short events = fds[i + 2].revents;
            if (!events) continue;
            char buffer[512];
            const ssize_t n = ::read(clients[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Zero means the client closed its end. Hang-ups and errors also wake poll unasked and
            // end here through read.
            if (n <= 0) {
                drop(i);
                continue;
            }
            Client& c = clients[i];
            std::string replies;
            for (ssize_t k = 0; k < n; ++k) {
                if (buffer[k] != '\n') {
                    // Tested before the append, so a line can hold kMaxLine + 1 bytes; the next
                    // byte marks it overlong.
                    if (c.line.size() > zhw::bench::kMaxLine) c.overlong = true;
                    if (!c.overlong) c.line.push_back(buffer[k]);
                    continue;
                }
                replies +=
                    (c.overlong ? zhw::bench::ErrorReply("request too long") : answer(m_bench, c.line, m_pulse)) + "\n";
                c.line.clear();
                c.overlong = false;
            }
            // Replies to all lines of one read go out together. A partial send counts as a failure
            // too, as the unsent rest is not kept anywhere.
            if (!replies.empty() &&
                ::send(c.fd, replies.data(), replies.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(replies.size()))
                drop(i);
        }
        if (fds[1].revents & POLLIN) {
            // One connection per round is enough: poll reports the listener again while others
            // wait.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            ucred peer{};
            socklen_t size = sizeof peer;
            // SO_PEERCRED gives the user the peer had when it connected. A connection over the
            // limit or from another user is closed without a reply.
            if (clients.size() >= kMaxClients || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            clients.push_back({fd, {}, false});
        }
    }
    for (const Client& c : clients) ::close(c.fd);
}

}  // namespace zsim
