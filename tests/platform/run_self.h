// Runs one test of this test program in a fresh process, for behaviour fixed at first use.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kyrtest {

// Runs this program with only `test` selected, the environment minus the names in `env`, plus
// `env`. True when the child passed.
inline bool RunSelf(const std::string& test,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string s = *e;
        bool replaced = s.rfind("GTEST_", 0) == 0;
        for (const auto& [name, value] : env) {
            replaced = replaced || s.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            vars.push_back(s);
        }
    }
    for (const auto& [name, value] : env) {
        vars.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& s : vars) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kyrtest
