// Modules started ahead of their turn: results in module order, one kind at
// a time, failures and memory exhaustion as if everything ran in turn.
#include "main/scheduler.hpp"

#include "support/descendants.hpp"
#include "support/emulator.hpp"
#include "support/memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <string>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the stand-in formatters saw: which thread ran each call, and how many
// calls of one kind ran at once at most.
struct Journal {
    // Guards calls and released. The two counters are atomics and are changed without it.
    std::mutex mutex;
    std::vector<std::pair<std::string, pthread_t>> calls;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::condition_variable released_changed;
    bool released = false;

    // The count is raised before the name is recorded, so a call that waits for the mutex already
    // counts as running.
    void enter(std::string name) {
        int now = ++running;
        // Raises the maximum to now without a lock. A failed exchange reloads seen, so the loop
        // ends once another thread has stored as much. With now 2 and seen 1, if another thread
        // stores 3 first, seen becomes 3, and 2 > 3 ends the loop with 3 kept.
        for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
        }
        std::lock_guard lock(mutex);
        calls.emplace_back(std::move(name), pthread_self());
    }
    void leave() { --running; }
    // The flag stays set, so a formatter that reaches waitForRelease after this call goes straight
    // through instead of missing the notification.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_changed.notify_all();
    }
    void waitForRelease() {
        std::unique_lock lock(mutex);
        released_changed.wait(lock, [&] { return released; });
    }
    // Clears the calls alone. The running count, the maximum and the released flag carry over to
    // the next case of the same test.
    void forget() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    // Gives the thread of the first call with that name; later calls of the same name are not
    // looked at. For a name that was not called it records a test failure and returns a zero
    // value, so the test goes on to its other checks.
    pthread_t threadOf(const std::string& name) {
        std::lock_guard lock(mutex);
        for (auto& [called, thread] : calls)
            if (called == name) return thread;
        ADD_FAILURE() << name << " never ran";
        return pthread_t{};
    }
    int timesCalled(const std::string& name) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& call : calls) n += call.first == name;
        return n;
    }
};

// The formatters receive only an allocator and two strings, so they reach the journal of the
// running test through this pointer. The fixture sets it before each test body and clears it
// afterwards.
Journal* journal = nullptr;

// The name is both the journal entry and the text of the line, so one list of names can be
// compared with the results and with the calls. The sleep lies between enter and leave, so a call
// that overlaps this one shows in most_at_once.
Expected<Result> line(Allocator allocator, const char* name, int sleep_ms = 0) {
    journal->enter(name);
    if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    journal->leave();
    return Result(Line(name, allocator));
}

Expected<Result> shellA(Allocator a, std::string_view, std::string_view) { return line(a, "shell-a", 20); }
Expected<Result> shellB(Allocator a, std::string_view, std::string_view) { return line(a, "shell-b", 20); }
Expected<Result> packagesA(Allocator a, std::string_view, std::string_view) { return line(a, "packages-a", 5); }
Expected<Result> wmLine(Allocator a, std::string_view, std::string_view) { return line(a, "wm"); }
Expected<Result> osLine(Allocator a, std::string_view, std::string_view) { return line(a, "os"); }
Expected<Result> cpuLine(Allocator a, std::string_view, std::string_view) { return line(a, "cpu"); }
// The failing formatters call leave before they return or throw, because nothing else would bring
// the running count down again.
Expected<Result> packagesFails(Allocator, std::string_view, std::string_view) {
    journal->enter("packages-fails");
    journal->leave();
    return fail(Error::IsDir);
}
Expected<Result> cpuFails(Allocator, std::string_view, std::string_view) {
    journal->enter("cpu-fails");
    journal->leave();
    return fail(Error::FileNotFound);
}
Expected<Result> wmFails(Allocator, std::string_view, std::string_view) {
    journal->enter("wm-fails");
    journal->leave();
    return fail(Error::AccessDenied);
}
Expected<Result> cpuOutOfMemory(Allocator, std::string_view, std::string_view) {
    journal->enter("cpu-oom");
    journal->leave();
    throw std::bad_alloc();
}
// Waits until the test lets it go.
Expected<Result> shellHeld(Allocator a, std::string_view, std::string_view) {
    // The call counts as running for as long as it is held. A test that uses it must call release
    // before it takes this result or drops the scheduler, since the worker cannot end before that.
    journal->enter("shell-held");
    journal->waitForRelease();
    journal->leave();
    return Result(Line("shell-held", a));
}
Expected<Result> gpuOutOfMemory(Allocator, std::string_view, std::string_view) {
    journal->enter("gpu-oom");
    journal->leave();
    throw std::bad_alloc();
}

