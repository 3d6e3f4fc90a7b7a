#include "xdisplay.h"

#include "child.h"
#include "windowmanager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static pid_t pidXvfb = -1; // the display's server, ended by StopXDisplay

// -noreset: Xvfb would otherwise reset when its last client leaves, and
// refuse the window manager if it connected just then. Returns the display
// number, or "".
static std::string StartXvfb(int cxScreen, int cyScreen) {
  int afd[2];
  if (pipe2(afd, O_CLOEXEC) != 0)
    return "";
  std::string screen = std::to_string(cxScreen) + "x" + std::to_string(cyScreen) + "x24";
  const char *apsz[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(),
                        "-nolisten", "tcp", "-noreset", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afd[1], 3);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pidXvfb, "Xvfb", &fa, nullptr, (char **)apsz, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(afd[1]);
  // Read to the end: Xvfb writes the number and its line end apart, and
  // dies if the pipe is gone before the second write.
  std::string number;
  char ach[16];
  ssize_t cb;
  while (rc == 0 && (cb = read(afd[0], ach, sizeof ach)) > 0)
    number.append(ach, (size_t)cb);
  close(afd[0]);
  return number.empty() ? "" : std::to_string(atoi(number.c_str()));
}

std::string StartXDisplay(int cxScreen, int cyScreen, const std::string &wm) {
  std::string number = StartXvfb(cxScreen, cyScreen);
  if (number.empty())
    return "Xvfb did not start";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  // Keys for the non-ASCII letters the tests type: xdotool would
  // otherwise remap a spare key for each one, and a client may read a
  // press before it learns the new map.
  Sh("xmodmap -e 'keycode 247 = eacute' -e 'keycode 248 = adiaeresis' -e 'keycode 249 = odiaeresis'"
     " -e 'keycode 250 = EuroSign' -e 'keycode 251 = udiaeresis' -e 'keycode 252 = ntilde'");
  return StartWindowManager(wm);
}

void StopXDisplay() {
  StopWindowManager();
  if (pidXvfb > 0) {
    kill(pidXvfb, SIGTERM);
    waitpid(pidXvfb, nullptr, 0);
    pidXvfb = -1;
  }
}

std::string AwaitWindow(const std::string &search) {
  std::string found;
  WaitFor([&] {
    std::string win = Sh("xdotool search --onlyvisible " + search + " | head -1");
    if (win.empty())
      return false;
    if (Sh("xdotool getactivewindow 2>&1") != win)
      Sh("timeout 2 xdotool windowactivate --sync " + win + " 2>/dev/null >&2"); // a refusal must not block the wait
    if (Sh("xdotool getactivewindow 2>&1") != win)
      return false;
    found = win;
    return true;
  });
  return found;
}

std::string Property(const std::string &win, const std::string &name) {
  return Sh("LC_ALL=C.UTF-8 xprop -id " + win + " " + name);
}

void Type(const std::string &text) {
  Sh("LC_ALL=C.UTF-8 xdotool type --delay 12 -- '" + text + "'");
}

void Key(const std::string &keys) { Sh("xdotool key " + keys); }

void Screenshot(const std::string &win, const std::string &png) {
  std::string previous = png + ".previous.png";
  Sh("import -window " + win + " " + previous);
  WaitFor([&] {
    Sh("import -window " + win + " " + png);
    bool fStable = PixelsDiffering(previous, png) == 0;
    rename(png.c_str(), previous.c_str());
    return fStable;
  }, 5000);
  rename(previous.c_str(), png.c_str());
}

long PixelsDiffering(const std::string &png1, const std::string &png2) {
  std::string out = Sh("compare -metric AE " + png1 + " " + png2 + " null: 2>&1");
  char *pszEnd;
  long c = strtol(out.c_str(), &pszEnd, 10);
  return out.empty() || *pszEnd ? -1 : c;
}
