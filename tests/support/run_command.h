// Runs a shell command for a test and collects what it prints.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace testing_support {

// The command's standard output; *exitCode (when given) gets its exit code,
// or 128 plus the signal that ended it.
inline std::string runCommand(const std::string &command, int *exitCode = nullptr) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (exitCode) *exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    return out;
}

}  // namespace testing_support