// A call to the test's own formatter, in the field that the driver fills from
// the module table.
ModuleCall call(ModuleType type, Formatter format) { return ModuleCall{type, {}, {}, format}; }

// The worker tests give the scheduler this CPU count, so that they test
// workers even on a machine with one CPU.
constexpr std::size_t many_cpus = 4;

class Scheduler : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        journal = &journal_;
    }
    // The pointer is cleared before the base class does its own checks. By then the test body has
    // ended, and with it each scheduler that was local to it, so no worker is left to use the
    // journal.
    void TearDown() override {
        journal = nullptr;
        TrackedTest::TearDown();
    }

    // As the driver does: the quick lines first, then every result in order.
    std::vector<std::string> takeAll(ModuleScheduler& scheduler, std::size_t count) {
        scheduler.runRest();
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < count; ++i) {
            Expected<Result> result = scheduler.take(i);
            if (!result) {
                lines.push_back(std::string("error: ") + std::string(errorName(result.error())));
                // Nothing after the first error is taken. Results that workers made beyond it are
                // left for the scheduler's destructor to release.
                break;
            }
            // The text is copied into an ordinary string, so the list stays valid after the result
            // has given its memory back to the tracked allocator.
            lines.push_back(std::string(std::get<Line>(*result)));
        }
        return lines;
    }

    Journal journal_;
};

// Module order, which differs from the order of finishing: packages-a sleeps 5 ms and shell-a 20
// ms, yet shell-a comes first here.
const std::vector<std::string> mixed_lines = {"os", "shell-a", "packages-a", "cpu", "shell-b", "wm"};

std::vector<ModuleCall> mixedCalls() {
    return {call(ModuleType::os, osLine),   call(ModuleType::shell, shellA), call(ModuleType::packages, packagesA),
            call(ModuleType::cpu, cpuLine), call(ModuleType::shell, shellB), call(ModuleType::wm, wmLine)};
}

TEST_F(Scheduler, SlowKindsRunOnWorkersQuickOnesInTurnAndResultsComeInModuleOrder) {
    const std::vector<ModuleCall> calls = mixedCalls();
    {
        // The inner scope ends the scheduler, and with it the workers, before the journal is
        // examined.
        ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
        EXPECT_EQ(takeAll(scheduler, calls.size()), mixed_lines);
    }
    const pthread_t self = pthread_self();
    EXPECT_TRUE(pthread_equal(journal_.threadOf("os"), self));
    EXPECT_TRUE(pthread_equal(journal_.threadOf("cpu"), self));
    for (const char* slow : {"shell-a", "packages-a", "wm"})
        EXPECT_FALSE(pthread_equal(journal_.threadOf(slow), self)) << slow;
    // Both shells on one worker, one after the other.
    EXPECT_TRUE(pthread_equal(journal_.threadOf("shell-a"), journal_.threadOf("shell-b")));
    // A module made ahead of its turn must not be made again when its result is taken, hence
    // exactly one call for each name.
    for (const std::string& name : mixed_lines) EXPECT_EQ(journal_.timesCalled(name), 1) << name;
}

TEST_F(Scheduler, ARefusedThreadIsNoErrorItsModulesRunInTurn) {
    const std::vector<ModuleCall> calls = mixedCalls();
    {
        // The CPU count would allow workers, so it is the refusal alone that brings the modules
        // back to the calling thread.
        ModuleScheduler scheduler(allocator, calls, refuseThreads, many_cpus);
        EXPECT_EQ(takeAll(scheduler, calls.size()), mixed_lines);
    }
    for (const std::string& name : mixed_lines) {
        EXPECT_TRUE(pthread_equal(journal_.threadOf(name), pthread_self())) << name;
        EXPECT_EQ(journal_.timesCalled(name), 1) << name;
    }
    // The count includes the call that is entering, so 1 means that no two calls overlapped.
    EXPECT_EQ(journal_.most_at_once, 1);
}

