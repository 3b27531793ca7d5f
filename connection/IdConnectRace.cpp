#include "connection/IdConnectRace.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

TIdAddressList InterleaveFamilies(const TIdAddressList& AAddresses) {
  if (AAddresses.empty()) return {};
  const int first = AAddresses.front().Family;
  TIdAddressList same, other;
  for (const TIdAddress& address : AAddresses) (address.Family == first ? same : other).push_back(address);
  TIdAddressList out;
  out.reserve(AAddresses.size());
  for (size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
    if (i < same.size()) out.push_back(same[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

namespace {

// The first failure of a race, which is what the caller hears of when every
// attempt fails.
struct TFirstFailure {
  std::exception_ptr Error;
  int32_t Code = 0;  // its socket error code; 0 for any other failure
  std::string Text;

  bool Recorded() const { return Error != nullptr; }
};

class TRaceRun {
public:
  explicit TRaceRun(const TIdConnectRace& ARace)
      : race_(ARace),
        count_(std::min(ARace.Addresses.size(), IdMaxConnectAttempts)),
        overlap_(ARace.Binding == nullptr || ARace.Binding->Port == 0) {}

  void Run(TIdSocketHandle& VWinner);

private:
  // Starts the next address's attempt. One that connects at once is the
  // winner; one that fails at once is recorded and closed.
  void StartNext();
  void RecordFailure(int32_t ACode, std::string AText, std::exception_ptr AError);
  // How long the next wait may last: until the next attempt is due, the
  // deadline passes or the hook wants its turn; TimeoutForever for none.
  int32_t NextWait() const;
  // Takes the outcome of every attempt that the wait saw end.
  void TakeOutcomes(const TIdSocketWaitEntry* AEntries);
  [[noreturn]] void RaiseLost() const;

  const TIdConnectRace& race_;
  const size_t count_;
  // Whether attempts may run side by side: not when they all need the one
  // fixed local port.
  const bool overlap_;
  std::vector<std::unique_ptr<TIdSocketHandle>> pending_;
  std::unique_ptr<TIdSocketHandle> winner_;
  size_t started_ = 0;
  uint64_t next_due_ = 0;  // GetTickCount64 ms: when the next attempt starts
  TFirstFailure first_failure_;
};

void TRaceRun::Run(TIdSocketHandle& VWinner) {
  while (!winner_) {
    const bool more = started_ < count_;
    if (!more && pending_.empty()) RaiseLost();
    if (started_ > 0 && race_.Deadline.Limited() && race_.Deadline.Left() == 0)
      throw EIdConnectTimeout(IdText(TIdMsg::ConnectTimeoutAll),
                              {race_.Host, static_cast<int>(started_), static_cast<int>(count_)});
    if (more && (pending_.empty() || (overlap_ && GetTickCount64() >= next_due_))) {
      StartNext();
      continue;
    }

    TIdSocketWaitEntry entries[IdMaxConnectAttempts];
    for (size_t i = 0; i < pending_.size(); ++i) entries[i] = {pending_[i]->SocketId(), swWrite, false};
    const int ready = ActiveStack->SockWaitAnyReady(entries, pending_.size(), NextWait());
    if (race_.HookSlice > 0) TIdAntiFreezeBase::KeepResponsive(true, false);
    if (ready > 0) TakeOutcomes(entries);
  }
  // As after a blocking connect: blocking calls, both addresses known.
  winner_->SetBlocking(true);
  winner_->RefreshLocal();
  VWinner.TakeOver(*winner_);
}

void TRaceRun::StartNext() {
  const TIdAddress& address = race_.Addresses[started_++];
  next_due_ = GetTickCount64() + static_cast<uint64_t>(std::max<int32_t>(race_.Stagger, 0));
  auto attempt = std::make_unique<TIdSocketHandle>();
  try {
    attempt->Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP, address.Family);
    if (race_.Binding != nullptr) {
      attempt->IP = race_.Binding->IP;
      attempt->Port = race_.Binding->Port;
      attempt->ClientPortMin = race_.Binding->ClientPortMin;
      attempt->ClientPortMax = race_.Binding->ClientPortMax;
      if (attempt->BindingAsked()) attempt->BindLocal();
    }
    attempt->SetRemote(address.IP, race_.Port);
    if (race_.NoDelay) attempt->SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &SockOptTrue, sizeof SockOptTrue);
    attempt->SetBlocking(false);
    const int32_t result = attempt->ConnectPeer(address.Family);
    if (result != Id_SOCKET_ERROR) {
      winner_ = std::move(attempt);
      return;
    }
    ActiveStack->CheckSockResult(result, {Id_WSAEWOULDBLOCK, Id_WSAEINPROGRESS});
    pending_.push_back(std::move(attempt));
  } catch (const EIdSocketError& e) {
    RecordFailure(e.ErrorCode, e.what(), std::current_exception());
  } catch (const std::exception& e) {
    RecordFailure(0, e.what(), std::current_exception());
  }
}

void TRaceRun::RecordFailure(int32_t ACode, std::string AText, std::exception_ptr AError) {
  // The next address need not wait for the stagger once this one failed.
  next_due_ = 0;
  if (first_failure_.Recorded()) return;
  first_failure_ = {std::move(AError), ACode, std::move(AText)};
}

int32_t TRaceRun::NextWait() const {
  int32_t wait = race_.Deadline.Left();
  auto cut = [&wait](int32_t ALimit) { wait = wait < 0 ? ALimit : std::min(wait, ALimit); };
  if (overlap_ && started_ < count_) {
    const uint64_t now = GetTickCount64();
    cut(static_cast<int32_t>(next_due_ > now ? next_due_ - now : 0));
  }
  if (race_.HookSlice > 0) cut(race_.HookSlice);
  return wait;
}

void TRaceRun::TakeOutcomes(const TIdSocketWaitEntry* AEntries) {
  // The earliest attempt that connected wins; the ones that failed go.
  std::vector<std::unique_ptr<TIdSocketHandle>> still;
  for (size_t i = 0; i < pending_.size(); ++i) {
    std::unique_ptr<TIdSocketHandle>& attempt = pending_[i];
    if (winner_ || !AEntries[i].Ready) {
      still.push_back(std::move(attempt));
      continue;
    }
    const int32_t code = attempt->PendingError();
    if (code == 0) {
      winner_ = std::move(attempt);
      continue;
    }
    const std::string text = ActiveStack->ErrorCodeText(code);
    RecordFailure(code, text, std::make_exception_ptr(EIdSocketError::CreateWithCode(code, text)));
  }
  pending_ = std::move(still);
}

void TRaceRun::RaiseLost() const {
  if (!first_failure_.Recorded()) throw EIdConnectException(IdText(TIdMsg::ConnectAllFailed), {race_.Host, 0, ""});
  if (first_failure_.Code == 0) std::rethrow_exception(first_failure_.Error);
  const std::string message =
      Format(IdText(TIdMsg::ConnectAllFailed), {race_.Host, static_cast<int>(started_), first_failure_.Text});
  if (race_.FailuresAsConnectException) throw EIdConnectException(message);
  throw EIdSocketError::CreateWithCode(first_failure_.Code, message);
}

}  // namespace

void TIdConnectRace::Run(TIdSocketHandle& VWinner) const {
  TRaceRun run(*this);
  run.Run(VWinner);
}
