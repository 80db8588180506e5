/*
 * Runs the work on a detached thread, which marks its end in a State it shares with the callers.
 */
#include "platform/detached_call.h"

#include <thread>

namespace tw {

DetachedCall::DetachedCall(std::function<void()> work) : state_(std::make_shared<State>()) {
  // The thread's own pointer keeps State alive when the DetachedCall goes first.
  std::thread([state = state_, work = std::move(work)] {
    work();
    const std::lock_guard lock(state->mutex);
    state->done = true;
    state->returned.notify_all();
  }).detach();
}

bool DetachedCall::Done() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return state_->done;
}

bool DetachedCall::WaitFor(std::chrono::milliseconds limit) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->returned.wait_for(lock, limit, [this] { return state_->done; });
}

}  // namespace tw