// One after another in module order on the calling thread, the first failure
// ending the run there as it would without any worker.
TEST_F(Scheduler, OnOneCpuNoWorkerStartsAndEveryModuleRunsInTurn) {
    // lines is what takeAll returns and ran is what entered the journal. They differ on failure:
    // the failing module appears as an error in the one and by its name in the other, and the wm
    // and cpu modules after it appear in neither.
    struct Case {
        const char* name;
        std::vector<ModuleCall> calls;
        std::vector<std::string> lines;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"every kind", mixedCalls(), mixed_lines, mixed_lines},
        {"a slow module fails",
         {call(ModuleType::os, osLine), call(ModuleType::packages, packagesFails), call(ModuleType::wm, wmLine),
          call(ModuleType::cpu, cpuLine)},
         {"os", "error: IsDir"},
         {"os", "packages-fails"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared between tests, so it is reset before each case.
        threads_asked = 0;
        {
            ModuleScheduler scheduler(allocator, c.calls, countThreads, 1);
            EXPECT_EQ(takeAll(scheduler, c.calls.size()), c.lines);
        }
        EXPECT_EQ(threads_asked, 0);
        std::vector<std::string> ran;
        // Reads the calls without the mutex, which is possible because the scheduler is gone and
        // no other thread writes to the journal.
        for (const auto& [name, thread] : journal_.calls) {
            ran.push_back(name);
            EXPECT_TRUE(pthread_equal(thread, pthread_self())) << name;
        }
        EXPECT_EQ(ran, c.ran);
        journal_.forget();
    }
}

TEST_F(Scheduler, TwoModulesOfOneKindNeverRunAtOnce) {
    const std::vector<ModuleCall> calls = {call(ModuleType::shell, shellA), call(ModuleType::shell, shellB),
                                           call(ModuleType::shell, shellA)};
    // All three modules are shells, so the maximum over the whole journal is also the maximum for
    // the kind. With a quick module in the list, the main thread could raise it to 2 without two
    // shells overlapping.
    ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
    EXPECT_EQ(takeAll(scheduler, calls.size()), (std::vector<std::string>{"shell-a", "shell-b", "shell-a"}));
    EXPECT_EQ(journal_.most_at_once, 1);
}

TEST_F(Scheduler, AFailureStopsItsKindAndTheFirstFailureInOrderIsReported) {
    // packages-a follows the failing module of its own kind, so it shows whether the kind's worker
    // goes on after a failure. The shell before the failure must still give its line.
    const std::vector<ModuleCall> calls = {call(ModuleType::shell, shellA), call(ModuleType::packages, packagesFails),
                                           call(ModuleType::packages, packagesA), call(ModuleType::os, osLine)};
    {
        ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
        EXPECT_EQ(takeAll(scheduler, calls.size()), (std::vector<std::string>{"shell-a", "error: IsDir"}));
    }
    // In a run of one module after another, nothing of its kind after the
    // failing module would have run.
    EXPECT_EQ(journal_.timesCalled("packages-a"), 0);
}

TEST_F(Scheduler, QuickModulesAreMadeWhileASlowOneStillWaits) {
    const std::vector<ModuleCall> calls = {call(ModuleType::shell, shellHeld), call(ModuleType::os, osLine),
                                           call(ModuleType::cpu, cpuLine)};
    ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
    // The shell is still held at this point. If runRest waited for it, the test would hang here,
    // because release comes only afterwards.
    scheduler.runRest();
    EXPECT_EQ(journal_.timesCalled("os"), 1);
    EXPECT_EQ(journal_.timesCalled("cpu"), 1);
    // Must come before take(0), which waits for the shell's line.
    journal_.release();
    const std::vector<std::string> expected = {"shell-held", "os", "cpu"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Expected<Result> result = scheduler.take(i);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(std::string(std::get<Line>(*result)), expected[i]);
    }
    // Counted once more after the takes: taking a quick line that runRest already made must not
    // run its formatter again.
    EXPECT_EQ(journal_.timesCalled("os"), 1);
}

// Quick and slow modules fail at different times, but the error reported is
// still the first in module order, and a quick module after a quick failure
// is never run. This holds on one CPU, on two or three (where the main thread
// does the longest kind's work), and on many.
TEST_F(Scheduler, TheFirstFailureInModuleOrderWinsWhateverFinishesFirst) {
    struct Case {
        const char* name;
        std::vector<ModuleCall> calls;
        std::vector<std::string> lines;
    };
    // In the memory exhaustion case the cpu module may already have thrown when take(0) reports
    // IsDir. Its exception must stay behind the earlier error, so the expected outcome is a plain
    // error and no throw.
    const std::vector<Case> cases = {
        {"slow failure before a quick one",
         {call(ModuleType::os, osLine), call(ModuleType::packages, packagesFails), call(ModuleType::cpu, cpuFails)},
         {"os", "error: IsDir"}},
        {"quick failure before a slow one",
         {call(ModuleType::cpu, cpuFails), call(ModuleType::packages, packagesFails), call(ModuleType::os, osLine)},
         {"error: FileNotFound"}},
        {"slow failure before quick memory exhaustion",
         {call(ModuleType::packages, packagesFails), call(ModuleType::cpu, cpuOutOfMemory)},
         {"error: IsDir"}},
        {"quick failure before the longest kind's",
         {call(ModuleType::cpu, cpuFails), call(ModuleType::wm, wmFails), call(ModuleType::os, osLine)},
         {"error: FileNotFound"}},
        {"the longest kind's failure before a quick one",
         {call(ModuleType::os, osLine), call(ModuleType::wm, wmFails), call(ModuleType::cpu, cpuFails)},
         {"os", "error: AccessDenied"}},
    };
    // The counts cover three arrangements: 1 runs everything in turn, 2 and 3 give the longest
    // kind to the main thread, and 4 and 16 give it a worker.
    for (const std::size_t cpus : {1, 2, 3, 4, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(cpus) + " CPUs");
            {
                ModuleScheduler scheduler(allocator, c.calls, &pthread_create, cpus);
                EXPECT_EQ(takeAll(scheduler, c.calls.size()), c.lines);
            }
            // The comparison counts as 1 or 0. A list that begins with os must run it once; in the
            // others os either follows the failing cpu module or is not in the list, so it must
            // run no times.
            EXPECT_EQ(journal_.timesCalled("os"), c.lines.front() == "os") << "a quick module past a quick failure ran";
            journal_.forget();
        }
    }
}

