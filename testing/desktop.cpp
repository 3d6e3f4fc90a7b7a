/*
 * Parses the driver's tab-separated window lines into DESKTOPWINDOW records and waits for a named
 * window to take the focus. It also finds where two screenshots differ using ImageMagick's
 * convert.
 */
#include "desktop.h"

#include "child.h"

#include <stdio.h>
#include <stdlib.h>

DESKTOPWINDOW ParseWindow(const std::string &line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  // Only the first six tabs split fields, and everything after the sixth is the title, so a title
  // may contain tabs. Fewer than six tabs gives an empty record.
  for (size_t tab; fields.size() < 6 && (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1)
    fields.push_back(line.substr(pos, tab - pos));
  if (fields.size() != 6)
    return {};
  return {line.substr(pos), fields[5], fields[0] == "1", atoi(fields[1].c_str()),
          atoi(fields[2].c_str()), atoi(fields[3].c_str()), atoi(fields[4].c_str())};
}

std::vector<DESKTOPWINDOW> ParseWindows(const std::string &lines) {
  std::vector<DESKTOPWINDOW> windows;
  for (size_t pos = 0; pos < lines.size();) {
    size_t end = lines.find('\n', pos);
    // A last line without a line feed is still parsed, and a trailing line feed adds no empty
    // record.
    end = end == std::string::npos ? lines.size() : end;
    windows.push_back(ParseWindow(lines.substr(pos, end - pos)));
    pos = end + 1;
  }
  return windows;
}

DESKTOPWINDOW AwaitFocused(const DESKTOP &desk, const std::string &app, const std::string &title) {
  DESKTOPWINDOW found;
  // WaitFor's default 10 s bounds the search. On timeout, found keeps its defaults: empty app and
  // title, and x -1.
  WaitFor([&] {
    for (const DESKTOPWINDOW &win : desk.Windows())
      if (win.app == app && (title.empty() || win.title == title) && win.fFocus) {
        found = win;
        return true;
      }
    return false;
  });
  return found;
}

DESKTOPWINDOW ShotDifference(const std::string &pngBefore, const std::string &pngAfter, int cyTop) {
  // A black border makes unchanged black what the bounding box leaves out.
  std::string box = Sh("convert " + pngBefore + " " + pngAfter + " -crop +0+" + std::to_string(cyTop) +
                       " +repage -compose difference -composite -threshold 0 -bordercolor black "
                       "-border 1 -format '%@' info: 2>/dev/null");
  DESKTOPWINDOW win;
  // '%@' prints the bounding box as WxH+X+Y. Identical shots give width 0, and then the empty
  // record is returned.
  if (sscanf(box.c_str(), "%dx%d+%d+%d", &win.cx, &win.cy, &win.x, &win.y) != 4 || win.cx == 0)
    return {};
  // The 1-pixel border shifts the box by one, and the crop removed cyTop rows; for example
  // 100x50+11+21 with cyTop 30 gives x 10 and y 50.
  win.x -= 1;
  win.y += cyTop - 1;
  return win;
}
