#pragma once
// The page server's use of file descriptors: the process limit it raises at start, the share of
// that limit its connections may take, and the errors that mean the process is out of them.
//
// Threads: `raise_descriptor_limit` runs once at start, before the accept loop; the rest may be
// called from any thread.
#include <boost/system/error_code.hpp>

namespace zelvora_lab::static_server {

/// Marks a descriptor close-on-exec, so programs the host starts do not inherit it.
void set_cloexec(int fd);

/// True for the errors of a process or system out of descriptors (EMFILE, ENFILE).
bool out_of_descriptors(const boost::system::error_code& ec);

/// Lets the process open as many descriptors as the system allows it: each connection, each
/// file being served and each state file written holds one.
void raise_descriptor_limit();

/// Connections the descriptor limit leaves room for: each may hold a second descriptor at a time
/// (the file it is sent, or a state file written for it), beside the kept page files and the
/// process's own. INT_MAX without a limit.
int connections_for_descriptors();

} // namespace zelvora_lab::static_server