// On two or three CPUs the main thread does the longest kind's work and one
// worker makes the quick lines in their order; on more, the longest kind has
// a worker of its own and the main thread makes the quick lines.
TEST_F(Scheduler, OnTwoOrThreeCpusTheMainThreadDoesTheLongestKindsWork) {
    for (const std::size_t cpus : {2, 3, 4, 16}) {
        SCOPED_TRACE(std::to_string(cpus) + " CPUs");
        const std::vector<ModuleCall> calls = mixedCalls();
        {
            ModuleScheduler scheduler(allocator, calls, &pthread_create, cpus);
            EXPECT_EQ(takeAll(scheduler, calls.size()), mixed_lines);
        }
        const pthread_t self = pthread_self();
        // The expected places swap at this limit: with 3 CPUs wm is on the main thread and os is
        // not, with 4 it is the other way round.
        const bool few = cpus <= 3;
        EXPECT_EQ(pthread_equal(journal_.threadOf("wm"), self) != 0, few);
        EXPECT_EQ(pthread_equal(journal_.threadOf("os"), self) != 0, !few);
        // The quick modules share one thread in both arrangements, whichever thread that is.
        EXPECT_TRUE(pthread_equal(journal_.threadOf("os"), journal_.threadOf("cpu")));
        for (const char* slow : {"shell-a", "packages-a"})
            EXPECT_FALSE(pthread_equal(journal_.threadOf(slow), self)) << slow;
        for (const std::string& name : mixed_lines) EXPECT_EQ(journal_.timesCalled(name), 1) << name;
        journal_.forget();
    }
    // Without a quick module no worker is started for them: only the shell's.
    {
        // With 2 CPUs wm runs on the main thread, and the list has no quick module, so the shell's
        // worker is the only thread to ask for.
        const std::vector<ModuleCall> slow = {call(ModuleType::shell, shellA), call(ModuleType::wm, wmLine)};
        threads_asked = 0;
        {
            ModuleScheduler scheduler(allocator, slow, countThreads, 2);
            EXPECT_EQ(takeAll(scheduler, slow.size()), (std::vector<std::string>{"shell-a", "wm"}));
        }
        EXPECT_EQ(threads_asked, 1);
        journal_.forget();
    }
    // Where the quick lines' worker is refused, the main thread makes them too.
    const std::vector<ModuleCall> calls = mixedCalls();
    {
        // No worker starts at all here, so the main thread does the slow kinds, the longest kind
        // and the quick lines.
        ModuleScheduler scheduler(allocator, calls, refuseThreads, 2);
        EXPECT_EQ(takeAll(scheduler, calls.size()), mixed_lines);
    }
    for (const std::string& name : mixed_lines) EXPECT_TRUE(pthread_equal(journal_.threadOf(name), pthread_self()));
}

