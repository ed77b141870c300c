// The sockets behind the TCP stream natives: listeners that one thread
// serves for the whole run, connections made within a time limit, and the
// registry of descriptors handed to Scheme code, which alone may become
// stream pairs (each once), so no other descriptor of the program, an
// evaluation client's or a log file's, can be taken over and closed.
// Thread: any; the listener thread runs the accept call-backs.
#pragma once

#include <functional>
#include <string>

namespace tlv {

// Records a descriptor as handed to Scheme code.
void tcp_hand_out(int fd);
// True once for a handed-out descriptor, which is then no longer recorded
// (its stream pair owns it); false for any other number.
bool tcp_adopt(int fd);
// Takes a handed-out descriptor back (it is about to be closed).
void tcp_forget(int fd);

struct tcp_listen_result {
  bool listening = false;
  int port = 0;        // the port bound: the one asked for, or the system's choice for 0
  std::string reason;  // why not, when not
};

// Binds and listens on the port: on `address` when it is one IPv4 address;
// for every interface ("0.0.0.0" or empty) on IPv4's and IPv6's unspecified
// addresses both (IPv6 only for IPv6, so the two do not collide), the
// second on the port the first got. Each accepted connection goes to
// `accepted`, on the listener thread, as a descriptor handed out; the
// listener lives for the run.
tcp_listen_result tcp_start_listener(int port, const std::string& address, std::function<void(int fd)> accepted);

enum class tcp_connect_failure { none, host, connection };

// A connected stream socket to the host's port, trying each address the
// name resolves to within `timeoutMs` in all; -1 with the failure and its
// reason otherwise.
int tcp_connect(const std::string& host, int port, int timeoutMs, tcp_connect_failure& failure, std::string& reason);

}  // namespace tlv
