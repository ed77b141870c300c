// OSC over UDP: the byte codec of messages and bundles, the server that turns
// received messages into calls of "io:osc:receive", and sending.
// Thread: codec on any thread; natives on the calling process's executer;
// each server's receive loop on its own thread; sends on the queue thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SchemeInterface/QueueShare.h"
#include "SchemeInterface/Task.h"
#include "scheme/scheme.h"

namespace tlv {

class SchemeInterface;

// Receives each decoded message as the Scheme text of one call.
using OSCSink = std::function<void(std::string&& text)>;

// The two tags the sending process encodes numbers with.
struct OSCSettings {
  char integerTag = 'i';  // 'i' int32 or 'h' int64
  char realTag = 'f';     // 'f' float32 or 'd' float64
};

class OSC {
 public:
  // ---- limits ----
  static constexpr size_t MAX_DATAGRAM = 65507;   // bytes: the largest IPv4 UDP payload
  static constexpr size_t RECEIVE_BUFFER = 65536;  // bytes read per datagram; longer ones are dropped
  static constexpr int MAX_NESTING = 256;          // list levels of one sent message
  // Calls of "io:osc:receive" one process holds waiting at most, and their
  // bytes of text: past either the receive loop drops what comes, counted.
  static constexpr size_t MAX_QUEUED_CALLS = 4096;
  static constexpr size_t MAX_QUEUED_BYTES = 16u << 20;
  static constexpr double SECONDS_1900_TO_2001 = 3187296000.0;

  // ---- field codec (Thread: any) ----
  // Writers append to `out` and answer the bytes written.
  static int setOSCInt(std::string& out, int32_t v);
  static int setOSCLong(std::string& out, int64_t v);
  static int setOSCFloat32(std::string& out, float v);
  static int setOSCFloat64(std::string& out, double v);
  // From seconds since 2001-01-01; earlier times encode as 2001-01-01.
  static int setOSCTimestamp(std::string& out, double secondsSince2001);
  // The bytes, then 1 to 4 NULs.
  static int setOSCString(std::string& out, std::string_view text);
  // The count, the bytes, then 0 to 3 NULs.
  static int setOSCData(std::string& out, std::string_view bytes);

  // Readers take [in, end) and never touch `end` or beyond: they answer the
  // bytes read, or -1 when the field does not fit before `end`.
  static int getOSCInt(const char* in, const char* end, int32_t* v);
  static int getOSCLong(const char* in, const char* end, int64_t* v);
  static int getOSCFloat32(const char* in, const char* end, float* v);
  static int getOSCFloat64(const char* in, const char* end, double* v);
  // Seconds since 2001-01-01; the pair (0, 1), "immediately", reads as 0.
  static int getOSCTimestamp(const char* in, const char* end, double* secondsSince2001);
  // The bytes up to the NUL, unchanged; its padding must fit too.
  static int getOSCString(const char* in, const char* end, std::string_view* text);
  static int getOSCData(const char* in, const char* end, std::string_view* bytes);

  // Appends the part of `address` after the count-th "/" that follows the
  // leading one; a negative count appends everything after the leading "/".
  static void getOSCStringSection(std::string_view address, std::string& out, int count);

  // Encodes a list of Scheme values: tags appended to `tags`, bytes to
  // `args`. Empty on success, else the error line; nothing is sent then.
  // Thread: any that may read the list's cells (its task keeps them).
  static std::string processArgs(cell* list, std::string& args, std::string& tags, const OSCSettings& settings);
  // The datagram: address, type tags, arguments.
  static std::string assemble(std::string_view address, std::string_view tags, std::string_view args);

  // ---- server (one per process that started one) ----
  explicit OSC(SchemeInterface* process);
  ~OSC();  // stops the receive loop and closes both sockets
  OSC(const OSC&) = delete;
  OSC& operator=(const OSC&) = delete;

  // Registers the natives in a process. Thread: its executer.
  static void schemeInit(SchemeInterface* process);
  // Stops and removes the process's server and its callable, with any send
  // still queued. Thread: any but the queue thread (main, before the
  // process is destroyed).
  static void forgetProcess(SchemeInterface* process);
  // The server of an interpreter, or null. Thread: any.
  static std::shared_ptr<OSC> serverOf(scheme* interpreter);

  // ---- natives (Thread: executer of the calling process) ----
  static cell* registerScheme(scheme* sc, cell* args);  // "io:osc:start-server"
  static cell* setReal64(scheme* sc, cell* args);
  static cell* setInteger64(scheme* sc, cell* args);
  static cell* setSendFromServerSocket(scheme* sc, cell* args);

