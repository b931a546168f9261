#pragma once
// One run of one transfer: the worker marks it running, hands it to the body
// for its direction and turns the body's outcome into the final status and
// the final event. Nobody waits for a worker; pause and cancel reach it
// through the task's flags.

#include "core/asio.hpp"

#include <memory>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"
#include "transfers/transfer_manager.hpp"

namespace velkanter::transfers {

// What a body leaves for its worker besides its outcome: the SFTP client it
// worked with, and whether a request failed because the channel itself broke
// (rather than the server refusing it). The run's place among the session's
// bodies is kept here, so that a body that has closed its files can give it
// up before its checksum waits for the server.
struct TransferRunNotes {
  std::shared_ptr<sftp::SftpClient> client;
  bool channel_failed = false;
  TransferGate::Permit permit;
};

// Completed, paused or cancelled; or the error that ended the run.
using BodyOutcome = AppResult<TransferStatus>;

// The body of one file's run, between the local disk and the session's
// server in the item's direction (transfer_bodies.cpp).
asio::awaitable<BodyOutcome> file_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                           TransferRunNotes& notes);

// Waits for its turn among the session's runs, then runs the body.
asio::awaitable<void> run_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                   TransferGate::Ticket ticket);

// Starts run_transfer on the runtime and keeps no handle of it.
void start_transfer_worker(const TransferContext& context, std::shared_ptr<TransferTask> task);

// Removes, on the runtime, the partial file of a transfer whose run has
// ended, unless another run writes it by now. An upload's needs its session.
void start_partial_removal(const TransferContext& context, TransferItem item);

// "<stem> (n)<.ext>" for one name; the stem is the whole name when it has no
// "." past its first character.
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace velkanter::transfers
