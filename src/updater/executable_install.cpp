/*
 * Finds the file the process runs from and swaps new contents into it. The checks come first, then
 * a complete temporary file is written beside the target and renamed over it, so a failure before
 * the rename leaves the old program as it was. Errors come back as text for the user.
 */
#include "updater/executable_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/files.hpp"

namespace velkanter::updater {
namespace {

// Linux appends this to the target of /proc/self/exe once the running file has been unlinked.
constexpr std::string_view kDeletedMark = " (deleted)";

std::string install_failure(const std::error_code& error) {
  return "安装更新失败：" + error.message();
}

}  // namespace

Result<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unexpected("无法确定当前程序文件：" + error.message());
  const std::string text = path.string();
  // The size is compared first, because the subtraction would wrap round for a shorter path.
  if (text.size() >= kDeletedMark.size() &&
      text.compare(text.size() - kDeletedMark.size(), kDeletedMark.size(), kDeletedMark) == 0) {
    return unexpected(std::string("当前程序文件已被移走或替换，无法更新"));
  }
  return path;
}

Result<void, std::string> replace_executable(const std::filesystem::path& executable,
                                             std::string_view bytes) {
  if (bytes.empty()) return unexpected(std::string("更新包为空，未安装"));
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return unexpected("程序文件不存在或不是普通文件：" + executable.string());
  }
  std::filesystem::path directory = executable.parent_path();
  // A bare name such as "tool" has no parent path and lies in the working directory.
  if (directory.empty()) directory = ".";
  // The user's own rights decide, as the file will be theirs to run.
  if (::access(executable.c_str(), W_OK) != 0 || ::access(directory.c_str(), W_OK) != 0) {
    return unexpected("当前用户无权写入程序文件 " + executable.string() +
                      "，更新未安装；请由有权限的用户更新");
  }
  // The same directory means the same file system, which a rename needs. For /opt/app/tool the
  // prefix is /opt/app/.tool.update.
  std::filesystem::path prefix = directory / ("." + executable.filename().string() + ".update");
  auto written = platform::write_new_file_durably(prefix, bytes);
  if (!written) return unexpected(install_failure(written.error()));
  const std::filesystem::path temporary = std::move(written).value();
  std::error_code error;
  // Done before the rename, so the program never appears under its name without its execute bits.
  // A mode of 04755 becomes 0755.
  if (::chmod(temporary.c_str(), info.st_mode & 0777) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (!error) error = platform::replace_file_durably(temporary, executable);
  if (error) {
    ::unlink(temporary.c_str());
    return unexpected(install_failure(error));
  }
  return {};
}

}  // namespace velkanter::updater
