// A network namespace of a test's own, with loopback alone in it, which the
// test's thread enters (the servers it starts afterwards go with it), and a
// hosts file of the test's own seen through a private mount namespace. Made
// with `ip netns add`, left and deleted again when the sandbox goes; an
// nftables table inside it can drop what the test wants unanswered. Needs
// root and Debian's iproute2 and nftables: Enter says why it cannot be made
// otherwise, so a test can skip with that reason.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace nstest {

class NetnsSandbox {
public:
  // Enters a new namespace whose /etc/hosts reads AHosts; null with
  // VReason set when that cannot be done here.
  static std::unique_ptr<NetnsSandbox> Enter(const std::string& AHosts, std::string& VReason) {
    if (::geteuid() != 0) {
      VReason = "a network namespace of the test's own needs root";
      return nullptr;
    }
    for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/nft"}) {
      if (::access(tool, X_OK) != 0) {
        VReason = std::string(tool) + " is not installed (iproute2, nftables)";
        return nullptr;
      }
    }
    std::unique_ptr<NetnsSandbox> sandbox(new NetnsSandbox());
    if (!sandbox->Make(AHosts, VReason)) return nullptr;
    return sandbox;
  }

  ~NetnsSandbox() {
    if (original_mnt_ >= 0) {
      ::setns(original_mnt_, CLONE_NEWNS);
      ::close(original_mnt_);
    }
    if (original_net_ >= 0) {
      ::setns(original_net_, CLONE_NEWNET);
      ::close(original_net_);
    }
    if (created_) Run("/usr/sbin/ip netns delete " + name_);
    if (!hosts_file_.empty()) std::remove(hosts_file_.c_str());
  }
  NetnsSandbox(const NetnsSandbox&) = delete;
  NetnsSandbox& operator=(const NetnsSandbox&) = delete;

  const std::string& Name() const { return name_; }

  // Loads nftables rules (nft's file syntax) into the namespace; false when
  // nft refuses them.
  bool Nft(const std::string& ARules) const {
    const std::string file = "/tmp/" + name_ + ".nft";
    std::ofstream(file) << ARules;
    const bool loaded = Run("/usr/sbin/nft -f " + file);
    std::remove(file.c_str());
    return loaded;
  }
  // Drops every SYN to AAddress (an IPv4 or IPv6 address) at APort, so a
  // connect to it is never answered.
  bool DropSynsTo(const std::string& AAddress, int APort) const {
    const bool v6 = AAddress.find(':') != std::string::npos;
    return Nft(std::string("add table inet pixfetch_race\n") +
               "add chain inet pixfetch_race out { type filter hook output priority 0; }\n" +
               "add rule inet pixfetch_race out " + (v6 ? "ip6" : "ip") + " daddr " + AAddress +
               " tcp dport " + std::to_string(APort) + " tcp flags syn drop\n");
  }
  void ClearRules() const { Run("/usr/sbin/nft flush ruleset"); }
  // Gives the namespace's loopback one more address (such as
  // "fd70:6978::1/128"), a host of the test's own.
  bool AddLoopbackAddress(const std::string& AAddress) const {
    return Run("/usr/sbin/ip addr add " + AAddress + " dev lo" + (AAddress.find(':') != std::string::npos ? " nodad" : ""));
  }

  // TCP sockets of this namespace whose remote port is APort and whose
  // state is AState (as /proc/net/tcp writes it: "02" is SYN-SENT).
  static int SocketsTo(int APort, const char* AState) {
    int count = 0;
    for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const size_t colon = remote.rfind(':');
        if (colon != std::string::npos && std::strtol(remote.c_str() + colon + 1, nullptr, 16) == APort &&
            state == AState)
          ++count;
      }
    }
    return count;
  }

private:
  NetnsSandbox() : name_("pixfetch-race-" + std::to_string(::getpid())) {}

  static bool Run(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0; }

  bool Make(const std::string& AHosts, std::string& VReason) {
    if (!Run("/usr/sbin/ip netns add " + name_)) {
      VReason = "ip netns add " + name_ + " failed";
      return false;
    }
    created_ = true;
    if (!Run("/usr/sbin/ip -n " + name_ + " link set lo up")) {
      VReason = "the namespace's loopback did not come up";
      return false;
    }
    original_net_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_net_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
    if (!entered) {
      VReason = "cannot enter the network namespace";
      return false;
    }
    // The hosts file, in a mount namespace of this thread's own.
    hosts_file_ = "/tmp/" + name_ + ".hosts";
    std::ofstream(hosts_file_) << AHosts;
    original_mnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (original_mnt_ < 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts_file_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      VReason = "cannot put a hosts file of the test's own in place";
      return false;
    }
    return true;
  }

  const std::string name_;
  bool created_ = false;
  int original_net_ = -1;
  int original_mnt_ = -1;
  std::string hosts_file_;
};

}  // namespace nstest
