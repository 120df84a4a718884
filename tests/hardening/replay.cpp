// Runs a fuzz target's function over every input kept with it (its corpus and
// the inputs of crashes found earlier), each file in a child process so that
// an abort names the input that caused it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

TEST(FuzzInputs, ReplayWithoutFault) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(harness::sourceDir()) / "fuzz" / kind / FUZZ_TARGET;
    if (fs::is_directory(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
  }
  ASSERT_FALSE(files.empty()) << "no inputs kept for " << FUZZ_TARGET;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    harness::RunResult r = harness::runInChild([&bytes] {
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
    EXPECT_EQ(r.status, 0) << f << "\n" << r.out << r.err;
  }
}
