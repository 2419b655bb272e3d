// The read-only SNMP agent of one simulated UPS: serves an OID tree over UDP.
//
// Request path (agent_request.cpp): one serving thread per bound socket reads
// datagrams in batches (recvmmsg; answers go out with sendmmsg) and handles
// them one by one with its Worker (buffers reused from datagram to datagram):
// counts each, snapshots configuration, compiled SNMPv3 parameters and tree,
// applies fault injection, then dispatches on the message version in
// handleDatagram:
//   0, 1 -> handleV1V2c: version gate, community, executePDU, encode Response
//   3    -> handleV3 (agent_v3.cpp): SNMPv3/USM. It gets the same Worker and
//           snapshot and writes its answer into Worker::out; executePDU (with
//           version 3), enrichDynamicSystemPDU and emitEvent are shared.
//           Its USM statistics and the trap ID sequences are the atomic
//           members below.
// Answers are sent at once, or after the injected latency by the run's
// DelayedSender, which Stop cancels. An answer that does not fit what the
// manager can receive becomes tooBig (a GETBULK answer is cut instead). The
// event for an answer is raised once it has been sent (a delayed one when it
// is scheduled); a failed send raises a DROP event with the reason.
//
// Besides the tree, every agent serves the engine's own objects
// (engine_objects.h: engine ID, boots, time, maximum message size and the
// SNMPv3 statistics), computed at request time. SET (agent_set.cpp) is
// answered as by a read-only agent until write access is configured.
//
// Every Start is a new boot of the SNMP engine: engine boots go up by one (and
// latch at 2147483647) and engine time restarts at 0.
//
// Encoding goes through message.h (EncodePDU / EncodeCommunityMessage /
// EncodeScopedPDU on a BerWriter); an SNMPv3 message wraps EncodeScopedPDU.
//
// Traps: SendTrap is a member of this class; it snapshots configuration and
// compiled parameters under the shared lock like handleDatagram, and raises
// TRAP events through emitEvent. It does not use the serving sockets.
//
// Lifecycle (agent_lifecycle.cpp): NewAgent, Start, Stop, Reconfigure,
// SetTree, SetTrapTargets, SetFaultConfig and the getters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/shared_mutex.h"
#include "oidtree/tree.h"
#include "platform/net.h"
#include "snmpengine/ber.h"
#include "snmpengine/bind.h"
#include "snmpengine/compiled_usm.h"
#include "snmpengine/config.h"
#include "snmpengine/engine_objects.h"
#include "snmpengine/message.h"
#include "snmpengine/packet_event.h"
#include "snmpengine/set_hook.h"
#include "snmpengine/trap_resolver.h"

namespace snmpengine {

class Agent;

struct AgentState {
  std::string State;  // "Stopped", "Running", "Port Error"
  std::string LastError;
};

// Fails with "snmpengine: OID tree cannot be nil" or
// "compile SNMPv3 USM parameters: %w".
common::Result<std::unique_ptr<Agent>> NewAgent(std::shared_ptr<oidtree::Tree> tree, EventCallback onEvent,
                                                ::snmpengine::Config cfg);

// Maximum number of varbinds in a GETBULK answer.
inline constexpr int kMaxBulkResults = 60;

class Agent {
 public:
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  common::Status Start();
  common::Status Stop();
  common::Status Reconfigure(::snmpengine::Config cfg);
  // Requests already running finish with the old tree, which the agent
  // keeps until ReleaseRetiredTrees: a serving thread never frees a tree.
  common::Status SetTree(std::shared_ptr<oidtree::Tree> tree);
  // Frees, on the calling thread, the trees SetTree replaced that nothing
  // else holds any more; returns how many.
  size_t ReleaseRetiredTrees();
  common::Status SetTrapTargets(std::vector<std::string> targets);
  common::Status SetFaultConfig(const FaultConfig& f);
  // Where a writer's SET goes once it passed the agent's checks
  // (agent_set.cpp); without one, such a SET is refused as notWritable.
  void SetSetHook(SetHook hook);

  ::snmpengine::Config Config() const;
  AgentState State() const;
  std::vector<std::string> BoundAddrs() const;
  int BoundPort() const;
  std::string EngineIDHex() const;
  uint32_t EngineTime() const;
  uint32_t SysUpTimeHundredths() const;
  uint64_t InPkts() const { return inPkts_.load(std::memory_order_relaxed); }

