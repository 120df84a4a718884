/* Runs a program and watches it from outside, the same way for every program
 * the bench compares. Every line the program writes to standard output that
 * starts with '@' is a marker: at its arrival the probe samples the program
 * and prints
 *     MARK <marker> <wall ms since the start> <cpu ms> <VmRSS kB> [rest of the line]
 * then writes a line feed to the program's standard input, so a program may
 * wait for the sample (io.read()) to be taken at a point of its choosing.
 * CPU time is utime + stime of /proc/PID/stat (all threads, clock ticks);
 * the wall clock starts just before fork. At the end it prints
 *     EXIT <wall ms> <exit status>
 * Other lines are dropped, or copied to standard error with -v.
 * The probe raises its own priority where it may (the program keeps the
 * caller's): on a loaded machine a late probe would stamp two markers of a
 * short interval together.
 *
 * usage: probe [-v] program args... */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double cpu_ms(pid_t pid) {
  char path[64], buf[4096];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  /* The command name may hold spaces; the fields after it are plain. */
  char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  /* Fields 3 .. 15 after the name: state ... utime(14) stime(15). */
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

static long rss_kb(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  fclose(f);
  return kb;
}

int main(int argc, char** argv) {
  int verbose = 0, first = 1;
  if (argc > 1 && strcmp(argv[1], "-v") == 0) verbose = 1, first = 2;
  if (first >= argc) {
    fprintf(stderr, "usage: probe [-v] program args...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return 2;
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    close(out[0]), close(out[1]), close(in[0]), close(in[1]);
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  (void)setpriority(PRIO_PROCESS, 0, -10);
  FILE* child = fdopen(out[0], "r");
  char* line = NULL;
  size_t cap = 0;
  while (getline(&line, &cap, child) > 0) {
    if (line[0] != '@') {
      if (verbose) fputs(line, stderr);
      continue;
    }
    double wall = now_ms() - t0;
    double cpu = cpu_ms(pid);
    long rss = rss_kb(pid);
    line[strcspn(line, "\r\n")] = 0;
    char* rest = line + strcspn(line, " ");
    if (*rest) *rest++ = 0;
    printf("MARK %s %.3f %.1f %ld%s%s\n", line + 1, wall, cpu, rss, *rest ? " " : "", rest);
    fflush(stdout);
    if (write(in[1], "\n", 1) < 0) { /* the program does not read: fine */
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  printf("EXIT %.3f %d\n", now_ms() - t0,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
