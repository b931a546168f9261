#pragma once
// A whole directory tree queued in one call: the source tree is walked once,
// depth first, every target directory is made on the way, and every file
// becomes an ordinary transfer of its own, started the moment it is found.
// Nothing of the walk outlives the call.

#include "core/asio.hpp"

#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"
#include "transfers/transfer_manager.hpp"

namespace velkanter::transfers {

// The request's paths name the two directories: the local one is the source
// of an upload and the parent of a download's folder, the remote one the
// parent of an upload's folder and the source of a download.
// The transfers made, in creation order; the first failure ends the walk,
// and what was made before it stays and runs.
asio::awaitable<AppResult<std::vector<TransferItem>>> transfer_directory(TransferContext context,
                                                                         TransferRequest request);

// Nothing when something stands at `path` already (whatever it is), else a
// directory made there.
asio::awaitable<AppResult<void>> ensure_remote_directory(sftp::SftpClient& client, std::string path);

// The name an upload gives its remote folder: the last component of the
// local directory, trailing "/" and "." components left out; none for the
// root, for a path ending in "..", or for a name that is not UTF-8.
std::optional<std::string> upload_folder_name(std::string_view local_dir);

// Whether a name from a server listing may become one local path
// component: not empty, ".", "..", and no "/", "\", NUL or drive prefix.
bool is_plain_remote_name(std::string_view name);

}  // namespace velkanter::transfers