  // The operation of "*io:osc:send-msg*": the task's value is
  // (host port address arguments). Thread: the queue thread.
  void sendOSC(TaskI* task);
  // Reads and discards every datagram waiting; answers how many.
  int clearMessageBuffer();

  // Reads one datagram from a non-blocking socket into `buffer` (resized to
  // RECEIVE_BUFFER): its size, 0 for none waiting, -1 for one longer than
  // the buffer, which is dropped with a notification.
  static ssize_t receiveDatagram(int fd, std::vector<char>& buffer, sockaddr_in* from);

  int port() const { return port_.load(); }            // 0 while no socket is bound
  // Calls waiting on the process's FIFO, and those dropped so far because
  // the share was full. Thread: any.
  size_t queuedCalls() const { return queued_->tasks(); }
  uint64_t droppedCalls() const { return dropped_.load(); }
  int sendPort() const;                                 // local port of the send socket
  OSCSettings settings() const { return {integerTag_.load(), realTag_.load()}; }

 private:
  friend void osc_mesg_callback(OSC* server, int fd, int wakeFd);
  // Binds a socket to the port and starts the receive loop on it, stopping
  // the loop of an earlier port; false (reported) when it cannot bind.
  bool start(int port);
  void stopLoop();        // under stateMutex_
  void handOn(std::string&& text);
  // The line of dropped calls: at the first drop, then at most once a
  // second with the count since the last line (`quiet`: the drops have
  // ended, the last count goes out). Thread: the receive loop.
  void reportDrops(bool quiet);
  bool dropsUnreported() const { return unreportedDrops_ > 0; }
  // The destination for host and port: numeric addresses without a lookup,
  // names through getaddrinfo once and then from the cache.
  bool resolve(const std::string& host, int port, sockaddr_in* to);

  // Set at construction, read by every thread. The process is not owned:
  // forgetProcess removes the server before the process goes, and the loop
  // finds the process again by its interpreter before each hand-over.
  SchemeInterface* process_;
  scheme* interpreter_;
  // Written by the natives on the executer, read by sends on the queue
  // thread: one atomic store, one atomic load.
  std::atomic<char> realTag_{'f'};
  std::atomic<char> integerTag_{'i'};
  std::atomic<bool> sendFromServerSocket_{false};

  // The bound socket, its port and its loop change together under
  // stateMutex_ (start on the executer, stop on the executer or main); a
  // send from the server's socket holds it while it sends.
  std::mutex stateMutex_;
  int socket_ = -1;
  std::atomic<int> port_{0};  // the bound port; also read by the loop's diagnostic line
  int wakeFd_ = -1;           // eventfd: a write ends the loop's poll
  std::thread thread_;
  int sendSocket_ = -1;  // unbound UDP socket: sends that do not leave from the server's port; queue thread
  std::unique_ptr<CMI<OSC>> callable_;  // "*io:osc:send-msg*", published while the server is in the map

  // The process's share of its FIFO for the calls of this server.
  const std::shared_ptr<QueueShare> queued_;
  std::atomic<uint64_t> dropped_{0};  // the loop adds, any thread reads
  // Receive loop only: drops since the last line and that line's time.
  uint64_t unreportedDrops_ = 0;
  std::chrono::steady_clock::time_point lastDropReport_{};

  std::mutex cacheMutex_;
  std::map<std::string, in_addr> hosts_;  // names resolved once (at most 256); under cacheMutex_

  // Each process's one server, under its interpreter; entries are added by
  // "io:osc:start-server" and removed by forgetProcess. Under MAP_MUTEX.
  static std::mutex MAP_MUTEX;
  static std::map<scheme*, std::shared_ptr<OSC>> SCHEME_MAP;
};

// What an object cell holds, for the encoder: a data object's bytes, or a
// date as seconds since 2001-01-01. Thread: one known to the object runtime.
enum class OSCObjectKind { data, date, other };
OSCObjectKind osc_object_argument(cell* c, std::string* bytes, double* secondsSince2001);

// Decodes one message's arguments into the text of its call and hands it to
// the sink; answers the argument bytes consumed, or -1 when the message was
// dropped (with a notification).
int64_t send_scheme_call(const OSCSink& sink, double time, std::string_view address, std::string_view tags,
                         const char* args, const char* end);

// Decodes a received datagram, a message or a bundle (nested bundles walked),
// handing every message to the sink in order. Answers the messages handed on.
size_t osc_decode_datagram(const char* data, size_t size, const OSCSink& sink);

// The receive loop of a server: waits in poll for datagrams on `fd` until
// `wakeFd` is signalled. Thread: the server's own.
void osc_mesg_callback(OSC* server, int fd, int wakeFd);

}  // namespace tlv
