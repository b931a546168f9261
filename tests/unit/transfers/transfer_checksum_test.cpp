// The checksum's remote command line and its verdicts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "transfers/transfer_checksum.hpp"

namespace velkanter::transfers {
namespace {

namespace fs = std::filesystem;

// Checks how the digests of many remote files are asked for with one shell script and read back,
// then the verdicts and the local digest. The first test gives the script to a real shell, splits
// the output with remote_digest_lines and holds each line against file_sha256 of the same file
// through checksum_verdict. The later tests feed hand-written output to the readers. Answers
// belong to files by position, so the order of the paths has to survive the whole way.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the script with the real /bin/sh in `dir` (so that a name that got
// run would leave its file there) and answers its standard output.
std::string run_script(const fs::path& dir, const std::string& script, const std::string& environment = "") {
  write_file(dir / "script", script);
  // The script goes in on standard input, and the assignments in `environment` hold for that inner
  // shell alone. `dir` stands in plain single quotes, so it must contain no apostrophe.
  const std::string command = "cd '" + dir.string() + "' && " + environment + " /bin/sh < script > output";
  // The script has to end with status 0 even when a file is missing or no tool is found, since
  // both cases pass through here.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(dir / "output");
}

TEST(TransferChecksumTest, TheScriptDigestsEveryNameAndNoNameChangesWhatItDoes) {
  const fs::path dir = fs::path(::testing::TempDir()) / "checksum-names";
  // A pwned file left by an earlier run would fail the search at the end.
  fs::remove_all(dir);
  fs::create_directories(dir / "files");
  const std::vector<std::string> names = {
      "plain.bin", "it's.txt", "back\\slash", "ends in\\", "$(touch pwned)", "`touch pwned`", "'; touch pwned; '",
      "\\'; touch pwned; #", "-rf", "%s%n", "  spaced  ", "\xC3\xBCn\xC3\xAF", "ctl\x01\x1b[1m\x7f",
      "} ; touch pwned ; {", "!bang", "tab\there", "cr\rhere", "*", "new\nline", "\nleading newline",
  };
  std::vector<std::string> paths;
  std::size_t broken_lines = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    paths.push_back((dir / "files" / names[i]).string());
    write_file(paths.back(), "content " + std::to_string(i));
    // Adds one per name, not per line break. Two names here contain one, so the readable round
    // expects 1 + 2 = 3 runs.
    broken_lines += names[i].find('\n') != std::string::npos;
  }
  // A tool that writes down each of its runs.
  fs::create_directories(dir / "tools");
  // The wrapper calls the real tool by its full path; a lookup through PATH would find the wrapper
  // again and never end.
  write_file(dir / "tools" / "sha256sum", "#!/bin/sh\necho run >> '" + (dir / "runs").string() +
                                              "'\nexec /usr/bin/sha256sum \"$@\"\n");
  fs::permissions(dir / "tools" / "sha256sum", fs::perms::owner_all);
  const std::string counted = "PATH='" + (dir / "tools").string() + "':/usr/bin:/bin";

  // All readable: one run of the tool for the names before those with a
  // line break, and one for each of these; then with a file the server
  // cannot read among them, which sends each file to a run of its own.
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "one missing" : "all readable");
    std::vector<std::string> asked = paths;
    // The missing path takes index 3 and moves the later ones up by one, so the loop below expects
    // no digest at that index.
    if (missing) asked.insert(asked.begin() + 3, (dir / "files" / "missing").string());
    // The wrapper appends, so the count starts from an empty file in both rounds.
    write_file(dir / "runs", "");
    const auto lines = remote_digest_lines(run_script(dir, remote_digest_script(asked), counted), asked.size());
    ASSERT_EQ(lines.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (missing && i == 3) {
        EXPECT_FALSE(lines[i].has_value()) << "a file the server cannot read has no digest";
        continue;
      }
      auto digest = file_sha256(asked[i]);
      ASSERT_TRUE(digest);
      ASSERT_TRUE(lines[i].has_value()) << asked[i];
      EXPECT_EQ(checksum_verdict(*lines[i], *digest).verified, true) << asked[i] << ": " << *lines[i];
    }
    const std::string runs = read_file(dir / "runs");
    const std::size_t run_count = static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
    if (!missing) {
      EXPECT_EQ(run_count, 1 + broken_lines) << runs;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
  }
  const std::string script = remote_digest_script(paths);

  // A server with neither tool prints nothing of its own.
  for (const auto& line : remote_digest_lines(run_script(dir, script, "PATH=/nonexistent"), paths.size())) {
    // An empty string says that no tool answered, which checksum_verdict words as such. It differs
    // from nullopt, which stands for a file without a digest.
    EXPECT_EQ(line, std::string());
  }
}

TEST(TransferChecksumTest, DigestLinesAreReadFromTheScriptsMarkOn) {
  struct Case {
    std::string output;
    std::vector<std::optional<std::string>> lines;
  };
  const std::string a = kDigest + "  -";
  // A lone "-" is a file without a digest. Only what follows the last mark counts: read from the
  // first mark, the second case would start with nullopt. Without a mark, all three answers are
  // empty strings.
  for (const Case& c : std::vector<Case>{
           {":digests\n" + a + "\n-\n" + a + "\n", {a, std::nullopt, a}},
           // What the account's start-up files print comes first.
           {"welcome\n:digests\n-\n" + kDigest + "\n:digests\n" + a + "\n" + a + "\n" + a + "\n", {a, a, a}},
           {"", {"", "", ""}},
           {"welcome\n", {"", "", ""}},
           // Cut short: the rest were not answered.
           {":digests\n" + a + "\n", {a, std::nullopt, std::nullopt}},
       }) {
    EXPECT_EQ(remote_digest_lines(c.output, 3), c.lines) << c.output;
  }
}

TEST(TransferChecksumTest, VerdictsFollowTheFirstTokenOfTheOutput) {
  struct Case {
    std::string output;
    std::optional<bool> verified;
    std::string detail;
  };
  const std::string none = "本地 SHA-256: 0123456789…（远端无校验工具）";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  std::string other = kDigest;
  // Changes the value but not its length, so it is read as a digest that differs.
  other[0] = 'f';
  for (const Case& c : std::vector<Case>{
           {kDigest + "  /srv/a\n", true, "SHA-256 校验通过 (0123456789…)"},
           {"\n\t " + upper + "  /srv/a", true, "SHA-256 校验通过 (0123456789…)"},
           {"\xE3\x80\x80" + kDigest + "\xC2\xA0x", true, "SHA-256 校验通过 (0123456789…)"},
           {"\\" + kDigest + "  /srv/a\\nb\n", true, "SHA-256 校验通过 (0123456789…)"},
           {other + "  /srv/a", false, "SHA-256 不一致"},
           {"", std::nullopt, none},
           {kDigest.substr(1) + "  x", std::nullopt, none},
           {kDigest + "0  x", std::nullopt, none},
       }) {
    const ChecksumVerdict verdict = checksum_verdict(c.output, kDigest);
    EXPECT_EQ(verdict.verified, c.verified) << c.output;
    EXPECT_EQ(verdict.detail, c.detail) << c.output;
  }
  EXPECT_EQ(unasked_verdict(kDigest).detail, "本地 SHA-256: 0123456789…");
  EXPECT_FALSE(unasked_verdict(kDigest).verified);
}

TEST(TransferChecksumTest, TheLocalDigestReadsTheWholeFile) {
  const std::string path = ::testing::TempDir() + "/checksum-abc";
  std::ofstream(path, std::ios::binary) << "abc";
  auto digest = file_sha256(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = file_sha256(path + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace velkanter::transfers
