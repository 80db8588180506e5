// A call into a sound system that may never return (a server gone or frozen,
// a driver stuck in its stop) runs on a thread of its own, so it cannot hold
// the main loop. The caller waits for it with a time bound or not at all; a
// call that never returns is left behind with what it captured.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tw {

class DetachedCall {
 public:
  DetachedCall() = default;
  // Starts `work` at once.
  explicit DetachedCall(std::function<void()> work);

  // No call started, or the call has returned.
  bool Done() const;
  // Waits at most `limit`; true when the call has returned.
  bool WaitFor(std::chrono::milliseconds limit) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tw
