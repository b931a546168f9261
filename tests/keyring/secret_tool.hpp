#pragma once
// The keyring as the secret-tool command line program sees it from outside,
// for the tests that run inside with-keyring's throwaway session.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace velkanter::testing_support {

inline std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct CommandOutput {
  std::string text;
  bool succeeded = false;
};

inline CommandOutput run_reading(const std::string& command) {
  CommandOutput out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, count);
  const int status = pclose(pipe);
  out.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// The keyring targets a profile's secret is kept under, now and by the
// program's former name.
inline std::string current_target(std::string_view id) {
  return std::string(id) + ".Velkanter/connection";
}
inline std::string legacy_target(std::string_view id) {
  return std::string(id) + ".Glenvarrow/connection";
}

// What `secret-tool lookup target <target>` prints; none when it finds nothing.
inline std::optional<std::string> secret_tool_lookup(std::string_view target) {
  auto out = run_reading("secret-tool lookup target " + shell_quoted(target) + " 2>/dev/null");
  if (!out.succeeded) return std::nullopt;
  return out.text;
}

// Writes an entry the way another writer of the same stored form would.
inline void secret_tool_store(std::string_view target, std::string_view profile_id,
                              std::string_view bytes) {
  const std::string command = "secret-tool store --label=" + shell_quoted(target) +
                              " xdg:schema com.velkanter.Credential target " +
                              shell_quoted(target) + " username " + shell_quoted(profile_id);
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), pipe), bytes.size());
  ASSERT_EQ(pclose(pipe), 0) << command;
}

}  // namespace velkanter::testing_support
