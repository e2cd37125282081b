#include "main/ahead.hpp"

#include <new>

namespace {

// Where the first shell module's child starts on the main thread before any
// worker, to be collected by the shell worker in its turn. On a few CPUs a
// worker just woken waits for the main thread's CPU, and posix_spawn's vfork
// child then waits behind the other threads, so the shell starts late. On
// more CPUs the spawn on the main thread holds back the workers' start
// instead (vfork stops the calling thread until the exec). On one CPU every
// module runs in its turn anyway, and starting the child first gains nothing.
constexpr std::size_t fewest_cpus_to_start_shell_early = 2;
constexpr std::size_t most_cpus_to_start_shell_early = 4;

std::size_t firstShellToStartEarly(std::span<const ModuleCall> calls, std::size_t cpus) {
    if (cpus < fewest_cpus_to_start_shell_early || cpus > most_cpus_to_start_shell_early) return calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].type == ModuleType::shell) return calls[i].makesShellLine() ? i : calls.size();
    return calls.size();
}

// A spawn that fails is kept as that module's error, for its turn.
ShellQuery startShellIf(bool early) {
    if (!early) return std::nullopt;
    return startShellQuery();
}

} // namespace

ModulesAhead::ModulesAhead(Allocator allocator, std::span<const ModuleCall> calls, sys::StartThread start,
                           std::size_t cpus)
    : allocator_(allocator), calls_(calls), outcomes_(calls.size(), allocator),
      early_shell_(firstShellToStartEarly(calls, cpus)), early_query_(startShellIf(early_shell_ < calls.size())) {
    const sys::ThreadAttributes attributes;
    for (std::size_t k = 0; k < ahead_kinds.size(); ++k) {
        Worker& worker = workers_[k];
        worker.owner = this;
        worker.kind = ahead_kinds[k];
        // On one CPU nothing runs side by side: a worker would only add its
        // start and the switches to and from it.
        if (cpus <= 1 || !attributes.get()) continue;
        bool listed = false;
        for (const ModuleCall& call : calls) listed = listed || call.type == worker.kind;
        if (!listed) continue;
        pthread_t thread;
        if (start(&thread, attributes.get(), &ModulesAhead::work, &worker) == 0) worker.thread = thread;
        threads_started_ = threads_started_ || worker.thread.has_value();
    }
}

ModulesAhead::~ModulesAhead() {
    for (Worker& worker : workers_) join(worker);
}

// Runs every module of one kind in module order. Two modules of a kind never
// run at once, so the Nix cache never has two writers; and the first failure
// stops the kind, since one after another nothing past it would have run.
void* ModulesAhead::work(void* context) {
    Worker& worker = *static_cast<Worker*>(context);
    ModulesAhead& owner = *worker.owner;
    for (std::size_t i = 0; i < owner.calls_.size(); ++i)
        if (owner.calls_[i].type == worker.kind && !owner.runInto(i)) break;
    return nullptr;
}

bool ModulesAhead::runInto(std::size_t index) {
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
void ModulesAhead::runRest() {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const Worker* worker = workerOf(calls_[i].type);
        if (worker && worker->thread) continue;
        if (!runInto(i)) break;
    }
}

void ModulesAhead::join(Worker& worker) {
    if (!worker.thread) return;
    pthread_join(*worker.thread, nullptr);
    worker.thread.reset();
}

ModulesAhead::Worker* ModulesAhead::workerOf(ModuleType kind) {
    for (Worker& worker : workers_)
        if (worker.kind == kind) return &worker;
    return nullptr;
}

Expected<Result> ModulesAhead::take(std::size_t index) {
    const ModuleCall& call = calls_[index];
    if (Worker* worker = workerOf(call.type)) join(*worker);
    Outcome& outcome = outcomes_[index];
    if (outcome.out_of_memory) throw std::bad_alloc();
    if (!outcome.result) return runCall(index);
    if (threads_started_ && !*outcome.result && outcome.result->error() == Error::WouldBlock) {
        // Under a process limit the workers' threads may have taken the slot
        // a child needed: once they are all gone, the call gets the slot a
        // run on one thread would have had. A run that spawns as it should
        // never comes here.
        for (Worker& other : workers_) join(other);
        return call.run(allocator_);
    }
    return std::move(*outcome.result);
}

Expected<Result> ModulesAhead::runCall(std::size_t index) {
    if (index == early_shell_) return calls_[index].run(allocator_, std::move(early_query_));
    return calls_[index].run(allocator_);
}
