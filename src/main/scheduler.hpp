#pragma once

// Carries out a run's plan (main/run_plan.hpp): starts the early call and
// the workers it names, runs the rest in module order on the caller's
// thread, and hands out the results in module order, so that the error
// reported is the first in that order, exactly as if everything had run one
// after another. Probes and formatters know nothing of this.

#include "main/modules.hpp"
#include "main/run_plan.hpp"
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
// (its child killed and reaped). A worker the system refuses to start is not
// an error: its modules, and those of the kinds after it, run on the caller's
// thread in their turn. `calls` must outlive this.
class ModuleScheduler {
public:
    // `start` is pthread_create, except in tests that make it refuse threads;
    // `cpus` is the number of CPUs this process may run on (one: no worker).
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
    };
    static void* work(void* worker);
    static void* makeQuickLines(void* scheduler);
    // The thread that runs the calls of `type`, none where the caller does.
    std::size_t threadOf(ModuleType type) const;
    // False when the call failed: in a run of one module after another,
    // nothing after it would have run.
    bool runInto(std::size_t index);
    // Runs the call, or finishes it where it was started early, so that each
    // call runs once.
    Expected<Result> runCall(std::size_t index);

    Allocator allocator_;
    std::span<const ModuleCall> calls_;
    // Set before any worker starts, so workers may read it.
    RunPlan plan_;
    List<Outcome> outcomes_; // one per call; written by workers, read after their join
    std::array<Worker, ahead_worker_count> workers_{};
    // Read by the caller's thread alone.
    std::array<std::size_t, module_type_count> thread_of_{};
    Pending early_started_;
    // Declared last, so that the workers are joined before what they use is
    // destroyed.
    ThreadGroup threads_;
};
