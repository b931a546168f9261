#pragma once
// What the fuzz targets share: a scratch file for readers that take a path,
// and a check that ends the run loudly when a property does not hold.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "ops/remote_output.hpp"

namespace velkanter::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One folder per process, in memory where the machine has /dev/shm, so that
// writing the input for every run costs little.
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::filesystem::path made = base / ("velkanter-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    std::atexit([] { std::filesystem::remove_all(scratch_folder()); });
    return made;
  }();
  return folder;
}

// The path of `name` in the scratch folder, holding exactly `bytes`.
inline std::filesystem::path scratch_file(const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = scratch_folder() / name;
  if (platform::write_whole_file(path, bytes, true)) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

// A property of the reader that failed: print both sides, then abort, so
// that libFuzzer keeps the input as a crash.
[[noreturn]] inline void property_failed(const char* what, std::string_view first,
                                         std::string_view second) {
  std::fprintf(stderr, "fuzz: %s\n--- first\n%.*s\n--- second\n%.*s\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

// For a reader of a command's output that reads one item a line: at most
// one item a line, a JSON text that holds only valid UTF-8, and the items,
// printed again as lines by `print`, read back to the same JSON.
template <class Read, class ToJson, class Print>
void check_line_listing(const std::string& text, Read read, ToJson to_json, Print print) {
  const auto items = read(text);
  if (items.size() > ops::split_lines(text).size()) property_failed("more items than lines", text, std::to_string(items.size()));
  const std::string listed = to_json(items).dump(-1, ' ', false, decltype(to_json(items))::error_handler_t::strict);
  std::string printed;
  for (const auto& item : items) printed += print(item) + '\n';
  const std::string again = to_json(read(printed)).dump();
  if (again != listed) property_failed("the items printed again read otherwise", listed, again);
}

}  // namespace velkanter::fuzz
