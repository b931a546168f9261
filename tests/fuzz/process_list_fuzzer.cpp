// The process panel's reading of `ps -eo pid=,user=,pcpu=,rss=,stat=,args=`
// as a server prints it (made valid UTF-8 first, as the command runner
// does). Every process read must write as JSON and, printed again as a ps
// line, read back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "ops/process_operations.hpp"
#include "platform/unicode.hpp"

using namespace velkanter;

namespace {

// The figure as ps could have printed it: what the JSON holds, "nan" where
// it holds null.
std::string printed_figure(float value) {
  const json::Json figure = ops::single_to_json(value);
  return figure.is_null() ? "nan" : figure.dump();
}

std::string as_ps_line(const ops::ProcessDetail& process) {
  return std::to_string(process.pid) + ' ' + process.user + ' ' + printed_figure(process.cpu_percent) + ' ' +
         std::to_string(process.memory_bytes / 1024) + ' ' + process.stat + ' ' + process.command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_line_listing(platform::to_valid_utf8(fuzz::as_text(data, size)), ops::parse_process_list,
                           ops::process_details_to_json, as_ps_line);
  return 0;
}