  // Sends one SNMPv2-Trap to every trap target: sysUpTime.0, snmpTrapOID.0 =
  // `trapOID`, then `varbinds`; SNMPv3 when VersionMode is "v3" or "all",
  // SNMPv2c with the read community otherwise. Every receiver gets the same
  // bytes from its own short-lived socket; a receiver that cannot be parsed,
  // resolved or sent to is skipped. A receiver named by a host name is
  // looked up by the trap resolver, never on the calling thread (see
  // trap_resolver.h). Works whatever the agent's state.
  struct TrapResult {
    int Sent = 0;        // receivers the trap was sent to
    common::Status Err;  // the first failure met, if any
    // One line per receiver that did not get the trap, naming it and why.
    std::vector<std::string> Failures;
    // Receivers whose name is being looked up: the trap goes out once it
    // resolves, and a failure is raised as a DROP event.
    std::vector<std::string> Pending;
  };
  TrapResult SendTrap(std::string_view trapOID, const std::vector<oidtree::VarBind>& varbinds = {});

  // One datagram through the whole handling path (counting, faults, decoding,
  // execution, encoding, events) without a socket; the answer and the delay it
  // would be sent after, or nothing when no answer would be sent.
  struct TestAnswer {
    std::vector<uint8_t> Bytes;
    int64_t DelayMs = 0;
  };
  std::optional<TestAnswer> HandleDatagramForTest(ByteView datagram, const sockaddr* from);
  // The same into `answer`, whose storage is reused; false when no answer
  // would be sent. Datagram after datagram, this goes through the same
  // reused buffers a serving thread does. Both are for one caller at a time.
  bool HandleDatagramForTest(ByteView datagram, const sockaddr* from, std::vector<uint8_t>& answer,
                             int64_t& delayMs);
  // Moves the start time `by` into the past, as if the agent had been running
  // that much longer (sysUpTime and engine time grow by it).
  void AgeForTest(std::chrono::seconds by);

 private:
  friend common::Result<std::unique_ptr<Agent>> NewAgent(std::shared_ptr<oidtree::Tree>, EventCallback,
                                                         ::snmpengine::Config);
  Agent() = default;

  struct Run;  // the sockets, threads and stop signal of one Start..Stop

  // What one datagram is handled with.
  struct Snapshot {
    std::shared_ptr<const ::snmpengine::Config> cfg;
    std::shared_ptr<compiledUSM> usm;
    std::shared_ptr<oidtree::Tree> tree;
  };

  // Per serving thread; reused from datagram to datagram.
  struct Worker {
    parsedPDU pdu;
    oidtree::VarBindList vbs;
    BerWriter out;
    std::optional<PacketEvent> answerEvent;  // raised once `out` has been sent
    // Who sent the request being handled, for SET.
    struct Principal {
      bool anyWriter = false;  // write access is configured for someone
      bool mayWrite = false;   // and this sender has it
      std::string who;         // "v2c read community", "v3 user upsmon" ...
      const sockaddr* from = nullptr;
    } principal;
    std::vector<uint8_t> badTags;  // of the SET being handled
    std::string setDetail;         // what a SET did or why not, for its event
  };

  struct ExecResult {
    int32_t ErrorStatus = 0;
    int32_t ErrorIndex = 0;
    const char* Operation = "";
    bool Handled = false;
    size_t Cut = 0;  // varbinds a GETBULK answer lost to fit the manager's limit
  };

  void serveConn(size_t socketIndex, std::shared_ptr<Run> run);
  // True when w.out holds an answer to send after `delayMs`.
  bool handleDatagram(Worker& w, ByteView datagram, const sockaddr* from, int64_t& delayMs);
  bool handleV1V2c(Worker& w, ByteView datagram, int64_t version, size_t pos, size_t end, const sockaddr* from,
                   const Snapshot& snap);
  bool handleV3(Worker& w, ByteView datagram, size_t pos, size_t end, const sockaddr* from, const Snapshot& snap);
  // Fills `w.vbs` with the answer to `w.pdu`.
  ExecResult executePDU(Worker& w, int64_t version, const oidtree::Tree& tree, const compiledUSM& u) const;
  ExecResult executeSet(Worker& w, int64_t version, const oidtree::Tree& tree) const;
  // Encodes the answer into w.out from w.vbs and `r`; a non-owning reference
  // to the caller's encoding step (no allocation per request).
  class EncodeRef {
   public:
    template <typename F>
    EncodeRef(F& f) : obj_(&f), call_([](void* o) { return (*static_cast<F*>(o))(); }) {}
    common::Status operator()() const { return call_(obj_); }

