// OrderedPool: runs jobs 0..n-1 on up to `threads` worker threads and hands
// each result back on the calling thread in job order.
//
// run_ordered(n, threads, work, take): work(i) runs on a worker and returns a
// value; take(i, value) runs on the caller's thread, for i = 0, 1, ... in
// turn, as soon as job i and every job before it are done. Workers pick jobs
// in order, so the jobs the caller waits for first are started first, and at
// most `threads` + `ahead` results wait to be taken (a worker does not start
// a job more than `ahead` places past the one the caller waits for), which
// bounds what finished jobs hold (their files, their memory) while an early
// one is still running. Any number of jobs may share few threads: each
// worker takes the next job as soon as it is done with one, so the threads
// drain the jobs as one queue. Jobs are handed out in job order, never the
// costliest first: the caller takes them in order anyway, and within the
// bound ahead a long job started out of turn would hold back the jobs after
// the one it displaced. With threads <= 1 everything runs on the caller's
// thread, one job after the other, work then take.
//
// While the caller waits for a job, idle() runs on its thread about four
// times a second (to redraw a progress line, say).
//
// work must not throw, end the process or print: it returns what happened.
// take may throw; the pool then stops handing out jobs, waits for the
// running ones and rethrows on the caller's thread. Results not taken are
// destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelzo {

template <typename Result, typename Work, typename Take, typename Idle>
void run_ordered(std::size_t n, unsigned threads, std::size_t ahead, Work work, Take take, Idle idle) {
  if (threads <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) take(i, work(i));
    return;
  }
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::optional<Result>> results(n);
  std::size_t next_job = 0;    // the next job a worker starts
  std::size_t next_take = 0;   // the job the caller waits for
  bool stopping = false;

  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return stopping || next_job >= n || next_job < next_take + threads + ahead; });
        if (stopping || next_job >= n) return;
        i = next_job++;
      }
      Result r = work(i);
      {
        std::lock_guard lock(m);
        results[i].emplace(std::move(r));
      }
      changed.notify_all();
    }
  };

  std::exception_ptr failure;
  {
    std::vector<std::jthread> pool;
    const std::size_t count = threads < n ? threads : n;
    pool.reserve(count);
    for (std::size_t t = 0; t < count; ++t) pool.emplace_back(worker);
    try {
      for (std::size_t i = 0; i < n; ++i) {
        std::optional<Result> r;
        {
          std::unique_lock lock(m);
          while (!changed.wait_for(lock, std::chrono::milliseconds(250), [&] { return results[i].has_value(); })) {
            lock.unlock();
            idle();
            lock.lock();
          }
          r = std::move(results[i]);
          results[i].reset();
          next_take = i + 1;
        }
        changed.notify_all();
        take(i, std::move(*r));
      }
    } catch (...) {
      failure = std::current_exception();
      {
        std::lock_guard lock(m);
        stopping = true;
      }
      changed.notify_all();
    }
  }  // the workers are joined here
  if (failure) std::rethrow_exception(failure);
}

template <typename Result, typename Work, typename Take>
void run_ordered(std::size_t n, unsigned threads, std::size_t ahead, Work work, Take take) {
  run_ordered<Result>(n, threads, ahead, work, take, [] {});
}

}  // namespace kelzo
