/*
 * Starts a private session bus, run as another user when one is named, and reads the address it
 * prints. It then sets the accessibility bus's ScreenReaderEnabled property with dbus-send, and
 * the address counts as good only once that call is answered. StopAccessBus ends the bus's whole
 * process group. Client queries and listeners run through the shell, with each argument
 * single-quoted by Command.
 */
#include "accessbus.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

// The bus prints its address on a line of its own once it listens.
static std::string ReadAddress(int fd) {
  std::string address;
  char ch;
  pollfd pfd = {fd, POLLIN, 0};
  // Each character gets its own 10 s wait; a timeout, end of file or read error ends the loop and
  // returns what was read so far, possibly "".
  while (poll(&pfd, 1, 10000) == 1 && read(fd, &ch, 1) == 1 && ch != '\n')
    address += ch;
  return address;
}

static std::string Command(const std::vector<std::string> &argv) {
  std::string cmd;
  // For example {"a", "b c"} gives 'a' 'b c' with a trailing space, so callers can append a
  // redirection directly.
  for (const std::string &arg : argv)
    cmd += "'" + arg + "' ";
  return cmd;
}

std::string StartAccessBus(CHILD &bus, const char *pszUser, const std::vector<std::string> &changes) {
  // exec makes the daemon replace the shell, so bus.pid is the daemon's own pid. Since Start gives
  // it a session of its own, that pid is also its process group id.
  std::vector<std::string> argv = {"sh", "-c",
                                   "exec dbus-daemon --session --nofork --print-address=1 2>/dev/null"};
  bus = Start(pszUser ? AsUser(pszUser, argv) : argv, Environment(changes));
  std::string address = ReadAddress(bus.fdOut);
  if (address.empty())
    return "";
  std::vector<std::string> send = {"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "dbus-send",
                                   "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                   "string:ScreenReaderEnabled", "variant:boolean:true"};
  std::string reply = Sh(Command(pszUser ? AsUser(pszUser, send) : send) + "2>&1");
  // Success is judged by "method return" in dbus-send's output, with standard error merged in; any
  // other reply gives "".
  return reply.find("method return") == std::string::npos ? "" : address;
}

// The bus's process group holds what it started.
void StopAccessBus(CHILD &bus) {
  if (bus.pid <= 0)
    return;
  pid_t pgid = bus.pid;
  // Signalling -pgid reaches the daemon and everything it started in its group. Finish reaps the
  // daemon, then signal 0 is polled until no member of the group is left.
  kill(-pgid, SIGTERM);
  Finish(bus);
  WaitFor([pgid] { return kill(-pgid, 0) != 0; });
}

std::string RunClient(const std::vector<std::string> &argv) { return Sh(Command(argv) + "2>/dev/null"); }

CHILD StartListener(std::vector<std::string> argv, const std::vector<std::string> &env,
                    const std::string &file) {
  CHILD listener = Start({"sh", "-c", "exec " + Command(argv) + ">>'" + file + "' 2>/dev/null"}, env);
  // The command must print "ready" on a line of its own. WaitFor gives up after its default 10 s
  // without any failure, so the child returned may not be ready yet.
  WaitFor([&] { return ReadFile(file).find("ready\n") != std::string::npos; });
  return listener;
}