   private:
    void* obj_;
    common::Status (*call_)(void*);
  };
  // Encodes the answer and makes it fit `limit` bytes.
  bool fitAnswer(Worker& w, ExecResult& r, int64_t version, size_t limit, EncodeRef encode) const;
  // The answer event, to be raised once the answer has left.
  // `head` and `level` (for SNMPv3) begin its summary.
  void setAnswerEvent(Worker& w, const sockaddr* from, const char* version, std::string_view head,
                      std::string_view level, const ExecResult& r) const;
  // Raises `ev` when the answer went out (err 0), a DROP event with the
  // reason otherwise.
  void answerSent(std::optional<PacketEvent>& ev, int err) const;
  // These work on varbind i of `vbs`.
  void enrichDynamicSystemPDU(oidtree::VarBindList& vbs, size_t i, const compiledUSM& u) const;
  void fillEngineObject(EngineObject o, const compiledUSM& u, oidtree::VarBindList& vbs, size_t i) const;
  static void buildNullVarBinds(const oidtree::OIDList& oids, oidtree::VarBindList& out);
  int randPercent();
  struct trapSending;
  // Sends one encoded trap to a looked-up receiver and raises its TRAP event;
  // fails naming the receiver and why it did not get it.
  common::Status sendResolved(const trapSending& s, const TrapTarget& to, const common::Result<TrapAddr>& addr) const;
  bool hasEventSink() const { return static_cast<bool>(onEvent_); }
  // Completes (timestamp, instance ID and name) and delivers an event; never
  // called with mu_ held.
  void emitEvent(PacketEvent ev) const;
  void emitDrop(const sockaddr* from, const char* version, std::string summary) const;
  Snapshot snapshot() const;
  int64_t nowNs() const;

  mutable common::SharedMutex mu_;
  std::shared_ptr<const ::snmpengine::Config> cfg_;
  std::shared_ptr<compiledUSM> usm_;
  std::shared_ptr<oidtree::Tree> tree_;
  std::vector<std::shared_ptr<oidtree::Tree>> retiredTrees_;
  EventCallback onEvent_;
  SetHook setHook_;
  std::string state_ = kStateStopped;
  std::string lastError_;
  int boundPort_ = 0;
  std::vector<std::string> boundList_;
  std::shared_ptr<Run> run_;
  std::vector<std::thread> threads_;

  // Steady-clock nanoseconds of the last successful Start (or creation).
  std::atomic<int64_t> startedAtNs_{0};

  std::mutex rngMu_;
  std::mt19937_64 rng_;

  std::unique_ptr<Worker> testWorker_;  // of HandleDatagramForTest

  std::atomic<uint64_t> inPkts_{0};
  std::atomic<uint32_t> msgIDSeq_{1000};
  std::atomic<uint32_t> reqIDSeq_{5000};
  std::atomic<uint32_t> unknownEngineIDs_{0};
  std::atomic<uint32_t> notInTimeWindows_{0};
  std::atomic<uint32_t> unknownUserNames_{0};
  std::atomic<uint32_t> unsupportedSecLevels_{0};
  std::atomic<uint32_t> wrongDigests_{0};
  std::atomic<uint32_t> decryptionErrors_{0};
  std::atomic<uint32_t> invalidMsgs_{0};  // snmpInvalidMsgs (RFC 3412)
  std::atomic<uint32_t> unknownSecurityModels_{0};
  std::atomic<uint32_t> unknownContexts_{0};  // RFC 3413 3.2
  std::atomic<uint32_t> inASNParseErrs_{0};    // messages that do not decode

  // Last: its worker sends and raises events through this agent, so it stops
  // before anything else goes.
  TrapResolver resolver_;
};

}  // namespace snmpengine
