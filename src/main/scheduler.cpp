#include "main/scheduler.hpp"

#include <new>

namespace {

// Where the first call that can start early has its wait begun on the main
// thread before any worker, to be finished by its kind's worker in its turn.
// On a few CPUs a worker just woken waits for the main thread's CPU, and
// posix_spawn's vfork child then waits behind the other threads, so the
// shell starts late. On more CPUs the spawn on the main thread holds back
// the workers' start instead (vfork stops the calling thread until the
// exec). On one CPU every module runs in its turn anyway, and starting first
// gains nothing.
constexpr std::size_t fewest_cpus_to_start_early = 2;
constexpr std::size_t most_cpus_to_start_early = 4;

// On two or three CPUs the main thread does the longest kind's work, just
// after the early start, where the kind's own worker would wait behind the
// others for a CPU; the quick lines take the worker's place. On four, the
// worker finds a CPU of its own, and the quick lines are made sooner on the
// main thread.
constexpr std::size_t most_cpus_for_the_main_thread_to_do_the_longest = 3;

bool fewCpus(std::size_t cpus) { return cpus >= fewest_cpus_to_start_early && cpus <= most_cpus_to_start_early; }

bool mainDoesTheLongest(std::span<const ModuleCall> calls, std::size_t cpus) {
    if (cpus < fewest_cpus_to_start_early || cpus > most_cpus_for_the_main_thread_to_do_the_longest) return false;
    for (const ModuleCall& call : calls)
        if (moduleKind(call.type).longest) return true;
    return false;
}

std::size_t firstToStartEarly(std::span<const ModuleCall> calls, std::size_t cpus) {
    if (!fewCpus(cpus)) return calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].early) return i;
    return calls.size();
}

// A start that fails is kept in what it began, as that module's error for
// its turn.
Pending startIf(std::span<const ModuleCall> calls, std::size_t index) {
    if (index == calls.size()) return Pending();
    return calls[index].early.start();
}

} // namespace

ModuleScheduler::ModuleScheduler(Allocator allocator, std::span<const ModuleCall> calls, StartThread start,
                                 std::size_t cpus)
    : allocator_(allocator), calls_(calls), outcomes_(calls.size(), allocator), early_(firstToStartEarly(calls, cpus)),
      early_started_(startIf(calls, early_)), threads_(ahead_worker_count + 1, Stacks::of_the_system, start) {
    const bool main_does_the_longest = mainDoesTheLongest(calls, cpus);
    for (std::size_t k = 0; k < ahead_kinds.size(); ++k) {
        Worker& worker = workers_[k];
        worker.owner = this;
        worker.kind = ahead_kinds[k];
        // On one CPU nothing runs side by side: a worker would only add its
        // start and the switches to and from it.
        if (cpus <= 1) continue;
        if (main_does_the_longest && moduleKind(worker.kind).longest) continue;
        bool listed = false;
        for (const ModuleCall& call : calls) listed = listed || call.type == worker.kind;
        if (listed) worker.thread = threads_.add(&ModuleScheduler::work, &worker);
    }
    bool quick = false;
    for (const ModuleCall& call : calls) quick = quick || !runsAhead(call.type);
    if (main_does_the_longest && quick) quick_thread_ = threads_.add(&ModuleScheduler::makeQuickLines, this);
}

ModuleScheduler::~ModuleScheduler() { threads_.joinAll(); }

// Runs every module of one kind in module order. Two modules of a kind never
// run at once, so the Nix cache never has two writers; and the first failure
// stops the kind, since one after another nothing past it would have run.
void* ModuleScheduler::work(void* context) {
    Worker& worker = *static_cast<Worker*>(context);
    ModuleScheduler& owner = *worker.owner;
    for (std::size_t i = 0; i < owner.calls_.size(); ++i)
        if (owner.calls_[i].type == worker.kind && !owner.runInto(i)) break;
    return nullptr;
}

// The quick modules in module order, as the main thread makes them elsewhere.
void* ModuleScheduler::makeQuickLines(void* context) {
    ModuleScheduler& owner = *static_cast<ModuleScheduler*>(context);
    for (std::size_t i = 0; i < owner.calls_.size(); ++i)
        if (!runsAhead(owner.calls_[i].type) && !owner.runInto(i)) break;
    return nullptr;
}

bool ModuleScheduler::runsElsewhere(ModuleType type) const {
    if (!runsAhead(type)) return quick_thread_ != ThreadGroup::none;
    for (const Worker& worker : workers_)
        if (worker.kind == type) return worker.thread != ThreadGroup::none;
    return false;
}

bool ModuleScheduler::runInto(std::size_t index) {
    Outcome& outcome = outcomes_[index];
    try {
        outcome.result.emplace(runCall(index));
    } catch (const std::bad_alloc&) {
        outcome.out_of_memory = true;
        return false;
    }
    return outcome.result->has_value();
}

// A failure here is not reported at once: an earlier module still running
// on a worker may fail too, and its error comes first.
void ModuleScheduler::runRest() {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        if (runsElsewhere(calls_[i].type)) continue;
        if (!runInto(i)) break;
    }
}

void ModuleScheduler::join(Worker& worker) {
    if (worker.thread == ThreadGroup::none) return;
    threads_.join(worker.thread);
}

ModuleScheduler::Worker* ModuleScheduler::workerOf(ModuleType kind) {
    for (Worker& worker : workers_)
        if (worker.kind == kind) return &worker;
    return nullptr;
}

Expected<Result> ModuleScheduler::take(std::size_t index) {
    const ModuleCall& call = calls_[index];
    if (Worker* worker = workerOf(call.type))
        join(*worker);
    else if (quick_thread_ != ThreadGroup::none)
        threads_.join(quick_thread_);
    Outcome& outcome = outcomes_[index];
    if (outcome.out_of_memory) throw std::bad_alloc();
    if (!outcome.result) return runCall(index);
    if (threads_.size() > 0 && !*outcome.result && outcome.result->error() == Error::WouldBlock) {
        // Under a process limit the workers' threads may have taken the slot
        // a child needed: once they are all gone, the call gets the slot a
        // run on one thread would have had. A run that spawns as it should
        // never comes here.
        threads_.joinAll();
        return call.run(allocator_);
    }
    return std::move(*outcome.result);
}

Expected<Result> ModuleScheduler::runCall(std::size_t index) {
    if (index == early_) return calls_[index].finish(allocator_, std::move(early_started_));
    return calls_[index].run(allocator_);
}
