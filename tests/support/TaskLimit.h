// A limit on the threads a process may have, for tests of what happens when the system refuses
// one: RLIMIT_NPROC, which the kernel counts per user over every process and thread of that
// user. Root is never held to it, so under root the process first becomes a user of its own that
// runs nothing else; under any other user it gets a user namespace of its own, where only its own
// threads count. Either way the count starts at the process itself.
#pragma once

#include "ChildProcess.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace test_files {

// A user that runs nothing: far above the ids a system hands out, another one at every call, so
// that no process of an earlier test is counted.
inline uid_t SpareUser() {
    static std::atomic<unsigned> Calls{0};
    return 1'000'000'000u + static_cast<unsigned>(::getpid()) % 1'000'000u * 100u + Calls++ % 100u;
}

// In a forked child that has one thread: from now on at most Tasks threads, this one included.
// Empty when the limit holds, else why not. Under root the child then runs as another user, so
// what it opens from then on must be open to everyone.
inline std::string LimitTasks(unsigned Tasks) {
    if (::geteuid() == 0) {
        const uid_t User = SpareUser();
        if (::setgroups(0, nullptr) != 0 || ::setresgid(User, User, User) != 0 ||
            ::setresuid(User, User, User) != 0)
            return std::string("no other user: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWUSER) != 0) {
        return std::string("no user namespace: ") + std::strerror(errno);
    }
    const rlimit Limit{Tasks, Tasks};
    if (::setrlimit(RLIMIT_NPROC, &Limit) != 0)
        return std::string("no limit of processes: ") + std::strerror(errno);
    return {};
}

// Runs Body in a forked child under a limit of Tasks threads, after Before, which runs there
// without the limit (for what needs the test's own rights, such as reading its files). A wait
// without end ends the child within 20 s. Gives what RunInChild gives: empty when all went well.
inline std::string RunWithTaskLimit(unsigned Tasks, const std::function<std::string()>& Body,
                                    const std::function<void()>& Before = {}) {
    return RunInChild([&] {
        ::alarm(20);
        if (Before)
            Before();
        if (std::string Why = LimitTasks(Tasks); !Why.empty())
            return Why;
        return Body();
    });
}

// Empty when such limits can be had here, else why not.
inline std::string TaskLimitUnavailable() {
    for (const char* Tool : {"/usr/bin/setpriv", "/usr/bin/unshare", "/usr/bin/prlimit"})
        if (::access(Tool, X_OK) != 0)
            return std::string(Tool) + " is missing";
    return RunInChild([] { return LimitTasks(1); });
}

// The commands that run a program under such a limit: they go before the program and its
// arguments. Under root the program's folder and files must be open to everyone.
inline std::vector<std::string> TaskLimitPrefix(unsigned Tasks) {
    std::vector<std::string> Prefix;
    if (::geteuid() == 0) {
        const std::string User = std::to_string(SpareUser());
        Prefix = {"/usr/bin/setpriv", "--reuid=" + User, "--regid=" + User, "--clear-groups"};
    } else {
        Prefix = {"/usr/bin/unshare", "--user"};
    }
    // A sanitizer build looks for leaks at its end from a task of its own, which the limit
    // refuses too.
    std::string Sanitizer = "ASAN_OPTIONS=";
    if (const char* Own = std::getenv("ASAN_OPTIONS"); Own != nullptr && *Own != '\0')
        Sanitizer += std::string(Own) + ":";
    Prefix.insert(Prefix.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(Tasks), "--",
                                 "/usr/bin/env", Sanitizer + "detect_leaks=0"});
    return Prefix;
}

} // namespace test_files
