// Connecting to a host that has several addresses, as RFC 8305 (Happy
// Eyeballs version 2) describes it: the attempts start one after another, a
// stagger apart or as soon as the one before fails, run side by side on
// non-blocking sockets that the calling thread waits on together, and the
// first to connect is kept while the others are closed. No thread is
// started.
#pragma once

#include <cstdint>
#include <string>

#include "connection/IdSocketHandle.h"
#include "core/IdIOHandler.h"
#include "stack/IdStack.h"

// The time an attempt has to itself before the next address's attempt
// starts beside it: RFC 8305's "Connection Attempt Delay", 250 ms as the
// RFC recommends.
inline constexpr int32_t IdDefaultConnectStagger = 250;

// The most attempts one race makes: a wait covers at most this many
// sockets, and a host with more addresses gets this many tried.
inline constexpr size_t IdMaxConnectAttempts = IdMaxSocketSetSize;

// The addresses in the order to try them: the first address's family
// first, then the families taking turns, each family's addresses in their
// own order (RFC 8305 section 4).
TIdAddressList InterleaveFamilies(const TIdAddressList& AAddresses);

struct TIdConnectRace {
  // Named in the errors.
  std::string Host;
  // In the order to try them; at most IdMaxConnectAttempts are tried.
  TIdAddressList Addresses;
  int32_t Port = 0;
  // The local binding every attempt's socket takes (IP, Port and the port
  // range of this handle). With a fixed port only one attempt can hold it,
  // so the attempts then follow one another without overlapping.
  const TIdSocketHandle* Binding = nullptr;
  // Switches Nagle's algorithm off on every attempt's socket.
  bool NoDelay = false;
  int32_t Stagger = IdDefaultConnectStagger;
  // Bounds the whole race; without a limit it lasts until an attempt
  // connects or every one has failed.
  TIdConnectDeadline Deadline;
  // The slice after which the responsiveness hook gets its turn while the
  // race waits; 0 when no hook is in use.
  int32_t HookSlice = 0;
  // Whether a race that every attempt lost raises EIdConnectException (a
  // connect with a time-out) rather than the first attempt's
  // EIdSocketError.
  bool FailuresAsConnectException = false;

  // Runs the race and hands the connection kept to VWinner, in blocking
  // mode with both of its addresses read. The deadline passing raises
  // EIdConnectTimeout naming the host; every attempt failing raises the
  // first attempt's failure, its message naming the host (a failure that
  // is no socket error, such as a local port that cannot be bound, passes
  // unchanged). Every attempt that is not kept is closed, on every path.
  void Run(TIdSocketHandle& VWinner) const;
};