TEST_F(Scheduler, MemoryExhaustedInAQuickModuleIsRethrownInItsTurn) {
    const std::vector<ModuleCall> calls = {call(ModuleType::shell, shellA), call(ModuleType::cpu, cpuOutOfMemory),
                                           call(ModuleType::os, osLine)};
    ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
    // The cpu module throws during this call, but the exception must not come out of it: the shell
    // at index 0 has an earlier turn and could still have reported an error of its own.
    scheduler.runRest();
    // The os module follows the exhausted one, so it is not run, as after an ordinary quick
    // failure.
    EXPECT_EQ(journal_.timesCalled("os"), 0);
    EXPECT_TRUE(scheduler.take(0).has_value());
    EXPECT_THROW((void)scheduler.take(1), std::bad_alloc);
}

TEST_F(Scheduler, WorkersWhoseResultsAreNeverTakenAreJoinedAndReleased) {
    const std::vector<ModuleCall> calls = mixedCalls();
    {
        ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
        // Only the first line is taken and runRest is not called, so the lines of the shell,
        // packages and wm workers have no taker when the scheduler ends.
        EXPECT_TRUE(scheduler.take(0).has_value());
    }
    // Every worker ran to its end before the scope closed; TearDown checks
    // that their lines were released.
    EXPECT_EQ(journal_.running, 0);
    // shell-b is the second module of its worker. That it ran shows that the worker finished its
    // whole list and did not stop after its first module.
    EXPECT_EQ(journal_.timesCalled("shell-b"), 1);
}

TEST_F(Scheduler, MemoryExhaustedOnAWorkerIsRethrownInItsTurn) {
    const std::vector<ModuleCall> calls = {call(ModuleType::os, osLine), call(ModuleType::gpu, gpuOutOfMemory),
                                           call(ModuleType::wm, wmLine)};
    ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
    EXPECT_TRUE(scheduler.take(0).has_value());
    // The exception was thrown on the gpu worker, where nothing of the test could catch it. It has
    // to be kept and thrown again on the thread that takes index 1.
    EXPECT_THROW((void)scheduler.take(1), std::bad_alloc);
}

// A spawn refused for want of a process slot while other workers hold theirs.
std::atomic<int> packages_refusals{0};
// The first call finds a count of 0 and returns WouldBlock, the second finds 1 and returns the
// line. Only the second call has to be alone.
Expected<Result> packagesRefusedOnce(Allocator a, std::string_view, std::string_view) {
    journal->enter("packages-refused-once");
    // Every other worker has ended by the second call.
    const bool alone = journal->running == 1;
    journal->leave();
    if (packages_refusals++ == 0) return fail(Error::WouldBlock);
    if (!alone) ADD_FAILURE() << "ran again beside another worker";
    return Result(Line("packages", a));
}
Expected<Result> packagesAlwaysRefused(Allocator, std::string_view, std::string_view) {
    journal->enter("packages-refused");
    journal->leave();
    return fail(Error::WouldBlock);
}

TEST_F(Scheduler, ACallRefusedWouldBlockBesideWorkersRunsOnceMoreOnceTheyAreJoined) {
    // The second packages module stands behind the refused one. Its kind stops at the refusal, and
    // packages-a must nevertheless be made once when the repeated call has succeeded.
    packages_refusals = 0;
    const std::vector<ModuleCall> calls = {
        call(ModuleType::os, osLine), call(ModuleType::packages, packagesRefusedOnce),
        call(ModuleType::packages, packagesA), call(ModuleType::shell, shellA), call(ModuleType::wm, wmLine)};
    {
        ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
        EXPECT_EQ(takeAll(scheduler, calls.size()),
                  (std::vector<std::string>{"os", "packages", "packages-a", "shell-a", "wm"}));
    }
    // The refused call and its single repetition. The other modules keep their first result, so
    // the repetition must not run them a second time.
    EXPECT_EQ(journal_.timesCalled("packages-refused-once"), 2);
    for (const char* name : {"shell-a", "wm", "packages-a"}) EXPECT_EQ(journal_.timesCalled(name), 1) << name;
}

