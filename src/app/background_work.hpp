#pragma once
// Threads the window starts for work that must not run on its own thread, and the one way
// they report back: closures posted to the window's thread, run there in the order posted.
//
// Ownership: BackgroundWork owns every thread it starts. Threads that may be holding half an
// order flow (an entry, a close, a reconciliation, a reset) are "must finish": the window
// waits for them before it goes away, and the destructor joins them. The others (backtests,
// sweeps, connection tests, balance refreshes) may be abandoned when the window closes: the
// destructor detaches them, their posts are dropped, and they end with the process. They
// must therefore hold only copies and shared state, never the window.
#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestovan::app {

// Hands closures from any thread to the receiver's thread. After close() they are dropped.
class UiPoster {
 public:
  explicit UiPoster(QObject* receiver) : receiver_(receiver) {}
  void post(std::function<void()> work);  // any thread
  void close();                           // the receiver's thread, before it is destroyed

 private:
  std::mutex mutex_;
  QObject* receiver_;
};

enum class WorkKind { may_abandon, must_finish };

class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // `name` is the thread's name (15 characters at most are kept).
  void start(std::string name, std::function<void()> work, WorkKind kind = WorkKind::may_abandon);
  // Must-finish threads still running (any thread).
  int unfinished() const { return counts_->unfinished.load(); }
  // Every thread still running, of both kinds.
  int running() const { return counts_->running.load(); }

 private:
  // Shared with the threads, which may outlive this object.
  struct Counts {
    std::atomic<int> unfinished{0};
    std::atomic<int> running{0};
  };
  struct Worker {
    std::thread thread;
    WorkKind kind;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Worker> workers_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace kestovan::app
