#pragma once

#include "SystemCalls.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Storage that fails on cue, for the file tests: while a FaultInjection
// lives, every call the file code makes to the system is counted, and the
// one chosen (the Nth of the kinds counted) fails with an error, comes back
// short or is slowed, as a failing disk, a full one, a signal or a slow
// network file system would make it. When it goes, the calls are made
// untouched again.
//
// Calls are counted on every thread (the copy of a large file runs on one
// of its own), so a call's number is the order in which the calls reached
// the seam.
namespace faults {

using syscalls::Call;

inline const char* nameOf(Call call)
{
    switch (call) {
    case Call::Open: return "open";
    case Call::Read: return "read";
    case Call::Pread: return "pread";
    case Call::Mmap: return "mmap";
    case Call::Write: return "write";
    case Call::Fdatasync: return "fdatasync";
    case Call::Fstat: return "fstat";
    case Call::Fchown: return "fchown";
    case Call::Fchmod: return "fchmod";
    case Call::Linkat: return "linkat";
    case Call::Rename: return "rename";
    case Call::Fcntl: return "fcntl";
    case Call::Lseek: return "lseek";
    case Call::Ftruncate: return "ftruncate";
    case Call::Statx: return "statx";
    case Call::Fstatfs: return "fstatfs";
    case Call::Fadvise: return "fadvise";
    }
    return "?";
}

// The kinds of call a fault is meant for. Empty: every kind.
using Kinds = std::vector<Call>;

// Calls that move bytes: the ones a short count or EINTR applies to.
inline const Kinds transfers{Call::Read, Call::Pread, Call::Write};
// Calls that can report a full disk.
inline const Kinds filling{Call::Open, Call::Write, Call::Fdatasync, Call::Linkat, Call::Rename};

// One call as it reached the seam.
struct Made {
    Call call;
    bool onArmingThread;  // made by the thread that armed the seam, not the copy's
};

class FaultInjection {
public:
    // Counts the calls of `kinds` (all when empty) and fails none.
    explicit FaultInjection(Kinds kinds = {}) : m_state(std::make_shared<State>())
    {
        m_state->kinds = std::move(kinds);
        m_state->armingThread = std::this_thread::get_id();
        // The injector holds the state, not this object: a call still in
        // flight on another thread when this object goes finds it alive.
        syscalls::setInjector([state = m_state](Call call) { return state->next(call); });
    }
    ~FaultInjection() { syscalls::setInjector(nullptr); }
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    // The `nth` counted call (from 1) fails with `error`; it is not made.
    FaultInjection& failAt(int nth, int error) { return choose(nth, {error, -1, 0}); }
    // So do all the counted calls after it, as on a disk that has died.
    FaultInjection& failFrom(int nth, int error) { return choose(nth, {error, -1, 0}, true); }
    // The `nth` counted call moves at most `bytes` bytes.
    FaultInjection& cutAt(int nth, std::ptrdiff_t bytes) { return choose(nth, {0, bytes, 0}); }
    // The `nth` counted call waits first; 0: every counted call does.
    FaultInjection& slowAt(int nth, long microseconds) { return choose(nth, {0, -1, microseconds}); }
    // Every call made on another thread than this one waits first, as on
    // slow storage: the copy behind a large file's picture falls behind
    // what the window reads itself.
    FaultInjection& slowOtherThreads(long microseconds)
    {
        m_state->othersWait = microseconds;
        return *this;
    }

    // How many counted calls were made so far.
    int calls() const { return m_state->count.load(); }
    // Whether the counted call `number` was given the fault.
    bool faulted(int number) const
    {
        return m_state->hit.load() && (m_state->nth == 0 || number == m_state->nth || (m_state->onwards && number > m_state->nth));
    }
    // Whether the chosen call was made, and which kind it was (for a call
    // chosen by its number).
    bool hit() const { return m_state->hit.load(); }
    Made hitCall() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->made.at(std::size_t(m_state->nth - 1));
    }
    // The counted calls in the order they were made.
    std::vector<Made> made() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->made;
    }

private:
    struct State {
        Kinds kinds;
        std::thread::id armingThread;
        int nth = -1;  // 0: every call
        bool onwards = false;
        syscalls::Fault fault;
        std::atomic<long> othersWait{0};
        std::atomic<int> count{0};
        std::atomic<bool> hit{false};
        mutable std::mutex mutex;
        std::vector<Made> made;

        bool counts(Call call) const
        {
            if (kinds.empty())
                return true;
            for (const Call kind : kinds)
                if (kind == call)
                    return true;
            return false;
        }

        syscalls::Fault next(Call call)
        {
            const bool arming = std::this_thread::get_id() == armingThread;
            syscalls::Fault wait;
            wait.delayMicroseconds = arming ? 0 : othersWait.load();
            if (!counts(call))
                return wait;
            std::lock_guard lock(mutex);
            made.push_back({call, arming});
            const int number = ++count;
            if (nth != 0 && number != nth && !(onwards && number > nth))
                return wait;
            hit = true;
            syscalls::Fault chosen = fault;
            chosen.delayMicroseconds += wait.delayMicroseconds;
            return chosen;
        }
    };

    FaultInjection& choose(int nth, syscalls::Fault fault, bool onwards = false)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->nth = nth;
        m_state->onwards = onwards;
        m_state->fault = fault;
        return *this;
    }

    std::shared_ptr<State> m_state;
};

// The calls of `kinds` that `operation` makes, none of them failing.
inline int callsMadeBy(const std::function<void()>& operation, Kinds kinds = {})
{
    FaultInjection counting(std::move(kinds));
    operation();
    return counting.calls();
}

// "call 7 (pread, on the copy's thread)", for messages.
inline std::string describe(int nth, const Made& made)
{
    return "call " + std::to_string(nth) + " (" + nameOf(made.call) + (made.onArmingThread ? "" : ", on the copy's thread")
           + ")";
}

// Walks the failure points, as SQLite tests its disk layer: `run(nth)`
// does the operation with the nth counted call given its fault, checks
// what came of it and returns whether the chosen call was reached; for
// nth = 1, then 1 + step, and so on, until a run no longer reaches it (or
// `run` returns false to stop the walk early). Returns how many runs
// reached it.
inline int walk(const std::function<bool(int nth)>& run, int step = 1)
{
    int points = 0;
    for (int nth = 1; run(nth); nth += step)
        ++points;
    return points;
}

}  // namespace faults
