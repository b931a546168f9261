// What the operations commands read from ps, systemctl and docker, and the
// checks that keep names out of shell syntax, without a server.

#include <gtest/gtest.h>

#include <string>

#include "ops/command_text.hpp"
#include "ops/docker_operations.hpp"
#include "ops/process_operations.hpp"
#include "ops/systemd_operations.hpp"
#include "test_files.hpp"

namespace velkanter::ops {
namespace {

using json::Json;

TEST(ProcessList, ThisMachinesPsOutput) {
  const std::string text =
      testing_support::read_file(std::string(VELKANTER_TEST_DATA_DIR) + "/metrics/ps_detailed.out");
  const auto processes = parse_process_list(text);
  ASSERT_EQ(processes.size(), 40u);
  EXPECT_EQ(process_details_to_json(processes)[2].dump(),
            R"({"pid":303,"user":"root","cpu_percent":1.3,"memory_bytes":0,"stat":"I","command":"[kdamond.0]"})");
  EXPECT_EQ(processes[1].command, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess 4 16 19");
  EXPECT_EQ(processes[1].memory_bytes, 461944u * 1024);
}

TEST(ProcessList, LineRules) {
  const std::string text =
      "  +42 alice 1.5 2048 S  sleep    600 \r\n"
      "-1 root 0 0 S x\n"
      "4294967296 root 0 0 S x\n"
      "7 bob - abc R a\n"
      "8 bob nan 1 R a\n"
      "9 bob inf 1 R 命令 ü\n"
      "10 five fields only R\n"
      "\n   \n";
  const Json listed = process_details_to_json(parse_process_list(text));
  EXPECT_EQ(listed.dump(),
            R"([{"pid":42,"user":"alice","cpu_percent":1.5,"memory_bytes":2097152,"stat":"S","command":"sleep 600"},)"
            R"({"pid":7,"user":"bob","cpu_percent":0.0,"memory_bytes":0,"stat":"R","command":"a"},)"
            R"({"pid":8,"user":"bob","cpu_percent":null,"memory_bytes":1024,"stat":"R","command":"a"},)"
            R"({"pid":9,"user":"bob","cpu_percent":null,"memory_bytes":1024,"stat":"R","command":"命令 ü"}])");
  EXPECT_TRUE(parse_process_list("").empty());
  EXPECT_EQ(kill_command(4321, true), "kill -9 4321");
  EXPECT_EQ(kill_command(2, false), "kill -15 2");
}

TEST(ServiceList, LineRules) {
  const std::string text =
      "sshd.service loaded active running OpenBSD   Secure Shell server\r\n"
      "nginx.service not-found inactive dead\n"
      "three fields only\n"
      "\n";
  EXPECT_EQ(systemd_services_to_json(parse_service_list(text)).dump(),
            R"([{"unit":"sshd.service","load":"loaded","active":"active","sub":"running","description":"OpenBSD Secure Shell server"},)"
            R"({"unit":"nginx.service","load":"not-found","active":"inactive","sub":"dead","description":""}])");
  EXPECT_TRUE(parse_service_list(" \n\n").empty());
}

TEST(ContainerList, JoinsStatisticsById) {
  const std::string listing =
      "3f2a\tweb\tnginx:1\tUp 3 hours (healthy)\trunning\t0.0.0.0:8080->80/tcp\r\n"
      "9c1b\tdb\tpostgres\tExited (0) 2 days ago\texited\n"
      "short\tfour\tfields\tonly\n"
      "7a7a\tx\ti\ts\trunning\tp\textra\n";
  const std::string statistics = "3f2a\t1.00%\t10MiB / 1GiB\n3f2a\t2.50%\t12MiB / 1GiB\r\nbad\tline\n";
  const Json listed = docker_containers_to_json(parse_container_list(listing, statistics));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].dump(),
            R"j({"id":"3f2a","name":"web","image":"nginx:1","status":"Up 3 hours (healthy)","state":"running",)j"
            R"j("cpu_percent":"2.50%","memory_usage":"12MiB / 1GiB","ports":"0.0.0.0:8080->80/tcp"})j");
  EXPECT_EQ(listed[1]["cpu_percent"], "—");
  EXPECT_EQ(listed[1]["memory_usage"], "—");
  EXPECT_EQ(listed[1]["ports"], "");
  EXPECT_EQ(listed[2]["ports"], "p");
  EXPECT_EQ(docker_containers_to_json(parse_container_list(listing, ""))[0]["cpu_percent"], "—");
}

TEST(OperationNames, OnlyPlainNamesPass) {
  for (const char* unit : {"sshd.service", "systemd-journald.service", "user-1000.slice", "getty@tty1.service",
                           "a:b"}) {
    EXPECT_TRUE(validate_unit_name(unit)) << unit;
  }
  for (const char* unit : {"", "a b", "a/b", "a\\b", "a;b", "a$b", "x;touch /tmp/p", "-.mount", "--all", "ümlaut",
                           "a\nb", "a`id`"}) {
    auto refused = validate_unit_name(unit);
    ASSERT_FALSE(refused) << unit;
    EXPECT_EQ(display_app_error(refused.error()), "服务名称格式无效");
  }
  for (const char* reference : {"web-1", "my_app.2", "3f2a9c1b"}) EXPECT_TRUE(validate_container_ref(reference));
  for (const char* reference : {"", "web 1", "web;ls", "web$(id)", "容器", "-f", "x;touch /tmp/p", "a:b", "a@b"}) {
    auto refused = validate_container_ref(reference);
    ASSERT_FALSE(refused) << reference;
    EXPECT_EQ(display_app_error(refused.error()), "容器 ID 或名称格式无效");
  }
  EXPECT_TRUE(is_one_of("stop", {"start", "stop"}));
  EXPECT_FALSE(is_one_of("Stop", {"start", "stop"}));
  EXPECT_FALSE(is_one_of("stop ", {"start", "stop"}));
}

TEST(OperationNames, LogLineCountsAreClamped) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 20}, {19, 20}, {20, 20}, {21, 21},
                                                            {500, 500}, {501, 500}, {65535, 500}};
  for (const auto& [asked, sent] : cases) EXPECT_EQ(clamp_log_lines(asked), sent) << asked;
  EXPECT_EQ(journal_command("sshd.service", 1000), "journalctl -u sshd.service -n 500 --no-pager 2>&1");
  EXPECT_EQ(docker_logs_command("web", 5), "docker logs --tail 20 web 2>&1");
}

}  // namespace
}  // namespace velkanter::ops
