/*
 * Turns a list of calls and a CPU count into a plan, without starting anything. The count selects
 * a row of the regime table, and that row, together with the kinds present in the list, settles
 * the early call and the thread for each group of modules.
 */
#include "main/run_plan.hpp"

namespace {

template <typename OfKind> bool listed(std::span<const ModuleCall> calls, OfKind of_kind) {
    for (const ModuleCall& call : calls)
        if (of_kind(call.type)) return true;
    return false;
}

} // namespace

const CpuRegime& cpuRegime(std::size_t cpus) {
    // The first fitting row wins, so rows must ascend by `most_cpus`: 2 CPUs select the row for 3.
    for (const CpuRegime& regime : cpu_regimes)
        if (cpus <= regime.most_cpus) return regime;
    return cpu_regimes.back();
}

RunPlan planRun(std::span<const ModuleCall> calls, std::size_t cpus) {
    const CpuRegime& regime = cpuRegime(cpus);
    RunPlan plan{.early = RunPlan::none_early};
    if (regime.start_early)
        for (std::size_t i = 0; i < calls.size() && plan.early == RunPlan::none_early; ++i)
            if (calls[i].early) plan.early = i;

    const bool main_does_the_longest =
        regime.main_does_the_longest && listed(calls, [](ModuleType type) { return type == longest_kind; });
    for (std::size_t k = 0; k < ahead_kinds.size(); ++k) {
        const ModuleType kind = ahead_kinds[k];
        if (!listed(calls, [kind](ModuleType type) { return type == kind; })) continue;
        const bool on_main = !regime.workers || (main_does_the_longest && kind == longest_kind);
        plan.kinds[k] = on_main ? Runs::on_main : Runs::on_worker;
    }
    if (listed(calls, [](ModuleType type) { return !runsAhead(type); }))
        plan.quick_lines = main_does_the_longest ? Runs::on_worker : Runs::on_main;
    return plan;
}
