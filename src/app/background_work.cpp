/*
 * Runs the window's background threads and hands their results back. UiPoster queues closures on
 * the receiver's thread under a lock. BackgroundWork starts named threads, keeps their counts in
 * state shared with them, and reaps ended ones on each start.
 */
#include "app/background_work.hpp"

#include <pthread.h>

namespace kestovan::app {

void UiPoster::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock close() takes, so nothing is queued once close() has returned.
  if (receiver_ == nullptr) return;
  QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

void UiPoster::close() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

BackgroundWork::~BackgroundWork() {
  std::lock_guard lock(mutex_);
  for (Worker& worker : workers_) {
    if (!worker.thread.joinable()) continue;
    if (worker.kind == WorkKind::must_finish) {
      worker.thread.join();
    } else {
      worker.thread.detach();
    }
  }
}

void BackgroundWork::start(std::string name, std::function<void()> work, WorkKind kind) {
  std::lock_guard lock(mutex_);
  // Threads that have ended are joined here, so the list only holds live ones.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto counts = counts_;
  // counts and done are shared with the thread, which may outlive a detach; the counters rise
  // before the thread starts, so unfinished() counts it at once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  ++counts->running;
  if (kind == WorkKind::must_finish) ++counts->unfinished;
  auto body = [counts, done, name = std::move(name), work = std::move(work), kind] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      work();
    } catch (...) {
      // Work reports its own failures; nothing may escape a thread.
    }
    if (kind == WorkKind::must_finish) --counts->unfinished;
    --counts->running;
    done->store(true);
  };
  workers_.push_back({std::thread(std::move(body)), kind, done});
}

}  // namespace kestovan::app
