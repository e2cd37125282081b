#pragma once

// Which work of a run runs where. The main thread reads the configuration,
// builds the header and every quick line while the workers run, and renders.
// The modules that wait on something slow (the shell's child, the scan of
// every process, the package databases and the Nix query, libpci's load and
// bus scan) start on worker threads right after the configuration is read,
// one worker per kind, and the driver takes their results in module order,
// so that the first error in that order is the one reported, exactly as if
// everything had run one after another. On two to four CPUs the first shell
// module's child is started on the main thread before any worker, and its
// kind's worker collects it in its turn. Where the process may run on one
// CPU only, no worker starts and every module runs in its turn on the main
// thread. Probes and formatters know nothing of this.

#include "main/modules.hpp"
#include "utils/memory.hpp"
#include "utils/sys.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <span>
#include <string_view>

// Starts a worker for every slow kind among `calls` and joins them all when
// destroyed, however the run ends; their children are reaped by the probes
// themselves, and a shell child started early whose turn never came is
// killed and reaped then. A worker the system refuses is no error: its
// modules then run on the caller's thread in their turn. `calls` must
// outlive this.
class ModulesAhead {
public:
    // `start` is pthread_create but where a test refuses threads; `cpus` the
    // CPUs this process may run on, where one means no worker at all.
    ModulesAhead(Allocator allocator, std::span<const ModuleCall> calls, sys::StartThread start = &pthread_create,
                 std::size_t cpus = sys::allowedCpuCount());
    ModulesAhead(const ModulesAhead&) = delete;
    ModulesAhead& operator=(const ModulesAhead&) = delete;
    ~ModulesAhead();

    // Runs, on the caller's thread and in module order, every call that no
    // worker took, so that the quick lines are made while the slow ones wait;
    // stops at the first that fails, keeping its error for its turn. Called
    // once, before any take.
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
        ModulesAhead* owner = nullptr;
        ModuleType kind{};
        std::optional<pthread_t> thread;
    };
    static void* work(void* worker);
    // False when the call failed: nothing after it would have run in turn.
    bool runInto(std::size_t index);
    // Each call runs once: where it started early, this collects its child.
    Expected<Result> runCall(std::size_t index);
    void join(Worker& worker);
    Worker* workerOf(ModuleType kind);

    Allocator allocator_;
    std::span<const ModuleCall> calls_;
    List<Outcome> outcomes_; // one per call; written by workers, read after their join
    std::array<Worker, ahead_worker_count> workers_{};
    // The call whose shell child started before any worker, calls_.size()
    // where none did; set before any worker starts, so workers may read it.
    std::size_t early_shell_;
    ShellQuery early_query_;
    bool threads_started_ = false;
};