// With no worker, no thread held a process slot the call could have had, so
// its error is reported as it is.
TEST_F(Scheduler, WouldBlockWithoutWorkersIsReportedAsItIs) {
    // Two ways to end up without a worker: threads that are refused although the CPU count allows
    // them, and a single CPU for which none is asked.
    for (StartThread start : {refuseThreads, countThreads}) {
        const std::vector<ModuleCall> calls = {call(ModuleType::packages, packagesAlwaysRefused),
                                               call(ModuleType::os, osLine)};
        {
            ModuleScheduler scheduler(allocator, calls, start, start == countThreads ? 1 : many_cpus);
            EXPECT_EQ(takeAll(scheduler, calls.size()), (std::vector<std::string>{"error: WouldBlock"}));
        }
        EXPECT_EQ(journal_.timesCalled("packages-refused"), 1);
        journal_.forget();
    }
}

// The size a thread's stack was given, as the thread itself sees it.
std::size_t ownStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    std::size_t bytes = 0;
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
    return bytes;
}
// Atomic because the worker writes it and the test thread reads it.
std::atomic<std::size_t> worker_stack_bytes{0};
Expected<Result> wmNotingItsStack(Allocator a, std::string_view, std::string_view) {
    worker_stack_bytes = ownStackBytes();
    return line(a, "wm");
}

// Threads take their default stack size from RLIMIT_STACK. The test sets the
// default far above the workers' own size, and a worker still gets its own.
TEST_F(Scheduler, AWorkersStackIsItsOwnSizeWhateverTheDefault) {
    // The default belongs to the whole process, so the old one is kept to be restored after the
    // run.
    pthread_attr_t defaults;
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    pthread_attr_t large;
    ASSERT_EQ(pthread_attr_init(&large), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&large, 64 * thread_stack_bytes), 0);
    ASSERT_EQ(pthread_setattr_default_np(&large), 0);
    const std::vector<ModuleCall> calls = {call(ModuleType::wm, wmNotingItsStack)};
    {
        ModuleScheduler scheduler(allocator, calls, &pthread_create, many_cpus);
        EXPECT_EQ(takeAll(scheduler, calls.size()), (std::vector<std::string>{"wm"}));
    }
    // Restored before the checks below, so that threads of later tests do not start with the large
    // default.
    pthread_setattr_default_np(&defaults);
    pthread_attr_destroy(&large);
    pthread_attr_destroy(&defaults);
    // Without this the size could be that of the main thread's stack, and the bounds below would
    // say nothing about a worker.
    EXPECT_FALSE(pthread_equal(journal_.threadOf("wm"), pthread_self()));
    // The thread may see up to 64 KiB less than the size asked for, but not more. The default set
    // above is 64 times as large and cannot pass the upper bound.
    EXPECT_GE(worker_stack_bytes, thread_stack_bytes - 64 * 1024);
    EXPECT_LE(worker_stack_bytes, thread_stack_bytes);
}

TEST_F(Scheduler, OnlyTheFourSlowKindsRunAhead) {
    // Goes through the whole range of types, so a type added later counts as quick here until it
    // is named below.
    for (std::size_t i = 0; i < module_type_count; ++i) {
        const auto type = static_cast<ModuleType>(i);
        const bool slow = type == ModuleType::shell || type == ModuleType::wm || type == ModuleType::packages ||
                          type == ModuleType::gpu;
        EXPECT_EQ(runsAhead(type), slow) << moduleTypeName(type);
    }
}

// The shell's own module with a real "$SHELL --version": on two to four CPUs
// its child starts before any worker, and every answer is the one the other
// paths give.
ModuleCall shellModule(std::string_view key) {
    // The colour and key come back in the expected line: "S" gives the escape, then "S:", a reset
    // and the shell's version.
    return moduleCall(ModuleType::shell, key, ColorEscape::of("\x1b[38;2;1;2;3m"));
}
ModuleCall defaultShellModule() { return defaultModuleCall(ModuleType::shell); }

