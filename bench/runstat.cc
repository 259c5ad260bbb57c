// Runs a command once and prints "WALL_SECONDS MAX_RSS_KB EXIT_STATUS" on standard output.
//   runstat [-o OUTFILE] COMMAND [ARGS...]
// The child's standard output goes to OUTFILE (default /dev/null); its standard error is
// kept. The wall time spans fork to reap, so every command pays the same exec cost.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  int first = 1;
  const char* out_path = "/dev/null";
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    out_path = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: runstat [-o OUTFILE] COMMAND [ARGS...]\n");
    return 2;
  }
  int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(out_path);
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    close(out);
    execvp(argv[first], argv + first);
    std::perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
    std::perror("runstat");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", wall, usage.ru_maxrss, code);
  return 0;
}
