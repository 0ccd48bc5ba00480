#pragma once
// What the program's thread and a real-time tick context share: the tick
// lock, and the wake-up the tick context gives a waiting program thread.

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>

#include "platform/linux/process/monotonic_time.h"

namespace tarvol::platform {

// The lock between the program's thread and the tick context. It inherits
// priority: the audio thread may run at real-time priority while the program's
// thread runs at an ordinary one, and a busy machine can preempt the program's
// thread while it holds the tick for its few memory writes. Without
// inheritance the audio callback would then wait for as long as the machine
// keeps the program's thread off the processor, and the sound drop out; with
// it the holder runs at once at the waiter's priority, and lets go.
class TickLock {
 public:
  TickLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~TickLock() { pthread_mutex_destroy(&mutex_); }
  TickLock(const TickLock&) = delete;
  TickLock& operator=(const TickLock&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// A count of wake-ups: Post never blocks (an audio callback may call it),
// Wait sleeps until one is there or the slice has passed.
class Wakeup {
 public:
  Wakeup() { sem_init(&semaphore_, 0, 0); }
  ~Wakeup() { sem_destroy(&semaphore_); }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Post() { sem_post(&semaphore_); }
  void Wait(long nanoseconds) {
    const timespec deadline = ToTimespec(MonotonicNanoseconds() + nanoseconds);
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) == -1 && errno == EINTR) {
    }
  }

 private:
  sem_t semaphore_;
};

}  // namespace tarvol::platform
