// The checksum's remote command line and its verdicts.

#include <gtest/gtest.h>

#include <fstream>

#include "transfers/transfer_checksum.hpp"

namespace velkanter {
namespace {

// Checks the shell command that asks a server for a file's SHA-256, the reading of its output
// against a local digest, and the local digest itself. No command runs here: the outputs are
// written by hand. The verdict tests use this 64-digit value, of which the detail text shows the
// first ten digits.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(TransferChecksumTest, TheCommandQuotesThePathAndRefusesWhatAShellMightReadOtherwise) {
  // An apostrophe cannot stand inside single quotes, so the quoting closes, adds an escaped one
  // and opens again.
  EXPECT_EQ(remote_checksum_command("/srv/it's.txt"),
            "sha256sum '/srv/it'\\''s.txt' 2>/dev/null || shasum -a 256 '/srv/it'\\''s.txt' 2>/dev/null");
  // The ./ in front keeps the tool from reading the name as options.
  EXPECT_EQ(remote_checksum_command("-rf"), "sha256sum './-rf' 2>/dev/null || shasum -a 256 './-rf' 2>/dev/null");
  EXPECT_EQ(remote_checksum_command("/a b/$(x)"),
            "sha256sum '/a b/$(x)' 2>/dev/null || shasum -a 256 '/a b/$(x)' 2>/dev/null");
  for (const std::string& path : {std::string("/srv/a\\'b"), std::string("/srv/a\nb"), std::string("/srv/\x1b[1m"),
                                 std::string("/srv/a\x7f")}) {
    EXPECT_FALSE(remote_checksum_command(path)) << path;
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
  // Still 64 hex digits, so the verdict is false and not absent.
  std::string other = kDigest;
  other[0] = 'f';
  // Wide and no-break spaces also bound the token, and letter case does not count. With 63 or 65
  // digits there is no digest, hence no verdict.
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
  // The well-known SHA-256 of the three bytes abc.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = file_sha256(path + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace velkanter
