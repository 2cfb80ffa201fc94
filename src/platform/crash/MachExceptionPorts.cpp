/*
 * Keeps fixed tables of receive ports, per-type exception registrations and recorded forwards
 * inside the process, all made of plain atomics so the calls can run during a crash. raise()
 * claims a free slot in the registered port's queue, fills it, marks it sent and bumps the port's
 * sent counter, then sleeps on the slot's state. receive() takes the lowest-sequence sent slot,
 * and reply() stores the code and marks it replied, which wakes raise() to free the slot. Port
 * names are table indices offset by kFirstPortName, so a name maps back to its entry without a
 * search.
 */
#include "MachExceptionPorts.h"

#include <atomic>
#include <unistd.h>

#include "SignalSafeIO.h"

namespace platform::crash {

namespace {

constexpr std::size_t kPortCount = 16;
constexpr std::size_t kQueueLength = 8;
constexpr std::size_t kForwardCapacity = 32;
constexpr MachPort kFirstPortName = 0x103;

// A slot moves kFree, then kFilling (raise claimed it), then kSent (visible to receive), then
// kReceived, then kReplied, and back to kFree, which raise sets after reading the code.
enum MessageState : std::uint32_t { kFree = 0, kFilling = 1, kSent = 2, kReceived = 3, kReplied = 4 };

struct MessageSlot {
    std::atomic<std::uint32_t> state{kFree};
    std::uint64_t sequence = 0;
    ExceptionMessage message;
    int returnCode = 0;
};

struct Port {
    std::atomic<std::uint32_t> inUse{0};
    std::atomic<std::uint32_t> sent{0};  // bumped on every send; the receiver waits on it
    std::atomic<std::uint64_t> nextSequence{0};
    MessageSlot queue[kQueueLength];
};

struct Registration {
    std::atomic<MachPort> port{kMachPortNull};
    std::atomic<std::int32_t> behavior{0};
    std::atomic<std::int32_t> flavor{0};
};

Port gPorts[kPortCount];
Registration gRegistrations[kExceptionTypeLimit];
ForwardRecord gForwards[kForwardCapacity];
// Counts every send call, including ones past capacity whose records are dropped, so forwards()
// clamps it before copying.
std::atomic<std::size_t> gForwardCount{0};

Port* portNamed(MachPort name) {
    // Names 0x103 through 0x112 map to entries 0 through 15; any other name, or an entry not
    // marked in use, gives nullptr.
    if (name < kFirstPortName || name >= kFirstPortName + kPortCount) return nullptr;
    Port& port = gPorts[name - kFirstPortName];
    return port.inUse.load(std::memory_order_acquire) ? &port : nullptr;
}

bool validType(int type) { return type > 0 && type < kExceptionTypeLimit; }

std::uint32_t requestIdFor(std::int32_t behavior) {
    // The 64-bit-codes flag is masked off so it doesn't change which request id a behavior gets;
    // unknown behaviors get the default id.
    switch (behavior & ~kMachExceptionCodes) {
        case kExceptionState:
            return kRaiseStateRequestId;
        case kExceptionStateIdentity:
            return kRaiseStateIdentityRequestId;
        default:
            return kRaiseRequestId;
    }
}

}  // namespace

MachPort MachExceptionPorts::allocatePort() noexcept {
    for (std::size_t i = 0; i < kPortCount; ++i) {
        std::uint32_t free = 0;
        // The exchange from 0 to 1 means two concurrent callers can never claim the same entry.
        if (gPorts[i].inUse.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
            return kFirstPortName + static_cast<MachPort>(i);
        }
    }
    return kMachPortNull;
}

int MachExceptionPorts::insertSendRight(MachPort port) noexcept {
    return portNamed(port) ? kKernSuccess : kKernInvalidName;
}

int MachExceptionPorts::get(std::uint32_t mask, ExceptionRegistration* registrations, std::uint32_t capacity,
                            std::uint32_t* count) noexcept {
    std::uint32_t used = 0;
    for (int type = 1; type < kExceptionTypeLimit; ++type) {
        if (!(mask & exceptionMask(type))) continue;
        const Registration& r = gRegistrations[type];
        ExceptionRegistration current{exceptionMask(type), r.port.load(), r.behavior.load(), r.flavor.load()};
        bool folded = false;
        // Types whose port, behavior and flavor equal an entry already gathered only add their
        // mask bit to it. For example, bad access and bad instruction both on port 0x103 with the
        // same behavior give one entry with mask 0b110.
        for (std::uint32_t i = 0; i < used; ++i) {
            if (registrations[i].port == current.port && registrations[i].behavior == current.behavior &&
                registrations[i].flavor == current.flavor) {
                registrations[i].mask |= current.mask;
                folded = true;
                break;
            }
        }
        // Once capacity is reached, further distinct registrations are left out, and count reports
        // only those stored.
        if (!folded && used < capacity) registrations[used++] = current;
    }
    *count = used;
    return kKernSuccess;
}

int MachExceptionPorts::set(std::uint32_t mask, MachPort port, std::int32_t behavior, std::int32_t flavor) noexcept {
    if (port != kMachPortNull && !portNamed(port)) return kKernInvalidArgument;
    for (int type = 1; type < kExceptionTypeLimit; ++type) {
        if (!(mask & exceptionMask(type))) continue;
        gRegistrations[type].behavior.store(behavior);
        gRegistrations[type].flavor.store(flavor);
        // The port is stored last with release, so a raise() that acquires the port also sees the
        // behavior and flavor stored before it.
        gRegistrations[type].port.store(port, std::memory_order_release);
    }
    return kKernSuccess;
}

int MachExceptionPorts::swap(std::uint32_t mask, MachPort port, std::int32_t behavior, std::int32_t flavor,
                             ExceptionRegistration* previous, std::uint32_t capacity, std::uint32_t* count) noexcept {
    if (port != kMachPortNull && !portNamed(port)) return kKernInvalidArgument;
    get(mask, previous, capacity, count);
    return set(mask, port, behavior, flavor);
}

int MachExceptionPorts::receive(MachPort name, ExceptionMessage& message) noexcept {
    Port* port = portNamed(name);
    if (!port) return kKernInvalidName;
    for (;;) {
        // The sent count is read before the scan. A send that lands after the scan changes it, so
        // futexWait returns instead of sleeping past that message.
        const std::uint32_t seen = port->sent.load(std::memory_order_acquire);
        MessageSlot* oldest = nullptr;
        for (auto& slot : port->queue) {
            if (slot.state.load(std::memory_order_acquire) == kSent && (!oldest || slot.sequence < oldest->sequence)) {
                oldest = &slot;
            }
        }
        if (oldest) {
            std::uint32_t sent = kSent;
            // Another receiver may take the same slot first; losing the exchange restarts the
            // scan.
            if (!oldest->state.compare_exchange_strong(sent, kReceived, std::memory_order_acq_rel)) continue;
            message = oldest->message;
            return kKernSuccess;
        }
        futexWait(futexWord(port->sent), seen, 0);
    }
}

int MachExceptionPorts::reply(const ExceptionMessage& request, int returnCode) noexcept {
    Port* port = portNamed(request.port);
    if (!port || request.slot >= kQueueLength) return kKernInvalidArgument;
    MessageSlot& slot = port->queue[request.slot];
    // Only a slot in kReceived can be replied to, so a duplicate or stale reply fails with
    // kKernInvalidArgument.
    if (slot.state.load(std::memory_order_acquire) != kReceived) return kKernInvalidArgument;
    slot.returnCode = returnCode;
    slot.state.store(kReplied, std::memory_order_release);
    futexWake(futexWord(slot.state), 1);
    return kKernSuccess;
}

int MachExceptionPorts::raise(pid_t thread, std::int32_t type, const std::int64_t* codes,
                              std::uint32_t codeCount) noexcept {
    if (!validType(type)) return kKernInvalidArgument;
    const Registration& registration = gRegistrations[type];
    const MachPort name = registration.port.load(std::memory_order_acquire);
    Port* port = portNamed(name);
    if (!port) return kKernFailure;
    for (;;) {
        for (std::size_t index = 0; index < kQueueLength; ++index) {
            MessageSlot& slot = port->queue[index];
            std::uint32_t free = kFree;
            if (!slot.state.compare_exchange_strong(free, kFilling, std::memory_order_acq_rel)) continue;
            // The sequence is taken after the slot is claimed. receive looks at it only once the
            // state is kSent, and the release store below publishes the sequence together with the
            // message.
            slot.sequence = port->nextSequence.fetch_add(1);
            ExceptionMessage& m = slot.message;
            m = ExceptionMessage{};
            m.id = requestIdFor(registration.behavior.load());
            m.port = name;
            m.slot = static_cast<std::uint32_t>(index);
            m.info.thread = thread;
            m.info.task = getpid();
            m.info.exception = type;
            m.info.codeCount = codeCount > 2 ? 2 : codeCount;
            for (std::uint32_t i = 0; i < m.info.codeCount; ++i) m.info.codes[i] = codes[i];
            slot.state.store(kSent, std::memory_order_release);
            port->sent.fetch_add(1, std::memory_order_acq_rel);
            futexWake(futexWord(port->sent), 1);
            // Waits until reply() sets kReplied. The loop re-reads the state because a futex wait
            // can return on a wake meant for another change.
            for (;;) {
                std::uint32_t state = slot.state.load(std::memory_order_acquire);
                if (state == kReplied) break;
                futexWait(futexWord(slot.state), state, 0);
            }
            int result = slot.returnCode;
            // The slot is freed only after the return code is read, so another raise() cannot
            // reuse it and overwrite returnCode first.
            slot.state.store(kFree, std::memory_order_release);
            return result;
        }
        // Every place in the queue is taken: wait a little, as a sender
        // blocked on a full queue does.
        futexWait(futexWord(port->sent), port->sent.load(), 1'000'000);
    }
}

int MachExceptionPorts::send(MachPort port, std::uint32_t messageId, std::int32_t behavior, std::int32_t flavor,
                             const ExceptionInfo& exception) noexcept {
    if (port == kMachPortNull) return kKernInvalidArgument;
    // fetch_add gives each sender its own index without a lock. The call still succeeds when the
    // table is full, but then nothing is recorded.
    std::size_t index = gForwardCount.fetch_add(1);
    if (index < kForwardCapacity) {
        ForwardRecord& record = gForwards[index];
        record.port = port;
        record.messageId = messageId;
        record.behavior = behavior;
        record.flavor = flavor;
        record.info = exception;
    }
    return kKernSuccess;
}

std::size_t MachExceptionPorts::forwards(ForwardRecord* records, std::size_t capacity) noexcept {
    std::size_t count = gForwardCount.load();
    if (count > kForwardCapacity) count = kForwardCapacity;
    if (count > capacity) count = capacity;
    for (std::size_t i = 0; i < count; ++i) records[i] = gForwards[i];
    return count;
}

void MachExceptionPorts::resetForTesting() noexcept {
    for (auto& port : gPorts) port.inUse.store(0);
    for (auto& r : gRegistrations) {
        r.port.store(kMachPortNull);
        r.behavior.store(0);
        r.flavor.store(0);
    }
    gForwardCount.store(0);
}

}  // namespace platform::crash
