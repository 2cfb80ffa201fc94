#pragma once

// What the platform's own threads leave ready for a crash reporter.
//
// - Queue label: every thread that runs the work of a dispatch queue, and
//   every run-loop thread started with RunLoop::spawn, publishes a label for
//   as long as it runs that work (the queue's label, or the run-loop
//   thread's name). publishedQueueLabel() reads the calling thread's label
//   from inside a signal handler: it is a plain thread-local pointer, read
//   without a lock and without allocating. The pointed-to text lives as long
//   as the label is published. The main thread's label is "main" outside
//   any other queue's work, as DispatchQueue::currentLabel() says.
// - Alternate signal stack: ensureThreadSignalStack() gives the calling
//   thread a stack of its own for signal handlers (128 KiB below a guard
//   page) when it has none yet, so that a handler installed with SA_ONSTACK
//   still runs after a stack overflow on that thread. When the thread ends,
//   the stack it had before (or none) is put back and ours is unmapped. A
//   thread that already has an alternate stack (one a sanitizer's runtime
//   made, for instance) keeps it.

#include <cstddef>

namespace platform {

// The label the calling thread publishes, or nullptr. Async-signal-safe.
const char* publishedQueueLabel() noexcept;

// Publishes `label` on the calling thread for the life of the object, then
// the previous one again. The caller keeps `label` alive meanwhile.
class QueueLabelScope {
public:
    explicit QueueLabelScope(const char* label) noexcept;
    ~QueueLabelScope();
    QueueLabelScope(const QueueLabelScope&) = delete;
    QueueLabelScope& operator=(const QueueLabelScope&) = delete;

private:
    const char* previous_;
};

// Size of the alternate stacks ensureThreadSignalStack() makes.
inline constexpr std::size_t kThreadSignalStackSize = 128 * 1024;

// See above. Safe to call more than once per thread.
void ensureThreadSignalStack();

}  // namespace platform
