#include "main/scheduler.hpp"

#include <new>

namespace {

// A start that fails keeps its error in what it returns; the module reports
// that error in its turn.
Pending startIf(std::span<const ModuleCall> calls, std::size_t index) {
    if (index == RunPlan::none_early) return Pending();
    return calls[index].early.start();
}

} // namespace

ModuleScheduler::ModuleScheduler(Allocator allocator, std::span<const ModuleCall> calls, StartThread start,
                                 std::size_t cpus)
    : allocator_(allocator), calls_(calls), plan_(planRun(calls, cpus)), outcomes_(calls.size(), allocator),
      early_started_(startIf(calls, plan_.early)), threads_(ahead_worker_count + 1, Stacks::of_the_system, start) {
    thread_of_.fill(ThreadGroup::none);
    for (std::size_t k = 0; k < ahead_kinds.size(); ++k) {
        Worker& worker = workers_[k];
        worker.owner = this;
        worker.kind = ahead_kinds[k];
        if (plan_.kinds[k] == Runs::on_worker)
            thread_of_[static_cast<std::size_t>(worker.kind)] = threads_.add(&ModuleScheduler::work, &worker);
    }
    if (plan_.quick_lines != Runs::on_worker) return;
    const std::size_t quick = threads_.add(&ModuleScheduler::makeQuickLines, this);
    for (const ModuleKind& kind : module_kinds)
        if (!runsAhead(kind.type)) thread_of_[static_cast<std::size_t>(kind.type)] = quick;
}

ModuleScheduler::~ModuleScheduler() { threads_.joinAll(); }

// Runs every module of one kind in module order. Two modules of a kind never
// run at once, so the Nix cache never has two writers. The first failure
// stops the kind, because in a run of one module after another nothing after
// it would have run.
void* ModuleScheduler::work(void* context) {
    Worker& worker = *static_cast<Worker*>(context);
    ModuleScheduler& owner = *worker.owner;
    for (std::size_t i = 0; i < owner.calls_.size(); ++i)
        if (owner.calls_[i].type == worker.kind && !owner.runInto(i)) break;
    return nullptr;
}

// Runs the quick modules in module order, as the main thread does when no
// worker makes them.
void* ModuleScheduler::makeQuickLines(void* context) {
    ModuleScheduler& owner = *static_cast<ModuleScheduler*>(context);
    for (std::size_t i = 0; i < owner.calls_.size(); ++i)
        if (!runsAhead(owner.calls_[i].type) && !owner.runInto(i)) break;
    return nullptr;
}

std::size_t ModuleScheduler::threadOf(ModuleType type) const { return thread_of_[static_cast<std::size_t>(type)]; }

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
        if (threadOf(calls_[i].type) != ThreadGroup::none) continue;
        if (!runInto(i)) break;
    }
}

Expected<Result> ModuleScheduler::take(std::size_t index) {
    const ModuleCall& call = calls_[index];
    if (const std::size_t thread = threadOf(call.type); thread != ThreadGroup::none) threads_.join(thread);
    Outcome& outcome = outcomes_[index];
    if (outcome.out_of_memory) throw std::bad_alloc();
    if (!outcome.result) return runCall(index);
    if (threads_.size() > 0 && !*outcome.result && outcome.result->error() == Error::WouldBlock) {
        // Under a process limit the workers' threads may have used up the
        // process slot a child needed. Once every worker is joined, the call
        // gets the slot it would have had in a run on one thread. A run whose
        // spawns succeed never gets here.
        threads_.joinAll();
        return call.run(allocator_);
    }
    return std::move(*outcome.result);
}

Expected<Result> ModuleScheduler::runCall(std::size_t index) {
    if (index == plan_.early) return calls_[index].finish(allocator_, std::move(early_started_));
    return calls_[index].run(allocator_);
}
