// A run's plan by CPU count and module list: what starts early, which kinds
// run where, who makes the quick lines.
#include "main/run_plan.hpp"

#include "config/module_type.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const char* where(Runs runs) {
    switch (runs) {
    case Runs::nowhere: return "-";
    case Runs::on_main: return "main";
    case Runs::on_worker: return "worker";
    }
    return "?";
}

// "early quick | shell wm packages gpu", the kinds in the order their workers start.
std::string describe(const RunPlan& plan) {
    std::string text = plan.early == RunPlan::none_early ? "-" : std::to_string(plan.early);
    text += std::string(" ") + where(plan.quick_lines) + " |";
    for (const Runs runs : plan.kinds) text += std::string(" ") + where(runs);
    return text;
}

std::vector<ModuleCall> callsOf(std::initializer_list<ModuleType> types) {
    std::vector<ModuleCall> calls;
    for (const ModuleType type : types) calls.push_back(defaultModuleCall(type));
    return calls;
}

std::vector<ModuleCall> defaultCalls() {
    std::vector<ModuleCall> calls;
    for (const ModuleKind& kind : module_kinds)
        if (kind.default_label) calls.push_back(defaultModuleCall(kind.type));
    return calls;
}

TEST(RunPlan, TheWorkersStartInTheOrderTheTableReads) {
    EXPECT_EQ(ahead_kinds, (std::array{ModuleType::shell, ModuleType::wm, ModuleType::packages, ModuleType::gpu}));
}

// The default list, whose fifth module (index 4) is the shell.
TEST(RunPlan, OfTheDefaultListByCpuCount) {
    struct Case {
        std::size_t cpus;
        const char* plan;
    };
    const Case cases[] = {
        {1, "- main | main main main main"},
        {2, "4 worker | worker main worker worker"},
        {3, "4 worker | worker main worker worker"},
        {4, "4 main | worker worker worker worker"},
        {16, "- main | worker worker worker worker"},
    };
    const std::vector<ModuleCall> calls = defaultCalls();
    for (const Case& c : cases) EXPECT_EQ(describe(planRun(calls, c.cpus)), c.plan) << c.cpus << " CPUs";
}

TEST(RunPlan, OfOtherListsFollowsWhatTheyHold) {
    struct Case {
        const char* name;
        std::initializer_list<ModuleType> types;
        std::size_t cpus;
        const char* plan;
    };
    using enum ModuleType;
    const Case cases[] = {
        // Without the longest kind, the quick lines stay on the main thread.
        {"no window manager", {os, shell, gpu}, 2, "1 main | worker - - worker"},
        // Without quick lines, no worker is started for them.
        {"slow kinds alone", {wm, shell}, 3, "1 - | worker main - -"},
        {"two shells", {os, shell, cpu, shell}, 4, "1 main | worker - - -"},
        {"no shell", {os, packages, wm}, 2, "- worker | - main worker -"},
        {"quick lines alone", {os, kernel}, 16, "- main | - - - -"},
        {"nothing", {}, 2, "- - | - - - -"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(planRun(callsOf(c.types), c.cpus)), c.plan) << c.name << " on " << c.cpus << " CPUs";
}

TEST(RunPlan, EveryCpuCountHasOneRegime) {
    EXPECT_EQ(&cpuRegime(0), &cpu_regimes.front());
    for (std::size_t i = 1; i < cpu_regimes.size(); ++i) {
        EXPECT_LT(cpu_regimes[i - 1].most_cpus, cpu_regimes[i].most_cpus);
        EXPECT_EQ(&cpuRegime(cpu_regimes[i].most_cpus), &cpu_regimes[i]);
        EXPECT_EQ(&cpuRegime(cpu_regimes[i - 1].most_cpus + 1), &cpu_regimes[i]);
    }
    EXPECT_EQ(&cpuRegime(SIZE_MAX), &cpu_regimes.back());
}

} // namespace
