#pragma once

// A run's plan: which kinds run on a worker and which on the main thread,
// what starts before any worker, and which thread makes the quick lines. It
// depends only on the modules listed, the module table and the number of CPUs
// the process may run on, so the scheduler only carries it out and makes no
// decisions of its own.

#include "main/modules.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class Runs : std::uint8_t {
    nowhere, // no module of the kind is in the list
    on_main, // in its turn, on the main thread
    on_worker,
};

struct RunPlan {
    // The call that the main thread starts before any worker starts, and
    // finishes in its turn; none_early if there is none.
    std::size_t early;
    static constexpr std::size_t none_early = SIZE_MAX;
    // Where the modules of each kind that runs ahead go, in the order of
    // ahead_kinds, which is the order their workers start.
    std::array<Runs, ahead_worker_count> kinds{};
    // Where the modules of every other kind go.
    Runs quick_lines = Runs::nowhere;

    bool operator==(const RunPlan&) const = default;
};

// What a run does on a number of CPUs; each row applies up to its
// `most_cpus`. Every row was chosen by measurement (see docs/performance.md).
struct CpuRegime {
    std::size_t most_cpus;
    // Whether to use workers at all. On one CPU nothing runs in parallel, so a
    // worker would only add the cost of starting it and of switching to and
    // from it.
    bool workers;
    // Whether the main thread starts the early call before any worker.
    // On a few CPUs a worker just woken waits for the main thread's CPU, and
    // posix_spawn's vfork child then waits behind the other threads, so the
    // shell's child starts late unless the main thread starts it first. On
    // more, the spawn on the main thread holds back the workers' start
    // (vfork stops the calling thread until the exec).
    bool start_early;
    // Whether the main thread runs the longest kind itself, just after the
    // early start, while a worker makes the quick lines instead. This helps
    // where the longest kind's own worker would wait behind the others for a
    // CPU. With four CPUs that worker gets a CPU of its own, and the quick
    // lines are made sooner on the main thread.
    bool main_does_the_longest;
};

inline constexpr std::array<CpuRegime, 4> cpu_regimes = {{
    {.most_cpus = 1, .workers = false, .start_early = false, .main_does_the_longest = false},
    {.most_cpus = 3, .workers = true, .start_early = true, .main_does_the_longest = true},
    {.most_cpus = 4, .workers = true, .start_early = true, .main_does_the_longest = false},
    {.most_cpus = SIZE_MAX, .workers = true, .start_early = false, .main_does_the_longest = false},
}};

const CpuRegime& cpuRegime(std::size_t cpus);

RunPlan planRun(std::span<const ModuleCall> calls, std::size_t cpus);