// Whether this thread had started a child (running or not yet reaped) when
// the first worker was asked for.
std::optional<bool> child_before_first_worker;
// Has the parameters of pthread_create, so it can take its place in the scheduler. It notes the
// answer at the first request only and then starts the thread as usual.
int noteChildBeforeFirstWorker(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                               void* context) {
    if (!child_before_first_worker) {
        // Linux lists the children of one thread in this file, so the path needs the id of the
        // asking thread. One readable entry is enough; an empty file or one that cannot be opened
        // gives false.
        std::ifstream children("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
        std::string first;
        child_before_first_worker = static_cast<bool>(children >> first);
    }
    return pthread_create(thread, attributes, body, context);
}

// One CPU, each count with an early shell child (2 to 4), and two counts above that range.
constexpr std::size_t cpu_counts[] = {1, 2, 3, 4, 5, 8};

class SchedulerShell : public Scheduler {
protected:
    // Must stay the first member, since the two paths below are made from it in their
    // initialisers.
    TempDir dir;
    const std::string asked = dir.at("asked");
    // Each start of this script appends one empty line to the file asked, so the number of lines
    // is the number of times the shell was started.
    const std::string zsh =
        dir.write("bin/zsh", "#!/bin/sh\necho >>'" + asked + "'\nprintf 'zsh 5.9 (x86_64)\\n'\n", 0755);
    // Removes the file after counting, so each call gives the starts since the last one. A file
    // that does not exist has no lines and gives "0".
    std::string timesAsked() {
        std::ifstream file(asked);
        std::size_t n = 0;
        for (std::string row; std::getline(file, row);) ++n;
        ::unlink(asked.c_str());
        return std::to_string(n);
    }
};

TEST_F(SchedulerShell, EveryPathGivesTheSameLinesAndErrors) {
    const std::string zsh_line = "\x1b[38;2;1;2;3mS:\x1b[0m zsh 5.9 (x86_64)";
    // A shell of nullopt leaves SHELL unset. An empty times_asked means that the number of starts
    // is not checked, and exec_fails marks the cases whose shell cannot be executed.
    struct Case {
        const char* name;
        std::optional<std::string> shell;
        std::vector<ModuleCall> calls;
        std::vector<std::string> lines;
        std::string times_asked;
        bool exec_fails = false;
    };
    const std::vector<Case> cases = {
        {"a shell among other kinds",
         zsh,
         {call(ModuleType::os, osLine), shellModule("S"), call(ModuleType::packages, packagesA),
          call(ModuleType::cpu, cpuLine)},
         {"os", zsh_line, "packages-a", "cpu"},
         "1"},
        {"two shell modules each ask",
         zsh,
         {defaultShellModule(), call(ModuleType::os, osLine), shellModule("S")},
         {"\x1b[33mShell:\x1b[0m zsh 5.9 (x86_64)", "os", zsh_line},
         "2"},
        {"SHELL unset", std::nullopt, {call(ModuleType::os, osLine), defaultShellModule()},
         {"os", "\x1b[33mShell:\x1b[0m Unknown"}, "0"},
        {"a shell that cannot be started",
         dir.at("bin/missing"),
         {call(ModuleType::os, osLine), shellModule("S"), call(ModuleType::cpu, cpuLine)},
         {"os", "error: FileNotFound"},
         "0",
         true},
        {"a folder as the shell, twice",
         dir.path(),
         {shellModule("S"), shellModule("S")},
         {"error: AccessDenied"},
         "0",
         true},
        {"a quick failure before a shell that cannot be started",
         dir.path(),
         {call(ModuleType::cpu, cpuFails), shellModule("S")},
         {"error: FileNotFound"},
         "0",
         true},
        {"a slow failure before a shell that cannot be started",
         dir.path(),
         {call(ModuleType::packages, packagesFails), shellModule("S")},
         {"error: IsDir"},
         "0",
         true},
        {"a shell that cannot be started before a quick failure",
         dir.path(),
         {shellModule("S"), call(ModuleType::cpu, cpuFails)},
         {"error: AccessDenied"},
         "0",
         true},
        {"a failure before a shell that works", zsh, {call(ModuleType::cpu, cpuFails), shellModule("S")},
         {"error: FileNotFound"}, ""},
    };
    LeftOutCases left_out;
    for (const Case& c : cases) {
        // Such a case is left out alone; the loop goes on with the others, and the skip is
        // reported only after the last one.
        if (c.exec_fails && left_out.needsExecFailureReport(c.name)) continue;
        ScopedEnv shell("SHELL", c.shell);
        for (std::size_t cpus : cpu_counts) {
            // The second pass refuses threads, so a shell child started early has no worker to
            // collect it and the calling thread must get the same answer from it.
            for (bool threads : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cpus) + " CPUs" +
                             (threads ? "" : ", threads refused"));
                {
                    ModuleScheduler scheduler(allocator, c.calls, threads ? &pthread_create : refuseThreads, cpus);
                    EXPECT_EQ(takeAll(scheduler, c.calls.size()), c.lines);
                }
                // Where the run fails first, whether the shell still ran depends on the path.
                if (!c.times_asked.empty()) {
                    // Also shows that an early child is used and not started again: one shell
                    // module gives "1" on every path, two give "2".
                    EXPECT_EQ(timesAsked(), c.times_asked);
                }
                ::unlink(asked.c_str());
            }
        }
        journal_.forget();
    }
    SKIP_IF_CASES_LEFT_OUT(left_out);
}

