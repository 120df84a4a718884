// The initialiser registry and the log function, in the test process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "vrell/core.h"
#include "vrell/debug.h"
#include "vrell/init.h"

namespace {

// Built on first use, so the list exists whenever one of the initialisers below runs.
std::vector<std::string>& order() {
  static std::vector<std::string> o;
  return o;
}

// Registered from static initialisers in an order that differs from their
// priorities.
InitterRegister late([](int*, const char***) { order().push_back("5"); }, 5);
InitterRegister first_tie([](int*, const char***) { order().push_back("-3a"); }, -3);
InitterRegister second_tie(
    [](int* argc, const char*** argv) {
      order().push_back("-3b");
      // Rewrites the command line: later initialisers and the caller see it.
      static const char* rewritten[] = {"prog", "kept", nullptr};
      *argc = 2;
      *argv = rewritten;
    },
    -3);
InitterRegister sees_rewrite(
    [](int* argc, const char*** argv) {
      order().push_back("argc=" + std::to_string(*argc) + ":" + (*argv)[1]);
    },
    1);

}  // namespace

TEST(Registry, RunsByPriorityThenRegistrationOrder) {
  // The code runs in a forked child, and the test reads the child's output and exit status.
  harness::RunResult r = harness::runInChild([] {
    const char* args[] = {"prog", "a", "b", nullptr};
    int argc = 3;
    const char** argv = args;
    // Runs the four initialisers: "-3a" and then "-3b" share priority -3 and go in registration
    // order, sees_rewrite at 1 already sees the rewritten argc 2 and "kept", and "5" runs last.
    initProgram(&argc, &argv);
    std::string line;
    for (const auto& s : order()) line += s + " ";
    printf("%s|%d %s\n", line.c_str(), argc, argv[1]);
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The order traced above, then the caller's argc and argv as the -3 initialiser left them.
  EXPECT_TRUE(harness::contains(r.out, "-3a -3b argc=2:kept 5 |2 kept")) << r.out;
}

TEST(LogFunction, NewlinesAndTheNewest10000) {
  harness::RunResult r = harness::runInChild([] {
    log_to_debugstring("ends in newline\n");
    log_to_debugstring("");
    log_to_debugstring("plain");
    for (int i = 0; i < 10005; ++i) log_to_debugstring("m" + std::to_string(i));
    fprintf(stderr, "%zu|%s|%s\n", dbgrecord().size(), dbgrecord().front().c_str(),
            dbgrecord().back().c_str());
  });
  ASSERT_EQ(r.status, 0);
  // "ends in newline\n" keeps its single newline (16 characters), the empty message gives a bare
  // "\n" (1), and "plain" gains one (6), which makes 23.
  EXPECT_EQ(r.out.substr(0, 23), "ends in newline\n\nplain\n");
  // There are 3 + 10005 = 10008 messages, so keeping the newest 10000 drops the first three and m0
  // to m4, leaving m5 at the front and m10004 at the back.
  EXPECT_EQ(r.err, "10000|m5|m10004\n");
}
