#pragma once

// Which work of a run runs where. The main thread reads the configuration,
// builds the header and every quick line while the workers run, and renders.
// The modules that wait on something slow (the module table names them)
// start on worker threads right after the configuration is read, one worker
// per kind, and the driver takes their results in module order, so that the
// first error in that order is the one reported, exactly as if everything
// had run one after another. On two to four CPUs the first call whose kind
// can start early has its wait begun on the main thread before any worker,
// and its kind's worker finishes it in its turn; on two or three, the main
// thread then does the longest kind's work itself, and one more worker makes
// the quick lines.
// Where the process may run on one CPU only, no worker starts and every
// module runs in its turn on the main thread. Probes and formatters know
// nothing of this.

#include "main/modules.hpp"
#include "utils/memory.hpp"
#include "utils/pending.hpp"
#include "utils/threads.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// Starts a worker for every slow kind among `calls` and joins them all when
// destroyed, however the run ends; their children are reaped by the probes
// themselves, and what was started early and never finished is dropped then
// (a child killed and reaped). A worker the system refuses is no error: its
// modules, and those of the kinds after it, run on the caller's thread in
// their turn. `calls` must outlive this.
class ModuleScheduler {
public:
    // `start` is pthread_create but where a test refuses threads; `cpus` the
    // CPUs this process may run on, where one means no worker at all.
    ModuleScheduler(Allocator allocator, std::span<const ModuleCall> calls, StartThread start = &pthread_create,
                    std::size_t cpus = allowedCpuCount());
    ModuleScheduler(const ModuleScheduler&) = delete;
    ModuleScheduler& operator=(const ModuleScheduler&) = delete;
    ~ModuleScheduler();

    // Runs, on the caller's thread and in module order, every call that no
    // worker took, so that the quick lines (or, on a few CPUs, the longest
    // kind's) are made while the slow ones wait; stops at the first that
    // fails, keeping its error for its turn. Called once, before any take.
    void runRest();

    // The result of calls[index], waiting for its worker where it ran ahead,
    // running it now where nothing ran it yet. Out of memory in an earlier
    // run of the call is rethrown here. A call that failed with WouldBlock
    // while workers ran (a spawn refused under RLIMIT_NPROC, the threads
    // holding the process slots) runs once more once every worker is joined.
    Expected<Result> take(std::size_t index);

private:
    struct Outcome {
        std::optional<Expected<Result>> result;
        bool out_of_memory = false;
    };
    struct Worker {
        ModuleScheduler* owner = nullptr;
        ModuleType kind{};
        std::size_t thread = ThreadGroup::none;
    };
    static void* work(void* worker);
    static void* makeQuickLines(void* scheduler);
    // Whether a thread other than the caller's runs the calls of `type`.
    bool runsElsewhere(ModuleType type) const;
    // False when the call failed: nothing after it would have run in turn.
    bool runInto(std::size_t index);
    // Each call runs once: the one started early is finished here.
    Expected<Result> runCall(std::size_t index);
    void join(Worker& worker);
    Worker* workerOf(ModuleType kind);

    Allocator allocator_;
    std::span<const ModuleCall> calls_;
    List<Outcome> outcomes_; // one per call; written by workers, read after their join
    std::array<Worker, ahead_worker_count> workers_{};
    // The worker of the quick lines, where the main thread does the longest
    // kind's work; none elsewhere.
    std::size_t quick_thread_ = ThreadGroup::none;
    // The call whose wait began before any worker, calls_.size() where none
    // did; set before any worker starts, so workers may read it.
    std::size_t early_;
    Pending early_started_;
    // Declared last, so that the workers are joined before what they use goes.
    ThreadGroup threads_;
};