TEST_F(SchedulerShell, OnTwoToFourCpusTheFirstShellChildStartsBeforeAnyWorker) {
    ScopedEnv shell("SHELL", zsh);
    // Two shell modules, so that one child can start early and the other is still to be started
    // when the shell's turn goes on.
    const std::vector<ModuleCall> calls = {call(ModuleType::wm, wmLine), shellModule("S"), shellModule("S")};
    for (std::size_t cpus : cpu_counts) {
        SCOPED_TRACE(std::to_string(cpus) + " CPUs");
        // Without the reset, the answer for the previous CPU count would stay, because only an
        // empty value is filled in.
        child_before_first_worker.reset();
        {
            ModuleScheduler scheduler(allocator, calls, noteChildBeforeFirstWorker, cpus);
            EXPECT_EQ(takeAll(scheduler, calls.size()).size(), calls.size());
        }
        // One CPU asks for no worker, so the value stays empty. Counts 2, 3 and 4 must give true,
        // 5 and 8 false; an empty value equals neither, so a run that asked for no worker fails
        // here as well.
        if (cpus == 1) EXPECT_FALSE(child_before_first_worker.has_value());
        else EXPECT_EQ(child_before_first_worker, cpus <= 4);
        EXPECT_EQ(timesAsked(), "2");
    }
}

// A module before the shell fails and no worker is there to collect the
// child started early: dropping the run kills it and everything it started.
TEST_F(SchedulerShell, AnEarlyChildWhoseTurnNeverComesIsKilledAndReaped) {
    // Makes this process the new parent of orphaned descendants, so the script's sleep can still
    // be found after the shell that started it has died.
    const Subreaper subreaper;
    ScopedEnv shell("SHELL", dir.write("bin/slowsh", "#!/bin/sh\nsleep 30\necho 'slowsh 1.0'\n", 0755));
    // The failure at index 0 ends takeAll before the shell's turn, so the child is still running
    // when the scheduler is dropped.
    const std::vector<ModuleCall> calls = {call(ModuleType::cpu, cpuFails), shellModule("S")};
    const auto started = std::chrono::steady_clock::now();
    {
        ModuleScheduler scheduler(allocator, calls, refuseThreads, 2);
        EXPECT_EQ(takeAll(scheduler, calls.size()), (std::vector<std::string>{"error: FileNotFound"}));
    }
    // The script sleeps 30 seconds, so an end within 20 shows that the child was not left to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the child was waited for";
    EXPECT_FALSE(descendantsLeft());
    // Comes after the checks, so a run that was refused the subreaper role still reports their
    // failures before the test is marked as skipped.
    if (!subreaper) GTEST_SKIP() << subreaper_refused;
}

TEST_F(SchedulerShell, AnEarlyChildLeaksNothingWhereverAllocationFails) {
    ScopedEnv shell("SHELL", zsh);
    const std::vector<ModuleCall> calls = {shellModule("S"), call(ModuleType::os, osLine), defaultShellModule()};
    // One CPU starts the shell only in its turn, two start it early, so allocation failures are
    // tried on both paths.
    for (std::size_t cpus : {1, 2}) {
        walkAllocationFailures([&](Allocator a) {
            ModuleScheduler scheduler(a, calls, &pthread_create, cpus);
            scheduler.runRest();
            // The ASSERT leaves only this lambda, which the walk calls again for the next
            // allocation point.
            for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_TRUE(scheduler.take(i).has_value());
        });
    }
}

} // namespace
