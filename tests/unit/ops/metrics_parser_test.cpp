// The resource script's output read into SystemMetrics: a capture of this
// machine against its golden record, and tables of the sections' rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ops/metrics_parser.hpp"
#include "ops/remote_output.hpp"
#include "ops/system_metrics.hpp"
#include "test_files.hpp"

namespace velkanter::ops {
namespace {

using json::Json;
using testing_support::read_file;

const std::string kDataDir = std::string(VELKANTER_TEST_DATA_DIR) + "/metrics/";

// A complete output around the given sections; the two CPU copies 100
// ticks apart with 50 of them idle unless given.
std::string script_output(const std::string& sections, const std::string& cpu1 = "cpu  200 0 0 800 0 0 0 0 0 0",
                          const std::string& cpu2 = "cpu  250 0 0 850 0 0 0 0 0 0") {
  // The literal is split after \x1E where the section name starts with a hex digit: a hex escape
  // takes every hex digit that follows, so the C of CPU would become part of it. HOST, SYSTEM and
  // UPTIME need no split. The sections must end in a newline, as the next mark follows them
  // directly.
  return "\x1EHOST\nhost-a\n\x1ESYSTEM\nLinux 6.1 x86_64\n\x1E" "CPU\n" + cpu1 + "\ncpu0 1 2 3 4\n\x1E" "CPU\n" + cpu2 +
         "\n" + sections + "\x1EUPTIME\n12345.67 99.0\n\x1E" "COMPLETE\n";
}

// 1000 and 400 blocks of 1024 bytes, so 1024000 total and 409600 used. An output without a disk
// row fails as a whole, so tests of other sections add this one.
const std::string kDisk = "\x1E" "DISK\nFilesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 1000 400 600 40% /\n";

// A failure comes back as a JSON string with the error text, so a comparison shows the message
// instead of reading an empty result.
Json read_json(const std::string& output, std::optional<sessions::CpuSample> stored = std::nullopt) {
  auto reading = read_metrics_output(output, 0, "", stored);
  if (!reading) return display_app_error(reading.error());
  return system_metrics_to_json(reading->metrics);
}

// Gives "ok" for a reading that succeeds, so one comparison covers both outcomes.
std::string failure_of(const std::string& output, std::optional<int> exit_status = 0, const std::string& err = "") {
  auto reading = read_metrics_output(output, exit_status, err, std::nullopt);
  return reading ? "ok" : display_app_error(reading.error());
}

TEST(MetricsParser, ThisMachinesOutputGivesItsGoldenRecord) {
  const std::string output = read_file(kDataDir + "this_machine.out");
  const Json golden = Json::parse(read_file(kDataDir + "this_machine.golden.json"));
  // Through the page's text, as the command answers it.
  EXPECT_EQ(Json::parse(read_json(output).dump()), golden);
}

TEST(MetricsParser, TheScriptIsTheFixedText) {
  EXPECT_EQ(kMetricsScript.size(), 497u);
  // Octal 036 is 0x1E, the mark that starts each section. The backslash is doubled so that the
  // remote printf expands it, not the C++ compiler.
  EXPECT_TRUE(kMetricsScript.starts_with("printf '\\036HOST\\n'; hostname;"));
  EXPECT_TRUE(kMetricsScript.ends_with("ps -eo comm,pcpu,rss --sort=-pcpu; printf '\\036COMPLETE\\n'"));
}

TEST(MetricsParser, ProcessorSamples) {
  struct Case {
    std::string line;
    std::optional<sessions::CpuSample> sample;
  };
  // A sample is the total of all fields, then the idle part, which is the fourth and fifth fields
  // together: 10+20+30+40+50+60 = 210 and 40+50 = 90. With four fields the idle part is the fourth
  // alone. One unreadable field rejects the line, and "cpu0" is not the summary line. In the last
  // case the first "cpu" line counts, 1+2+3+4+5 = 15 with 4+5 = 9 idle, and the later one is
  // ignored.
  const Case cases[] = {
      {"cpu 10 20 30 40 50 60", sessions::CpuSample{210, 90}},
      {"cpu 10 20 30 40", sessions::CpuSample{100, 40}},
      {"cpu ", sessions::CpuSample{0, 0}},
      {"cpu 10 20 x 40", std::nullopt},
      {"cpu0 10 20 30 40", std::nullopt},
      {"cpu +5 -1", std::nullopt},
      {"cpu 18446744073709551615 1", std::nullopt},  // the sum would wrap
      {"intr 5\ncpu  1 2 3 4 5\ncpu 9 9", sessions::CpuSample{15, 9}},
  };
  for (const Case& c : cases) {
    auto sample = parse_cpu_sample(c.line);
    if (c.sample) {
      ASSERT_TRUE(sample) << c.line;
      EXPECT_EQ(*sample, *c.sample) << c.line;
    } else {
      ASSERT_FALSE(sample) << c.line;
      EXPECT_EQ(display_app_error(sample.error()), "SSH 错误：无法读取 CPU 数据");
    }
  }
}

TEST(MetricsParser, ProcessorShareBetweenTwoSamples) {
  // The newest sample here is 1100 ticks in total, 850 of them idle. parse_system_metrics takes
  // this text without an uptime section or end mark; read_metrics_output is what refuses an output
  // without uptime.
  const std::string base = "\x1E" "CPU\ncpu 250 0 0 850 0\n" + kDisk;
  auto percent = [&](std::optional<sessions::CpuSample> previous) {
    auto metrics = parse_system_metrics(base, previous);
    // EXPECT, because ASSERT returns without a value and wouldn't compile in a lambda that returns
    // one.
    EXPECT_TRUE(metrics);
    return system_metrics_to_json(*metrics)["cpu_percent"];
  };
  // 1100-1000 = 100 ticks passed and 850-800 = 50 were idle, so half the time was busy.
  EXPECT_EQ(percent(sessions::CpuSample{1000, 800}), Json(50.0));
  EXPECT_EQ(percent(sessions::CpuSample{1100, 850}), Json(nullptr));  // no tick passed: 0 / 0
  EXPECT_EQ(percent(sessions::CpuSample{1200, 800}), Json(nullptr));  // the total went back
  EXPECT_EQ(percent(sessions::CpuSample{1000, 900}), Json(nullptr));  // the idle counter went back
  // With nothing to compare against, the share is null, not 0.
  EXPECT_EQ(percent(std::nullopt), Json(nullptr));
}

TEST(MetricsParser, OneProcessorLineFallsBackOnTheStoredSample) {
  const std::string one = "\x1EHOST\nh\n\x1E" "CPU\ncpu 250 0 0 850 0\n" + kDisk + "\x1EUPTIME\n1\n\x1E" "COMPLETE\n";
  EXPECT_EQ(read_json(one)["cpu_percent"], Json(nullptr));
  EXPECT_EQ(read_json(one, sessions::CpuSample{1000, 800})["cpu_percent"], Json(50.0));
  auto reading = read_metrics_output(one, std::nullopt, "", std::nullopt);
  ASSERT_TRUE(reading);
  // The newest sample is handed back even when no share could be worked out, so a later reading
  // can be measured against it.
  EXPECT_EQ(reading->newest, (sessions::CpuSample{1100, 850}));
}

TEST(MetricsParser, TwoProcessorLinesMeasureTheirOwnInterval) {
  // Measured from the stored zeros, the share would be 250 of 1100 ticks, about 23 percent; 50
  // shows that the output's own two lines were used.
  const Json metrics = read_json(script_output(kDisk), sessions::CpuSample{0, 0});
  EXPECT_EQ(metrics["cpu_percent"], Json(50.0));  // whatever was stored
  EXPECT_EQ(metrics["hostname"], "host-a");
  EXPECT_EQ(metrics["system"], "Linux 6.1 x86_64");
  EXPECT_EQ(metrics["uptime_seconds"], 12345);
}

TEST(MetricsParser, MemoryAndSwap) {
  struct Case {
    std::string section;
    std::uint64_t total, used, swap_total, swap_used;
    Json percent;
  };
  // Counts are in kB, so 1000 becomes 1024000 bytes. Used is total less MemAvailable, or less
  // MemFree when that is missing: 1000-250 = 750 kB, or 768000. More available than total gives 0
  // used instead of wrapping below zero. An empty section gives zeros and 0.0 percent. A doubled
  // colon is tolerated. Of repeated names the later readable value counts: 8-2 = 6 kB, or 6144.
  const Case cases[] = {
      {"MemTotal: 1000 kB\nMemFree: 250 kB\n", 1024000, 768000, 0, 0, 75.0},
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 500 kB\n", 1024000, 512000, 0, 0, 50.0},
      {"MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 1024000, 0, 0, 0, 0.0},
      {"", 0, 0, 0, 0, 0.0},
      {"MemTotal:: 4 kB\nMemFree: 1 kB\nSwapTotal: 8 kB\nSwapFree: 2 kB\n", 4096, 3072, 8192, 6144, 75.0},
      {"MemTotal: 4 kB\nMemTotal: 8 kB\nMemFree: x kB\nMemFree: 2 kB\n", 8192, 6144, 0, 0, 75.0},
      // A kB count whose bytes would not fit 64 bits reads as missing.
      {"MemTotal: 18446744073709551615 kB\n", 0, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    const Json metrics = read_json(script_output("\x1EMEMORY\n" + c.section + kDisk));
    EXPECT_EQ(metrics["memory_total"], c.total) << c.section;
    EXPECT_EQ(metrics["memory_used"], c.used) << c.section;
    EXPECT_EQ(metrics["swap_total"], c.swap_total) << c.section;
    EXPECT_EQ(metrics["swap_used"], c.swap_used) << c.section;
    EXPECT_EQ(metrics["memory_percent"], c.percent) << c.section;
  }
}

TEST(MetricsParser, LoadAverages) {
  // Missing or unreadable fields become 0.0, while nan and inf do read as numbers and become null,
  // as JSON can't write them. Fields after the third are ignored. Comparing the dumped text keeps
  // null apart from 0.0.
  const std::pair<std::string, std::string> cases[] = {
      {"0.52 0.58 0.59 1/412 3024\n", "[0.52,0.58,0.59]"},
      {"1.5 busy\n", "[1.5,0.0,0.0]"},
      {"nan inf 2\n", "[null,null,2.0]"},
      {"", "[0.0,0.0,0.0]"},
  };
  for (const auto& [section, expected] : cases) {
    EXPECT_EQ(read_json(script_output("\x1ELOAD\n" + section + kDisk))["load_average"].dump(), expected) << section;
  }
}

TEST(MetricsParser, RootDisk) {
  const Json metrics = read_json(script_output(kDisk));
  EXPECT_EQ(metrics["disk_total"], 1024000);
  EXPECT_EQ(metrics["disk_used"], 409600);
  EXPECT_EQ(metrics["disk_percent"], Json(40.0));
  // A header without a row is the same error as no disk section at all. A row whose numbers can't
  // be read, further down, is accepted with zeros.
  EXPECT_EQ(failure_of(script_output("\x1E" "DISK\nFilesystem 1024-blocks Used Available Capacity Mounted on\n")),
            "SSH 错误：无法读取磁盘数据");
  EXPECT_EQ(failure_of(script_output("")), "SSH 错误：无法读取磁盘数据");
  const Json odd = read_json(script_output("\x1E" "DISK\nh\n/dev/x y z\n"));
  EXPECT_EQ(odd["disk_total"], 0);
  EXPECT_EQ(odd["disk_percent"], Json(0.0));
}

TEST(MetricsParser, Uptime) {
  // Fractions are cut off, not rounded. Negative, nan and unreadable values give 0, and a value
  // too large for 64 bits stops at the maximum.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"12345.67 1.0", 12345}, {"-5", 0}, {"nan", 0}, {"1e30", std::numeric_limits<std::uint64_t>::max()},
      {"soon", 0},
  };
  for (const auto& [field, expected] : cases) {
    // Ends without the COMPLETE mark and is read without an exit status, and still succeeds.
    const std::string output = "\x1EHOST\nh\n\x1E" "CPU\ncpu 1\n" + kDisk + "\x1EUPTIME\n" + field + "\n";
    auto reading = read_metrics_output(output, std::nullopt, "", std::nullopt);
    ASSERT_TRUE(reading) << field;
    EXPECT_EQ(reading->metrics.uptime_seconds, expected) << field;
  }
}

TEST(MetricsParser, NetworkTotalsLeaveOutLoopback) {
  const std::string section =
      "Inter-|   Receive |  Transmit\n face |bytes    packets|bytes\n"
      "    lo: 5000 1 0 0 0 0 0 0 5000 1 0 0 0 0 0 0\n"
      "  eth0: 100 1 0 0 0 0 0 0 200 1 0 0 0 0 0 0\n"
      "wlan0:7 1 2\n"
      "  tun0: x 1 0 0 0 0 0 0 y\n";
  const Json metrics = read_json(script_output("\x1ENETWORK\n" + section + kDisk));
  // Received bytes are the first field after the colon and sent bytes the ninth. "lo" is left out,
  // eth0 gives 100 and wlan0 gives 7 though no space follows its colon, so 107. wlan0 has no ninth
  // field and tun0's values are unreadable, so each adds nothing and 200 is eth0's alone.
  EXPECT_EQ(metrics["network_receive_bytes"], 107);
  EXPECT_EQ(metrics["network_transmit_bytes"], 200);
}

TEST(MetricsParser, ProcessesAndMounts) {
  // Fields split at spaces, so "Web Content" puts a word where the CPU share belongs and its row
  // is dropped, as is "bad x 1". A nan share does read as a number, so "ps" stays, with null.
  std::string processes = "COMMAND %CPU RSS\nWeb Content 3.0 100\nsshd 1.5 2048\nps nan 1\nbad x 1\n";
  for (int i = 0; i < 20; ++i) processes += "p" + std::to_string(i) + " 0.1 4\n";
  const std::string mounts =
      "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
      "/dev/sda1 1000 400 600 40% /\n"
      "/dev/sdb1 2000 0 2000 0% /media/My  Disk\n"
      "short 1 2 3 4%\n";
  const Json metrics =
      read_json(script_output("\x1EPROCESSES\n" + processes + "\x1EMOUNTS\n" + mounts + kDisk));
  // The list stops at 12: sshd, ps and p0 to p9.
  ASSERT_EQ(metrics["processes"].size(), 12u);
  EXPECT_EQ(metrics["processes"][0].dump(), R"({"name":"sshd","cpu_percent":1.5,"memory_bytes":2097152})");
  EXPECT_EQ(metrics["processes"][1].dump(), R"({"name":"ps","cpu_percent":null,"memory_bytes":1024})");
  EXPECT_EQ(metrics["processes"][11]["name"], "p9");
  // The header and the row without a mount path are dropped. A path with spaces is put together
  // again from its fields, with one space between them, so the double space in the listing is
  // lost.
  ASSERT_EQ(metrics["mounts"].size(), 2u);
  EXPECT_EQ(metrics["mounts"][1].dump(),
            R"({"path":"/media/My Disk","available":2048000,"total":2048000,"percent":0.0})");
}

TEST(MetricsParser, SectionsAndAssembly) {
  // The first section of a name wins, and a missing one reads as empty. Text ahead of the first
  // mark is returned when the name asked for isn't there.
  EXPECT_EQ(find_metrics_section("\x1E" "A\none\n\x1E" "A\ntwo\n", "A"), "one\n");
  EXPECT_EQ(find_metrics_section("\x1E" "B\nx", "A"), "");
  EXPECT_EQ(find_metrics_section("loose\n\x1E" "B\nx", "A"), "loose\n");
  const AssembledMetrics assembled = assemble_metrics_text("\x1E" "CPU\ncpu 1\ncpu0 1\n\x1E" "CPU\ncpu 2\nintr 3");
  ASSERT_EQ(assembled.processor_lines.size(), 2u);
  // The last summary line moves into a CPU section of its own at the front, where the
  // first-section rule finds it, and both summary lines leave their old places. The other lines
  // stay as they were.
  EXPECT_EQ(assembled.text, "\x1E" "CPU\ncpu 2\n\x1E" "CPU\ncpu0 1\n\x1E" "CPU\nintr 3");
  // Without a summary line the front section is still written, with an empty line in it.
  EXPECT_EQ(assemble_metrics_text("x").text, "\x1E" "CPU\n\nx");
  // Blank lines inside the text count, but a final newline doesn't open another line, and a
  // carriage return at a line's end is removed.
  EXPECT_EQ(split_lines("a\n\nb").size(), 3u);
  EXPECT_EQ(split_lines("a\r\nb\r\n").back(), "b");
  EXPECT_TRUE(split_lines("").empty());
}

TEST(MetricsParser, OutputsThatFailTheRequest) {
  const std::string good = script_output(kDisk);
  EXPECT_EQ(failure_of(good), "ok");
  // A login banner ahead of the first mark makes an otherwise complete output fail.
  EXPECT_EQ(failure_of("Welcome to the server\n" + good),
            "SSH 错误：服务器资源数据不完整，请确认 Linux 的 /proc 和 df 命令可用");
  // The end mark doesn't make up for a missing uptime section.
  EXPECT_EQ(failure_of("\x1EHOST\nh\n\x1E" "CPU\ncpu 1\n" + kDisk + "\x1E" "COMPLETE\n"),
            "SSH 错误：服务器资源数据不完整，请确认 Linux 的 /proc 和 df 命令可用");
  // Invalid UTF-8 fails the request even after the end marker.
  EXPECT_EQ(failure_of(good + "\xFF"), "SSH 错误：服务器监控数据格式错误");
  // A non-zero exit status fails even a complete output, with the trimmed error text in the
  // message. Invalid bytes in that text become U+FFFD, unlike in the output itself, where they are
  // an error.
  EXPECT_EQ(failure_of(good, 2, "  df: not found\n"), "SSH 错误：服务器资源采集失败：df: not found");
  EXPECT_EQ(failure_of(good, 2, "\xFF"), "SSH 错误：服务器资源采集失败：\xEF\xBF\xBD");
  // The disk section is missing here too; the CPU error is the one reported.
  EXPECT_EQ(failure_of("\x1EHOST\nh\n\x1EUPTIME\n1\n"), "SSH 错误：无法读取 CPU 数据");
}

TEST(RemoteOutput, NumbersInTheirOutputForms) {
  EXPECT_EQ(read_u64("+42"), 42u);
  EXPECT_EQ(read_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // The whole text must be decimal digits after an optional plus. A value one above the maximum is
  // refused, not clamped.
  for (const char* bad : {"", "+", "-1", "12a", "18446744073709551616", " 1", "0x10"}) {
    EXPECT_FALSE(read_u64(bad)) << bad;
  }
  EXPECT_EQ(read_u32("4294967295"), 4294967295u);
  EXPECT_FALSE(read_u32("4294967296"));
  EXPECT_EQ(read_single("+1.5"), 1.5f);
  EXPECT_EQ(read_single("-2e1"), -20.0f);
  EXPECT_EQ(read_single(".5"), 0.5f);
  EXPECT_TRUE(std::isinf(*read_single("INF")));
  // Too large for a float, this reads as infinity instead of being refused, unlike an integer that
  // overflows.
  EXPECT_TRUE(std::isinf(*read_single("1e99")));
  EXPECT_TRUE(std::isnan(*read_single("nan")));
  for (const char* bad : {"", "-", "+-1", "abc", "0x1p3", "1.5%", "--1"}) EXPECT_FALSE(read_single(bad)) << bad;
  // Written with the digits a float needs; widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(single_to_json(0.1f).dump(), "0.1");
  EXPECT_EQ(single_to_json(53.414093f).dump(), "53.414093");
  EXPECT_EQ(single_to_json(std::numeric_limits<float>::infinity()).dump(), "null");
  EXPECT_EQ(single_to_json(std::nanf("")).dump(), "null");
}

}  // namespace
}  // namespace velkanter::ops
