// Runs code that must end the process through a failed check.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"
#include "vrell/args.h"

// Expected failures prepare no crash report: the program's "report" flag,
// where one is registered, is switched off in the child.
inline void quietFailureRoad() {
  auto it = getLinkageSingleton().find("report");
  if (it != getLinkageSingleton().end() && it->second.bool_link) *it->second.bool_link = false;
}

// Runs fn in a child and expects exit status 255 with the line
// "Error at FILE:LINE - CONDITION" in its output; `before`, when given, must
// be a line of the output ahead of it. Returns the child's output.
inline std::string expectFatal(const std::function<void()>& fn, const std::string& file,
                               const std::string& condition, const std::string& before = "") {
  harness::RunResult r = harness::runInChild([&fn] {
    quietFailureRoad();
    fn();
  });
  EXPECT_EQ(r.status, 255) << r.out;
  std::vector<std::string> ls = harness::lines(r.out);
  int at = -1;
  for (size_t i = 0; i < ls.size() && at < 0; i++) {
    const std::string& l = ls[i];
    std::string head = "Error at " + file + ":", tail = " - " + condition;
    if (l.size() > head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
        l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
        l.find_first_not_of("0123456789", head.size()) == l.size() - tail.size())
      at = int(i);
  }
  EXPECT_GE(at, 0) << "no failed check \"" << condition << "\" in " << file << ":\n" << r.out;
  if (!before.empty() && at >= 0) {
    int b = harness::findLine(ls, before);
    EXPECT_TRUE(b >= 0 && b < at) << "missing \"" << before << "\" before the check:\n" << r.out;
  }
  return r.out;
}
