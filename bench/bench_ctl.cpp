#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// yw3108ctl is called in loops by scripts: "yw3108ctl read 1" against the emulated board, as a
// whole process from start to exit, beside the floor of a Qt program that only starts and exits.
// Both run in turn in every iteration, so that the load of the machine falls on both alike; the
// counters give each one's time per run and their ratio.
namespace {

// Runs the program with its output to /dev/null; the exit code, or -1.
int spawn(std::vector<const char *> arguments)
{
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, arguments.front(), &actions, nullptr,
                                    const_cast<char *const *>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

double secondsOf(std::vector<const char *> arguments, bool &ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = spawn(std::move(arguments)) == 0 && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CtlReadRegisterProcess(benchmark::State &state)
{
    double floorSeconds = 0;
    double ctlSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        floorSeconds += secondsOf({YW3108_STARTUP_FLOOR_PATH}, ok);
        ctlSeconds += secondsOf({YW3108CTL_PATH, "--board=emulated", "read", "1"}, ok);
        if (!ok) {
            state.SkipWithError("a program failed");
            return;
        }
    }
    const double runs = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / runs * 1e3;
    state.counters["ctl_ms"] = ctlSeconds / runs * 1e3;
    state.counters["ratio"] = ctlSeconds / floorSeconds;
}
BENCHMARK(BM_CtlReadRegisterProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
