#pragma once

// A run's plan: which kinds run on a worker and which on the main thread,
// what starts before any worker, and who makes the quick lines. It is a
// function of the CPUs the process may run on and the module table alone, so
// that the scheduler carries it out and decides nothing on the way.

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
    // The call whose wait begins on the main thread before any worker
    // starts, to be finished in its turn; none_early where none does.
    std::size_t early;
    static constexpr std::size_t none_early = SIZE_MAX;
    // Where the modules of each kind that runs ahead go, in the order of
    // ahead_kinds, which is the order their workers start.
    std::array<Runs, ahead_worker_count> kinds{};
    // Where the modules of every other kind go.
    Runs quick_lines = Runs::nowhere;

    bool operator==(const RunPlan&) const = default;
};

// What a run does on a number of CPUs; each row holds up to its `most_cpus`.
// Every row is a measured regime (see docs/performance.md).
struct CpuRegime {
    std::size_t most_cpus;
    // Nothing runs side by side on one CPU: a worker would only add its
    // start and the switches to and from it.
    bool workers;
    // On a few CPUs a worker just woken waits for the main thread's CPU, and
    // posix_spawn's vfork child then waits behind the other threads, so the
    // shell's child starts late unless the main thread starts it first. On
    // more, the spawn on the main thread holds back the workers' start
    // (vfork stops the calling thread until the exec).
    bool start_early;
    // Where the longest kind's own worker would wait behind the others for a
    // CPU, the main thread does that work just after the early start, and a
    // worker makes the quick lines in its place. With four CPUs that worker
    // finds a CPU of its own, and the quick lines are made sooner on the
    // main thread.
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
