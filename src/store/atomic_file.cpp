#include "store/atomic_file.hpp"

#include "platform/files.hpp"

namespace velkanter::store {

std::filesystem::path with_extension_replaced(const std::filesystem::path& path,
                                              std::string_view extension) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::filesystem::path out = path;
  out.replace_filename(stem + "." + std::string(extension));
  return out;
}

AppResult<void> replace_file(const std::filesystem::path& temporary,
                             const std::filesystem::path& target) {
  if (auto error = platform::replace_file_durably(temporary, target)) {
    return fail(storage_error_from_io(error));
  }
  return {};
}

AppResult<void> write_json_atomically(const std::filesystem::path& target,
                                      const json::Json& document) {
  auto rendered = json::render_pretty(document);
  if (!rendered) return fail(AppError::storage(rendered.error()));
  // A name of its own for each save ("connections.json.tmp.<random>"): a
  // writer that shared one with another would rename the other's bytes.
  auto temporary = platform::write_new_file_durably(with_extension_replaced(target, "json.tmp"), *rendered);
  if (!temporary) return fail(storage_error_from_io(temporary.error()));
  if (platform::exists(target)) {
    const auto backup = with_extension_replaced(target, "json.backup");
    if (auto error = platform::copy_file_contents(target, backup)) {
      return fail(storage_error_from_io(error));
    }
  }
  return replace_file(*temporary, target);
}

AppResult<void> write_plain_file(const std::filesystem::path& path, std::string_view bytes) {
  // Written whole to an owner-only temporary beside the file and moved over
  // it, so that a full disk or a failed write leaves the earlier file whole
  // instead of truncated. A link is written through, as an open would, and an
  // existing file keeps its mode.
  std::error_code unresolved;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, unresolved);
  if (unresolved) target = path;
  auto temporary = platform::write_new_file_durably(target.string() + ".tmp", bytes);
  if (!temporary) return fail(io_error_from_os(temporary.error()));
  std::error_code error = platform::take_over_mode(target, *temporary);
  if (!error) error = platform::replace_file_durably(*temporary, target);
  if (error) {
    std::filesystem::remove(*temporary, unresolved);
    return fail(io_error_from_os(error));
  }
  return {};
}

AppResult<std::uint64_t> save_text_log(const std::filesystem::path& path,
                                       std::string_view content) {
  if (auto written = write_plain_file(path, content); !written) return fail(written.error());
  return static_cast<std::uint64_t>(content.size());
}

}  // namespace velkanter::store
