// The build installed by `cmake --install` into a throwaway DESTDIR, as a
// packager installs it: the command-line tool runs from there, and the
// desktop entry starts an installed program and names the icon that the
// window and the tray show.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "app/app_context.hpp"
#include "child_process.hpp"
#include "test_files.hpp"

namespace velkanter::testing_support {
namespace {

// Single quotes keep blanks and dollar signs literal for the shell. The path itself must hold no
// single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The keys of the desktop entry's main group.
std::map<std::string, std::string> desktop_entry(const fs::path& path) {
  std::istringstream lines(read_file(path));
  std::map<std::string, std::string> keys;
  std::string line;
  std::getline(lines, line);
  if (line != "[Desktop Entry]") return keys;
  // Stops at the next group header, so a key repeated in a later group cannot overwrite the main
  // group's value.
  while (std::getline(lines, line) && !line.starts_with("[")) {
    // Splits at the first equals sign only, so a value may contain more of them.
    const auto equals = line.find('=');
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

TEST(Install, TheToolRunsFromThePrefixAndTheDesktopEntryNamesTheProgramAndTheTraysIcon) {
  ScratchDirectory scratch("install");
  const fs::path stage = scratch.path() / "stage";
  const fs::path log = scratch.path() / "install.log";
  const std::string install = "DESTDIR=" + quoted(stage) + " " + quoted(VELKANTER_CMAKE) + " --install " +
                              quoted(VELKANTER_BUILD_DIR) + " --prefix /opt/velkanter >" + quoted(log) + " 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << read_file(log);
  const fs::path prefix = stage / "opt/velkanter";

  for (const char* program : {"velkanter", "velkanter-invoke"}) {
    // The mask asks for all three execute bits: owner, group and others.
    EXPECT_EQ(mode_of(prefix / "bin" / program) & 0111, 0111u) << program;
  }
  // Starts at a value that the check for 0 below cannot accept.
  int exit_code = -1;
  const std::string answer = run_and_capture("VELKANTER_DATA_DIR=" + quoted(scratch.path() / "data") + " " +
                                           quoted(prefix / "bin/velkanter-invoke") + " list_connections '{}'",
                                       exit_code);
  // The data directory is new, so the list of connections is empty.
  EXPECT_EQ(answer, "{\"ok\":[]}\n");
  EXPECT_EQ(exit_code, 0);

  // Not const, because operator[] inserts an empty string for an absent key; a missing key then
  // fails its comparison.
  auto entry = desktop_entry(prefix / "share/applications/velkanter.desktop");
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Velkanter");
  EXPECT_EQ(entry["Terminal"], "false");
  // Takes the text before the first blank: "prog %U" gives "prog". Without a blank, find returns
  // npos and substr keeps the whole value.
  const std::string started = entry["Exec"].substr(0, entry["Exec"].find(' '));
  EXPECT_EQ(mode_of(prefix / "bin" / started) & 0111, 0111u) << "Exec=" << entry["Exec"];

  const auto icon = app::embedded_window_icon();
  ASSERT_TRUE(icon);
  // The directory follows from the embedded icon's own size: 128 by 128 pixels would give
  // "128x128/apps".
  const fs::path installed_icon = prefix / "share/icons/hicolor" /
                                  (std::to_string(icon->width) + "x" + std::to_string(icon->height)) / "apps" /
                                  (entry["Icon"] + ".png");
  EXPECT_TRUE(fs::exists(installed_icon)) << installed_icon;
  // Compared inside EXPECT_TRUE so that a mismatch does not print the PNG bytes.
  EXPECT_TRUE(read_file(installed_icon) == icon->png) << "the installed icon is the one the tray shows";
}

}  // namespace
}  // namespace velkanter::testing_support
